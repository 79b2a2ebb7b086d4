// Two clients through one JACK device: one sends, the device loops its output
// back to its input, the other receives.

#include "AudioServerTestSupport.h"
#include "JackTestSupport.h"
#include "tests/support/JackDeviceFixture.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/LoopbackSignal.h"

#include "module/devices/AudioClient.h"
#include "module/devices/JackAudioIODeviceType.h"
#include "module/devices/AudioDeviceHandler.h"

namespace zel::test
{
namespace
{
    constexpr int obsBlock = 1024;
    constexpr double obsRate = 48000.0;

    using AudioServerJack = JackDeviceServer;

    TEST_F (AudioServerJack, LoopbackCarriesTheSignalIntactWithSteadyLatency)
    {
        AudioClient sender, receiver;
        sender.setSubscriptions (stateFrom ("IN:0;OUT:1;JACK|system:0:out"));
        receiver.setSubscriptions (stateFrom ("IN:1;JACK|system:0:in;OUT:0"));
        // Subscriptions may take a while to become active, so messages run until both counts are
        // right, before any port is connected.
        ASSERT_TRUE (runMessagesUntil ([&] { return sender.getNumOutputSubscriptions() == 1
                                                     && receiver.getNumInputSubscriptions() == 1; }, 5000));
        // Port names count from 1 and subscription strings from 0, so out_1 and in_1 are channel
        // 0. This connection is the loop itself.
        ASSERT_TRUE (jack->connect ("JUCEJack:out_1", "JUCEJack:in_1"));
        EXPECT_EQ (server->getCurrentBufferSize (jackKey), jackPeriod);

        constexpr int total = 48000 * 4;
        const auto sent = makeLoopbackSignal (total);
        std::vector<float> received ((size_t) total, 0.0f);
        // Advanced by the audio callback and read by the message loop below, hence atomic. It is
        // stored after the copy into received, so it counts only samples already written.
        std::atomic<int> position { 0 };
        {
            juce::AudioBuffer<float> out (1, obsBlock), in (1, obsBlock);
            PacedAudioThread obs (obsBlock, obsRate, [&] (int n, double rate) {
                // Only whole blocks are moved: 192000 / 1024 is 187.5, so the position stops at
                // 191488 and the last 512 samples of received stay zero. The wait below sees the
                // end by the same test, 191488 + 1024 > 192000.
                const int at = position.load();
                if (at + n > total)
                    return;
                out.copyFrom (0, 0, sent.data() + at, n);
                sender.pushOutputs (out, n, rate);
                receiver.pullInputs (in, n, rate);
                std::copy (in.getReadPointer (0), in.getReadPointer (0) + n, received.begin() + at);
                position = at + n;
            });
            ASSERT_TRUE (runMessagesUntil ([&] { return position.load() + obsBlock > total; }, 15000));
        }

        // After the buffers have settled, every stretch is the sent signal, late
        // by about the same amount.
        constexpr int window = 2048;
        const int firstStart = 48000 * 3 / 2;
        // The first search is wide, lags from 0 to 24000 samples (half a second), because the
        // delay is not known yet. Later windows search only 400 samples either side of its result,
        // so a poor match here must end the test.
        const auto first = align (sent, received, firstStart, window, 0, 24000);
        ASSERT_GT (first.correlation, 0.999) << "no trace of the sent signal";

        int minLag = first.lag, maxLag = first.lag;
        double worst = first.correlation;
        // Windows follow one another without gaps. The last that fits ends at 190784, before the
        // unfilled tail of received.
        for (int start = firstStart + window; start + window <= total; start += window)
        {
            const auto a = align (sent, received, start, window, first.lag - 400, first.lag + 400);
            worst = juce::jmin (worst, a.correlation);
            minLag = juce::jmin (minLag, a.lag);
            maxLag = juce::jmax (maxLag, a.lag);
        }
        EXPECT_GT (worst, 0.999);
        EXPECT_LE (maxLag - minLag, 128) << "latency wandered from " << minLag << " to " << maxLag;
        std::printf ("loopback latency %d..%d samples (%.2f..%.2f device periods), worst correlation %.5f\n",
                     minLag, maxLag, minLag / (double) jackPeriod, maxLag / (double) jackPeriod, worst);

        // Without subscribers the device is released.
        sender.setSubscriptions ({});
        // The receiver still holds an input of the same device, so losing the sender alone must
        // not close it.
        EXPECT_TRUE (server->getDeviceHandler (jackKey)->isOpen());
        receiver.setSubscriptions ({});
        ASSERT_TRUE (runMessagesUntil ([&] { return ! server->getDeviceHandler (jackKey)->isOpen(); }, 3000));
        EXPECT_TRUE (server->getOpenDeviceNames().isEmpty());
    }

    TEST_F (AudioServerJack, TwoClientsSendingToOneChannelAreSummed)
    {
        AudioClient a, b, listener;
        a.setSubscriptions (stateFrom ("IN:0;OUT:1;JACK|system:1:out"));
        b.setSubscriptions (stateFrom ("IN:0;OUT:1;JACK|system:1:out"));
        // Channel 1 is listed before channel 0, and the pulled buffer is expected in that order:
        // its channel 0 carries device channel 1.
        listener.setSubscriptions (stateFrom ("IN:2;JACK|system:1:in;JACK|system:0:in;OUT:0"));
        ASSERT_TRUE (runMessagesUntil ([&] { return a.getNumOutputSubscriptions() == 1 && b.getNumOutputSubscriptions() == 1
                                                     && listener.getNumInputSubscriptions() == 2; }, 5000));
        ASSERT_TRUE (jack->connect ("JUCEJack:out_2", "JUCEJack:in_2"));

        // Neither result can be -1, so a callback that never ran cannot pass.
        std::atomic<float> heard0 { -1.0f }, heard1 { -1.0f };
        juce::AudioBuffer<float> outA (1, obsBlock), outB (1, obsBlock), in (2, obsBlock);
        outA.clear();
        outB.clear();
        juce::FloatVectorOperations::fill (outA.getWritePointer (0), 0.125f, obsBlock);
        juce::FloatVectorOperations::fill (outB.getWritePointer (0), 0.25f, obsBlock);
        PacedAudioThread obs (obsBlock, obsRate, [&] (int n, double rate) {
            a.pushOutputs (outA, n, rate);
            b.pushOutputs (outB, n, rate);
            listener.pullInputs (in, n, rate);
            heard0 = in.getSample (0, n - 1);
            heard1 = in.getSample (1, n - 1);
        });
        // 0.125 + 0.25 = 0.375; either sender alone would miss this by far more than the
        // tolerance.
        ASSERT_TRUE (runMessagesUntil ([&] { return std::abs (heard0.load() - 0.375f) < 1.0e-3f; }, 8000))
            << "heard " << heard0.load();
        // Only out_2 and in_2 are connected, so device channel 0 must be exactly silent.
        EXPECT_EQ (heard1.load(), 0.0f);
    }
} // namespace
} // namespace zel::test
