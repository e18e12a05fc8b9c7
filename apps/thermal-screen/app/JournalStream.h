// JournalStream: whether a file descriptor is the systemd journal's stream,
// as sd-daemon(3) describes: JOURNAL_STREAM holds "DEVICE:INODE" of the
// stream systemd connected, and the descriptor is still that file (not
// redirected since).
#ifndef THERMAL_SCREEN_APP_JOURNALSTREAM_H
#define THERMAL_SCREEN_APP_JOURNALSTREAM_H

#include <string>

namespace screen {

// Any thread; does not block (one fstat).
bool isJournalStream(int fd);

// The journal's prefix of a line of priority (syslog's: 3 error, 4 warning,
// 6 info, 7 debug), "<3>"; on any other stream nothing.
std::string journalPrefix(bool journal, int priority);

}  // namespace screen

#endif
