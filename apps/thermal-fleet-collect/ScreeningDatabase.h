// ScreeningDatabase: the fleet's screening records in PostgreSQL (libpq).
// One row per kiosk and record id (the table's primary key), written with
// INSERT ... ON CONFLICT DO NOTHING, so a message delivered again or a
// restart adds nothing. The schema's version is kept in a table of its own:
// a newer program creates or migrates it, an older one refuses a newer one.
//
// Used by one thread (the broker's loop); every call blocks for one round
// trip to the database, a (re)connection for at most its connect_timeout.
#ifndef THERMAL_FLEET_COLLECT_SCREENINGDATABASE_H
#define THERMAL_FLEET_COLLECT_SCREENINGDATABASE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "ScreeningMessage.h"

struct pg_conn;

namespace collect {

// The database cannot be reached or refused the write; the message is to be
// kept for another try.
class DatabaseDown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ScreeningDatabase {
public:
    static constexpr int kSchemaVersion = 1;

    struct Stored {
        bool inserted = false;             // false: it was there already
        std::optional<int64_t> previousTop;  // the kiosk's highest id before it, if any
    };

    // Connects (password: empty for libpq's own ways) and creates or checks
    // the schema. Throws AppError (exit 1) when it cannot connect or the
    // schema is newer than this program's. Never prints the password.
    ScreeningDatabase(std::string conninfo, std::string password);
    ~ScreeningDatabase();
    ScreeningDatabase(const ScreeningDatabase&) = delete;
    ScreeningDatabase& operator=(const ScreeningDatabase&) = delete;

    // Writes the screening, committed on return. Throws DatabaseDown (and
    // connects again at the next call), or std::invalid_argument when the
    // database refuses the message's data (a time that is none).
    Stored store(const ScreeningMessage& message);

    // "dbname on host:port", for the lines.
    std::string where() const;

private:
    void connect();
    void createOrCheckSchema();

    const std::string m_conninfo;
    const std::string m_password;
    pg_conn* m_db = nullptr;
};

}  // namespace collect

#endif
