#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <map>
#include <memory>

namespace zel
{
// Notices devices arriving and leaving on backends that send no hot-plug
// messages (ALSA; JACK while none of its devices is open), without costing
// the message thread anything while nothing changes. Every interval its own
// thread builds fresh backend objects from the factories, scans them and
// compares what they list with what the last poll listed; only a real
// difference posts onChange to the message thread. The first poll only takes
// the baseline (the owner scans for itself at start).
//
// Threading contract: construction, start, stop and destruction on the
// message thread; the factories and the backends they make are used on the
// watch thread only, so they must not need the message thread (JUCE's ALSA
// backend and the module's JACK backend do not). onChange runs on the message
// thread, never after stop has returned. stop waits for a poll in progress.
class DeviceListWatch : private juce::Thread
{
public:
    using Factories = std::map<juce::String, std::function<juce::AudioIODeviceType*()>>;

    static constexpr int defaultIntervalMs = 3000;

    DeviceListWatch (Factories factories, std::function<void()> onChange, int intervalMs = defaultIntervalMs);
    ~DeviceListWatch() override;

    void start();
    void stop();

    // What the backends list now, one line per backend and direction
    // ("ALSA in: a|b"), in backend order: what two polls compare.
    static juce::String listingOf (const Factories& factories);

private:
    void run() override;

    struct Alive;
    const Factories factories;
    const std::function<void()> onChange;
    const int intervalMs;
    std::shared_ptr<Alive> alive;
};
} // namespace zel
