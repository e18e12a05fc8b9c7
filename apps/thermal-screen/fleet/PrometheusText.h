// PrometheusText: a writer of the Prometheus text exposition format, version
// 0.0.4: each metric family with its "# HELP" and "# TYPE" lines, then its
// samples, one a line, labels escaped.
#ifndef THERMAL_SCREEN_FLEET_PROMETHEUSTEXT_H
#define THERMAL_SCREEN_FLEET_PROMETHEUSTEXT_H

#include <string>
#include <utility>
#include <vector>

namespace screen {

class PrometheusText {
public:
    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    using Labels = std::vector<std::pair<std::string, std::string>>;
    enum class Kind { Counter, Gauge };

    // Starts a family. A counter's name ends in "_total".
    void family(const std::string& name, Kind kind, const std::string& help);
    // A sample of the family started last.
    void sample(double value, const Labels& labels = {});

    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    std::string m_name;
};

}  // namespace screen

#endif
