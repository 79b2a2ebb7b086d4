#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace zel
{
// Notices devices arriving and leaving on backends that send no hot-plug
// messages (ALSA; JACK while none of its devices is open), without costing
// the message thread anything while nothing changes. Every interval its own
// thread builds fresh backend objects from the factories, scans them and
// compares what they list with what the owner's last scan saw (setScanned;
// before any, with its own first poll); only a difference posts onChange to
// the message thread, once per difference seen. The factories must name
// backends the owner scans, or their lists never match.
//
// Threading contract: construction, start, stop and destruction on the
// message thread; setScanned on any thread (under its own lock); the
// factories and the backends they make are used on the watch thread only, so
// they must not need the message thread (JUCE's ALSA backend and the module's
// JACK backend do not). onChange runs on the message thread, never after stop
// has returned. stop waits for a poll in progress, within a bound: a poll
// stuck in a backend (libjack's open waits without end for a server that lost
// track of the request, as one does after the process was frozen for a few
// seconds, by a debugger's attach or the machine's load) has its blocking
// system call interrupted, so that OBS's quit does not wait on it for ever.
class DeviceListWatch : private juce::Thread
{
public:
    using Factories = std::map<juce::String, std::function<juce::AudioIODeviceType*()>>;

    static constexpr int defaultIntervalMs = 3000;

    DeviceListWatch (Factories factories, std::function<void()> onChange, int intervalMs = defaultIntervalMs);
    ~DeviceListWatch() override;

    // How long stop waits for a poll to end by itself before it interrupts
    // it, and at most in all. The grace leaves a slow poll that will be
    // answered alone (an interrupted backend call fails like a refused one);
    // a JACK call that gets no answer ends by its own bound first
    // (JackRequestBound).
    static constexpr int stopGraceMs = 2000;
    static constexpr int stopBoundMs = 8000;

    void start();

    // true once the thread has ended; false (with an error line) when a poll
    // did not end even when interrupted: the thread then runs on, so the
    // owner must not destroy this object (see AudioServer::shutdown).
    bool stop();

    // What the backends list now, one line per backend and direction
    // ("ALSA in: a|b"), in backend order: what a poll compares.
    static juce::String listingOf (const Factories& factories);

    // What a scan of the owner's saw, by backend (inputs, outputs), in the
    // same form; backends the factories do not name are left out.
    void setScanned (const std::map<juce::String, std::pair<juce::StringArray, juce::StringArray>>& lists);

private:
    void run() override;
    juce::String poll();

    static juce::String lineOf (const juce::String& backend, const juce::StringArray& ins, const juce::StringArray& outs);

    struct Alive;
    std::mutex scannedLock; // guards the three below
    juce::String scanned;
    bool haveScanned = false;
    juce::String reported; // the last listing told, until a scan has seen it
    const Factories factories;
    const std::function<void()> onChange;
    const int intervalMs;
    std::shared_ptr<Alive> alive;
    // The watch thread's kernel id while it polls, else 0; stop interrupts
    // it only then, under the lock, so never after the thread has ended.
    std::mutex pollingLock;
    int pollingThread = 0;
};
} // namespace zel
