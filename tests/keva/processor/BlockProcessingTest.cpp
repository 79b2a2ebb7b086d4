/*
 * Runs whole signals through the processor block by block and compares the output with a
 * prediction: the delayed input, a separately run engine, or a second processor. Most comparisons
 * are exact, so a result that depended on block size or sample type would show. The later tests
 * drive the file preview, where the processor plays a buffer instead of its input. Parameters and
 * flags are set from outside between blocks, and the meters are read back after a block has run.
 */
#include "KevaProcessorFixture.h"

#include <cmath>

namespace
{
// 1168 samples; every prediction of the dry signal in these tests shifts the input by this much.
constexpr int latencyAt48k = 1024 + 144;

// Deterministic noise whose samples are exact floats, so float and double
// hosts see the same input.
std::vector<std::vector<double>> noise (int channels, int length, double amplitude, juce::uint32 seed = 1)
{
    std::vector<std::vector<double>> signal ((size_t) channels, std::vector<double> ((size_t) length));
    // One generator fills the channels in turn, so they hold different noise and swapped channels
    // would fail an exact comparison.
    juce::Random random ((juce::int64) seed);
    for (auto& channel : signal)
        for (auto& x : channel)
            x = (double) (float) (amplitude * (2.0 * random.nextDouble() - 1.0));
    return signal;
}

// A voiced-sounding test signal: a few harmonics under a syllable-rate envelope.
std::vector<std::vector<double>> voiceLike (int channels, int length)
{
    std::vector<std::vector<double>> signal ((size_t) channels, std::vector<double> ((size_t) length));
    for (int i = 0; i < length; ++i)
    {
        // Time assumes 48 kHz. The envelope falls to zero three times a second, which gives the
        // signal pauses as well as loud stretches.
        const auto t = i / 48000.0;
        const auto envelope = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * t);
        double x = 0.0;
        for (int h = 1; h <= 6; ++h)
            x += std::sin (2.0 * juce::MathConstants<double>::pi * 140.0 * h * t) / h;
        for (int c = 0; c < channels; ++c)
            signal[(size_t) c][(size_t) i] = (double) (float) (0.1 * envelope * x * (c == 0 ? 1.0 : 0.8));
    }
    return signal;
}

// Expected clip curve: unchanged up to 0.89, then bent by tanh towards 1.0, which it doesn't pass.
// An input of 0.95 gives 0.89 + 0.11 * tanh (0.545), about 0.945, and the sign is put back at the
// end.
double softClipped (double r)
{
    return std::abs (r) <= 0.89 ? r : std::copysign (0.89 + 0.11 * std::tanh ((std::abs (r) - 0.89) / 0.11), r);
}
} // namespace

// Adds a second processor that gets the same input but keeps its default settings, so its output
// shows what the first would have produced without the switch under test.
class BlockProcessingTest : public KevaProcessorFixture
{
protected:
    KevaProcessor reference;
};

TEST_F (BlockProcessingTest, BypassReturnsTheInputDelayedByTheReportedLatency)
{
    struct Case
    {
        bool doublePrecision;
        int blockSize;
    };
    // The sizes cover a block longer than the whole latency (1300) and one that doesn't divide the
    // signal length (7).
    for (const auto& c : { Case { false, 1300 }, Case { true, 64 }, Case { false, 512 }, Case { true, 7 } })
    {
        SCOPED_TRACE ((c.doublePrecision ? "double, " : "float, ") + juce::String (c.blockSize));
        KevaProcessor bypassed;
        auto* bypass = bypassed.parameters.getParameter ("bypass");
        // Bypass is set before `prepareToPlay`, so playback has to start on the dry path: the
        // comparison is exact from sample 0 and leaves no room for a fade.
        bypass->setValueNotifyingHost (1.0f);
        bypassed.prepareToPlay (48000.0, c.blockSize);
        ASSERT_EQ (bypassed.getLatencySamples(), latencyAt48k);

        const auto input = noise (2, latencyAt48k + 3000, 0.8);
        const auto output = c.doublePrecision ? run<double> (bypassed, input, c.blockSize)
                                              : run<float> (bypassed, input, c.blockSize);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < output[ch].size(); ++i)
                ASSERT_EQ (output[ch][i], i < (size_t) latencyAt48k ? 0.0 : input[ch][i - latencyAt48k]) << "channel " << ch << " sample " << i;
    }
}

TEST_F (BlockProcessingTest, AnImpulseComesOutAfterTheReportedLatency)
{
    set ("pause", 0.0f);
    processor.prepareToPlay (48000.0, 480);
    std::vector<std::vector<double>> input (2, std::vector<double> (4000, 0.0));
    input[0][100] = input[1][100] = 0.5;

    const auto output = run<float> (processor, input, 480);
    for (const auto& channel : output)
    {
        // The strict comparison keeps the first of equally loud samples. The processing may
        // reshape the impulse, so its position is checked exactly but its height just against a
        // lower bound.
        size_t loudest = 0;
        for (size_t i = 0; i < channel.size(); ++i)
            if (std::abs (channel[i]) > std::abs (channel[loudest]))
                loudest = i;
        EXPECT_EQ ((int) loudest, 100 + processor.getLatencySamples());
        EXPECT_GT (std::abs (channel[loudest]), 0.1);
    }
}

TEST_F (BlockProcessingTest, ProcessingIsTheEngineRunSampleBySample)
{
    struct Case
    {
        int blockSize;
        bool cleanup;
    };
    for (const auto& [blockSize, cleanup] : { Case { 1300, true }, Case { 32, false } })
    {
        SCOPED_TRACE (blockSize);
        KevaProcessor tested;
        tested.parameters.getParameter ("pause")->setValueNotifyingHost (cleanup ? 1.0f : 0.0f);
        tested.prepareToPlay (48000.0, blockSize);
        // Confirms that the switch arrived before the settings are copied; otherwise both sides
        // could agree while running the wrong mode.
        ASSERT_EQ (tested.getEngineSettings().noiseCleanup, cleanup);
        VoiceEngine engine;
        engine.prepare (48000.0, 2);
        engine.setSettings (tested.getEngineSettings());

        const auto input = voiceLike (2, 48000);
        const auto output = run<double> (tested, input, blockSize);
        for (size_t i = 0; i < input[0].size(); ++i)
        {
            // The engine works in place: the frame takes the input sample and holds the output
            // after `processSample`. Exact equality means that the processor's block handling may
            // add no rounding of its own.
            auto* frame = engine.getFrame();
            frame[0] = input[0][i];
            frame[1] = input[1][i];
            engine.processSample (frame);
            ASSERT_EQ (output[0][i], frame[0]) << i;
            ASSERT_EQ (output[1][i], frame[1]) << i;
        }
    }
}

TEST_F (BlockProcessingTest, BypassFadesLinearlyOverTwentyMilliseconds)
{
    constexpr int block = 480;
    constexpr int switchBlock = 10;
    constexpr int fadeLength = 960;
    processor.prepareToPlay (48000.0, block);
    reference.prepareToPlay (48000.0, block);

    const auto input = voiceLike (2, block * 20);
    juce::AudioBuffer<double> a (2, block), b (2, block);
    juce::MidiBuffer midi;
    for (int k = 0; k < 20; ++k)
    {
        if (k == switchBlock)
            set ("bypass", 1.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                a.setSample (c, i, input[(size_t) c][(size_t) (k * block + i)]);
        // The copy has to be made before `processBlock`, which overwrites `a` with its output.
        b.makeCopyOf (a);
        processor.processBlock (a, midi);
        reference.processBlock (b, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                const auto n = k * block + i;
                const auto processed = b.getSample (c, i);
                const auto dry = n < latencyAt48k ? 0.0 : input[(size_t) c][(size_t) (n - latencyAt48k)];
                // Counts from 1 at the first sample after the switch. Sample 4800 gives 1, a mix
                // of 1/960, and sample 5759 gives 960, fully dry. The fade therefore spans blocks
                // 10 and 11, and from sample 5760 on the output must equal the delayed input
                // exactly.
                const auto since = n - switchBlock * block + 1;
                if (since <= 0)
                    ASSERT_EQ (a.getSample (c, i), processed) << n;
                else if (since > fadeLength)
                    ASSERT_EQ (a.getSample (c, i), dry) << n;
                else
                {
                    const auto mix = since / (double) fadeLength;
                    ASSERT_NEAR (a.getSample (c, i), processed * (1.0 - mix) + dry * mix, 1e-9) << n;
                }
            }
    }
}

TEST_F (BlockProcessingTest, BeforePlaysTheDryInputAtUnityGainWithASoftClip)
{
    processor.beforeEnabled = true;
    processor.prepareToPlay (48000.0, 256);

    // The loudness meters report nothing before their first 100 ms, so no
    // level match can happen within this run.
    const double clicks[] = { 1.0, -1.0, 0.5, 0.95, -0.3 };
    // 3000 samples are 62.5 ms at 48 kHz, which stays below the 100 ms named above and still
    // leaves room for the latency.
    std::vector<std::vector<double>> input (2, std::vector<double> (3000, 0.0));
    for (size_t k = 0; k < std::size (clicks); ++k)
        input[0][k] = input[1][k] = clicks[k];

    const auto output = run<double> (processor, input, 256);
    for (size_t i = 0; i < output[0].size(); ++i)
    {
        const auto k = (int) i - latencyAt48k;
        // 0.5 and -0.3 lie below the knee and must come back unchanged; the other three clicks are
        // bent. Everything around the clicks has to be exact zero.
        const auto expected = k >= 0 && k < (int) std::size (clicks) ? softClipped (clicks[k]) : 0.0;
        ASSERT_EQ (output[0][i], expected) << i;
        ASSERT_EQ (output[1][i], expected) << i;
    }
    EXPECT_NEAR (output[0][latencyAt48k], 0.9738, 1e-4);
    EXPECT_EQ (processor.meterBeforeGain.load(), 0.0f);
}

TEST_F (BlockProcessingTest, NoiseCleanupSwitchReachesTheEngine)
{
    // Two seconds of noise peaking at 0.01, or -40 dB: quiet enough for the cleanup to act on,
    // loud enough for the input meter.
    const auto input = noise (2, 96000, 0.01, 7);
    for (const auto cleanup : { false, true })
    {
        SCOPED_TRACE (cleanup ? "cleanup on" : "cleanup off");
        KevaProcessor tested;
        tested.parameters.getParameter ("pause")->setValueNotifyingHost (cleanup ? 1.0f : 0.0f);
        tested.prepareToPlay (48000.0, 480);
        float largestReduction = 0.0f;
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        for (int start = 0; start < 96000; start += 480)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 480; ++i)
                    buffer.setSample (c, i, (float) input[(size_t) c][(size_t) (start + i)]);
            tested.processBlock (buffer, midi);
            // Keeping the maximum over all 200 blocks makes the off case strict, since a reduction
            // in a single block would already fail it.
            largestReduction = std::max (largestReduction, tested.meterCleanupReduction.load());
        }
        if (cleanup)
            EXPECT_GT (largestReduction, 3.0f);
        else
            EXPECT_EQ (largestReduction, 0.0f);
        // Shows that the input was really metered, so a reduction of 0 with cleanup off can't come
        // from a missing signal.
        EXPECT_GT (tested.meterInMomentary.load(), -70.0f);
    }
}

TEST_F (BlockProcessingTest, ResetClearsTheOutputStatistics)
{
    processor.prepareToPlay (48000.0, 480);
    EXPECT_EQ (processor.meterRms.load(), -120.0f);
    EXPECT_EQ (processor.meterOutIntegrated.load(), -70.0f);

    run<float> (processor, voiceLike (2, 5 * 48000), 480);
    EXPECT_GT (processor.meterRms.load(), -60.0f);
    EXPECT_GT (processor.meterSeconds.load(), 3.0f);
    EXPECT_TRUE (processor.meterNoiseFloorValid.load());
    EXPECT_GT (processor.meterOutIntegrated.load(), -70.0f);
    const auto shortTerm = processor.meterOutShortTerm.load();

    // Setting the flag is just a request. The block that follows has to carry it out and lower the
    // flag, which is why a short run of 16 samples comes before the checks.
    processor.resetRequested = true;
    run<float> (processor, std::vector<std::vector<double>> (2, std::vector<double> (16, 0.0)), 16);
    EXPECT_FALSE (processor.resetRequested.load());
    EXPECT_EQ (processor.meterRms.load(), -120.0f);
    EXPECT_EQ (processor.meterNoiseFloor.load(), -120.0f);
    EXPECT_FALSE (processor.meterNoiseFloorValid.load());
    EXPECT_EQ (processor.meterSeconds.load(), 0.0f);
    EXPECT_EQ (processor.meterOutIntegrated.load(), -70.0f);
    EXPECT_EQ (processor.meterOutShortTerm.load(), shortTerm); // short-term loudness goes on
}

TEST_F (BlockProcessingTest, ExtraChannelsAreClearedAndUnpreparedBlocksPassThrough)
{
    juce::AudioBuffer<float> buffer (3, 64);
    juce::MidiBuffer midi;
    for (const auto prepared : { false, true })
    {
        SCOPED_TRACE (prepared ? "prepared" : "not prepared");
        if (prepared)
            processor.prepareToPlay (48000.0, 64);
        // Refilled on every pass because `processBlock` works in place: after the first pass the
        // third channel is already zero, and the second pass would prove nothing about clearing
        // it.
        for (int c = 0; c < 3; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, 64);
        processor.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (2, 0, 64), 0.0f);
        if (! prepared)
        {
            EXPECT_EQ (buffer.getSample (0, 10), 0.25f);
        }
    }
}

// Puts a prepared processor into file mode. Tests hand it buffers by address, so a source must
// stay alive for as long as blocks are processed.
class FilePreviewTest : public KevaProcessorFixture
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 480);
        processor.fileModeActive = true;
    }

    // Runs one block whose input holds a single 0.5, so live input leaking into the preview would
    // be heard in an otherwise silent result.
    juce::AudioBuffer<float> process()
    {
        juce::AudioBuffer<float> buffer (2, 480);
        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        return buffer;
    }

    // Each sample's value gives its own position as a fraction of the length, so an output value
    // tells where the preview was reading. Linear interpolation between two samples stays on the
    // ramp.
    juce::AudioBuffer<float> ramp (int length)
    {
        juce::AudioBuffer<float> source (1, length);
        for (int i = 0; i < length; ++i)
            source.setSample (0, i, (float) i / (float) length);
        return source;
    }
};

TEST_F (FilePreviewTest, WithoutBuffersItPlaysSilence)
{
    processor.previewPlaying = true;
    // Starts at a wrong level, so the -120 below must have been written by the block.
    processor.previewLevel = 0.0f;
    const auto out = process();
    EXPECT_EQ (out.getMagnitude (0, 480), 0.0f);
    EXPECT_EQ (processor.previewLevel.load(), -120.0f);
}

TEST_F (FilePreviewTest, ResamplesTheSourceToTheHostRate)
{
    const auto source = ramp (10000);
    processor.previewOriginal = &source;
    processor.previewSourceRate = 44100.0;
    processor.previewPlaying = true;

    const auto out = process();
    const auto step = 44100.0 / 48000.0;
    EXPECT_DOUBLE_EQ (step, 0.91875);
    // Each output sample moves 0.91875 source samples on: output 100 reads position 91.875 and
    // expects 0.0091875. After the block the position is 480 * 0.91875 = 441.
    for (int i = 0; i < 480; ++i)
    {
        ASSERT_NEAR (out.getSample (0, i), step * i / 10000.0, 1e-6) << i;
        ASSERT_EQ (out.getSample (1, i), out.getSample (0, i)) << i; // mono source on both channels
    }
    EXPECT_DOUBLE_EQ (processor.previewPosition.load(), 480 * step);
    // The ramp rises, so the last output sample is the peak: position 440.08 gives about 0.044, or
    // -27.1 dB.
    EXPECT_NEAR (processor.previewLevel.load(), 20.0 * std::log10 (step * 479 / 10000.0), 1e-3);
    EXPECT_TRUE (processor.previewPlaying.load());
}

TEST_F (FilePreviewTest, ChoosesTheProcessedBufferAndStopsAtTheEnd)
{
    const auto original = ramp (700);
    juce::AudioBuffer<float> processed (2, 700);
    processed.clear();
    // Only the second channel carries signal, which tells the processed buffer from the ramp and
    // also shows that its channels aren't swapped or mixed.
    juce::FloatVectorOperations::fill (processed.getWritePointer (1), 0.5f, 700);
    processor.previewOriginal = &original;
    processor.previewProcessed = &processed;
    processor.previewPlaying = true;

    auto out = process();
    EXPECT_EQ (out.getSample (0, 100), 0.0f);
    EXPECT_EQ (out.getSample (1, 100), 0.5f);
    EXPECT_DOUBLE_EQ (processor.previewPosition.load(), 480.0);

    out = process(); // reaches the last sample: stops and rewinds
    // The second block starts at source sample 480, so output 218 reads sample 698. Output 219
    // would reach 699, the last one, and is already silent.
    EXPECT_EQ (out.getSample (1, 218), 0.5f);
    EXPECT_EQ (out.getSample (1, 219), 0.0f);
    EXPECT_FALSE (processor.previewPlaying.load());
    EXPECT_EQ (processor.previewPosition.load(), 0.0);

    processor.previewUseProcessed = false;
    processor.previewPlaying = true;
    out = process();
    // The rewind counts here too: playback starts again from 0, so output 350 reads source sample
    // 350.
    EXPECT_NEAR (out.getSample (0, 350), 350.0f / 700.0f, 1e-6f);
}

TEST_F (FilePreviewTest, ABusyLockCostsOneSilentBlock)
{
    const auto source = ramp (10000);
    processor.previewOriginal = &source;
    processor.previewPlaying = true;
    {
        // The lock is held on the thread that calls `processBlock`. JUCE's spin lock isn't
        // re-entrant, so waiting for it would hang the test; the block has to give up at once,
        // play silence and leave the position where it was.
        const juce::SpinLock::ScopedLockType held (processor.previewLock);
        const auto out = process();
        EXPECT_EQ (out.getMagnitude (0, 480), 0.0f);
        EXPECT_EQ (processor.previewPosition.load(), 0.0);
    }
    EXPECT_GT (process().getMagnitude (0, 480), 0.0f);
}

// What a VST3 or CLAP host hands over from a broken upstream plug-in: NaN
// and infinite bursts, in float and double blocks, with bypass on and off.
// They are silence from the first stage on, so every output sample is
// finite and the output equals that of silence in their place (the dry
// path and the engine both keep no trace of them).
TEST_F (BlockProcessingTest, NonFiniteInputBurstsComeOutAsSilenceEverywhere)
{
    const int length = 5 * 48000;
    const auto clean = voiceLike (2, length);
    auto bursts = clean, silenced = clean;
    for (const auto& [at, value] : { std::pair { 48000, (double) NAN }, std::pair { 3 * 48000 + 17, (double) INFINITY } })
        for (int i = 0; i < 10; ++i)
            for (int c = 0; c < 2; ++c)
            {
                // Signs alternate within a burst, so both infinities occur. The first burst starts
                // on a block boundary (48000 = 100 * 480), the second 17 samples into a block.
                bursts[(size_t) c][(size_t) (at + i)] = i % 2 == 0 ? value : -value;
                silenced[(size_t) c][(size_t) (at + i)] = 0.0;
            }

    for (const bool bypass : { false, true })
        for (const bool doublePrecision : { false, true })
        {
            KevaProcessor withBursts, withSilence;
            for (auto* p : { &withBursts, &withSilence })
            {
                p->prepareToPlay (48000.0, 480);
                auto* bypassParameter = p->parameters.getParameter ("bypass");
                // Bypass is switched after `prepareToPlay`, the same way in both processors, so
                // any fade at the start is equal in both outputs.
                bypassParameter->setValueNotifyingHost (bypass ? 1.0f : 0.0f);
            }
            const auto a = doublePrecision ? run<double> (withBursts, bursts, 480) : run<float> (withBursts, bursts, 480);
            const auto b = doublePrecision ? run<double> (withSilence, silenced, 480) : run<float> (withSilence, silenced, 480);
            for (const auto& channel : a)
                for (const auto sample : channel)
                    ASSERT_TRUE (std::isfinite (sample)) << bypass << doublePrecision;
            EXPECT_EQ (a, b) << "bypass " << bypass << ", double " << doublePrecision;
            // Two bursts of ten frames on two channels make 40 samples; each channel's sample
            // counts separately.
            EXPECT_EQ (withBursts.nonFiniteInputSamples.load(), 40u);
        }
}
