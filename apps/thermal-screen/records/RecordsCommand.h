// RecordsCommand: `thermal-screen records ...`, the kiosk's records on the
// command line:
//   records [--records FILE] export --from DATE --to DATE [--format csv|json]
//   records [--records FILE] counts
//   records [--records FILE] erase --before DATE | --all
// Dates are UTC days YYYY-MM-DD; --from and --to are both included.
#ifndef THERMAL_SCREEN_RECORDS_RECORDSCOMMAND_H
#define THERMAL_SCREEN_RECORDS_RECORDSCOMMAND_H

#include <ostream>
#include <string>
#include <vector>

namespace screen {

// args: what follows "records". Writes to out; returns the exit status;
// throws AppError on a bad command line (exit 2) or an unusable file (1).
int runRecordsCommand(const std::vector<std::string>& args, std::ostream& out);

const char* recordsUsageText();

}  // namespace screen

#endif
