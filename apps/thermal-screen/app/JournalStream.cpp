/*
 * Recognises the journal's stream by its device and inode, and makes the priority prefix for its
 * lines.
 */
#include "app/JournalStream.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace screen {

bool isJournalStream(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    char end = 0;
    // The %c catches anything after the inode: "8:12x" converts three fields, and only exactly two
    // are accepted.
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    struct stat status {};
    return fstat(fd, &status) == 0 && static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}

std::string journalPrefix(bool journal, int priority) {
    return journal ? "<" + std::to_string(priority) + ">" : std::string();
}

}  // namespace screen
