// SnapshotLookup: whether an image of the snapshots folder still belongs to
// a record, asked by the web server before it serves one, so that an image
// whose record was erased (by this kiosk or by `records erase` in another
// process) is gone from the operator view at once. A read-only connection
// of its own, one query at a time.
#ifndef THERMAL_SCREEN_RECORDS_SNAPSHOTLOOKUP_H
#define THERMAL_SCREEN_RECORDS_SNAPSHOTLOOKUP_H

#include <filesystem>
#include <string>

#include "Mutex.h"
#include "records/RecordStore.h"

namespace screen {

class SnapshotLookup {
public:
    // Main thread, at start, after the records were opened for writing.
    // Throws AppError as RecordStore does.
    SnapshotLookup(const std::string& recordsPath, const std::string& snapshotsFolder);

    // Any thread; blocks for one query by primary key. Whether the record
    // that name ("record-N.png") is named after still names this image; a
    // failed query counts as no.
    bool kept(const std::string& name) EXCLUDES(m_mutex);

private:
    const std::filesystem::path m_folder;
    Mutex m_mutex;
    RecordStore m_store GUARDED_BY(m_mutex);
};

}  // namespace screen

#endif
