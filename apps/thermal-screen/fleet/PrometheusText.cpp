/*
 * Builds a metrics page as one growing string. A call to family writes the two header lines and
 * remembers the name, and each following call to sample puts that name in front of its value. So
 * family has to come before its samples, and the samples of one family have to be written before
 * the next family starts.
 */
#include "fleet/PrometheusText.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace screen {

namespace {

// HELP texts escape the backslash and the line feed; label values the
// double quote as well.
std::string escaped(const std::string& text, bool quote) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && quote)
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

// NaN and the infinities are spelled out first, because std::to_chars would write them in lower
// case and without the plus sign. It also ignores the locale, so the decimal mark stays a point.
std::string number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // The shortest text that reads back as the same double: 0.24 stays
    // "0.24", not "0.23999999999999999".
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// The name is checked before anything is stored, so a refused counter leaves the text and the
// current family as they were.
void PrometheusText::family(const std::string& name, Kind kind, const std::string& help) {
    if (kind == Kind::Counter && !endsWith(name, "_total"))
        throw std::logic_error("a counter's name ends in _total: " + name);
    m_name = name;
    m_text += "# HELP " + name + " " + escaped(help, false) + "\n";
    m_text += "# TYPE " + name + (kind == Kind::Counter ? " counter\n" : " gauge\n");
}

void PrometheusText::sample(double value, const Labels& labels) {
    m_text += m_name;
    // Without labels the braces are left out: "name 0.24", against "name{a=\"x\",b=\"y\"} 0.24"
    // with two.
    if (!labels.empty()) {
        m_text += "{";
        for (size_t i = 0; i < labels.size(); ++i)
            m_text +=
                (i ? "," : "") + labels[i].first + "=\"" + escaped(labels[i].second, true) + "\"";
        m_text += "}";
    }
    m_text += " " + number(value) + "\n";
}

}  // namespace screen
