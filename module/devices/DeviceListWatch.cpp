#include "module/devices/DeviceListWatch.h"

#include "module/core/Log.h"
#include "module/core/ThreadPlatform.h"
#include "module/devices/LibraryMessages.h"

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

bool DeviceListWatch::stop()
{
    alive->valid.store (false);
    signalThreadShouldExit();
    notify();

    constexpr int sliceMs = 20;
    const auto start = juce::Time::getMillisecondCounter();
    bool interrupted = false;
    while (isThreadRunning())
    {
        const auto waited = static_cast<int> (juce::Time::getMillisecondCounter() - start);
        if (waited >= stopBoundMs)
        {
            logError ("DeviceListWatch::stop", "a device poll did not end even when interrupted; its thread is left running");
            return false;
        }
        // Again every slice: a signal that came just before the blocking
        // call began interrupted nothing.
        if (waited >= stopGraceMs)
        {
            const std::lock_guard<std::mutex> lock (pollingLock);
            if (pollingThread != 0)
                interrupted = platform::interruptBlockingCall (pollingThread) || interrupted;
        }
        waitForThreadToExit (sliceMs);
    }
    if (interrupted)
        logWarning ("DeviceListWatch::stop", "a device poll stuck in its backend was interrupted");
    return true;
}

juce::String DeviceListWatch::lineOf (const juce::String& backend, const juce::StringArray& ins, const juce::StringArray& outs)
{
    return backend + " in: " + ins.joinIntoString ("|") + "\n" + backend + " out: " + outs.joinIntoString ("|") + "\n";
}

void DeviceListWatch::setScanned (const std::map<juce::String, std::pair<juce::StringArray, juce::StringArray>>& lists)
{
    juce::String text;
    for (const auto& [name, make] : factories)
    {
        const auto found = lists.find (name);
        text << (found != lists.end() ? lineOf (name, found->second.first, found->second.second) : lineOf (name, {}, {}));
    }
    const std::lock_guard<std::mutex> lock (scannedLock);
    if (text == reported)
        reported = {};
    scanned = text;
    haveScanned = true;
}

juce::String DeviceListWatch::listingOf (const Factories& factories)
{
    juce::String listing;
    for (const auto& [name, make] : factories)
    {
        std::unique_ptr<juce::AudioIODeviceType> type (make());
        if (type == nullptr)
        {
            listing << lineOf (name, {}, {});
            continue;
        }
        type->scanForDevices();
        listing << lineOf (name, type->getDeviceNames (true), type->getDeviceNames (false));
        type.reset();
        // JUCE's ALSA backend puts ALSA's default (stderr) message handler
        // back when it goes.
        LibraryMessages::route();
    }
    return listing;
}

juce::String DeviceListWatch::poll()
{
    {
        const std::lock_guard<std::mutex> lock (pollingLock);
        pollingThread = platform::getCurrentKernelThreadId();
    }
    auto listing = listingOf (factories);
    const std::lock_guard<std::mutex> lock (pollingLock);
    pollingThread = 0;
    return listing;
}

void DeviceListWatch::run()
{
    // Before the owner's first scan, the first poll stands for it.
    const auto first = poll();
    while (! threadShouldExit())
    {
        wait (intervalMs);
        if (threadShouldExit())
            return;
        const auto now = poll();
        // An interrupted poll lists what it could: nothing to tell.
        if (threadShouldExit())
            return;
        {
            const std::lock_guard<std::mutex> lock (scannedLock);
            const auto& seen = haveScanned ? scanned : first;
            // Told once per listing, until a scan has seen it: a difference
            // the owner's scan does not take up (it sees other than a fresh
            // backend does) is not reported again and again.
            if (now == seen || now == reported)
                continue;
            reported = now;
        }
        juce::MessageManager::callAsync ([guard = alive, callback = onChange]
        {
            if (guard->valid.load())
                callback();
        });
    }
}
} // namespace zel
