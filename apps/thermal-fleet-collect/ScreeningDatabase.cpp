#include "ScreeningDatabase.h"

#include <libpq-fe.h>

#include <charconv>
#include <memory>
#include <vector>

#include "app/AppError.h"

namespace collect {

namespace {

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// The first line of libpq's error text.
std::string firstLine(const char* text) {
    std::string line = text ? text : "";
    line = line.substr(0, line.find('\n'));
    return line.empty() ? "unknown error" : line;
}

// Runs sql with its text parameters (nullopt: NULL); throws DatabaseDown
// when it fails, std::invalid_argument when the data was refused.
Result run(PGconn* db, const char* sql, const std::vector<std::optional<std::string>>& params = {}) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    Result result(PQexecParams(db, sql, static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0),
                  &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    const std::string reason = firstLine(PQerrorMessage(db));
    // Class 22, data exception: this message's data, not the database.
    if (PQstatus(db) == CONNECTION_OK && state && std::string(state).rfind("22", 0) == 0)
        throw std::invalid_argument(reason);
    throw DatabaseDown(reason);
}

// Version 1: every screening with the fields to query by, and the message.
constexpr const char* kCreateSchema[] = {
    R"(CREATE TABLE screenings (
           kiosk_id text NOT NULL,
           id bigint NOT NULL,
           taken_at timestamptz NOT NULL,
           verdict text NOT NULL,
           estimate_c double precision,
           message jsonb NOT NULL,
           received_at timestamptz NOT NULL DEFAULT now(),
           PRIMARY KEY (kiosk_id, id)))",
    "CREATE INDEX screenings_taken_at ON screenings (taken_at)",
};

// The shortest text that reads back as the same double.
std::string number(double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The kiosk's highest id before this message and whether it was added, in
// one statement (the CTEs see the table as it was before the insert).
constexpr const char* kInsert = R"(
WITH previous AS (SELECT max(id) AS top FROM screenings WHERE kiosk_id = $1),
     added AS (INSERT INTO screenings (kiosk_id, id, taken_at, verdict, estimate_c, message)
               VALUES ($1, $2::bigint, $3::timestamptz, $4, $5::double precision, $6::jsonb)
               ON CONFLICT DO NOTHING RETURNING 1)
SELECT (SELECT top FROM previous), (SELECT count(*) FROM added)
)";

}  // namespace

ScreeningDatabase::ScreeningDatabase(std::string conninfo, std::string password)
    : m_conninfo(std::move(conninfo)), m_password(std::move(password)) {
    try {
        connect();
        createOrCheckSchema();
    } catch (const DatabaseDown& error) {
        PQfinish(m_db);  // no destructor runs for a constructor that throws
        throw screen::runtimeError("postgres: " + std::string(error.what()));
    } catch (...) {
        PQfinish(m_db);
        throw;
    }
}

ScreeningDatabase::~ScreeningDatabase() { PQfinish(m_db); }

void ScreeningDatabase::connect() {
    PQfinish(m_db);
    // The connection string is expanded from "dbname"; a password given
    // apart comes after it and wins.
    const char* keys[] = {"dbname", "password", "connect_timeout", "application_name", nullptr};
    const char* values[] = {m_conninfo.c_str(), m_password.empty() ? nullptr : m_password.c_str(),
                            "10", "thermal-fleet-collect", nullptr};
    m_db = PQconnectdbParams(keys, values, 1);
    if (PQstatus(m_db) != CONNECTION_OK) throw DatabaseDown(firstLine(PQerrorMessage(m_db)));
}

void ScreeningDatabase::createOrCheckSchema() {
    run(m_db, "BEGIN");
    try {
        // One collector at a time creates or migrates.
        run(m_db, "SELECT pg_advisory_xact_lock(4711)");
        run(m_db, "CREATE TABLE IF NOT EXISTS thermal_collect_schema (version integer NOT NULL)");
        const Result version = run(m_db, "SELECT max(version) FROM thermal_collect_schema");
        if (PQgetisnull(version.get(), 0, 0)) {
            for (const char* sql : kCreateSchema) run(m_db, sql);
            run(m_db, "INSERT INTO thermal_collect_schema (version) VALUES ($1)",
                {std::to_string(kSchemaVersion)});
        } else if (std::stoi(PQgetvalue(version.get(), 0, 0)) > kSchemaVersion) {
            run(m_db, "ROLLBACK");
            throw screen::runtimeError(
                "postgres: the database's schema version " +
                std::string(PQgetvalue(version.get(), 0, 0)) + " is newer than this program's " +
                std::to_string(kSchemaVersion) + "; left untouched");
        }
        run(m_db, "COMMIT");
    } catch (const DatabaseDown&) {
        PQclear(PQexec(m_db, "ROLLBACK"));
        throw;
    }
}

ScreeningDatabase::Stored ScreeningDatabase::store(const ScreeningMessage& m) {
    if (PQstatus(m_db) != CONNECTION_OK) connect();
    std::optional<std::string> estimate;
    if (m.estimateC) estimate = number(*m.estimateC);
    const Result result = run(m_db, kInsert,
                              {m.kioskId, std::to_string(m.id), m.time, m.verdict, estimate, m.json});
    Stored stored;
    stored.inserted = std::string(PQgetvalue(result.get(), 0, 1)) == "1";
    if (!PQgetisnull(result.get(), 0, 0))
        stored.previousTop = std::stoll(PQgetvalue(result.get(), 0, 0));
    return stored;
}

std::string ScreeningDatabase::where() const {
    return std::string(PQdb(m_db)) + " on " + PQhost(m_db) + ":" + PQport(m_db);
}

}  // namespace collect
