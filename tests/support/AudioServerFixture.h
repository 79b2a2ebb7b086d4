#pragma once

// A thread that plays the OBS audio thread's part, and a test fixture with an
// audio server on a device manager of the test's own backends.

#include "tests/support/JuceMessageLoop.h"
#include "tests/support/RealtimeTestThreads.h"
#include "module/devices/AudioServer.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace zel::test
{
// Calls a block function at the pace of blockSize samples at sampleRate, like
// the OBS audio thread does, until stopped.
class PacedAudioThread : private juce::Thread
{
public:
    PacedAudioThread (int blockSizeToUse, double rate, std::function<void (int numSamples, double rate)> fn)
        : juce::Thread ("paced audio"), blockSize (blockSizeToUse), sampleRate (rate), block (std::move (fn))
    {
        startThread (juce::Thread::Priority::high);
    }

    ~PacedAudioThread() override { stopThread (4000); }

private:
    void run() override
    {
        raiseTestAudioThread();
        const double periodMs = 1000.0 * blockSize / sampleRate;
        double next = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            block (blockSize, sampleRate);
            next += periodMs;
            const double wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                juce::Thread::wait ((int) std::ceil (wait));
            else
                next = juce::Time::getMillisecondCounterHiRes();
        }
    }

    const int blockSize;
    const double sampleRate;
    std::function<void (int, double)> block;
};

// A server initialised on a device manager that holds only the given backends.
class ServerFixture : public ::testing::Test
{
protected:
    // `watched`: the fresh backend objects the server's device list watch polls.
    void startServer (std::vector<std::unique_ptr<juce::AudioIODeviceType>> types, DeviceListWatch::Factories watched = {})
    {
        server = AudioServer::getInstance();
        ASSERT_NE (server, nullptr);
        auto manager = std::make_unique<juce::AudioDeviceManager>();
        for (auto& type : types)
            manager->addAudioDeviceType (std::move (type));
        server->initialize (std::move (manager), std::move (watched));
        ASSERT_TRUE (server->isInitialized());
        // The first catalog query asks for a scan; the next tick runs it.
        server->getInputDevices();
        ASSERT_TRUE (runMessagesUntil ([this] { return ! server->getInputDevices().empty() || ! server->getOutputDevices().empty(); }, 3000));
    }

    void TearDown() override
    {
        if (auto* s = AudioServer::getInstanceWithoutCreating())
            s->shutdown();
        AudioServer::deleteInstance();
        server = nullptr;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    AudioServer* server = nullptr;
};
} // namespace zel::test
