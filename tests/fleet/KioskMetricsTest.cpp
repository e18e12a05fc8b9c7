// The kiosk's /metrics: which families appear with and without a broker,
// the build facts as labels, the times and counters the operator alerts on,
// and figures without float noise.
#include <gtest/gtest.h>

#include <map>

#include "fleet/KioskMetrics.h"

using namespace screen;

namespace {

// The samples of a text, "name{labels}" -> value text, and the families.
struct Parsed {
    std::map<std::string, std::string> samples;
    std::vector<std::string> families;
};

Parsed parse(const std::string& text) {
    Parsed parsed;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("# TYPE ", 0) == 0) {
            parsed.families.push_back(line.substr(7, line.find(' ', 7) - 7));
        } else if (line[0] != '#') {
            const size_t space = line.rfind(' ');
            parsed.samples[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    return parsed;
}

class KioskMetricsTest : public ::testing::Test {
protected:
    static constexpr int64_t kNowMs = 1767520000123;

    KioskMetrics::Sources::Mqtt broker() {
        return {[] { return 3; }, [] { return kNowMs - 42500; }, [] { return true; }};
    }
    KioskMetrics make(std::optional<KioskMetrics::Sources::Mqtt> mqtt) {
        KioskMetrics::Sources sources;
        sources.frames = [] { return 1234; };
        sources.writeFailures = [] { return 2; };
        sources.mqtt = std::move(mqtt);
        return KioskMetrics(std::move(sources), [this] { return m_nowMs; });
    }

    int64_t m_nowMs = kNowMs;
};

const char* const kMqttFamilies[] = {"thermal_records_unsent",
                                     "thermal_records_oldest_unsent_age_seconds",
                                     "thermal_mqtt_connected", "thermal_mqtt_reconnects_total"};

}  // namespace

TEST_F(KioskMetricsTest, WithoutABrokerThereIsNoMqttMetricAndNoUnsentCount) {
    const Parsed parsed = parse(make(std::nullopt).text());
    for (const char* family : kMqttFamilies)
        EXPECT_EQ(std::count(parsed.families.begin(), parsed.families.end(), family), 0) << family;
    EXPECT_EQ(parsed.samples.at("thermal_record_write_failures_total"), "2");
    EXPECT_EQ(parsed.samples.at("thermal_frames_total"), "1234");
}

TEST_F(KioskMetricsTest, WithABrokerTheOutboxConnectionAndReconnectsAreShown) {
    KioskMetrics metrics = make(broker());
    metrics.countReconnect();
    metrics.countReconnect();
    const Parsed parsed = parse(metrics.text());
    for (const char* family : kMqttFamilies)
        EXPECT_EQ(std::count(parsed.families.begin(), parsed.families.end(), family), 1) << family;
    EXPECT_EQ(parsed.samples.at("thermal_records_unsent"), "3");
    EXPECT_EQ(parsed.samples.at("thermal_records_oldest_unsent_age_seconds"), "42.5");
    EXPECT_EQ(parsed.samples.at("thermal_mqtt_connected"), "1");
    EXPECT_EQ(parsed.samples.at("thermal_mqtt_reconnects_total"), "2");
}

TEST_F(KioskMetricsTest, AnEmptyOutboxHasNoAge) {
    KioskMetrics::Sources::Mqtt empty = broker();
    empty.unsentRecords = [] { return 0; };
    empty.oldestUnsentMs = [] { return 0; };
    EXPECT_EQ(parse(make(empty).text()).samples.at("thermal_records_oldest_unsent_age_seconds"),
              "0");
}

TEST_F(KioskMetricsTest, BuildInfoCarriesTheDottedSdkVersionAndEscapedFacts) {
    KioskMetrics metrics = make(std::nullopt);
    const Parsed before = parse(metrics.text());
    EXPECT_EQ(std::count(before.families.begin(), before.families.end(), "thermal_build_info"), 0)
        << "no facts before the devices run";
    metrics.setBuildInfo(10202, {"hall \"1\"", "10202", "TCM 2.1\\beta\nx", "SN-0042"});
    EXPECT_EQ(parse(metrics.text())
                  .samples.at("thermal_build_info{sdk=\"1.2.2\",firmware=\"TCM 2.1\\\\beta\\nx\","
                              "camera_serial=\"SN-0042\",kiosk_id=\"hall \\\"1\\\"\"}"),
              "1");
}

TEST_F(KioskMetricsTest, TheLastScreeningsTimeAppearsWithTheFirstOutcome) {
    KioskMetrics metrics = make(std::nullopt);
    EXPECT_EQ(parse(metrics.text()).samples.count("thermal_last_screening_timestamp_seconds"), 0u);
    ScreeningOutcome outcome;
    outcome.verdict = ScreeningVerdict::Elevated;
    metrics.onOutcome(outcome);
    m_nowMs += 5000;
    outcome.verdict = ScreeningVerdict::Normal;
    metrics.onOutcome(outcome);
    const Parsed parsed = parse(metrics.text());
    EXPECT_EQ(parsed.samples.at("thermal_last_screening_timestamp_seconds"), "1767520005.123");
    EXPECT_EQ(parsed.samples.at("thermal_screenings_total{verdict=\"elevated\"}"), "1");
    EXPECT_EQ(parsed.samples.at("thermal_screenings_total{verdict=\"normal\"}"), "1");
}

TEST_F(KioskMetricsTest, DeviceLossesAreCountedPerDevice) {
    KioskMetrics metrics = make(std::nullopt);
    for (const char* device : {"camera", "module", "module"}) {
        metrics.onDeviceEvent({1.0, device, "lost", ""});
        metrics.onDeviceEvent({2.0, device, "back", ""});
    }
    metrics.onDeviceEvent({3.0, "camera", "correction", "flat field"});
    const Parsed parsed = parse(metrics.text());
    EXPECT_EQ(parsed.samples.at("thermal_device_losses_total{device=\"camera\"}"), "1");
    EXPECT_EQ(parsed.samples.at("thermal_device_losses_total{device=\"module\"}"), "2");
}

TEST_F(KioskMetricsTest, TheReferenceDeviationReadsAsPeopleWriteIt) {
    struct Case {
        std::optional<double> deviation;
        const char* shown;
    };
    const Case cases[] = {{0.24499893188476563, "0.24"},
                          {-0.1000000014901161, "-0.1"},
                          {36.8149999, "36.81"},
                          {std::nullopt, "NaN"}};
    for (const Case& c : cases) {
        KioskMetrics metrics = make(std::nullopt);
        KioskHealth health;
        health.referenceDeviationC = c.deviation;
        metrics.onHealth(health);
        EXPECT_EQ(parse(metrics.text()).samples.at("thermal_reference_deviation_celsius"), c.shown)
            << c.shown;
    }
}
