#ifndef THERMAL_LINKERRORS_H
#define THERMAL_LINKERRORS_H

#include <string>

#include "RequestOutcome.h"
#include "SerialPort.h"

// The module link's outcomes as the host's last error: the serial layer
// reports what happened (an open failure with its cause, a request's end),
// this turns it into the public code and text of the calling thread.
class LinkErrors : public IRequestOutcomeListener {
public:
    // The one instance, made the peripherals' outcome listener on first use.
    static LinkErrors& install();

    // Any requesting thread: a success clears the last error, a failure
    // sets it. Returns at once.
    void onRequestOutcome(const RequestOutcome& outcome) override;
    // The last error of a module port at path that did not open.
    static void reportOpenFailure(const std::string& path, SerialPort::OpenFailure failure);

private:
    LinkErrors() = default;
};

#endif
