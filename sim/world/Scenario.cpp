/*
 * Turns a scenario text into a timeline and answers what the world looks like at a given second.
 * Loading reads the file and hands its text to parse, which feeds it line by line to a Builder;
 * each item's key=value words are checked against a key table and gathered as numbers before an
 * object is made from them. The first fault ends the parse with its line number, and no scenario
 * is returned. Afterwards a state is computed afresh from the stored items for the time asked, so
 * queries may come in any order.
 */
#include "Scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "RegularFile.h"

namespace world {

namespace {

// The end of a still that names no until: each finite time lies before it. endS has to leave it
// out, or the scenario would never end.
constexpr double kForever = std::numeric_limits<double>::infinity();

// What a key of an item takes.
enum class Kind {
    Time,         // seconds, not negative
    Amount,       // millimetres or mm/s, not negative
    Temperature,  // degrees Celsius within kMinTempC..kMaxTempC
    Signed,       // any decimal (a column, a drift rate)
    Column,       // a whole column of the grid
    Row,          // a whole row of the grid
    // Kept in Fields as 1 for yes and 0 for no, so that one map of doubles holds the values of
    // each kind.
    YesNo,
};

struct Key {
    const char* name;
    Kind kind;
    bool required;
};

// A line's fault: the key at fault (may be empty) and why.
struct Fault {
    std::string key;
    std::string reason;
};

using Fields = std::map<std::string, double>;

// A plain decimal: optional minus, digits, optional fraction. No sign other
// than '-', no exponent, no hex, no inf or nan.
std::optional<double> decimal(const std::string& text) {
    // The shape is checked first because from_chars by itself also takes inf and nan. "-1.25",
    // "5." and ".5" pass; "+1", "1e3", "1.2.3" and a lone "-" do not.
    const size_t digitsFrom = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t dot = text.find('.');
    const bool shaped =
        text.size() > digitsFrom &&
        text.find_first_not_of("0123456789.", digitsFrom) == std::string::npos &&
        (dot == std::string::npos || text.find('.', dot + 1) == std::string::npos) &&
        text.find_first_of("0123456789") != std::string::npos;
    if (!shaped) return std::nullopt;
    double value = 0;
    const auto [end, code] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The end must be reached too, so that no tail of the word is silently dropped; a number too
    // large for a double comes back as an error code.
    if (code != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Stream output keeps error texts short: 60.5 reads "60.5", where std::to_string would give
// "60.500000".
std::string formatted(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Checks one value against its key's kind; the reason when it does not fit.
std::optional<std::string> misfit(Kind kind, double value) {
    switch (kind) {
        case Kind::Time:
        case Kind::Amount:
            if (value < 0) return "must not be negative";
            return std::nullopt;
        case Kind::Temperature:
            if (value < Scenario::kMinTempC || value > Scenario::kMaxTempC)
                return formatted(value) + " is outside 0..60 °C";
            return std::nullopt;
        case Kind::Column:
        case Kind::Row: {
            const int limit = kind == Kind::Column ? kGridWidth : kGridHeight;
            // Only whole cells count: column 159 passes, 159.5 and 160 are refused. The casts to
            // int made later for the reference therefore lose nothing.
            if (value != std::floor(value) || value < 0 || value >= limit)
                return formatted(value) + " is outside the 160 x 120 grid";
            return std::nullopt;
        }
        // Signed takes any finite decimal; YesNo never gets here, as parseFields handles it before
        // this check.
        default:
            return std::nullopt;
    }
}

// Parses the key=value words after the item's leading words into fields.
std::optional<Fault> parseFields(std::istringstream& in, const std::vector<Key>& keys,
                                 Fields& fields) {
    for (std::string word; in >> word;) {
        const size_t eq = word.find('=');
        const std::string name = word.substr(0, eq);
        const auto key =
            std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return name == k.name; });
        // Without '=' the name is the whole word, so this test comes before the key lookup: a bare
        // "at" is told to be key=value, and a bare "foo" is not called an unknown key.
        if (eq == std::string::npos) return Fault{name, "expected key=value"};
        if (key == keys.end()) return Fault{name, "unknown key"};
        if (fields.count(name)) return Fault{name, "given twice"};
        const std::string text = word.substr(eq + 1);
        if (key->kind == Kind::YesNo) {
            if (text != "yes" && text != "no") return Fault{name, "expected yes or no"};
            fields[name] = text == "yes" ? 1 : 0;
            continue;
        }
        const std::optional<double> value = decimal(text);
        if (!value) return Fault{name, "'" + text + "' is not a decimal number"};
        if (const std::optional<std::string> reason = misfit(key->kind, *value))
            return Fault{name, *reason};
        fields[name] = *value;
    }
    // Runs after all words are read, since keys may come in any order. With several missing, the
    // first in the table's order is reported.
    for (const Key& key : keys)
        if (key.required && !fields.count(key.name)) return Fault{key.name, "missing"};
    return std::nullopt;
}

// The fallback supplies the default of an optional key; for a required key it is never used,
// because parseFields has already refused the line.
double field(const Fields& fields, const char* key, double fallback) {
    const auto it = fields.find(key);
    return it == fields.end() ? fallback : it->second;
}

const std::vector<Key> kVisitorKeys = {
    {"at", Kind::Time, true},
    {"canthus", Kind::Temperature, false},
    {"forehead", Kind::Temperature, false},
    {"skin", Kind::Temperature, false},
    {"glasses", Kind::YesNo, false},
    {"x", Kind::Signed, false},
    {"from", Kind::Amount, false},
    {"to", Kind::Amount, false},
    {"speed", Kind::Amount, false},
    {"stand", Kind::Time, false},
};
const std::vector<Key> kReferenceKeys = {
    {"temp", Kind::Temperature, true}, {"x", Kind::Column, true}, {"y", Kind::Row, true}};
const std::vector<Key> kDriftKeys = {{"at", Kind::Time, true}, {"rate", Kind::Signed, true}};
const std::vector<Key> kStillKeys = {{"at", Kind::Time, true}, {"until", Kind::Time, false}};
const std::vector<Key> kPlugKeys = {{"at", Kind::Time, true}};

// Fills v from checked fields; keys not given leave the visitor's own defaults in place. The two
// temperatures depend on each other: when just one is given, the other is derived with the fixed
// offset between them.
std::optional<Fault> makeVisitor(const Fields& fields, Scenario::Visitor& v) {
    if (fields.count("skin") && fields.count("forehead"))
        return Fault{"skin", "is the forehead, given twice"};
    const bool hasCanthus = fields.count("canthus") != 0;
    // skin is an alias of forehead. -1 stands for neither given, which no real value can be, since
    // temperatures below 0 were refused before.
    const double forehead = field(fields, "forehead", field(fields, "skin", -1));
    v.arrivalS = field(fields, "at", 0);
    if (hasCanthus) v.canthusC = field(fields, "canthus", 0);
    if (forehead >= 0) v.foreheadC = forehead;
    if (hasCanthus && forehead < 0) v.foreheadC = v.canthusC - Scenario::kCanthusOverForeheadC;
    if (!hasCanthus && forehead >= 0) v.canthusC = forehead + Scenario::kCanthusOverForeheadC;
    // Given values already passed their own range check, so this catches a derived one. With the
    // offset of 1.25, canthus=0.5 alone would put the forehead at -0.75, and forehead=59 alone
    // would put the canthus at 60.25. The fault names the key the user wrote, not the derived one.
    if (v.canthusC > Scenario::kMaxTempC || v.foreheadC < Scenario::kMinTempC)
        return Fault{hasCanthus             ? "canthus"
                     : fields.count("skin") ? "skin"
                                            : "forehead",
                     "the other site would be outside 0..60 °C"};
    v.glasses = field(fields, "glasses", 0) != 0;
    v.column = field(fields, "x", v.column);
    v.fromMm = field(fields, "from", v.fromMm);
    v.toMm = field(fields, "to", v.toMm);
    v.speedMmPerS = field(fields, "speed", v.speedMmPerS);
    v.standS = field(fields, "stand", v.standS);
    return std::nullopt;
}

// Keeps the trailing slash so that a file name can be appended directly: "a/b.txt" gives "a/". A
// bare name gives an empty string, which leaves paths relative to the working directory.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Line number (from 1) of the byte at pos.
int lineOf(const std::string& text, size_t pos) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + pos, '\n'));
}

// Builds a scenario line by line.
class Builder {
public:
    explicit Builder(const std::string& baseDir) : m_baseDir(baseDir) {}

    // One line's item; the line's error text (without "line N: ") on a fault.
    std::optional<std::string> add(const std::string& line);

    // What the lines so far made.
    std::vector<Scenario::Visitor> m_visitors;
    std::vector<Scenario::PlugEvent> m_plugEvents;
    std::optional<ReferenceSource> m_reference;
    std::vector<Scenario::Drift> m_drifts;
    std::vector<Scenario::StillShot> m_stills;

private:
    std::optional<std::string> addStill(std::istringstream& in);
    std::optional<std::string> addPlug(const std::string& kind, std::istringstream& in);

    // Put in front of relative still names; it must be empty or end in a slash, as folderOf makes
    // it.
    const std::string m_baseDir;
};

std::string faultText(const Fault& fault) { return "key " + fault.key + ": " + fault.reason; }

std::optional<std::string> Builder::add(const std::string& line) {
    std::istringstream in(line);
    std::string kind;
    // A blank line, or one that held only a comment, is no item and no fault.
    if (!(in >> kind)) return std::nullopt;
    Fields fields;
    std::optional<Fault> fault;
    if (kind == "visitor") {
        Scenario::Visitor visitor;
        fault = parseFields(in, kVisitorKeys, fields);
        if (!fault) fault = makeVisitor(fields, visitor);
        if (!fault) m_visitors.push_back(visitor);
    } else if (kind == "reference") {
        // Refused before its keys are read, so a second reference is reported as such even when
        // its keys are wrong too.
        if (m_reference) return std::string("a second reference");
        fault = parseFields(in, kReferenceKeys, fields);
        if (!fault)
            m_reference =
                ReferenceSource{field(fields, "temp", 0), static_cast<int>(field(fields, "x", 0)),
                                static_cast<int>(field(fields, "y", 0))};
    } else if (kind == "drift") {
        fault = parseFields(in, kDriftKeys, fields);
        if (!fault) m_drifts.push_back({field(fields, "at", 0), field(fields, "rate", 0)});
    } else if (kind == "still") {
        return addStill(in);
    } else if (kind == "unplug" || kind == "plug") {
        return addPlug(kind, in);
    } else {
        return "unknown item '" + kind + "'";
    }
    if (fault) return faultText(*fault);
    return std::nullopt;
}

std::optional<std::string> Builder::addStill(std::istringstream& in) {
    std::string file;
    // A first word with '=' in it is taken for a key, meaning that the name was left out. The name
    // therefore cannot contain '=' or spaces.
    if (!(in >> file) || file.find('=') != std::string::npos)
        return std::string("still: the file name comes first");
    Fields fields;
    if (const std::optional<Fault> fault = parseFields(in, kStillKeys, fields))
        return faultText(*fault);
    const double atS = field(fields, "at", 0);
    const double untilS = field(fields, "until", kForever);
    if (untilS <= atS) return std::string("key until: must be after at");
    const std::string path = file[0] == '/' ? file : m_baseDir + file;
    std::string error;
    const std::optional<Still> still = Still::load(path, error);
    if (!still) return error;
    // Resampled to the grid once, here, so that a state only has to hand on the shared map. A bad
    // still file is thus found while parsing, not in the middle of playing.
    m_stills.push_back(
        {atS, untilS, std::make_shared<const Still>(still->resampled(kGridWidth, kGridHeight))});
    return std::nullopt;
}

std::optional<std::string> Builder::addPlug(const std::string& kind, std::istringstream& in) {
    std::string device;
    in >> device;
    if (device != "camera" && device != "module") return "expected camera or module after " + kind;
    Fields fields;
    if (const std::optional<Fault> fault = parseFields(in, kPlugKeys, fields))
        return faultText(*fault);
    m_plugEvents.push_back({field(fields, "at", 0),
                            device == "camera" ? Device::Camera : Device::Module,
                            kind == "unplug"});
    return std::nullopt;
}

}  // namespace

bool PersonInView::operator==(const PersonInView& other) const {
    return distanceMm == other.distanceMm && canthusMilli == other.canthusMilli &&
           foreheadMilli == other.foreheadMilli && glasses == other.glasses &&
           column == other.column;
}

// Compares what the camera picture is made from. The plug states are left out, and so are present,
// distanceMm and skinMilli, which at derives from the nearest of the people.
bool WorldState::sameScene(const WorldState& other) const {
    return people == other.people && driftC == other.driftC && still == other.still &&
           reference == other.reference;
}

// Seconds a visitor walks from `from` to `to`.
double walkSeconds(const Scenario::Visitor& v) {
    // Speed 0 would divide by zero and means no walk at all. A start nearer than the target also
    // gives 0, so that visitor stands at toMm from the moment of arrival.
    return v.speedMmPerS > 0 ? std::max(0.0, v.fromMm - v.toMm) / v.speedMmPerS : 0;
}

// Returns -1 while the visitor is not in view. Walking from 1500 to 600 at 500 takes 1.8 s: one
// second after arrival the distance is 1000, from 1.8 s on it is 600, and with a stand of 3 s the
// visitor is gone at 4.8 s exactly.
double Scenario::Visitor::distanceAt(double t) const {
    const double since = t - arrivalS;
    if (since < 0) return -1;
    const double walk = walkSeconds(*this);
    if (since >= walk + standS) return -1;
    if (since >= walk) return toMm;
    return fromMm - since * speedMmPerS;
}

double Scenario::Visitor::leavesS() const { return arrivalS + walkSeconds(*this) + standS; }

std::optional<Scenario> Scenario::parse(const std::string& text, std::string& error,
                                        const std::string& baseDir) {
    // Checked over the whole text before any line is parsed, so a NUL is reported even when an
    // earlier line has another fault.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        error = "line " + std::to_string(lineOf(text, nul)) + ": a NUL byte";
        return std::nullopt;
    }
    Builder builder(baseDir);
    std::istringstream lines(text);
    int lineNo = 0;
    for (std::string line; std::getline(lines, line);) {
        ++lineNo;
        // Cuts the comment off; without '#', find gives npos and the whole line stays. A '#'
        // inside a still's file name starts a comment as well.
        if (const std::optional<std::string> fault = builder.add(line.substr(0, line.find('#')))) {
            error = "line " + std::to_string(lineNo) + ": " + *fault;
            return std::nullopt;
        }
    }
    Scenario scenario;
    scenario.m_visitors = std::move(builder.m_visitors);
    scenario.m_plugEvents = std::move(builder.m_plugEvents);
    scenario.m_reference = builder.m_reference;
    scenario.m_drifts = std::move(builder.m_drifts);
    scenario.m_stills = std::move(builder.m_stills);
    // at stops at the first event later than its time, which needs this order. Being stable, the
    // sort keeps events of the same instant in file order, so the last one written wins.
    std::stable_sort(scenario.m_plugEvents.begin(), scenario.m_plugEvents.end(),
                     [](const PlugEvent& a, const PlugEvent& b) { return a.atS < b.atS; });
    return scenario;
}

std::optional<Scenario> Scenario::load(const std::string& path, std::string& error) {
    const std::optional<std::string> text = readRegularFile(path, kMaxBytes);
    if (!text) {
        error = "cannot read " + path + " (a regular file of at most 1 MiB)";
        return std::nullopt;
    }
    // Still files are looked up beside the scenario file, wherever the program was started.
    return parse(*text, error, folderOf(path));
}

WorldState Scenario::at(double t) const {
    WorldState state;
    for (const Visitor& v : m_visitors) {
        const double d = v.distanceAt(t);
        if (d < 0) continue;
        state.people.push_back(
            {static_cast<int>(std::lround(d)), static_cast<int>(std::lround(v.canthusC * 1000)),
             static_cast<int>(std::lround(v.foreheadC * 1000)), v.glasses, v.column});
    }
    // Nearest first, because the front entry becomes the distance and skin reported below.
    // Visitors at the same rounded distance keep their file order.
    std::stable_sort(
        state.people.begin(), state.people.end(),
        [](const PersonInView& a, const PersonInView& b) { return a.distanceMm < b.distanceMm; });
    if (!state.people.empty()) {
        state.present = true;
        state.distanceMm = state.people.front().distanceMm;
        state.skinMilli = state.people.front().foreheadMilli;
    }
    // Drifts add up, each from its own start, and none ends. A rate of 0.6 from second 60 gives
    // 0.6 * 100 / 60 = 1.0 degree at second 160.
    for (const Drift& d : m_drifts)
        if (t >= d.atS) state.driftC += d.ratePerMin * (t - d.atS) / 60.0;
    // The end is exclusive, so a still ending at 10 and another starting at 10 do not overlap.
    // Where stills do overlap, the one written first is shown.
    for (const StillShot& s : m_stills)
        if (t >= s.atS && t < s.untilS) {
            state.still = s.still;
            break;
        }
    state.reference = m_reference;
    // Replays the events up to and including t; a later event for the same device overwrites the
    // earlier one.
    for (const PlugEvent& e : m_plugEvents) {
        if (e.atS > t) break;
        state.unplugged[static_cast<int>(e.device)] = e.unplugged;
    }
    return state;
}

// The time of the last change that has a definite moment. An open-ended still counts from its
// start, and a drift too, although it goes on growing after that. An empty scenario ends at 0.
double Scenario::endS() const {
    double end = 0;
    for (const Visitor& v : m_visitors) end = std::max(end, v.leavesS());
    for (const PlugEvent& e : m_plugEvents) end = std::max(end, e.atS);
    for (const Drift& d : m_drifts) end = std::max(end, d.atS);
    for (const StillShot& s : m_stills)
        end = std::max(end, std::isfinite(s.untilS) ? s.untilS : s.atS);
    return end;
}

}  // namespace world
