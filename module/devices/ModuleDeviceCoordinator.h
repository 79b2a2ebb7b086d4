#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace zel
{
// Lets only one device of a façade device type run at a time.
//
// Threading contract: claim and release run on the message thread (from a
// device's start and stop) under the coordinator's lock, which is taken and
// released before the device's own lock, never inside it. isCurrent is a
// single atomic load, safe on the device and OBS audio threads.
// The OBS audio thread brackets each block with enterBlock/leaveBlock; a device
// that has released its claim waits in waitForBlocks until no block that might
// still see it as current is running, so it can be deleted safely.
class ModuleDeviceCoordinator
{
public:
    // True when the device is now (or already was) the current device.
    bool claim (juce::AudioIODevice* device)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto* current = currentDevice.load();
        if (current != nullptr && current != device)
            return false;
        currentDevice.store (device);
        return true;
    }

    void release (juce::AudioIODevice* device)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (currentDevice.load() == device)
            currentDevice.store (nullptr);
    }

    bool isCurrent (const juce::AudioIODevice* device) const noexcept { return currentDevice.load() == device; }

    void enterBlock() noexcept { blocksInFlight.fetch_add (1); }
    void leaveBlock() noexcept { blocksInFlight.fetch_sub (1); }
    void waitForBlocks() const noexcept
    {
        while (blocksInFlight.load() != 0)
            std::this_thread::yield();
    }
    juce::AudioIODevice* getCurrent() const noexcept { return currentDevice.load(); }

private:
    std::mutex mutex;
    std::atomic<juce::AudioIODevice*> currentDevice { nullptr };
    std::atomic<int> blocksInFlight { 0 };
};
} // namespace zel
