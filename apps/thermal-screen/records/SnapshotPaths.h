// SnapshotPaths: how a record names its snapshot. A path inside the
// database's own folder is kept relative to that folder, any other path
// absolute, so that the records, their erasure and the kiosk find the image
// whatever folder they run from. Any thread; never blocks (no file is
// touched, only the working folder read).
#ifndef THERMAL_SCREEN_RECORDS_SNAPSHOTPATHS_H
#define THERMAL_SCREEN_RECORDS_SNAPSHOTPATHS_H

#include <filesystem>
#include <string>

namespace screen {

// The form kept in the records of a snapshot written at `given` (relative to
// the working folder, or absolute); empty stays empty. databaseFolder is
// absolute.
std::string storedSnapshotPath(const std::string& given,
                               const std::filesystem::path& databaseFolder);

// Where the image of a stored path is.
std::filesystem::path snapshotLocation(const std::string& stored,
                                       const std::filesystem::path& databaseFolder);

// The absolute folder of the database file at path.
std::filesystem::path databaseFolderOf(const std::string& path);

}  // namespace screen

#endif
