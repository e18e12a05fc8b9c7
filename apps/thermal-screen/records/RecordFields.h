// RecordFields: a record as named fields, in one order: the columns of the
// CSV export, the objects of the JSON export and (without what stays on the
// kiosk) the fleet's screening messages.
#ifndef THERMAL_SCREEN_RECORDS_RECORDFIELDS_H
#define THERMAL_SCREEN_RECORDS_RECORDFIELDS_H

#include <nlohmann/json.hpp>

#include "records/StoredRecord.h"

namespace screen {

// id, time (UTC), kiosk_id, person, verdict, site, site_c, estimate_c,
// threshold_c, low_c, rule, reference, reference_deviation_c, reason,
// distance_mm, face, sites, run_time_s, snapshot, sdk_version,
// module_firmware, camera_serial. Absent temperatures and faces are null;
// face and sites are on the 160 x 120 measurement grid. Temperatures are
// rounded to 0.01 °C, the distance to whole millimetres.
nlohmann::ordered_json recordFields(const StoredRecord& record);

}  // namespace screen

#endif
