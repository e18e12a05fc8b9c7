#include "records/WalCheckpointer.h"

namespace screen {

WalCheckpointer::WalCheckpointer(const std::string& path)
    : m_store(path), m_thread([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
    {
        MutexLock lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void WalCheckpointer::run() {
    MutexLock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, kEvery, [&]() REQUIRES(m_mutex) { return m_stopping; });
        try {
            m_store.checkpoint();
        } catch (const std::exception&) {
            // The database is busy or failing: the log is folded back next time.
        }
    }
}

}  // namespace screen
