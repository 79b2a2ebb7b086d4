// The hosting processor's device channels through the audio server, on a JACK
// server of our own (dummy backend) whose output 1 is wired to its input 1:
// block channel 0 goes out to the device through the output matrix, comes
// back through the device input and reaches block channel 1 through the
// input matrix. KEVA, bypassed, is a delayed passthrough in between.

#include "module/devices/AudioServer.h"
#include "module/devices/JackAudioIODeviceType.h"
#include "module/pluginhost/HostAudioProcessor.h"
#include "PluginHostTestSupport.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/QuietXErrors.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
constexpr int frames = 1024;
constexpr double rate = 48000.0;

// Calls fn every block period on a thread of its own, like OBS's audio thread.
class PacedThread : private juce::Thread
{
public:
    explicit PacedThread (std::function<void()> fn) : juce::Thread ("paced audio"), block (std::move (fn)) { startThread(); }
    ~PacedThread() override { stopThread (4000); }

private:
    void run() override
    {
        auto next = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            block();
            next += 1000.0 * frames / rate;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                juce::Thread::wait ((int) std::ceil (wait));
            else
                next = juce::Time::getMillisecondCounterHiRes();
        }
    }
    std::function<void()> block;
};
} // namespace

TEST (HostDeviceChannels, DeviceOutputsAndInputsRunThroughTheMatrices)
{
    zel::test::ignoreXErrors();
    zel::test::JackDummyServer jack (48000, 256);
    ASSERT_TRUE (jack.isReady()) << "jackd (dummy backend) did not come up";
    juce::ScopedJuceInitialiser_GUI juce;

    auto* server = zel::AudioServer::getInstance();
    auto manager = std::make_unique<juce::AudioDeviceManager>();
    manager->addAudioDeviceType (std::make_unique<zel::JackAudioIODeviceType>());
    server->initialize (std::move (manager));
    server->getInputDevices();
    ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return ! server->getInputDevices().empty(); }, 3000));

    {
        zel::HostAudioProcessor host;
        host.setRateAndBufferSizeDetails (rate, frames);
        host.prepareToPlay (rate, frames);
        const auto keva = zel::test::kevaDescription();
        host.knownPlugins.addType (keva);
        host.setNewPlugin (keva, zel::EditorStyle::inHostWindow, {});
        ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return host.hasHostedPlugin(); }, 10000));
        zel::test::parameterNamed (*host.getPlugin(), "Bypass")->setValueNotifyingHost (1.0f);

        zel::AudioClientState subscriptions;
        subscriptions.deserialize ("IN:1;JACK|system:0:in;OUT:1;JACK|system:0:out");
        host.audioClient.setSubscriptions (subscriptions);
        ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return host.audioClient.getNumInputSubscriptions() == 1
                                                              && host.audioClient.getNumOutputSubscriptions() == 1; }, 5000));
        ASSERT_TRUE (jack.connect ("JUCEJack:out_1", "JUCEJack:in_1"));

        // Rows: four block channels, then the device channel; columns: plug-in channels.
        host.setInputMapping ({ { 1, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 }, { 0, 1, 0, 0 } });
        host.setOutputMapping ({ { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 }, { 1, 0, 0, 0 } });

        std::atomic<float> heard { 0.0f }, own { 0.0f };
        juce::AudioBuffer<float> buffer (4, frames);
        juce::MidiBuffer midi;
        PacedThread audio ([&]
        {
            for (int c = 0; c < 4; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), c == 0 ? 0.25f : 0.0f, frames);
            host.processBlock (buffer, midi);
            own = buffer.getSample (0, frames - 1);
            heard = buffer.getSample (1, frames - 1);
        });
        EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return std::abs (heard.load() - 0.25f) < 1.0e-3f; }, 10000))
            << "block channel 1 heard " << heard.load() << " from the device input";
        EXPECT_NEAR (own.load(), 0.25f, 1.0e-4f);
        host.unloadPlugin();
    }
    server->shutdown();
    zel::AudioServer::deleteInstance();
}
