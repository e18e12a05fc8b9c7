/*
 * Carries one records command from its arguments to its output. parseCommand gathers the words
 * into a Command, runRecordsCommand picks a handler by the action, and the handler checks its
 * options before it opens the store, so a bad command line leaves the database untouched. Export
 * and counts read through a ReadOnly store; erase opens for writing, which may migrate an older
 * file. Dates are turned into UTC midnights while parsing, and the handlers add a day where a
 * range has to reach the end of its last day.
 */
#include "records/RecordsCommand.h"

#include <filesystem>
#include <map>
#include <optional>

#include "app/AppError.h"
#include "records/RecordFields.h"
#include "records/RecordStore.h"
#include "records/WallTime.h"

namespace screen {

namespace {

struct Command {
    std::string file = "thermal-screen.db";
    std::string action;
    // Optional, because 0 is a real time: 1970-01-01 parses to 0 and must still count as given.
    std::optional<int64_t> fromMs, toMs, beforeMs, dayMs, id;
    std::string format = "csv";
    bool all = false;
};

// Reading or erasing records that are not there is a mistake of the path,
// not an empty database to create.
void requireFile(const std::string& file) {
    if (!std::filesystem::exists(file)) throw runtimeError("records '" + file + "': no such file");
}

// A string is taken as its bare text, since dump() would add JSON quotes and escapes; numbers and
// booleans go through dump(). Null becomes an empty field.
std::string csvField(const nlohmann::ordered_json& value) {
    if (value.is_null()) return "";
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    // Inner quotes are doubled and the whole is wrapped in quotes: a "b", c becomes "a ""b"", c".
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The header and one line per record, in the order of the fields.
void writeCsv(const std::vector<StoredRecord>& records, std::ostream& out) {
    // The names come from a default record, so the header is written even when no record matches.
    // The columns line up only while recordFields gives the same keys in the same order for every
    // record; a value that is absent must be null, not a missing key.
    const nlohmann::ordered_json names = recordFields(StoredRecord{});
    bool first = true;
    for (const auto& field : names.items()) {
        out << (first ? "" : ",") << field.key();
        first = false;
    }
    out << "\r\n";
    for (const StoredRecord& record : records) {
        const nlohmann::ordered_json fields = recordFields(record);
        first = true;
        for (const auto& field : fields.items()) {
            out << (first ? "" : ",") << csvField(field.value());
            first = false;
        }
        out << "\r\n";
    }
}

// Builds the whole array in memory before writing; no records give an empty array, still valid
// JSON.
void writeJson(const std::vector<StoredRecord>& records, std::ostream& out) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const StoredRecord& record : records) list.push_back(recordFields(record));
    out << list.dump(2) << "\n";
}

int exportRecords(const Command& c, std::ostream& out) {
    if (!c.fromMs || !c.toMs) throw usageError("records export needs --from DATE and --to DATE");
    if (c.format != "csv" && c.format != "json")
        throw usageError("--format is csv or json, not '" + c.format + "'");
    // Equal dates pass and select that one day.
    if (*c.fromMs > *c.toMs) throw usageError("records export: --from is after --to");
    requireFile(c.file);
    const RecordStore store(c.file, RecordStore::Access::ReadOnly);
    // toMs is the midnight that begins the last day and records() leaves its upper bound out, so a
    // day is added to include it. With 1970-01-01 for both dates the range runs from 0 up to, but
    // not including, 1970-01-02.
    const std::vector<StoredRecord> records = store.records(*c.fromMs, *c.toMs + kMsPerDay);
    if (c.format == "csv")
        writeCsv(records, out);
    else
        writeJson(records, out);
    return 0;
}

int countRecords(const Command& c, std::ostream& out) {
    requireFile(c.file);
    const RecordStore store(c.file, RecordStore::Access::ReadOnly);
    out << "day,screened,elevated,retries\n";
    for (const DayCounts& day : store.counts())
        out << day.day << "," << day.screened << "," << day.elevated << "," << day.retries << "\n";
    return 0;
}

int eraseRecords(const Command& c, std::ostream& out) {
    // Each condition adds 0 or 1, so the sum is the number of different selectors: --all with --id
    // 5 gives 2 and is refused, no selector gives 0. The same option given twice counts once, with
    // its last value.
    const int given = c.all + c.beforeMs.has_value() + c.dayMs.has_value() + c.id.has_value();
    if (given != 1)
        throw usageError("records erase needs one of --before DATE, --day DATE, --id N or --all");
    requireFile(c.file);
    // The default access is ReadWrite, so opening can already change the file or fail on one that
    // cannot be written.
    RecordStore store(c.file);
    Erased erased;
    std::string what;
    if (c.all) {
        erased = store.eraseAll();
        what = "all records";
    } else if (c.beforeMs) {
        erased = store.eraseBefore(*c.beforeMs);
        what = "the records before the day given";
    } else if (c.dayMs) {
        erased = store.eraseBetween(*c.dayMs, *c.dayMs + kMsPerDay);
        what = std::to_string(erased.records) + " records of the day given";
    } else {
        // Exactly one selector is set, so with the other three ruled out the id has a value.
        erased = store.eraseRecord(*c.id);
        what = std::to_string(erased.records) + " record";
    }
    out << "erased " << what << " and " << erased.snapshots << " snapshots\n";
    return 0;
}

// Eighteen digits stay below the int64_t maximum of about 9.2e18, so stoll cannot overflow. The
// digits-only test also keeps out the signs and leading spaces that stoll would accept.
int64_t parseId(const std::string& text) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw usageError("--id needs a record id, not '" + text + "'");
    return std::stoll(text);
}

// Options may stand before or after the action, and a repeated one overwrites the earlier value.
// The setters hold a reference to c, so they must not outlive this call.
Command parseCommand(const std::vector<std::string>& args) {
    Command c;
    const std::map<std::string, std::function<void(const std::string&)>> values = {
        {"--records", [&](const std::string& v) { c.file = v; }},
        {"--from", [&](const std::string& v) { c.fromMs = parseDate(v, "--from"); }},
        {"--to", [&](const std::string& v) { c.toMs = parseDate(v, "--to"); }},
        {"--before", [&](const std::string& v) { c.beforeMs = parseDate(v, "--before"); }},
        {"--day", [&](const std::string& v) { c.dayMs = parseDate(v, "--day"); }},
        {"--id", [&](const std::string& v) { c.id = parseId(v); }},
        {"--format", [&](const std::string& v) { c.format = v; }},
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--all") {
            c.all = true;
        } else if (const auto option = values.find(arg); option != values.end()) {
            if (i + 1 >= args.size()) throw usageError("option " + arg + " needs a value");
            // The next word is consumed as the value whatever it looks like, even when it starts
            // with "--".
            option->second(args[++i]);
        } else if (c.action.empty() && arg.rfind("--", 0) != 0) {
            c.action = arg;
        } else {
            throw usageError("unknown records argument '" + arg + "' (see records --help)");
        }
    }
    return c;
}

}  // namespace

int runRecordsCommand(const std::vector<std::string>& args, std::ostream& out) {
    // Help is recognised only as the sole argument; beside other words --help is refused as
    // unknown.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << recordsUsageText();
        return 0;
    }
    const Command c = parseCommand(args);
    if (c.action == "export") return exportRecords(c, out);
    if (c.action == "counts") return countRecords(c, out);
    if (c.action == "erase") return eraseRecords(c, out);
    // Reached for an unknown action and also for none at all, since an empty argument list parses
    // without error.
    throw usageError("records needs export, counts or erase (see records --help)");
}

const char* recordsUsageText() {
    return R"(usage: thermal-screen records [--records FILE] COMMAND

The kiosk's screening records (default file ./thermal-screen.db):
  export --from DATE --to DATE [--format csv|json]
                      the records of these UTC days (both included) to
                      standard output, as CSV (default) or JSON
  counts              per UTC day: people screened, elevated, retries
  erase --before DATE the records and device events before this day, and
                      their snapshots
  erase --day DATE    the records and device events of this day, and their
                      snapshots
  erase --id N        the record of this id (as exported) and its snapshot
  erase --all         every record, device event and snapshot
Dates are YYYY-MM-DD.
)";
}

}  // namespace screen
