// Records the requests' outcomes that the peripherals report, per thread,
// while it lives (it is the process's outcome listener meanwhile).
#ifndef TESTS_SUPPORT_OUTCOMERECORDER_H
#define TESTS_SUPPORT_OUTCOMERECORDER_H

#include <string>

#include "RequestOutcome.h"
#include "RequestQueue.h"

class OutcomeRecorder : public IRequestOutcomeListener {
public:
    OutcomeRecorder() { RequestQueue::setOutcomeListener(this); }
    ~OutcomeRecorder() { RequestQueue::setOutcomeListener(nullptr); }
    OutcomeRecorder(const OutcomeRecorder&) = delete;
    OutcomeRecorder& operator=(const OutcomeRecorder&) = delete;

    void onRequestOutcome(const RequestOutcome& outcome) override {
        last() = {outcome.kind, outcome.what, outcome.timeoutMs};
    }

    // The calling thread's last outcome (what empty before any).
    struct Recorded {
        RequestOutcome::Kind kind = RequestOutcome::Kind::REPLIED;
        std::string what;
        int timeoutMs = 0;
    };
    static Recorded& last() {
        thread_local Recorded recorded;
        return recorded;
    }
};

#endif
