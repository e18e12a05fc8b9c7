// The Prometheus text writer: the exact lines of the 0.0.4 format.
#include <gtest/gtest.h>

#include <cmath>

#include "fleet/PrometheusText.h"

using screen::PrometheusText;

TEST(PrometheusText, WritesHelpTypeAndSamplesWithEscapedLabels) {
    PrometheusText out;
    // Help text escapes the backslash and the newline, since a raw newline would end the comment
    // line early.
    out.family("thermal_screenings_total", PrometheusText::Kind::Counter,
               "Outcomes \\ by verdict\nper run.");
    out.sample(3, {{"verdict", "normal"}});
    // Label values escape the double quote as well, because it closes the value; labels keep the
    // order given here.
    out.sample(0, {{"verdict", "a \"b\" \\c\nd"}, {"site", "x"}});
    out.family("thermal_reference_deviation_celsius", PrometheusText::Kind::Gauge, "Deviation.");
    // A sample takes the name of the family opened last, and without labels it gets no braces.
    out.sample(-0.25);
    out.sample(std::nan(""));
    // The product exceeds the largest double, about 1.8e308, and so becomes infinity.
    out.sample(1e300 * 1e300);
    // All twelve digits must appear; a stream's default six would give 1.23457e+11.
    out.sample(123456789012.0);
    EXPECT_EQ(out.text(),
              "# HELP thermal_screenings_total Outcomes \\\\ by verdict\\nper run.\n"
              "# TYPE thermal_screenings_total counter\n"
              "thermal_screenings_total{verdict=\"normal\"} 3\n"
              "thermal_screenings_total{verdict=\"a \\\"b\\\" \\\\c\\nd\",site=\"x\"} 0\n"
              "# HELP thermal_reference_deviation_celsius Deviation.\n"
              "# TYPE thermal_reference_deviation_celsius gauge\n"
              "thermal_reference_deviation_celsius -0.25\n"
              "thermal_reference_deviation_celsius NaN\n"
              "thermal_reference_deviation_celsius +Inf\n"
              "thermal_reference_deviation_celsius 123456789012\n");
}

TEST(PrometheusText, ACounterNotNamedTotalIsAFaultOfTheCaller) {
    PrometheusText out;
    // The name lacks the _total ending, and family itself throws, before a sample is written.
    EXPECT_THROW(out.family("thermal_frames", PrometheusText::Kind::Counter, "Frames."),
                 std::logic_error);
}
