// --mqtt URLs: what is taken and what is refused (exit 2).
#include <gtest/gtest.h>

#include "app/AppError.h"
#include "fleet/MqttUrl.h"

using namespace screen;

TEST(MqttUrl, TakesUserPasswordHostPortAndPrefix) {
    struct Case {
        const char* text;
        const char *user, *password, *host;
        int port;
        const char* prefix;
    };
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
    EXPECT_EQ(parseMqttUrl("mqtt://h/s").portOr(false), 1883);
    EXPECT_EQ(parseMqttUrl("mqtt://h/s").portOr(true), 8883);
}

TEST(MqttUrl, RefusesWhatIsNoBrokerUrl) {
    for (const char* text :
         {"broker/site", "mqtts://broker/site", "tcp://broker/site", "mqtt://broker",
          "mqtt://broker/", "mqtt:///site", "mqtt://broker:0/site", "mqtt://broker:65536/site",
          "mqtt://broker:x/site", "mqtt://@broker/site", "mqtt://broker/si+te", "mqtt://broker/#",
          "mqtt://broker//site"}) {
        SCOPED_TRACE(text);
        try {
            parseMqttUrl(text);
            ADD_FAILURE() << "taken";
        } catch (const AppError& error) {
            EXPECT_EQ(error.exitCode(), kExitUsageError);
        }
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
