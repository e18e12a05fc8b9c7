// SnapshotFile: a snapshot served from the snapshots folder. Only the names
// the kiosk writes are served (record-N.png, isSnapshotName), and only when the folder's
// entry of that name is a regular file: it is opened without following a
// symbolic link and without waiting (a FIFO), then fstat'ed.
#ifndef THERMAL_SCREEN_SNAPSHOTFILE_H
#define THERMAL_SCREEN_SNAPSHOTFILE_H

#include <optional>
#include <string>

namespace screen {

// The names the kiosk gives its snapshots, as an ECMAScript regular
// expression matched against the whole name: after the record kept of the
// screening ("record-17.png", Kiosk.cpp).
// Larger files are none of the kiosk's snapshots.
inline constexpr long kMaxSnapshotBytes = 8L << 20;

bool isSnapshotName(const std::string& name);

// The bytes of folder/name; nothing when name is not a snapshot's, the
// entry is missing, a link, a FIFO, a directory or another non-regular
// file, or too large. Blocks only for the read of a regular file.
std::optional<std::string> readSnapshot(const std::string& folder, const std::string& name);

}  // namespace screen

#endif
