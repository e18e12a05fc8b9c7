/*
 * Builds small throwaway file systems, one fixed sample record, and quick looks at files and
 * database tables for tests. A tmpfs is mounted over a scratch folder, and tests then fill it or
 * switch it between writable and read-only to make writes fail. Mounting can be refused, so ok()
 * has to be checked before the disk is relied on.
 */
#include "RecordsTestSupport.h"

#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

SmallDisk::SmallDisk(int sizeKiB, bool readOnly) : m_sizeKiB(sizeKiB) {
    const std::string options = "size=" + std::to_string(sizeKiB) + "k";
    // mount() returns 0 on success. m_folder is declared first, so the mount point already exists
    // here.
    m_mounted = mount("tmpfs", m_folder.path().c_str(), "tmpfs", readOnly ? MS_RDONLY : 0,
                      options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // Runs before m_folder is destroyed, so the folder is unmounted by the time it goes.
    // MNT_DETACH lets this succeed even while a test still holds a file open.
    if (m_mounted) umount2(m_folder.path().c_str(), MNT_DETACH);
}

void SmallDisk::fill(bool full) {
    const fs::path filler = m_folder.path() / "filler";
    if (!full) {
        fs::remove(filler);
        return;
    }
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    // One 4 KiB block more than the disk holds: 64 KiB gives 17 blocks, 68 KiB. Flushing each
    // block makes a full disk show in out at once and ends the loop.
    for (int i = 0; i < m_sizeKiB / 4 + 1 && out; ++i) out << block << std::flush;
}

void SmallDisk::remount(bool readOnly) {
    const std::string options = "size=" + std::to_string(m_sizeKiB) + "k";
    mount("tmpfs", m_folder.path().c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
          options.c_str());
}

screen::StoredRecord sampleRecord(int64_t id, int64_t atMs, screen::ScreeningVerdict verdict,
                                  const std::string& snapshot) {
    screen::StoredRecord r;
    r.id = id;
    r.atMs = atMs;
    r.kiosk = {"kiosk-7", "3", "v1.2", "CAM, \"7\""};
    screen::ScreeningOutcome& o = r.outcome;
    o.atS = 1.5 * id;
    o.person = static_cast<int>(id);
    o.verdict = verdict;
    o.thresholdC = 37.5;
    o.lowC = 35.0;
    o.rule = "relative";
    o.reference = "ok";
    o.referenceDeviationC = -0.25;
    o.distanceMm = 480.4f;  // floats, as the SDK and the screening give them
    o.snapshot = snapshot;
    // A retry carries only a reason; site, estimate, face and sites keep their defaults. Otherwise
    // the estimate is set directly to fall on the right side of 37.5, not computed from siteC.
    if (verdict != screen::ScreeningVerdict::Retry) {
        o.site = "inner canthi";
        o.siteC = 35.51f;
        o.estimateC = verdict == screen::ScreeningVerdict::Elevated ? 38.0 : 36.6;
        o.face = screen::GridBox{60, 25, 40, 54};
        o.sites = {{77, 42}, {82, 41}};
    } else {
        o.reason = "face turned";
    }
    return r;
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    bytes << in.rdbuf();
    return bytes.str();
}

int64_t rowsOf(const fs::path& file, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    // SQL parameters cannot stand for a table name, so it is joined into the text.
    sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const int64_t rows = sqlite3_column_int64(stmt, 0);
    // The statement goes first: sqlite3_close refuses to close while one is still open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}
