// What the records' tests share: small file systems to fill or to mount
// read-only (root only), a sample record, and reading files and tables.
#ifndef TESTS_RECORDS_RECORDSTESTSUPPORT_H
#define TESTS_RECORDS_RECORDSTESTSUPPORT_H

#include <filesystem>
#include <string>

#include "ScratchFolder.h"
#include "records/StoredRecord.h"

// A tmpfs of sizeKiB mounted at a scratch folder (read-only if asked), or
// nothing where mounting is not allowed (ok() false: skip).
class SmallDisk {
public:
    SmallDisk(int sizeKiB, bool readOnly = false);
    ~SmallDisk();
    bool ok() const { return m_mounted; }
    fs::path operator/(const std::string& name) const { return m_folder.path() / name; }
    // Fills the disk up with a file; fill(false) deletes it again.
    void fill(bool full = true);
    void remount(bool readOnly);

private:
    ScratchFolder m_folder;
    int m_sizeKiB;
    bool m_mounted = false;
};

// A record of verdict with made-up figures, at atMs.
screen::StoredRecord sampleRecord(int64_t id, int64_t atMs, screen::ScreeningVerdict verdict,
                                  const std::string& snapshot = {});

std::string fileBytes(const fs::path& path);
// The rows of table in the database file.
int64_t rowsOf(const fs::path& file, const std::string& table);

#endif
