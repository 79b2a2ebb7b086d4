// DeviceIo2 through a real JACK server (dummy backend): an OBS channel leaves
// through a subscribed device output, comes back through a jack_connect
// loopback into a subscribed device input, and is routed onto the other OBS
// channel, with the set output gain and a delay that glides to its new value;
// and the device input replacing or mixed into an OBS channel; and a delayed
// output that plays on unbroken while a new input subscription rebuilds the
// filter's buffers.

#include "tests/support/JackDeviceFixture.h"

#include "tests/support/JackLevelProbe.h"
#include "tests/support/LoopbackSignal.h"
#include "tests/support/UnderrunCounts.h"

#include "module/filters/DeviceIo2.h"

#include <atomic>
#include <cmath>

namespace zel::test
{
namespace
{
    constexpr int obsBlock = 1024;
    constexpr double obsRate = 48000.0;

    using DeviceIo2Jack = JackDeviceServer;

    // The gain of received against sent at that lag (least squares).
    double gainAt (const std::vector<float>& sent, const std::vector<float>& received, int start, int length, int lag)
    {
        double sr = 0.0, ss = 0.0;
        for (int n = start; n < start + length; ++n)
        {
            sr += (double) sent[(size_t) (n - lag)] * received[(size_t) n];
            ss += (double) sent[(size_t) (n - lag)] * sent[(size_t) (n - lag)];
        }
        return ss > 0.0 ? sr / ss : 0.0;
    }

    TEST_F (DeviceIo2Jack, AudioLeavesThroughTheDeviceAndReturnsWithTheSetGainAndDelay)
    {
        DeviceIo2 io;
        AudioClientState subs;
        subs.deserialize ("IN:1;JACK|system:0:in;OUT:1;JACK|system:0:out");
        io.getClient().setSubscriptions (subs);
        ASSERT_TRUE (runMessagesUntil ([&] { return io.getClient().getNumInputSubscriptions() == 1
                                                     && io.getClient().getNumOutputSubscriptions() == 1; }, 5000));
        ASSERT_TRUE (jack->connect ("JUCEJack:out_1", "JUCEJack:in_1"));
        // OBS 0 stays and also leaves through the device; the device input replaces OBS 1.
        io.setInputMapping ({ { true, false }, { false, false }, { false, true } });
        io.setOutputMapping ({ { true, false }, { false, true }, { true, false } });

        DeviceIo2Settings settings;
        settings.outputGainDb = -6.0f;
        io.applySettings (settings);

        constexpr int total = 48000 * 5;
        constexpr int delayFrom = 48000 * 4;
        constexpr float delayMs = 100.0f;
        const auto sent = makeLoopbackSignal (total);
        std::vector<float> received ((size_t) total, 0.0f), passed ((size_t) total, 0.0f);
        std::atomic<int> position { 0 };
        {
            juce::AudioBuffer<float> block (2, obsBlock);
            PacedAudioThread obs (obsBlock, obsRate, [&] (int n, double rate) {
                const int at = position.load();
                if (at + n > total)
                    return;
                if (at >= delayFrom)
                    io.setOutputDelayMs (delayMs);
                block.copyFrom (0, 0, sent.data() + at, n);
                block.clear (1, 0, n);
                io.process (const_cast<float**> (block.getArrayOfWritePointers()), 2, n, rate);
                std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, passed.begin() + at);
                std::copy (block.getReadPointer (1), block.getReadPointer (1) + n, received.begin() + at);
                position = at + n;
            });
            ASSERT_TRUE (runMessagesUntil ([&] { return position.load() + obsBlock > total; }, 20000));
        }

        // OBS 0 is passed on untouched (apart from the first blocks, while the
        // buffers were being built, which pass through anyway).
        for (int n = 48000; n < total; n += 997)
            ASSERT_EQ (passed[(size_t) n], sent[(size_t) n]) << n;

        // The loop's own latency grows slowly while the clock-bridging buffers
        // adapt to a loaded machine's jitter, so the two lags are taken close
        // together: just before the change, and 0.3 s later, once the 50 ms
        // glide has passed through the loop.
        constexpr int window = 4096;
        const auto before = align (sent, received, delayFrom - window, window, 0, 24000);
        ASSERT_GT (before.correlation, 0.999) << "no trace of the sent signal";
        const auto gain = gainAt (sent, received, delayFrom - window, window, before.lag);
        EXPECT_NEAR (gain, std::pow (10.0, -6.0 / 20.0), 0.01);

        const int afterStart = delayFrom + 48000 * 3 / 10;
        ASSERT_LT (before.lag + 4800 + 2400, afterStart - delayFrom) << "the loop is too late for the window";
        const auto after = align (sent, received, afterStart, window, before.lag + 4000, before.lag + 6000);
        ASSERT_GT (after.correlation, 0.999);
        EXPECT_NEAR (after.lag - before.lag, (int) (delayMs * 48.0f), 128);
        EXPECT_NEAR (gainAt (sent, received, afterStart, window, after.lag), std::pow (10.0, -6.0 / 20.0), 0.01);
        std::printf ("loopback lag %d samples, %d with %.0f ms delay; gain %.4f\n", before.lag, after.lag, delayMs, gain);

        io.getClient().setSubscriptions ({});
    }

    // Subscribes io to the JACK device's first output and, when withInput, its
    // first input, and closes the loop between them; false when the device
    // never came up.
    bool subscribeWithLoopback (DeviceIo2& io, bool withInput, JackDummyServer& server)
    {
        AudioClientState subs;
        subs.deserialize (withInput ? "IN:1;JACK|system:0:in;OUT:1;JACK|system:0:out" : "IN:0;OUT:1;JACK|system:0:out");
        io.getClient().setSubscriptions (subs);
        if (! runMessagesUntil ([&] { return io.getClient().getNumInputSubscriptions() == (withInput ? 1 : 0)
                                             && io.getClient().getNumOutputSubscriptions() == 1; }, 5000))
            return false;
        // Already connected when the device stayed open: the levels tell.
        server.connect ("JUCEJack:out_1", "JUCEJack:in_1");
        return true;
    }

    // OBS 0 (0.5) leaves through device output 0 at -6 dB and the loopback
    // brings it back on device input 0, which goes to client 1 (OBS 1, 0.25):
    // alone (replace) or with OBS 1 (mix).
    TEST_F (DeviceIo2Jack, DeviceInputReplacesOrIsMixedIntoAnObsChannel)
    {
        const float back = 0.5f * std::pow (10.0f, -6.0f / 20.0f);
        struct Case
        {
            const char* what;
            bool withInput, mix;
            float obs1;
        };
        const Case cases[] = {
            { "replace with device input", true, false, back },
            { "mix with device input", true, true, 0.25f + back },
            { "replace without device input: silence", false, false, 0.0f },
            { "mix without device input: OBS 1 as it was", false, true, 0.25f },
        };

        DeviceIo2 io;
        DeviceIo2Settings settings;
        settings.outputGainDb = -6.0f;
        io.applySettings (settings);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            ASSERT_TRUE (subscribeWithLoopback (io, c.withInput, *jack));
            io.setInputMapping ({ { true, false }, { false, c.mix }, { false, true } });
            io.setOutputMapping ({ { true, false }, { false, true }, { true, false } });

            ConstantObsStream obs ({ 0.5f, 0.25f }, obsBlock);
            {
                PacedAudioThread thread (obsBlock, obsRate, [&] (int n, double rate) {
                    obs.run (n, rate, [&] (float** planes, int channels, int frames, double r) { io.process (planes, channels, frames, r); });
                });
                ASSERT_TRUE (runMessagesUntil ([&] { return obs.blocks > 10 && near (obs.last (1), c.obs1); }, 8000))
                    << "OBS 1 " << obs.last (1);
            }
            EXPECT_EQ (obs.last (0), 0.5f) << "OBS 0 passes untouched";
        }
        io.getClient().setSubscriptions ({});
    }

    // A tone through a 100 ms output delay, recorded by a JACK client of the
    // test's own; halfway through, an input subscription is added, which
    // rebuilds the filter's buffers. The delay keeps its memory and the
    // filter keeps sending while its buffers are rebuilt.
    TEST_F (DeviceIo2Jack, ADelayedOutputPlaysOnThroughANewInputSubscription)
    {
        constexpr int total = 48000 * 4, changeAt = 48000 * 2;
        constexpr double frequency = 441.0;
        JackLevelProbe probe (48000 * 10);
        ASSERT_TRUE (probe.isOpen());

        DeviceIo2 io;
        io.setOutputDelayMs (100.0f);
        AudioClientState outputOnly, withInput;
        outputOnly.deserialize ("IN:0;OUT:1;JACK|system:0:out");
        withInput.deserialize ("IN:1;JACK|system:0:in;OUT:1;JACK|system:0:out");
        io.getClient().setSubscriptions (outputOnly);
        ASSERT_TRUE (runMessagesUntil ([&] { return io.getClient().getNumOutputSubscriptions() == 1; }, 5000));
        ASSERT_TRUE (probe.connect ("JUCEJack:out_1", probe.recordPort (0)));
        io.setOutputMapping ({ { true, false }, { false, true }, { true, false } });

        std::atomic<int> position { 0 };
        {
            juce::AudioBuffer<float> block (2, obsBlock);
            PacedAudioThread obs (obsBlock, obsRate, [&] (int n, double rate) {
                const int at = position.load();
                if (at + n > total)
                    return;
                for (int i = 0; i < n; ++i)
                    block.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (at + i) / obsRate));
                block.clear (1, 0, n);
                io.process (const_cast<float**> (block.getArrayOfWritePointers()), 2, n, rate);
                position = at + n;
            });
            ASSERT_TRUE (runMessagesUntil ([&] { return position.load() >= changeAt; }, 20000));
            io.getClient().setSubscriptions (withInput);
            ASSERT_TRUE (runMessagesUntil ([&] { return position.load() + obsBlock > total; }, 20000));
        }
        io.getClient().setSubscriptions ({});

        const auto recorded = probe.getRecording();
        size_t first = 0;
        while (first < recorded.size() && std::abs (recorded[first]) < 0.1f)
            ++first;
        // From 0.5 s after the tone arrived (the delay's glide from 0 to 100 ms
        // is over by then) to 3 s after it: the change lies in between. Under
        // ThreadSanitizer the instrumented path can take longer than the
        // server's period, and the dummy server's cycles then fall behind real
        // time (a quarter behind, seen): the recording is shorter than the
        // tone, though it still spans the change, which came at 2 s of the
        // tone and so at most 2 s after it arrived.
       #if defined(__SANITIZE_THREAD__)
        const size_t needed = first + 48000 * 9 / 4;
       #else
        const size_t needed = first + 48000 * 3;
       #endif
        ASSERT_LT (needed, recorded.size()) << "the tone did not come through";
        const size_t end = std::min (recorded.size() - 1, first + 48000 * 3);
        size_t longestSilence = 0, silence = 0;
        float worst = 0.0f;
        for (size_t n = first + 24000; n < end; ++n)
        {
            silence = std::abs (recorded[n]) < 1.0e-6f ? silence + 1 : 0;
            longestSilence = std::max (longestSilence, silence);
            worst = std::max (worst, std::abs (recorded[n + 1] - 2.0f * recorded[n] + recorded[n - 1]));
        }
        std::printf ("longest silence %zu samples, largest second difference %.5f\n", longestSilence, worst);
        // A delay that restarted empty would be silent for its whole length
        // (4800 samples); blocks the filter held back, or a new device buffer
        // prepared on the audio thread (it used to fault in megabytes there,
        // 8 ms), would each cost periods more. One period is allowed: the
        // test's OBS thread is an ordinary thread, and a loaded machine can
        // make it late by that much now and then. Under a sanitizer, which
        // slows every thread several times, one OBS block is allowed.
       #if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
        constexpr size_t allowedSilence = obsBlock;
       #else
        constexpr size_t allowedSilence = period + 1;
       #endif
        EXPECT_LE (longestSilence, allowedSilence) << "the delayed output restarted or stopped";
    }

    // OBS's audio stops passing through the filter (its source hidden): the
    // device's thread reads its output buffer dry once, and that underrun is
    // counted under the filter's name and the device's as a writer that
    // stopped, not as a late write.
    TEST_F (DeviceIo2Jack, AnUnderrunWhenObsStopsIsCountedAsTheWriterStoppingUnderTheFiltersName)
    {
        DeviceIo2 io;
        io.getClient().setReportName ("DeviceIo2 'ledger test'");
        AudioClientState subs;
        subs.deserialize ("IN:0;OUT:1;JACK|system:0:out");
        io.getClient().setSubscriptions (subs);
        ASSERT_TRUE (runMessagesUntil ([&] { return io.getClient().getNumOutputSubscriptions() == 1; }, 5000));

        const juce::String name = "DeviceIo2 'ledger test' to device 'system'";
        auto counts = [&] { return underrunCountsOf (name); };
        const auto stopped = (size_t) UnderrunCause::writerStopped;

        std::array<std::uint64_t, numUnderrunCauses> before {};
        {
            std::atomic<int> blocks { 0 };
            juce::AudioBuffer<float> block (2, obsBlock);
            PacedAudioThread obs (obsBlock, obsRate, [&] (int n, double rate) {
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, n);
                io.process (const_cast<float**> (block.getArrayOfWritePointers()), 2, n, rate);
                ++blocks;
            });
            // Two seconds of delivery: the buffers are built and the reader has begun.
            ASSERT_TRUE (runMessagesUntil ([&] { return blocks.load() > 100; }, 20000));
            before = counts();
        }
        ASSERT_TRUE (runMessagesUntil ([&] { return counts()[stopped] > before[stopped]; }, 5000))
            << "no underrun counted as the writer stopping under " << name;
        // The reader goes on reading: it stays one underrun, of the stopped writer.
        runMessagesFor (500);
        const auto after = counts();
        EXPECT_EQ (after[stopped], before[stopped] + 1);
        EXPECT_EQ (after[(size_t) UnderrunCause::lateWrite], before[(size_t) UnderrunCause::lateWrite]);
        io.getClient().setSubscriptions ({});
    }
} // namespace
} // namespace zel::test
