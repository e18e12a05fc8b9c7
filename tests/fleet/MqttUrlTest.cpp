// --mqtt URLs: what is taken and what is refused (exit 2).
#include <gtest/gtest.h>

#include "app/AppError.h"
#include "fleet/MqttUrl.h"
#include "fleet/TopicText.h"

using namespace screen;

// Each row pairs a URL with the five fields it must parse to; a part the URL leaves out comes back
// as an empty string, or as 0 for the port.
TEST(MqttUrl, TakesUserPasswordHostPortAndPrefix) {
    struct Case {
        const char* text;
        const char *user, *password, *host;
        int port;
        const char* prefix;
    };
    // The last row fixes the split points: the user ends at the first colon and the host starts
    // after the last @, so the password p%:w@rd stays whole, its % undecoded.
    const Case cases[] = {
        {"mqtt://broker/site", "", "", "broker", 0, "site"},
        {"mqtt://10.0.0.2:1884/a/b/", "", "", "10.0.0.2", 1884, "a/b"},
        {"mqtt://kiosk@broker/site", "kiosk", "", "broker", 0, "site"},
        {"mqtt://kiosk:p%:w@rd@broker:1/s", "kiosk", "p%:w@rd", "broker", 1, "s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const MqttUrl url = parseMqttUrl(c.text);
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.password, c.password);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.prefix, c.prefix);
    }
    // Port 0 means none was given, so portOr picks the MQTT default: 1883 for false, 8883, the TLS
    // port, for true.
    EXPECT_EQ(parseMqttUrl("mqtt://h/s").portOr(false), 1883);
    EXPECT_EQ(parseMqttUrl("mqtt://h/s").portOr(true), 8883);
}

TEST(MqttUrl, RefusesWhatIsNoBrokerUrl) {
    for (const char* text :
         {"broker/site", "mqtts://broker/site", "tcp://broker/site", "mqtt://broker",
          "mqtt://broker/", "mqtt:///site", "mqtt://broker:0/site", "mqtt://broker:65536/site",
          "mqtt://broker:x/site", "mqtt://@broker/site", "mqtt://broker/si+te", "mqtt://broker/#",
          "mqtt://broker//site", "mqtt://broker/site\x1b[2J", "mqtt://broker/caf\xe9",
          "mqtt://broker/a\xc2\x85" "b"}) {
        SCOPED_TRACE(text);
        try {
            parseMqttUrl(text);
            ADD_FAILURE() << "taken";
        } catch (const AppError& error) {
            EXPECT_EQ(error.exitCode(), kExitUsageError);
        }
    }
}

TEST(TopicText, TakesUtf8WithoutWildcardsOrControls) {
    struct Case {
        std::string text;
        const char* problem;  // empty: fit for a topic
    };
    const Case cases[] = {
        {"site/hall-1", ""},
        {"caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac", ""},  // é, 日本
        {"\xf0\x9f\x8c\xa1", ""},                          // a four-byte character
        {"caf\xe9", "not UTF-8"},                            // Latin-1
        {"\xc0\xaf", "not UTF-8"},                          // an overlong '/'
        {"\xed\xa0\x80", "not UTF-8"},                      // a surrogate
        {"a\xc3", "not UTF-8"},                              // cut short
        {"a+b", "a wildcard ('+' or '#')"},
        {"a/#", "a wildcard ('+' or '#')"},
        {"evil\x1b[2J", "a control character"},
        {std::string("a\0b", 3), "a control character"},
        {"a\x7f", "a control character"},
        {"a\xc2\x9b", "a control character"},  // C1: CSI
        {std::string(kTopicPrefixMax + 1, 'a'), "longer than 1024 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(topicTextProblem(c.text, kTopicPrefixMax), c.problem);
    }
}

// The password never reaches the terminal (and so the journal): neither in a
// refusal nor where the URL is shown.
TEST(MqttUrl, MasksThePassword) {
    struct Case {
        const char *text, *shown;
    };
    const Case cases[] = {
        {"mqtt://admin:Sup3rSecret@broker:99999/site", "mqtt://admin:***@broker:99999/site"},
        {"mqtt://kiosk:p%:w@rd@broker:1/s", "mqtt://kiosk:***@broker:1/s"},
        {"mqtt://kiosk@broker/s", "mqtt://kiosk@broker/s"},
        {"mqtt://broker/a@b:c", "mqtt://broker/a@b:c"},
        {"admin:secret@broker", "admin:***@broker"},
    };
    for (const Case& c : cases) EXPECT_EQ(maskedMqttUrl(c.text), c.shown) << c.text;
    try {
        parseMqttUrl("mqtt://admin:Sup3rSecret@broker:99999/site");
        ADD_FAILURE() << "taken";
    } catch (const AppError& error) {
        EXPECT_EQ(std::string(error.what()).find("Sup3rSecret"), std::string::npos) << error.what();
    }
}
