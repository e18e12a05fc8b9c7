// WalCheckpointer: copies the records' write-ahead log back into the
// database every few seconds on a thread and a connection of its own, so
// that the main thread's commits stay short appends to the log.
#ifndef THERMAL_SCREEN_RECORDS_WALCHECKPOINTER_H
#define THERMAL_SCREEN_RECORDS_WALCHECKPOINTER_H

#include <chrono>
#include <condition_variable>
#include <thread>

#include "Mutex.h"
#include "records/RecordStore.h"

namespace screen {

class WalCheckpointer {
public:
    static constexpr std::chrono::seconds kEvery{5};

    // Opens its own connection to path (throws AppError as RecordStore does)
    // and starts; the main thread's store should have setAutoCheckpoint(false).
    explicit WalCheckpointer(const std::string& path);
    // A last checkpoint, then the thread ends; blocks for it.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

private:
    void run();

    RecordStore m_store;
    Mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_stopping GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

}  // namespace screen

#endif
