#include "module/devices/DeviceListWatch.h"

#include "module/devices/AlsaMessages.h"

#include <atomic>

namespace zel
{
// Cleared by stop: an onChange already posted finds it false and does nothing.
struct DeviceListWatch::Alive
{
    std::atomic<bool> valid { true };
};

DeviceListWatch::DeviceListWatch (Factories f, std::function<void()> callback, int interval)
    : juce::Thread ("StagelinkDeviceWatch"), factories (std::move (f)), onChange (std::move (callback)),
      intervalMs (interval), alive (std::make_shared<Alive>())
{
}

DeviceListWatch::~DeviceListWatch()
{
    stop();
}

void DeviceListWatch::start()
{
    if (factories.empty() || isThreadRunning())
        return;
    alive = std::make_shared<Alive>();
    startThread (juce::Thread::Priority::low);
}

void DeviceListWatch::stop()
{
    alive->valid.store (false);
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

juce::String DeviceListWatch::listingOf (const Factories& factories)
{
    juce::String listing;
    for (const auto& [name, make] : factories)
    {
        std::unique_ptr<juce::AudioIODeviceType> type (make());
        if (type == nullptr)
            continue;
        type->scanForDevices();
        listing << name << " in: " << type->getDeviceNames (true).joinIntoString ("|") << "\n"
                << name << " out: " << type->getDeviceNames (false).joinIntoString ("|") << "\n";
        type.reset();
        // JUCE's ALSA backend puts ALSA's default (stderr) message handler
        // back when it goes.
        AlsaMessages::route();
    }
    return listing;
}

void DeviceListWatch::run()
{
    auto last = listingOf (factories);
    while (! threadShouldExit())
    {
        wait (intervalMs);
        if (threadShouldExit())
            return;
        auto now = listingOf (factories);
        if (now == last)
            continue;
        last = std::move (now);
        juce::MessageManager::callAsync ([guard = alive, callback = onChange]
        {
            if (guard->valid.load())
                callback();
        });
    }
}
} // namespace zel
