/*
 * Takes the record id out of an image's file name and compares the path stored for that record
 * with the same name in the snapshots folder.
 */
#include "records/SnapshotLookup.h"

#include <regex>

namespace screen {

SnapshotLookup::SnapshotLookup(const std::string& recordsPath, const std::string& snapshotsFolder)
    : m_folder(std::filesystem::absolute(snapshotsFolder).lexically_normal()),
      m_store(recordsPath, RecordStore::Access::ReadOnly) {}

bool SnapshotLookup::kept(const std::string& name) {
    static const std::regex pattern(R"(record-([0-9]{1,18})\.png)");
    std::smatch match;
    if (!std::regex_match(name, match, pattern)) return false;
    MutexLock lock(m_mutex);
    try {
        // An erased record gives an empty path, which never equals the folder's.
        return m_store.snapshotOf(std::stoll(match[1].str())) == m_folder / name;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace screen
