/*
 * Turns scenario text into lists of timed items and works out from them what the world looks like
 * at a given second since the epoch. Scenario::load reads the file and hands the text to parse,
 * which cuts comments and feeds the lines one by one to a ScenarioBuilder; the first fault ends
 * the parse and comes back as text naming its line. The builder checks key=value words against one
 * table of keys, stores the items and in finish sorts them, sums up the drifts and indexes who is
 * in view when. Scenario::at relies on that sorting and indexing, so finish has to run before it.
 * It keeps nothing between calls: the same instant gives the same state, noise included, in
 * whatever order instants are asked for.
 */
#include "Scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <map>
#include <sstream>

#include "Noise.h"
#include "RegularFile.h"

namespace world {

namespace {

// The end of an item given without until. Every finite instant is below it, so the tests t <
// untilS need no special case; endS has to leave it out.
constexpr double kForever = std::numeric_limits<double>::infinity();
// 366 days, 31622400 seconds.
constexpr double kMaxTimeS = 366 * 24 * 3600.0;
constexpr double kMaxMm = 10000;
constexpr double kFramesPerS = 25;       // the camera's noise is new every frame
constexpr double kReportsPerS = 10;      // the sensor's noise is new every report
// With the camera at 1600 mm, a visitor of 1700 mm has the head's centre level with it: 1700 - 100
// = 1600.
constexpr double kHeadCentreBelowTopMm = 100;
constexpr double kHalfShouldersMm = 250;  // what the sensor's cone may catch beside the face
constexpr double kExitColumnsPerS = 120;  // at 550 mm: out of the frame in kExitS
// Text of the scenario shown in an error: about this many bytes of a key or
// value, of a file name, escapes included.
constexpr size_t kShownBytes = 64;
// File names get more room than keys and values, since the telling part of a path is often its
// end.
constexpr size_t kShownNameBytes = 256;

// What a key of an item takes.
enum class Kind {
    // Time, Amount and Number are checked alike, against the range. Column, Row and Whole must be
    // whole numbers too, and Temperature changes the wording of the error. YesNo and Choice bypass
    // the range check: their value is the index of the word found.
    Time,         // seconds
    Amount,       // millimetres, mm/s, pixels of blur
    Temperature,  // degrees Celsius
    Number,       // any decimal within the range
    Column,       // a whole column of the grid
    Row,          // a whole row of the grid
    Whole,        // a whole number within the range
    YesNo,
    Choice,  // one of the words of Key::choices, as its index
};

// Every key of every item with its range: the one place a number is checked.
struct Key {
    // Plug and unplug lines share the item "plug" here, because addPlug looks their keys up under
    // that name.
    const char* item;
    const char* name;
    Kind kind;
    // Both bounds are inclusive. They are not consulted for YesNo and Choice.
    double low;
    double high;
    // Checked once the whole line is read. A key needed in just one form of an item cannot be
    // marked here; see addReference.
    bool required;
    const char* choices;  // Choice: the words, '|' between them
};

// A new key needs a row here and code that reads its field, or it is accepted without effect. The
// ranges also bound the later casts: a seed of at most 4294967295 fits uint32_t, a distance of at
// most 10000 fits int. Where several required keys are missing, the one listed first is reported.
const Key kKeys[] = {
    {"visitor", "at", Kind::Time, 0, kMaxTimeS, true, nullptr},
    {"visitor", "canthus", Kind::Temperature, 0, 60, false, nullptr},
    {"visitor", "forehead", Kind::Temperature, 0, 60, false, nullptr},
    {"visitor", "skin", Kind::Temperature, 0, 60, false, nullptr},
    {"visitor", "oral", Kind::Temperature, 30, 45, false, nullptr},
    {"visitor", "warming", Kind::Number, -5, 5, false, nullptr},
    {"visitor", "glasses", Kind::YesNo, 0, 1, false, nullptr},
    {"visitor", "mask", Kind::YesNo, 0, 1, false, nullptr},
    {"visitor", "hat", Kind::YesNo, 0, 1, false, nullptr},
    {"visitor", "fringe", Kind::YesNo, 0, 1, false, nullptr},
    {"visitor", "yaw", Kind::Number, -90, 90, false, nullptr},
    {"visitor", "x", Kind::Number, -1000, 1160, false, nullptr},
    {"visitor", "y", Kind::Number, -1000, 1120, false, nullptr},
    {"visitor", "height", Kind::Amount, 500, 2500, false, nullptr},
    {"visitor", "exit", Kind::Choice, 0, 1, false, "left|right"},
    {"visitor", "from", Kind::Amount, 0, kMaxMm, false, nullptr},
    {"visitor", "to", Kind::Amount, 0, kMaxMm, false, nullptr},
    {"visitor", "speed", Kind::Amount, 0, kMaxMm, false, nullptr},
    {"visitor", "stand", Kind::Time, 0, kMaxTimeS, false, nullptr},
    {"visitor", "emissivity", Kind::Number, 0.1, 1, false, nullptr},
    {"object", "at", Kind::Time, 0, kMaxTimeS, true, nullptr},
    {"object", "until", Kind::Time, 0, kMaxTimeS, false, nullptr},
    {"object", "temp", Kind::Temperature, 0, 60, true, nullptr},
    {"object", "x", Kind::Column, 0, kGridWidth - 1, true, nullptr},
    {"object", "y", Kind::Row, 0, kGridHeight - 1, true, nullptr},
    {"object", "w", Kind::Whole, 1, kGridWidth, true, nullptr},
    {"object", "h", Kind::Whole, 1, kGridHeight, true, nullptr},
    {"object", "distance", Kind::Amount, 0, kMaxMm, false, nullptr},
    {"object", "emissivity", Kind::Number, 0.1, 1, false, nullptr},
    {"reference", "at", Kind::Time, 0, kMaxTimeS, false, nullptr},
    {"reference", "temp", Kind::Temperature, 0, 60, false, nullptr},
    {"reference", "ramp", Kind::Time, 0, kMaxTimeS, false, nullptr},
    {"reference", "x", Kind::Column, 0, kGridWidth - 1, false, nullptr},
    {"reference", "y", Kind::Row, 0, kGridHeight - 1, false, nullptr},
    {"reference", "distance", Kind::Amount, 0, kMaxMm, false, nullptr},
    {"reference", "emissivity", Kind::Number, 0.1, 1, false, nullptr},
    {"camera", "noise", Kind::Number, 0, 2, false, nullptr},
    {"camera", "blur", Kind::Amount, 0, 5, false, nullptr},
    {"camera", "fpn", Kind::Number, 0, 2, false, nullptr},
    {"camera", "ffc", Kind::Number, 0, 2, false, nullptr},
    {"camera", "seed", Kind::Whole, 0, 4294967295.0, false, nullptr},
    {"sensor", "noise", Kind::Amount, 0, 500, false, nullptr},
    {"sensor", "dropout", Kind::Number, 0, 1, false, nullptr},
    {"sensor", "cone", Kind::Number, 1, 180, false, nullptr},
    {"sensor", "seed", Kind::Whole, 0, 4294967295.0, false, nullptr},
    {"drift", "at", Kind::Time, 0, kMaxTimeS, true, nullptr},
    {"drift", "rate", Kind::Number, -10, 10, true, nullptr},
    {"still", "at", Kind::Time, 0, kMaxTimeS, true, nullptr},
    {"still", "until", Kind::Time, 0, kMaxTimeS, false, nullptr},
    {"plug", "at", Kind::Time, 0, kMaxTimeS, true, nullptr},
};

// A line's fault: the key at fault and why.
struct Fault {
    // Either a name from the key table or text that has been through shown, so that it can be
    // printed as it is.
    std::string key;
    std::string reason;
};

using Fields = std::map<std::string, double>;

// The scenario's own text as an error shows it: every byte but printable
// ASCII as \xHH (a backslash too), so that no escape sequence reaches a
// terminal, cut short ("...") where what it shows reaches limit bytes.
std::string shown(const std::string& text, size_t limit = kShownBytes) {
    // The limit counts output bytes and is tested before a character is added, so an escape begun
    // at 63 bytes still comes out whole and gives 67. The dots come on top of that.
    std::string out;
    size_t i = 0;
    for (; i < text.size() && out.size() < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Backslash, x, two digits and the terminating NUL: five bytes.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    // Input is left over only when the limit stopped the loop: 64 printable bytes appear in full,
    // 65 as 64 and the dots.
    if (i < text.size()) out += "...";
    return out;
}

// A plain decimal: optional minus, digits, optional fraction. No sign other
// than '-', no exponent, no hex, no inf or nan.
std::optional<double> decimal(const std::string& text) {
    // The shape is tested before the conversion because from_chars would also take inf and nan.
    // Skipping the minus here makes a second one, as in "--5", a forbidden character, and leaves
    // "-" alone with nothing after the sign. The last test refuses "." for want of a digit.
    const size_t digitsFrom = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t dot = text.find('.');
    const bool shaped =
        text.size() > digitsFrom &&
        text.find_first_not_of("0123456789.", digitsFrom) == std::string::npos &&
        (dot == std::string::npos || text.find('.', dot + 1) == std::string::npos) &&
        text.find_first_of("0123456789") != std::string::npos;
    if (!shaped) return std::nullopt;
    double value = 0;
    // from_chars ignores the locale, so the point stays the decimal sign whatever the process has
    // set.
    const auto [end, code] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // Several hundred digits can pass the shape test and still be too large for a double;
    // from_chars then reports an error code.
    if (code != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Ten significant digits show the largest seed as 4294967295; the stream's default of six would
// give 4.29497e+09.
std::string formatted(double value) {
    std::ostringstream out;
    out << std::setprecision(10) << value;
    return out.str();
}

// Checks one value against its key's range; the reason when it does not fit.
std::optional<std::string> misfit(const Key& key, double value) {
    // For these three kinds a fraction is a misfit even inside the range, since their values are
    // later cast to integers.
    const bool whole = key.kind == Kind::Column || key.kind == Kind::Row || key.kind == Kind::Whole;
    const bool inRange = value >= key.low && value <= key.high;
    if (inRange && (!whole || value == std::floor(value))) return std::nullopt;
    const std::string range = formatted(key.low) + ".." + formatted(key.high);
    switch (key.kind) {
        case Kind::Temperature:
            return formatted(value) + " is outside " + range + " °C";
        case Kind::Column:
        case Kind::Row:
            return formatted(value) + " is outside the 160 x 120 grid";
        // A seed of 2.5 is in range but not whole and gets its own reason; one that is too large
        // leaves the switch for the general wording.
        case Kind::Whole:
            if (inRange) return formatted(value) + " is not a whole number";
            break;
        default:
            // at=-1 reads "must not be negative", while warming=-6, whose range starts at -5,
            // falls through to "-6 is outside -5..5".
            if (value < 0 && key.low == 0) return std::string("must not be negative");
    }
    return formatted(value) + " is outside " + range;
}

// The result points into the static table, so callers may keep it. A key is looked up together
// with its item: "at" has one row for each item that takes it.
const Key* findKey(const std::string& item, const std::string& name) {
    for (const Key& key : kKeys)
        if (item == key.item && name == key.name) return &key;
    return nullptr;
}

// The words a yes/no or choice key takes, in the order of their values.
std::vector<std::string> choicesOf(const Key& key) {
    // The position in this list is the stored value: no is 0 and yes is 1, which the != 0 tests in
    // makeVisitor rely on, and left is 0 and right is 1 for exit. Reordering the words would
    // change their meaning.
    std::vector<std::string> words;
    std::istringstream in(key.kind == Kind::YesNo ? "no|yes" : key.choices);
    for (std::string word; std::getline(in, word, '|');) words.push_back(word);
    return words;
}

// The value of a yes/no or choice key; nothing when the word is none of them.
std::optional<double> choice(const Key& key, const std::string& text) {
    // The comparison is exact: "Yes" or an empty value is refused.
    const std::vector<std::string> words = choicesOf(key);
    const auto found = std::find(words.begin(), words.end(), text);
    if (found == words.end()) return std::nullopt;
    return static_cast<double>(found - words.begin());
}

// Yes/no has a text of its own because the value order would read "no or yes". For exit the loop
// gives "expected left or right".
std::string expectedChoice(const Key& key) {
    if (key.kind == Kind::YesNo) return "expected yes or no";
    std::string words;
    for (const std::string& word : choicesOf(key)) words += (words.empty() ? "" : " or ") + word;
    return "expected " + words;
}

// Parses the key=value words after the item's leading words into fields.
std::optional<Fault> parseFields(std::istringstream& in, const std::string& item, Fields& fields) {
    // Words end at white space, so "at = 5" fails at the word "at", which holds no equals sign.
    for (std::string word; in >> word;) {
        // The first equals sign divides the word. A further one stays in the value, where the
        // number or word check refuses it.
        const size_t eq = word.find('=');
        const std::string name = word.substr(0, eq);
        if (eq == std::string::npos) return Fault{shown(name), "expected key=value"};
        const Key* key = findKey(item, name);
        if (!key) return Fault{shown(name), "unknown key"};
        // From here on the name is known to be in the table, so it goes into the fault without
        // escaping.
        if (fields.count(name)) return Fault{name, "given twice"};
        const std::string text = word.substr(eq + 1);
        if (key->kind == Kind::YesNo || key->kind == Kind::Choice) {
            const std::optional<double> value = choice(*key, text);
            if (!value) return Fault{name, expectedChoice(*key)};
            fields[name] = *value;
            continue;
        }
        const std::optional<double> value = decimal(text);
        if (!value) return Fault{name, "'" + shown(text) + "' is not a decimal number"};
        if (const std::optional<std::string> reason = misfit(*key, *value))
            return Fault{name, *reason};
        fields[name] = *value;
    }
    // Missing keys can be told only after the last word, since keys may come in any order.
    for (const Key& key : kKeys)
        if (item == key.item && key.required && !fields.count(key.name))
            return Fault{key.name, "missing"};
    return std::nullopt;
}

// For an optional key the fallback is its default. For a required key it is never used, because
// parseFields has already refused the line.
double field(const Fields& fields, const char* key, double fallback) {
    const auto it = fields.find(key);
    return it == fields.end() ? fallback : it->second;
}

// Keeps "not given" apart from a given 0, which a change of the reference needs.
std::optional<double> optionalField(const Fields& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::nullopt : std::optional<double>(it->second);
}

// The cast drops a fraction: columns and rows are whole by now, but a distance of 500.5 becomes
// 500.
std::optional<int> optionalWhole(const Fields& fields, const char* key) {
    const std::optional<double> value = optionalField(fields, key);
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

// The head's centre row at 550 mm for a visitor of this height, and back.
double rowForHeight(double heightMm) {
    // Rows count downward, so a taller visitor has a smaller row. With the camera at 1600 mm, a
    // height of 1700 gives the centre row itself.
    return Scenario::kCentreRow - (heightMm - kHeadCentreBelowTopMm - Scenario::kCameraHeightMm) *
                                      Scenario::kPixelsPerMmAt550;
}
// The exact inverse of rowForHeight; the two must change together. It gives a visitor placed by y=
// a height, which inCone needs.
double heightForRow(double row) {
    return Scenario::kCameraHeightMm + kHeadCentreBelowTopMm +
           (Scenario::kCentreRow - row) / Scenario::kPixelsPerMmAt550;
}

// Fills the two skin sites and the oral temperature. With one site given the other follows from
// it: canthus=36 makes the forehead 34.75 and the oral temperature 37.30. With both given both are
// kept, and with neither the visitor's defaults stand.
std::optional<Fault> makeSites(const Fields& fields, Scenario::Visitor& v) {
    if (fields.count("skin") && fields.count("forehead"))
        return Fault{"skin", "is the forehead, given twice"};
    const bool hasCanthus = fields.count("canthus") != 0;
    // -1 stands for "not given"; the key table lets no temperature below 0 through, so it cannot
    // be mistaken for a real value.
    const double forehead = field(fields, "forehead", field(fields, "skin", -1));
    if (hasCanthus) v.canthusC = field(fields, "canthus", 0);
    if (forehead >= 0) v.foreheadC = forehead;
    if (hasCanthus && forehead < 0) v.foreheadC = v.canthusC - Scenario::kCanthusOverForeheadC;
    if (!hasCanthus && forehead >= 0) v.canthusC = forehead + Scenario::kCanthusOverForeheadC;
    // Given values are already in range, so only a derived one can fail here: canthus=0.5 would
    // put the forehead at -0.75, forehead=59 the canthi at 60.25. The fault names the key that the
    // line did contain.
    if (v.canthusC > Scenario::kMaxTempC || v.foreheadC < Scenario::kMinTempC)
        return Fault{hasCanthus             ? "canthus"
                     : fields.count("skin") ? "skin"
                                            : "forehead",
                     "the other site would be outside 0..60 °C"};
    // Comes last because it builds on the canthus temperature, which may itself have just been
    // derived from the forehead.
    v.oralC = field(fields, "oral", v.canthusC + Scenario::kOralOverCanthusC);
    return std::nullopt;
}

// Turns the checked fields of a line into a visitor. Where the visitor's own member is passed as
// the fallback, a key left out keeps the default set in the type.
std::optional<Fault> makeVisitor(const Fields& fields, Scenario::Visitor& v) {
    if (std::optional<Fault> fault = makeSites(fields, v)) return fault;
    if (fields.count("y") && fields.count("height"))
        return Fault{"height", "places the head as y does, given twice"};
    v.arrivalS = field(fields, "at", 0);
    v.warmingPerMin = field(fields, "warming", 0);
    v.glasses = field(fields, "glasses", 0) != 0;
    v.mask = field(fields, "mask", 0) != 0;
    v.hat = field(fields, "hat", 0) != 0;
    v.fringe = field(fields, "fringe", 0) != 0;
    v.yawDeg = field(fields, "yaw", 0);
    v.column = field(fields, "x", v.column);
    // Row and height describe one thing, the row for the camera's picture and the height for the
    // sensor's cone, so whichever is given sets the other.
    if (fields.count("height")) {
        v.heightMm = field(fields, "height", v.heightMm);
        v.row = rowForHeight(v.heightMm);
    } else if (fields.count("y")) {
        v.row = field(fields, "y", 0);
        v.heightMm = heightForRow(v.row);
    }
    if (fields.count("exit"))
        v.exit = field(fields, "exit", 0) == 0 ? Scenario::Exit::Left : Scenario::Exit::Right;
    v.fromMm = field(fields, "from", v.fromMm);
    v.toMm = field(fields, "to", v.toMm);
    v.speedMmPerS = field(fields, "speed", v.speedMmPerS);
    v.standS = field(fields, "stand", v.standS);
    v.emissivity = field(fields, "emissivity", v.emissivity);
    return std::nullopt;
}

// The slash stays on, so that a file name can simply be appended: "scenes/a.txt" gives "scenes/".
// A bare name gives an empty folder, which leaves still files relative to the working directory.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Line number (from 1) of the byte at pos.
int lineOf(const std::string& text, size_t pos) {
    // The byte at pos is not counted itself, so a position in the first line gives 1.
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + pos, '\n'));
}

// For example "key at: missing"; parse puts the line number in front.
std::string faultText(const Fault& fault) { return "key " + fault.key + ": " + fault.reason; }

// Orders timed items by their start.
struct ByStart {
    // A template because plug events, reference changes and drifts are separate types that share
    // the member atS.
    template <class T>
    bool operator()(const T& a, const T& b) const {
        // Strictly less, so items that start together count as equal and the stable sorts in
        // finish keep them in line order.
        return a.atS < b.atS;
    }
};

}  // namespace

// Builds a scenario line by line.
class ScenarioBuilder {
public:
    // Still files named without a leading slash are looked up under baseDir. It is put in front of
    // the name as it stands, so it has to be empty or end in a slash.
    explicit ScenarioBuilder(const std::string& baseDir) : m_baseDir(baseDir) {}

    // One line's item; the line's error text (without "line N: ") on a fault.
    std::optional<std::string> add(const std::string& line, int lineNo);
    // The scenario the lines made, or the error of the line that breaks a
    // bound of the whole.
    std::optional<Scenario> finish(std::string& error);

private:
    // These helpers take over the stream just after the item's first word, read the rest of the
    // line and return its error text, or nothing once the item is stored.
    std::optional<std::string> addVisitor(std::istringstream& in, int lineNo);
    std::optional<std::string> addObject(std::istringstream& in);
    std::optional<std::string> addReference(std::istringstream& in);
    std::optional<std::string> addEffects(const std::string& kind, std::istringstream& in);
    std::optional<std::string> addDrift(std::istringstream& in);
    std::optional<std::string> addStill(std::istringstream& in);
    std::optional<std::string> addPlug(const std::string& kind, std::istringstream& in);
    // Sets still to the picture for a file name, from the cache or freshly loaded; on an error it
    // leaves still alone.
    std::optional<std::string> stillFor(const std::string& file,
                                        std::shared_ptr<const Still>& still);

    const std::string m_baseDir;
    // Moved out by finish, so a builder makes one scenario.
    Scenario m_scenario;
    // Set by the first camera or sensor line. The stored effects could not tell, because a line
    // without keys is valid too.
    bool m_hasCamera = false, m_hasSensor = false;
    // Each still file once, by its name; and their pixels so far.
    std::map<std::string, std::shared_ptr<const Still>> m_stillFiles;
    // Counted at the size the files have, before they are reduced to the grid, and once for each
    // cached name.
    int64_t m_stillPixels = 0;
};

// Reads the first word and passes the rest of the stream to the helper for that item.
std::optional<std::string> ScenarioBuilder::add(const std::string& line, int lineNo) {
    std::istringstream in(line);
    std::string kind;
    // A blank line, or one that held only a comment, has no first word and is no fault.
    if (!(in >> kind)) return std::nullopt;
    if (kind == "visitor") return addVisitor(in, lineNo);
    if (kind == "object") return addObject(in);
    if (kind == "reference") return addReference(in);
    if (kind == "camera" || kind == "sensor") return addEffects(kind, in);
    if (kind == "drift") return addDrift(in);
    if (kind == "still") return addStill(in);
    if (kind == "unplug" || kind == "plug") return addPlug(kind, in);
    return "unknown item '" + shown(kind) + "'";
}

std::optional<std::string> ScenarioBuilder::addVisitor(std::istringstream& in, int lineNo) {
    // The bound is tested before the line is parsed, so one visitor too many is reported as such
    // even when its keys are faulty as well.
    if (m_scenario.m_visitors.size() >= static_cast<size_t>(Scenario::kMaxVisitors))
        return "more than " + std::to_string(Scenario::kMaxVisitors) + " visitors";
    Fields fields;
    Scenario::Visitor visitor;
    // Kept for index, which finds an overfull moment only after all lines are read and then has to
    // name a line.
    visitor.line = lineNo;
    std::optional<Fault> fault = parseFields(in, "visitor", fields);
    if (!fault) fault = makeVisitor(fields, visitor);
    if (fault) return faultText(*fault);
    m_scenario.m_visitors.push_back(visitor);
    return std::nullopt;
}

std::optional<std::string> ScenarioBuilder::addObject(std::istringstream& in) {
    if (m_scenario.m_objects.size() >= static_cast<size_t>(Scenario::kMaxObjects))
        return "more than " + std::to_string(Scenario::kMaxObjects) + " objects";
    Fields fields;
    if (const std::optional<Fault> fault = parseFields(in, "object", fields))
        return faultText(*fault);
    Scenario::Object object;
    object.atS = field(fields, "at", 0);
    // Without until the object stays for good.
    object.untilS = field(fields, "until", kForever);
    // Equal times are refused too: an object is in view from at up to but not including until, so
    // it would never appear.
    if (object.untilS <= object.atS) return std::string("key until: must be after at");
    object.shape = {field(fields, "temp", 0),
                    static_cast<int>(field(fields, "x", 0)),
                    static_cast<int>(field(fields, "y", 0)),
                    static_cast<int>(field(fields, "w", 1)),
                    static_cast<int>(field(fields, "h", 1)),
                    static_cast<int>(field(fields, "distance", 0)),
                    field(fields, "emissivity", 0.95)};
    m_scenario.m_objects.push_back(object);
    return std::nullopt;
}

// A line without at= describes the source itself, one with at= a later change to it. The two forms
// need different keys, so the key table marks none of them as required and the checks are made
// here.
std::optional<std::string> ScenarioBuilder::addReference(std::istringstream& in) {
    Fields fields;
    if (const std::optional<Fault> fault = parseFields(in, "reference", fields))
        return faultText(*fault);
    if (!fields.count("at")) {
        if (m_scenario.m_reference) return std::string("a second reference");
        for (const char* key : {"temp", "x", "y"})
            if (!fields.count(key)) return faultText({key, "missing"});
        if (fields.count("ramp")) return faultText({"ramp", "only for a change (at=)"});
        m_scenario.m_reference =
            ReferenceSource{field(fields, "temp", 0), static_cast<int>(field(fields, "x", 0)),
                            static_cast<int>(field(fields, "y", 0)),
                            static_cast<int>(field(fields, "distance", 0)),
                            field(fields, "emissivity", Scenario::kSkinEmissivity)};
        return std::nullopt;
    }
    // The order of lines counts here, not the times: the source has to stand above its first
    // change. The changes themselves may come in any order, since finish sorts them.
    if (!m_scenario.m_reference) return std::string("a change of the reference before it");
    if (fields.count("emissivity")) return faultText({"emissivity", "is the source's own"});
    // What the line leaves out stays unset, so that referenceAt carries on the earlier value
    // instead of falling back to a default.
    m_scenario.m_referenceChanges.push_back({field(fields, "at", 0), optionalField(fields, "temp"),
                                             field(fields, "ramp", 0), optionalWhole(fields, "x"),
                                             optionalWhole(fields, "y"),
                                             optionalWhole(fields, "distance")});
    return std::nullopt;
}

std::optional<std::string> ScenarioBuilder::addEffects(const std::string& kind,
                                                       std::istringstream& in) {
    // A reference to the flag of the item at hand, so that one check and one assignment serve
    // both.
    bool& seen = kind == "camera" ? m_hasCamera : m_hasSensor;
    if (seen) return "a second " + kind;
    seen = true;
    Fields fields;
    if (const std::optional<Fault> fault = parseFields(in, kind, fields)) return faultText(*fault);
    // The key table limits the seed to whole numbers from 0 to 4294967295, so the conversion loses
    // nothing.
    const auto seed = static_cast<uint32_t>(field(fields, "seed", 1));
    // The last camera value is the noise frame, which Scenario::at fills in. A cone of 0 means
    // that none was given, and inCone then lets everybody through; a line cannot set it to 0
    // itself, as the range starts at 1.
    if (kind == "camera")
        m_scenario.m_camera = {field(fields, "noise", 0), field(fields, "blur", 0),
                               field(fields, "fpn", 0),   field(fields, "ffc", 0),
                               seed,                      0};
    else
        m_scenario.m_sensor = {field(fields, "noise", 0), field(fields, "dropout", 0),
                               field(fields, "cone", 0), seed};
    return std::nullopt;
}

// Drifts may overlap: one that has started goes on for good and later ones add to it, as driftAt
// computes.
std::optional<std::string> ScenarioBuilder::addDrift(std::istringstream& in) {
    Fields fields;
    if (const std::optional<Fault> fault = parseFields(in, "drift", fields))
        return faultText(*fault);
    m_scenario.m_drifts.push_back({field(fields, "at", 0), field(fields, "rate", 0)});
    return std::nullopt;
}

std::optional<std::string> ScenarioBuilder::stillFor(const std::string& file,
                                                     std::shared_ptr<const Still>& still) {
    // The name is not empty, since addStill has just read it as a word. A leading slash makes it
    // independent of the scenario's folder.
    const std::string path = file[0] == '/' ? file : m_baseDir + file;
    // Stills are cached by path text, so several lines that show one file share a single picture
    // and count once toward both bounds. Two spellings of one path count as two files.
    const auto known = m_stillFiles.find(path);
    if (known != m_stillFiles.end()) {
        still = known->second;
        return std::nullopt;
    }
    if (m_stillFiles.size() >= static_cast<size_t>(Scenario::kMaxStills))
        return "more than " + std::to_string(Scenario::kMaxStills) + " different stills";
    std::string error;
    const std::optional<Still> loaded = Still::load(path, error, shown(path, kShownNameBytes));
    if (!loaded) return error;
    // One factor is widened first, so that the product is computed in 64 bits.
    m_stillPixels += static_cast<int64_t>(loaded->width) * loaded->height;
    if (m_stillPixels > Scenario::kMaxStillPixels)
        return "stills of more than " + std::to_string(Scenario::kMaxStillPixels) +
               " pixels in all";
    // Only the copy at grid size is kept; the picture as loaded is freed on return.
    still = std::make_shared<const Still>(loaded->resampled(kGridWidth, kGridHeight));
    m_stillFiles.emplace(path, still);
    return std::nullopt;
}

std::optional<std::string> ScenarioBuilder::addStill(std::istringstream& in) {
    std::string file;
    // "still at=5" has no file name and would otherwise take "at=5" for one. In return, a name
    // that contains an equals sign cannot be used, nor can one with a space, where the word would
    // end.
    if (!(in >> file) || file.find('=') != std::string::npos)
        return std::string("still: the file name comes first");
    Fields fields;
    if (const std::optional<Fault> fault = parseFields(in, "still", fields))
        return faultText(*fault);
    const double atS = field(fields, "at", 0);
    const double untilS = field(fields, "until", kForever);
    if (untilS <= atS) return std::string("key until: must be after at");
    std::shared_ptr<const Still> still;
    // The times are checked before this call, so a line with bad times does not cause its file to
    // be read.
    if (std::optional<std::string> error = stillFor(file, still)) return error;
    m_scenario.m_stills.push_back({atS, untilS, still});
    return std::nullopt;
}

std::optional<std::string> ScenarioBuilder::addPlug(const std::string& kind,
                                                    std::istringstream& in) {
    // Stays empty when the line ends here, which the next test refuses like any unknown device.
    std::string device;
    in >> device;
    if (device != "camera" && device != "module") return "expected camera or module after " + kind;
    Fields fields;
    if (const std::optional<Fault> fault = parseFields(in, "plug", fields))
        return faultText(*fault);
    m_scenario.m_plugEvents.push_back({field(fields, "at", 0),
                                       device == "camera" ? Device::Camera : Device::Module,
                                       kind == "unplug"});
    return std::nullopt;
}

std::optional<Scenario> ScenarioBuilder::finish(std::string& error) {
    Scenario& s = m_scenario;
    // The readers of these three lists stop at the first item that starts after the instant asked
    // for, or search by bisection, so they depend on this order. Items of the same instant stay in
    // line order, and the later line then has the last word.
    std::stable_sort(s.m_plugEvents.begin(), s.m_plugEvents.end(), ByStart());
    std::stable_sort(s.m_referenceChanges.begin(), s.m_referenceChanges.end(), ByStart());
    std::stable_sort(s.m_drifts.begin(), s.m_drifts.end(), ByStart());
    // Running sums over the sorted drifts, with a leading 0 for "none started yet": entry n covers
    // the first n drifts. They let driftAt answer without adding up the drifts again.
    s.m_driftRateSum.assign(1, 0.0);
    s.m_driftRateAtSum.assign(1, 0.0);
    for (const Scenario::Drift& d : s.m_drifts) {
        s.m_driftRateSum.push_back(s.m_driftRateSum.back() + d.ratePerMin);
        s.m_driftRateAtSum.push_back(s.m_driftRateAtSum.back() + d.ratePerMin * d.atS);
    }
    // The limit on visitors in view at once depends on all of them together, so it can be tested
    // only now.
    if (const std::optional<int> line = s.index()) {
        error = "line " + std::to_string(*line) + ": more than " +
                std::to_string(Scenario::kMaxAtOnce) + " visitors in view at once";
        return std::nullopt;
    }
    return std::move(m_scenario);
}

bool PersonInView::operator==(const PersonInView& o) const {
    // NaN is not equal to itself. Without this a person whose row is NaN would differ from an
    // identical one, and two equal scenes would never compare equal.
    const auto sameRow = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    return visitor == o.visitor && distanceMm == o.distanceMm && canthusMilli == o.canthusMilli &&
           foreheadMilli == o.foreheadMilli && glasses == o.glasses && mask == o.mask &&
           hat == o.hat && fringe == o.fringe && yawDeg == o.yawDeg && column == o.column &&
           sameRow(row, o.row) && emissivity == o.emissivity;
}

bool ObjectInView::operator==(const ObjectInView& o) const {
    return tempC == o.tempC && x == o.x && y == o.y && w == o.w && h == o.h &&
           distanceMm == o.distanceMm && emissivity == o.emissivity;
}

bool ReferenceSource::operator==(const ReferenceSource& o) const {
    return tempC == o.tempC && x == o.x && y == o.y && distanceMm == o.distanceMm &&
           emissivity == o.emissivity;
}

// The noise frame takes part, so with noise switched on two moments in different camera frames
// count as different scenes.
bool CameraEffects::operator==(const CameraEffects& o) const {
    return noiseC == o.noiseC && blurPx == o.blurPx && fpnC == o.fpnC && ffcStepC == o.ffcStepC &&
           seed == o.seed && noiseFrame == o.noiseFrame;
}

// Leaves out the instant, the sensor's report, who is in front and the plugs: two moments that
// differ only in these have the same scene. Skin temperatures are compared in whole thousandths of
// a degree, so slower warming than that does not show.
bool WorldState::sameScene(const WorldState& other) const {
    return people == other.people && objects == other.objects && driftC == other.driftC &&
           still == other.still && reference == other.reference && camera == other.camera;
}

namespace {

// Seconds a visitor walks from `from` to `to`.
double walkSeconds(const Scenario::Visitor& v) {
    // From 1500 to 600 mm at 500 mm/s takes 1.8 s. Speed 0 gives 0 instead of a division by zero,
    // and so does a target that is no nearer than the start, which leaves the visitor at `to` from
    // the first moment.
    return v.speedMmPerS > 0 ? std::max(0.0, v.fromMm - v.toMm) / v.speedMmPerS : 0;
}

}  // namespace

// The distance in millimetres, or -1 outside the time in view, which includes the arrival but not
// the moment of leaving. Arriving at 10 with 1500 to 600 mm at 500 mm/s, the visitor is at 1000 mm
// at 11 and at 600 mm from 11.8 on.
double Scenario::Visitor::distanceAt(double t) const {
    const double since = t - arrivalS;
    if (since < 0 || t >= leavesS()) return -1;
    const double walk = walkSeconds(*this);
    // Also covers the way out: a visitor who exits moves sideways at this distance, which columnAt
    // shows.
    if (since >= walk) return toMm;
    return fromMm - since * speedMmPerS;
}

// The face's column stays put until the stand is over and then moves by 120 columns a second. One
// second into an exit to the left, column 79.5 has become -40.5, which is off the grid and
// allowed.
double Scenario::Visitor::columnAt(double t) const {
    const double leaving = t - (arrivalS + walkSeconds(*this) + standS);
    if (exit == Exit::None || leaving <= 0) return column;
    return column + (exit == Exit::Left ? -1 : 1) * kExitColumnsPerS * leaving;
}

// Without an exit the visitor vanishes at the end of the stand; with one the way out still counts
// as being in view.
double Scenario::Visitor::leavesS() const {
    return arrivalS + walkSeconds(*this) + standS + (exit == Exit::None ? 0 : kExitS);
}

// Splits time into stretches in which the same visitors are in view, so that sense looks at a few
// visitors instead of all. Returns the line of the visitor who would exceed the limit, or nothing
// when the index is complete.
std::optional<int> Scenario::index() {
    struct Event {
        double t;
        bool arrives;
        uint32_t visitor;
    };
    std::vector<Event> events;
    for (uint32_t i = 0; i < m_visitors.size(); ++i) {
        // With speed 0, stand 0 and no exit a visitor leaves on arrival. As departures sort first,
        // it would be removed from the active list before it was ever added.
        if (!(m_visitors[i].leavesS() > m_visitors[i].arrivalS)) continue;  // never in view
        events.push_back({m_visitors[i].arrivalS, true, i});
        events.push_back({m_visitors[i].leavesS(), false, i});
    }
    // At one instant those who leave go before those who arrive come.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.t != b.t) return a.t < b.t;
        if (a.arrives != b.arrives) return !a.arrives;
        return a.visitor < b.visitor;
    });
    std::vector<uint32_t> active;  // ascending: line order
    for (size_t i = 0; i < events.size();) {
        const double t = events[i].t;
        // Takes all events of one instant together, so that each distinct time yields one stretch.
        for (; i < events.size() && events[i].t == t; ++i) {
            const uint32_t v = events[i].visitor;
            const auto at = std::lower_bound(active.begin(), active.end(), v);
            if (!events[i].arrives) {
                // The entry is there: a visitor kept above arrives strictly before leaving, so the
                // arrival has been handled already.
                active.erase(at);
                continue;
            }
            if (active.size() >= static_cast<size_t>(kMaxAtOnce)) return m_visitors[v].line;
            active.insert(at, v);
        }
        // Stores where the stretch's visitors start in m_inView and how many they are, so it must
        // come before they are appended. Visitors 0 (from 0 to 10) and 1 (from 5 to 12) give the
        // stretches 0: {0}, 5: {0, 1}, 10: {1} and 12: none, with m_inView holding 0, 0, 1, 1.
        m_stretches.push_back({t, m_inView.size(), active.size()});
        m_inView.insert(m_inView.end(), active.begin(), active.end());
    }
    return std::nullopt;
}

std::optional<Scenario> Scenario::parse(const std::string& text, std::string& error,
                                        const std::string& baseDir) {
    // Refused up front for the whole text, so this is reported ahead of any other fault, even one
    // on an earlier line.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        error = "line " + std::to_string(lineOf(text, nul)) + ": a NUL byte";
        return std::nullopt;
    }
    ScenarioBuilder builder(baseDir);
    std::istringstream lines(text);
    int lineNo = 0;
    for (std::string line; std::getline(lines, line);) {
        // Blank and comment lines count too, so the number matches what an editor shows.
        if (++lineNo > kMaxLines) {
            error = "line " + std::to_string(lineNo) + ": more than " + std::to_string(kMaxLines) +
                    " lines";
            return std::nullopt;
        }
        // Everything from the first # is cut, even inside a file name; without one, find returns
        // npos and the whole line stays. A carriage return before the line end is white space to
        // the word-wise reading and does no harm.
        if (const std::optional<std::string> fault =
                builder.add(line.substr(0, line.find('#')), lineNo)) {
            error = "line " + std::to_string(lineNo) + ": " + *fault;
            return std::nullopt;
        }
    }
    return builder.finish(error);
}

std::optional<Scenario> Scenario::load(const std::string& path, std::string& error,
                                       bool* readable) {
    const std::optional<std::string> text = readRegularFile(path, kMaxBytes);
    // Lets a caller tell a file that could not be read from one with a faulty line, as both return
    // nothing. The pointer may be null.
    if (readable) *readable = text.has_value();
    if (!text) {
        error = "cannot read " + shown(path, kShownNameBytes) + " (a regular file of at most 1 MiB)";
        return std::nullopt;
    }
    return parse(*text, error, folderOf(path));
}

std::optional<ReferenceSource> Scenario::referenceAt(double t) const {
    if (!m_reference) return std::nullopt;
    ReferenceSource r = *m_reference;
    // The temperature that the last change aimed at, which is where the next ramp starts.
    double setC = r.tempC;
    for (const ReferenceChange& c : m_referenceChanges) {
        if (c.atS > t) break;
        // The place and distance jump at the change's start; only the temperature has a ramp.
        r.x = c.x.value_or(r.x);
        r.y = c.y.value_or(r.y);
        r.distanceMm = c.distanceMm.value_or(r.distanceMm);
        // A change that only moves the reference leaves the temperature, and a ramp still under
        // way, as computed so far.
        if (!c.tempC) continue;
        // The part of the ramp that has passed, held at 1 after its end; without a ramp the change
        // is complete at once. From 35 to 37 with at=10 and ramp=20, the instant 15 has a share of
        // 0.25 and gives 35.5.
        const double share = c.rampS > 0 ? std::min(1.0, (t - c.atS) / c.rampS) : 1.0;
        r.tempC = setC + (*c.tempC - setC) * share;
        setC = *c.tempC;
    }
    return r;
}

// The sum of rate x (t - start) / 60 over the drifts started by t, rewritten as t x (sum of rates)
// - (sum of rate x start). With rate 1 from 60 and rate 2 from 120, the instant 180 gives (180 x 3
// - 300) / 60 = 4 degrees: 2 from each.
double Scenario::driftAt(double t) const {
    // The number of drifts whose start is not after t, which is also the index into the running
    // sums.
    const auto started = static_cast<size_t>(
        std::upper_bound(m_drifts.begin(), m_drifts.end(), t,
                         [](double at, const Drift& d) { return at < d.atS; }) -
        m_drifts.begin());
    return (t * m_driftRateSum[started] - m_driftRateAtSum[started]) / 60.0;
}

namespace {

// Warming counts from the arrival, also while walking: 0.6 a minute has added 0.3 after 30
// seconds. The clamp is needed because a long stay could carry the value out of the allowed range.
double skinAt(double celsius, const Scenario::Visitor& v, double t) {
    return std::clamp(celsius + v.warmingPerMin * (t - v.arrivalS) / 60.0, Scenario::kMinTempC,
                      Scenario::kMaxTempC);
}

// Rounds instead of cutting, so that a product a hair below 35590 does not become 35589.
int milli(double celsius) { return static_cast<int>(std::lround(celsius * 1000)); }

// Whether a sensor of this full cone angle sees any of the visitor (the
// face, the shoulders beside it, the body down to the floor) at distance d.
bool inCone(const Scenario::Visitor& v, double coneDeg, double d, double t) {
    // 0 means that no cone was given. From 180 degrees on the sensor sees the whole half-space,
    // and the tangent below would be of no use.
    if (coneDeg <= 0 || coneDeg >= 180) return true;
    // The cone's radius at this distance, from half the full angle: 60 degrees at 1000 mm reach
    // about 577 mm.
    const double reach = d * std::tan(coneDeg / 2 * 3.14159265358979323846 / 180);
    // Columns are stated as seen at 550 mm, so that scale turns them into millimetres whatever the
    // visitor's distance.
    const double lateralMm = (v.columnAt(t) - Scenario::kCentreColumn) / Scenario::kPixelsPerMmAt550;
    // Sideways the near shoulder has to be inside: with a reach of 577 the face may be up to 827
    // mm off the axis. Upward the top of the head must reach the cone's lower edge, 1600 - 577 =
    // 1023 mm. No upper test is needed, as the body goes down to the floor.
    return std::fabs(lateralMm) - kHalfShouldersMm <= reach &&
           v.heightMm >= Scenario::kCameraHeightMm - reach;
}

}  // namespace

// Fills in the people in view, who is in front and what the proximity sensor reports. The sensor
// may miss somebody the camera sees, through its cone or a dropout, so the two are worked out
// separately.
void Scenario::sense(double t, WorldState& state) const {
    double nearest = -1;
    // Finds the first stretch that starts after t; the one before it is in force.
    const auto stretch = std::upper_bound(m_stretches.begin(), m_stretches.end(), t,
                                          [](double at, const Stretch& s) { return at < s.fromS; });
    // Before the first arrival, or without visitors, the state stays as it was created.
    if (stretch == m_stretches.begin()) return;
    const Stretch& s = *(stretch - 1);
    for (size_t i = s.first; i < s.first + s.count; ++i) {
        const Visitor& v = m_visitors[m_inView[i]];
        const double d = v.distanceAt(t);
        if (d < 0) continue;
        PersonInView person;
        // Visitors are numbered from 1 in line order, which leaves 0 free for nobody in front.
        person.visitor = static_cast<int>(m_inView[i]) + 1;
        person.distanceMm = static_cast<int>(std::lround(d));
        person.canthusMilli = milli(skinAt(v.canthusC, v, t));
        person.foreheadMilli = milli(skinAt(v.foreheadC, v, t));
        person.glasses = v.glasses;
        person.mask = v.mask;
        person.hat = v.hat;
        person.fringe = v.fringe;
        person.yawDeg = v.yawDeg;
        person.column = v.columnAt(t);
        person.row = v.row;
        person.emissivity = v.emissivity;
        state.people.push_back(person);
        // The sensor's nearest is chosen from those in its cone and with the unrounded distance,
        // to which the noise is added below.
        if (inCone(v, m_sensor.coneDeg, d, t) && (nearest < 0 || d < nearest)) nearest = d;
    }
    // The nearest comes first; at equal whole millimetres the earlier line does.
    std::stable_sort(
        state.people.begin(), state.people.end(),
        [](const PersonInView& a, const PersonInView& b) { return a.distanceMm < b.distanceMm; });
    if (!state.people.empty()) {
        // The person in front is the nearest in view, even when the sensor's cone misses them.
        state.skinMilli = state.people.front().foreheadMilli;
        state.front = state.people.front().visitor;
        state.frontOralC = m_visitors[static_cast<size_t>(state.front - 1)].oralC;
    }
    if (nearest < 0) return;
    // The number of the tenth of a second: 2.34 falls into slot 23. Noise and dropout stay the
    // same throughout a slot. Nobody arrives before 0, so t is not negative here and the
    // conversion is valid.
    const auto slot = static_cast<uint64_t>(std::floor(t * kReportsPerS));
    // Stream 1 decides on dropouts and stream 0 on the noise, so the two do not follow each other.
    // The draw is below 1, so a dropout of 1 loses every report.
    if (m_sensor.dropout > 0 && uniformNoise(m_sensor.seed, slot, 1) < m_sensor.dropout) return;
    const double noise = m_sensor.noiseMm > 0 ? m_sensor.noiseMm * gaussianNoise(m_sensor.seed, slot, 0) : 0;
    state.present = true;
    // Noise could push a near visitor below 0, so the distance is held there.
    state.distanceMm = static_cast<int>(std::lround(std::max(0.0, nearest + noise)));
}

// The whole state at one instant, built afresh from the sorted items. Items with an end are valid
// from their start up to but not including it, so one that begins where another ends follows
// without overlap.
WorldState Scenario::at(double t) const {
    WorldState state;
    state.atS = t;
    sense(t, state);
    for (const Object& o : m_objects)
        if (t >= o.atS && t < o.untilS) state.objects.push_back(o.shape);
    state.driftC = driftAt(t);
    // Stills are not sorted: where two overlap, the one on the earlier line is shown.
    for (const StillShot& s : m_stills)
        if (t >= s.atS && t < s.untilS) {
            state.still = s.still;
            break;
        }
    state.reference = referenceAt(t);
    state.camera = m_camera;
    // Without noise the frame number is left alone, so that a world at rest gives equal scenes
    // from one frame to the next. With noise, 1.5 s is frame 37.
    if (m_camera.noiseC > 0 && t > 0)
        state.camera.noiseFrame = static_cast<int64_t>(std::floor(t * kFramesPerS));
    // Runs through the events up to t and keeps the last for each device, whose enum value serves
    // as the array index.
    for (const PlugEvent& e : m_plugEvents) {
        if (e.atS > t) break;
        state.unplugged[static_cast<int>(e.device)] = e.unplugged;
    }
    return state;
}

// The latest time at which a listed item starts or ends, 0 for an empty scenario. Items without an
// end count with their start, or the result would be infinite. The world may still change
// afterwards, as a drift keeps growing.
double Scenario::endS() const {
    double end = 0;
    for (const Visitor& v : m_visitors) end = std::max(end, v.leavesS());
    for (const Object& o : m_objects)
        end = std::max(end, std::isfinite(o.untilS) ? o.untilS : o.atS);
    // A ramp goes on after the change's start, so its end is what counts.
    for (const ReferenceChange& c : m_referenceChanges) end = std::max(end, c.atS + c.rampS);
    for (const PlugEvent& e : m_plugEvents) end = std::max(end, e.atS);
    for (const Drift& d : m_drifts) end = std::max(end, d.atS);
    for (const StillShot& s : m_stills)
        end = std::max(end, std::isfinite(s.untilS) ? s.untilS : s.atS);
    return end;
}

}  // namespace world
