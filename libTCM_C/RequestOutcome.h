#ifndef TCM_REQUESTOUTCOME_H
#define TCM_REQUESTOUTCOME_H

// How a peripheral's request to the module ended, as the serial layer sees
// it; the host side turns it into its own error codes and texts.
struct RequestOutcome {
    enum class Kind {
        REPLIED,    // the reply came in time
        NOT_SENT,   // the link is not open: nothing was written
        LINE_LOST,  // the line went down while the request waited
        NO_REPLY,   // sent, but no reply within timeoutMs
        REFUSED,    // not sent: a firmware update runs
    };
    Kind kind;
    const char* what;  // names the request, e.g. "version request"
    int timeoutMs;     // the wait for the reply
};

// Told every request's outcome on the requesting thread, before the request
// returns. It must not block.
class IRequestOutcomeListener {
public:
    virtual void onRequestOutcome(const RequestOutcome& outcome) = 0;

protected:
    ~IRequestOutcomeListener() = default;
};

#endif
