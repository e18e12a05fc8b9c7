/*
 * Converts snapshot paths between the form kept in a record and a place on disk, by path
 * arithmetic alone.
 */
#include "records/SnapshotPaths.h"

namespace screen {

namespace fs = std::filesystem;

std::string storedSnapshotPath(const std::string& given, const fs::path& databaseFolder) {
    if (given.empty()) return given;
    const fs::path absolute = fs::absolute(given).lexically_normal();
    const fs::path inside = absolute.lexically_relative(databaseFolder);
    // For folder /data, /data/s/1.png becomes s/1.png; /tmp/1.png would start with "..", so it
    // stays absolute.
    if (!inside.empty() && *inside.begin() != "..") return inside.string();
    return absolute.string();
}

fs::path snapshotLocation(const std::string& stored, const fs::path& databaseFolder) {
    // Joining an absolute path replaces the folder.
    return (databaseFolder / stored).lexically_normal();
}

fs::path databaseFolderOf(const std::string& path) {
    return fs::absolute(path).lexically_normal().parent_path();
}

}  // namespace screen
