#pragma once

#include <chrono>

namespace zel
{
// Bounds one libjack call that waits for the JACK server's answer (a client's
// open and close, activate, deactivate). libjack reads that answer without a
// time-out, and a server whose request channel has wedged never sends it: its
// one request thread can be left reading a request that never completes once
// a client of this process was frozen for a few seconds (a debugger's attach,
// as the soak's at OBS's quit; the machine's load) while that real-time server
// ran on. Every later call of the process would then wait for ever, the device
// close at OBS's quit with them. While a bound lives on the calling thread's
// stack, a watchdog thread interrupts the thread's blocking system call once
// the bound has passed (and again until the bound is gone): libjack's read
// fails with EINTR, its call returns an error and the caller goes on as with
// a server that refused.
//
// Threading contract: constructed and destroyed on the thread that makes the
// call, any thread but a real-time one; the watchdog is shared, started on
// first use and stopped when the module is unloaded.
class JackRequestBound
{
public:
    static constexpr auto defaultBound = std::chrono::milliseconds (4000);

    explicit JackRequestBound (std::chrono::milliseconds bound = defaultBound);
    ~JackRequestBound();

    JackRequestBound (const JackRequestBound&) = delete;
    JackRequestBound& operator= (const JackRequestBound&) = delete;

    // Whether the call had to be interrupted.
    bool interrupted() const noexcept;

    // How many calls have been interrupted in this process.
    static int interruptedCount() noexcept;

private:
    int entry = -1;
};
} // namespace zel
