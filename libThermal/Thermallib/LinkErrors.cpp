/*
 * Turns the outcomes of module requests and failed port openings into the last error of the thread
 * that runs this code. install hands the single instance to RequestQueue, which then reports
 * through onRequestOutcome; reportOpenFailure is static and needs no installation. Both write
 * through lasterror, whose storage is per thread, so they must run on the thread whose caller will
 * read the error.
 */
#include "LinkErrors.h"

#include "LastError.h"
#include "RequestQueue.h"
#include "ThermalSDK.h"

LinkErrors& LinkErrors::install() {
    // The initializer runs once even when several threads arrive together, so the listener is
    // registered a single time and later calls only return it.
    static LinkErrors* errors = [] {
        static LinkErrors instance;
        RequestQueue::setOutcomeListener(&instance);
        return &instance;
    }();
    return *errors;
}

void LinkErrors::onRequestOutcome(const RequestOutcome& outcome) {
    const std::string what = outcome.what;
    // There is no default: a kind without a case here would leave the previous error standing.
    switch (outcome.kind) {
        case RequestOutcome::Kind::REPLIED:
            lasterror::clear();
            break;
        case RequestOutcome::Kind::NOT_SENT:
            lasterror::set(THERMAL_ERROR_PORT_UNAVAILABLE,
                           "module: the link is not open; the " + what + " was not sent");
            break;
        case RequestOutcome::Kind::LINE_LOST:
            lasterror::set(THERMAL_ERROR_PORT_UNAVAILABLE, "module: the line went down while the " +
                                                               what + " waited for its reply");
            break;
        case RequestOutcome::Kind::NO_REPLY:
            // With a timeoutMs of 500 the text ends in "within 500 ms".
            lasterror::set(THERMAL_ERROR_MODULE_NOT_ANSWERING,
                           "module: no reply to the " + what + " within " +
                               std::to_string(outcome.timeoutMs) + " ms");
            break;
        case RequestOutcome::Kind::REFUSED:
            lasterror::set(THERMAL_ERROR_UPDATE_RUNNING,
                           "module: a firmware update is running; the " + what + " was refused");
            break;
    }
}

void LinkErrors::reportOpenFailure(const std::string& path, SerialPort::OpenFailure failure) {
    switch (failure) {
        case SerialPort::OpenFailure::NOT_PERMITTED:
            lasterror::set(THERMAL_ERROR_PORT_NOT_PERMITTED,
                           "Module: no permission to open " + path +
                               "; add the user to the 'dialout' group (then log in again) or "
                               "install the udev rule that grants access to the adapter.");
            break;
        case SerialPort::OpenFailure::NOT_A_SERIAL_PORT:
            lasterror::set(
                THERMAL_ERROR_PORT_UNAVAILABLE,
                "Module: the serial port " + path + " cannot be opened (not a serial port).");
            break;
        // Every other cause shares this text, which therefore lists several possibilities.
        default:
            lasterror::set(THERMAL_ERROR_PORT_UNAVAILABLE,
                           "Module: the serial port " + path +
                               " cannot be opened (missing, unplugged or in use by another "
                               "program).");
            break;
    }
}
