// The module link's outcomes as the host's last error: each outcome and
// open failure gives its public code and text, on the calling thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "LastError.h"
#include "LinkErrors.h"
#include "ThermalSDK.h"

namespace {

using Kind = RequestOutcome::Kind;

// Feeds hand-made request outcomes and port-open failures to LinkErrors and checks the code and
// text that lasterror then holds on the calling thread. Each table row overwrites the error left
// by the row before, so the rows need no reset between them. Some failures share a public code, as
// NOT_SENT and LINE_LOST do, and there the text alone tells them apart.
TEST(LinkErrors, EachRequestOutcomeGivesItsCodeAndText) {
    const struct {
        Kind kind;
        int code;
        const char* text;
    } cases[] = {
        {Kind::NOT_SENT, THERMAL_ERROR_PORT_UNAVAILABLE,
         "module: the link is not open; the soft reset request was not sent"},
        {Kind::LINE_LOST, THERMAL_ERROR_PORT_UNAVAILABLE,
         "module: the line went down while the soft reset request waited for its reply"},
        {Kind::NO_REPLY, THERMAL_ERROR_MODULE_NOT_ANSWERING,
         "module: no reply to the soft reset request within 60 ms"},
        {Kind::REFUSED, THERMAL_ERROR_UPDATE_RUNNING,
         "module: a firmware update is running; the soft reset request was refused"},
        {Kind::REPLIED, THERMAL_OK, ""},
    };
    LinkErrors& errors = LinkErrors::install();
    for (const auto& c : cases) {
        // The 60 goes in with each kind, but it shows up in the NO_REPLY text alone, as "within 60
        // ms".
        errors.onRequestOutcome({c.kind, "soft reset request", 60});
        EXPECT_EQ(lasterror::code(), c.code);
        EXPECT_EQ(lasterror::text(), c.text);
    }
    // The table ends with REPLIED, which leaves this thread at THERMAL_OK. A fresh failure is
    // needed here, or the other thread would read THERMAL_OK even from an error shared by all
    // threads.
    errors.onRequestOutcome({Kind::NO_REPLY, "version request", 200});
    int other = -1;
    std::thread([&] { other = lasterror::code(); }).join();
    EXPECT_EQ(other, THERMAL_OK) << "the last error is per thread";
}

TEST(LinkErrors, EachOpenFailureGivesItsCodeAndText) {
    using Failure = SerialPort::OpenFailure;
    const struct {
        Failure failure;
        int code;
        const char* cause;
    } cases[] = {
        {Failure::NOT_PERMITTED, THERMAL_ERROR_PORT_NOT_PERMITTED,
         "Module: no permission to open /dev/ttyUSB3; add the user to the 'dialout' group"},
        {Failure::NOT_A_SERIAL_PORT, THERMAL_ERROR_PORT_UNAVAILABLE,
         "Module: the serial port /dev/ttyUSB3 cannot be opened (not a serial port)."},
        {Failure::UNAVAILABLE, THERMAL_ERROR_PORT_UNAVAILABLE,
         "Module: the serial port /dev/ttyUSB3 cannot be opened (missing, unplugged or in use "
         "by another program)."},
    };
    for (const auto& c : cases) {
        LinkErrors::reportOpenFailure("/dev/ttyUSB3", c.failure);
        EXPECT_EQ(lasterror::code(), c.code);
        // rfind with start position 0 can match at the very beginning and nowhere else, so this is
        // a prefix check: the text may go on after the cause.
        EXPECT_EQ(lasterror::text().rfind(c.cause, 0), 0u) << lasterror::text();
    }
}

}  // namespace
