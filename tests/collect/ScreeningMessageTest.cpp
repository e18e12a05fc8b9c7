// A kiosk's screening message as the collector reads it: the fields it
// keeps, and every reason to drop one.
#include <gtest/gtest.h>

#include "ScreeningMessage.h"

using collect::parseScreeningMessage;

// The topic here has four levels and the refusal cases use three, yet both are taken: the kiosk's
// name is the level just before "screening", and it must equal "kiosk_id".
TEST(ScreeningMessage, TakesTheKeyTheVerdictTheEstimateAndTheWholeMessage) {
    const std::string payload =
        R"({"id":42,"time":"2026-12-25T10:15:03.120Z","kiosk_id":"hall-1","verdict":"normal",)"
        R"("site":"inner canthi","estimate_c":36.81,"rule":"absolute"})";
    const collect::ScreeningMessage m = parseScreeningMessage("a/b/hall-1/screening", payload);
    EXPECT_EQ(m.kioskId, "hall-1");
    EXPECT_EQ(m.id, 42);
    EXPECT_EQ(m.time, "2026-12-25T10:15:03.120Z");
    EXPECT_EQ(m.verdict, "normal");
    EXPECT_EQ(m.estimateC, 36.81);
    // The payload is kept byte for byte, so "site" and "rule", which no check above reads as
    // fields, still reach whoever uses the json.
    EXPECT_EQ(m.json, payload);
    const collect::ScreeningMessage retry = parseScreeningMessage(
        "fleet/k/screening",
        R"({"id":1,"time":"2026-12-25T10:15:03.120Z","kiosk_id":"k","verdict":"retry"})");
    EXPECT_FALSE(retry.estimateC) << "a retry has no estimate";
}

TEST(ScreeningMessage, RefusesWhatIsNoScreeningOfTheTopicsKiosk) {
    // The valid fields shared by most cases, without braces, so that a row adds only its own "id"
    // and "kiosk_id" around them.
    const std::string good = R"("time":"2026-12-25T10:15:03.120Z","verdict":"normal")";
    struct Case {
        const char* topic;
        std::string payload;
        const char* reason;
    };
    // The "id" rows mark its range: 1.5 is refused as a wrong type, not cut to 1, and 0 falls just
    // below the lowest id taken, 1.
    const Case cases[] = {
        {"fleet/k/screening", "not json", "not a JSON object"},
        {"fleet/k/screening", "[1,2]", "not a JSON object"},
        {"fleet/k/screening", R"({"id":1,)" + good + "}", "no \"kiosk_id\""},
        {"fleet/k/screening", R"({"kiosk_id":"k",)" + good + "}", "no \"id\""},
        {"fleet/k/screening", R"({"id":"1","kiosk_id":"k",)" + good + "}",
         "\"id\" of a wrong type"},
        {"fleet/k/screening", R"({"id":1.5,"kiosk_id":"k",)" + good + "}",
         "\"id\" of a wrong type"},
        {"fleet/k/screening", R"({"id":0,"kiosk_id":"k",)" + good + "}", "\"id\" below 1"},
        {"fleet/k/screening", R"({"id":1,"kiosk_id":"k","verdict":"normal"})", "no \"time\""},
        {"fleet/k/screening", R"({"id":1,"kiosk_id":"k","time":"x","verdict":7})",
         "\"verdict\" of a wrong type"},
        {"fleet/other/screening", R"({"id":1,"kiosk_id":"k",)" + good + "}",
         "on another kiosk's topic"},
        {"screening", R"({"id":1,"kiosk_id":"k",)" + good + "}", "not a kiosk's topic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // Only std::invalid_argument counts as a refusal; another exception leaves the loop and
        // fails the test with the later cases unrun.
        try {
            parseScreeningMessage(c.topic, c.payload);
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& error) {
            // The reason need only occur somewhere in the message, so the wording around it may
            // change.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}
