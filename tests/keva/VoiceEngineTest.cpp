#include "keva/processor/VoiceEngine.h"
#include "tests/keva/ReferenceMeter.h"
#include "tests/support/SpeechLikeSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace
{
EngineSettings settingsWith (double amount, bool cleanup, double lowCutHz = 80.0, double targetLufs = -16.0,
                             double ceilingDb = -1.0, double brightness = 0.0)
{
    EngineSettings s;
    s.amount = amount;
    s.noiseCleanup = cleanup;
    s.lowCutHz = lowCutHz;
    s.targetLufs = targetLufs;
    s.ceilingDb = ceilingDb;
    s.brightness = brightness;
    return s;
}

// Runs interleaved frames through the engine in place, as the processor does.
void runThrough (VoiceEngine& engine, std::vector<double>& signal)
{
    const int channels = engine.getNumChannels();
    for (size_t i = 0; i + (size_t) channels <= signal.size(); i += (size_t) channels)
    {
        double* frame = engine.getFrame();
        for (int c = 0; c < channels; ++c)
            frame[c] = signal[i + (size_t) c];
        engine.processSample (frame);
        for (int c = 0; c < channels; ++c)
            signal[i + (size_t) c] = frame[c];
    }
}

void runConstant (VoiceEngine& engine, double seconds, const std::function<double (long)>& source)
{
    const auto frames = (long) (seconds * engine.getSampleRate());
    for (long i = 0; i < frames; ++i)
    {
        double* frame = engine.getFrame();
        for (int c = 0; c < engine.getNumChannels(); ++c)
            frame[c] = source (i);
        engine.processSample (frame);
    }
}

TEST (VoiceEngine, LatencyIsFrameSizePlusLookahead)
{
    for (const auto& [rate, expected] : std::vector<std::pair<double, int>> {
             { 44100.0, 1024 + 132 }, { 48000.0, 1024 + 144 }, { 88200.0, 2048 + 265 }, { 96000.0, 2048 + 288 }, { 192000.0, 4096 + 576 } })
    {
        VoiceEngine engine;
        engine.prepare (rate, 2);
        EXPECT_EQ (engine.getLatencySamples(), expected) << rate;
    }
    // A fresh engine already reports the latency of its default 48 kHz preparation.
    EXPECT_EQ (VoiceEngine().getLatencySamples(), 1168);
}

// The reported latency is where an impulse actually comes out.
TEST (VoiceEngine, ImpulseComesOutAfterTheReportedLatency)
{
    for (const double rate : { 48000.0, 96000.0 })
        for (const bool cleanup : { false, true })
        {
            VoiceEngine engine;
            engine.prepare (rate, 1);
            engine.setSettings (settingsWith (0.5, cleanup, 0.0));
            std::vector<double> signal ((size_t) (0.5 * rate), 0.0);
            const size_t at = (size_t) (0.2 * rate);
            signal[at] = 0.25;
            runThrough (engine, signal);

            size_t loudest = 0;
            for (size_t i = 0; i < signal.size(); ++i)
                if (std::abs (signal[i]) > std::abs (signal[loudest]))
                    loudest = i;
            EXPECT_GT (std::abs (signal[loudest]), 0.01);
            EXPECT_EQ ((int) (loudest - at), engine.getLatencySamples()) << rate << (cleanup ? " cleanup on" : " cleanup off");
        }
}

struct CeilingCase
{
    std::string name;
    EngineSettings settings;
    double inputGain;
    double rate;
};

class EngineCeiling : public ::testing::TestWithParam<CeilingCase>
{
};

// Whatever the stages before it do, the output's true peak (as the
// independent meter reads it) stays at or below the ceiling, and the
// engine's own peak meter reads that true peak.
TEST_P (EngineCeiling, OutputTruePeakHoldsTheCeilingAndTheMeterShowsIt)
{
    const auto& param = GetParam();
    VoiceEngine engine;
    engine.prepare (param.rate, 2);
    engine.setSettings (param.settings);

    auto signal = kevatest::makeSpeechLike (param.rate, 2, 20.0, 21, 1.0);
    for (auto& x : signal)
        x = std::clamp (x * param.inputGain, -1.0, 1.0);
    runThrough (engine, signal);

    const double reference = kevatest::referenceTruePeakDb (signal, 2, param.rate);
    EXPECT_LE (reference, param.settings.ceilingDb);
    EXPECT_LE (kevatest::peakOf (signal), std::pow (10.0, param.settings.ceilingDb / 20.0));
    EXPECT_NEAR (engine.getMeters().outPeakDb, reference, 0.2);
    EXPECT_NEAR (20.0 * std::log10 (engine.getOutputPeakHold()), engine.getMeters().outPeakDb, 1e-9);
}

INSTANTIATE_TEST_SUITE_P (
    Settings,
    EngineCeiling,
    ::testing::Values (CeilingCase { "Natural", settingsWith (0.4, true), 1.0, 48000.0 },
                       CeilingCase { "RemoteGuest", settingsWith (0.85, true, 100.0, -16.0, -1.0, 0.35), 1.0, 48000.0 },
                       CeilingCase { "Audiobook", settingsWith (0.45, true, 80.0, -20.0, -3.0), 1.0, 48000.0 },
                       CeilingCase { "LoudTargetHotInput", settingsWith (1.0, false, 80.0, -9.0, -1.0, 1.0), 4.0, 48000.0 },
                       CeilingCase { "LoudTargetAt44k1", settingsWith (0.7, true, 60.0, -9.0, -1.5, 0.5), 2.0, 44100.0 }),
    [] (const auto& info) { return info.param.name; });

// A sine whose peaks lie between samples: the engine's peak meter must read
// the true peak, well above the largest sample.
TEST (VoiceEngine, PeakMeterReadsBetweenTheSamples)
{
    VoiceEngine engine;
    engine.prepare (48000.0, 1);
    engine.setSettings (settingsWith (0.0, false, 0.0, -30.0, -1.0, -1.0));
    std::vector<double> signal ((size_t) 48000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.1 * std::sin (2.0 * std::numbers::pi * 12000.0 * (double) i / 48000.0 + std::numbers::pi / 4);
    runThrough (engine, signal);

    const double reference = kevatest::referenceTruePeakDb (signal, 1, 48000.0);
    const double samplePeakDb = 20.0 * std::log10 (kevatest::peakOf (signal));
    ASSERT_GT (reference - samplePeakDb, 1.0);
    EXPECT_NEAR (engine.getMeters().outPeakDb, reference, 0.2);

    // Clear once the delayed tail is out; silence then holds no peak.
    runConstant (engine, 0.1, [] (long) { return 0.0; });
    engine.clearOutputPeak();
    runConstant (engine, 0.1, [] (long) { return 0.0; });
    EXPECT_LT (engine.getOutputPeakHold(), 1e-12);
    EXPECT_EQ (engine.getMeters().outPeakDb, -120.0);
}

// An unchanged record must not restart anything: feeding it every sample
// gives bit-identical output to feeding it once.
TEST (VoiceEngine, UnchangedSettingsChangeNothing)
{
    VoiceEngine once, everySample;
    once.prepare (48000.0, 2);
    everySample.prepare (48000.0, 2);
    const auto s = settingsWith (0.7, true, 120.0, -14.0, -1.0, 0.8);
    once.setSettings (s);
    everySample.setSettings (s);

    auto a = kevatest::makeSpeechLike (48000.0, 2, 2.0, 13);
    auto b = a;
    runThrough (once, a);
    for (size_t i = 0; i < b.size(); i += 2)
    {
        everySample.setSettings (s);
        double* frame = everySample.getFrame();
        frame[0] = b[i];
        frame[1] = b[i + 1];
        everySample.processSample (frame);
        b[i] = frame[0];
        b[i + 1] = frame[1];
    }
    EXPECT_EQ (a, b);
}

// Runs of frames are worked stage by stage; whatever the run lengths, the
// result must equal frame-by-frame processing bit for bit, glides and
// slow-correction updates included.
TEST (VoiceEngine, RunsOfFramesEqualFrameByFrameProcessing)
{
    const auto first = settingsWith (0.8, true, 100.0, -12.0, -1.0, 0.6);
    const auto second = settingsWith (0.3, true, 0.0, -18.0, -2.0, -0.5);
    const auto input = kevatest::makeSpeechLike (48000.0, 2, 4.0, 23, 1.0);
    const int frames = (int) input.size() / 2;
    const int changeAt = 2 * 48000 + 13; // a glide starts inside a run

    VoiceEngine reference;
    reference.prepare (48000.0, 2);
    reference.setSettings (first);
    auto expected = input;
    for (int f = 0; f < frames; ++f)
    {
        if (f == changeAt)
            reference.setSettings (second);
        reference.processSample (expected.data() + 2 * f);
    }

    for (const int runLength : { 1, 7, 32, 512, 4800 })
    {
        VoiceEngine engine;
        engine.prepare (48000.0, 2);
        engine.setSettings (first);
        auto output = input;
        for (int start = 0; start < frames;)
        {
            if (start == changeAt)
                engine.setSettings (second);
            int end = std::min (start + runLength, frames);
            if (start < changeAt)
                end = std::min (end, changeAt);
            engine.processFrames (output.data() + 2 * start, end - start);
            start = end;
        }
        EXPECT_EQ (output, expected) << "runs of " << runLength;
        EXPECT_EQ (engine.getMeters().outIntegrated, reference.getMeters().outIntegrated);
        EXPECT_EQ (engine.getMeters().outPeakDb, reference.getMeters().outPeakDb);
        EXPECT_EQ (engine.getMeters().limiterReductionDb, reference.getMeters().limiterReductionDb);
        EXPECT_EQ (engine.getSlowCorrectionDb(), reference.getSlowCorrectionDb());
    }
}

TEST (VoiceEngine, LowCutGlidesOffAndSwitchesOnAtOnce)
{
    VoiceEngine engine;
    engine.prepare (48000.0, 1);
    ASSERT_EQ (engine.getLowCutCurrentHz(), 80.0);
    ASSERT_TRUE (engine.isLowCutEnabled());

    engine.setSettings (settingsWith (0.5, true, 0.0));
    runConstant (engine, 0.002, [] (long) { return 0.0; });
    EXPECT_TRUE (engine.isLowCutEnabled()) << "still gliding down";
    EXPECT_LT (engine.getLowCutCurrentHz(), 80.0);
    runConstant (engine, 0.02, [] (long) { return 0.0; });
    EXPECT_FALSE (engine.isLowCutEnabled());
    EXPECT_EQ (engine.getLowCutCurrentHz(), 20.0);

    engine.setSettings (settingsWith (0.5, true, 120.0));
    EXPECT_TRUE (engine.isLowCutEnabled());
    runConstant (engine, 0.002, [] (long) { return 0.0; });
    EXPECT_GT (engine.getLowCutCurrentHz(), 20.0);
    EXPECT_LT (engine.getLowCutCurrentHz(), 120.0);
    runConstant (engine, 0.03, [] (long) { return 0.0; });
    EXPECT_EQ (engine.getLowCutCurrentHz(), 120.0);
}

TEST (VoiceEngine, DeEsserBandsMoveDownOnlyAtLowRates)
{
    VoiceEngine engine;
    engine.prepare (16000.0, 1);
    EXPECT_DOUBLE_EQ (engine.getDeEsserFrequency (0), 5000.0);
    EXPECT_DOUBLE_EQ (engine.getDeEsserFrequency (1), 6720.0);
    EXPECT_DOUBLE_EQ (engine.getDeEsserFrequency (2), 6720.0);
    engine.prepare (44100.0, 1);
    EXPECT_DOUBLE_EQ (engine.getDeEsserFrequency (2), 9500.0);
}

// A steady -40 dBFS tone counts as voice at first; the leveler lifts it
// toward -20 LUFS at 0.75 strength, held to its +12 dB range.
TEST (VoiceEngine, LevelerLiftsAQuietVoiceWithinItsRange)
{
    VoiceEngine engine;
    engine.prepare (48000.0, 1);
    engine.setSettings (settingsWith (0.5, false));
    const double amplitude = std::pow (10.0, -40.0 / 20.0);
    runConstant (engine, 4.0, [amplitude] (long i) { return amplitude * std::sin (2.0 * std::numbers::pi * 1000.0 * i / 48000.0); });
    EXPECT_TRUE (engine.getMeters().voiceActive);
    EXPECT_GT (engine.getMeters().levelerGainDb, 11.5);
    EXPECT_LE (engine.getMeters().levelerGainDb, 12.0);
}

// After speech stops the detector holds 250 ms, then pauses are lowered by
// the pause depth (4.5 dB at amount 0.5) while leveler and follower hold.
TEST (VoiceEngine, PauseAfterSpeechIsAttenuatedAndGainsHold)
{
    const double rate = 48000.0;
    VoiceEngine engine;
    engine.prepare (rate, 1);
    engine.setSettings (settingsWith (0.5, true));
    const double amplitude = 0.1;
    runConstant (engine, 2.0, [&] (long i) { return amplitude * std::sin (2.0 * std::numbers::pi * 440.0 * i / rate); });
    ASSERT_TRUE (engine.getMeters().voiceActive);

    // The level falls below the detector's threshold within some 250 ms of
    // the end; the detector holds 250 ms more.
    runConstant (engine, 0.2, [] (long) { return 0.0; });
    EXPECT_TRUE (engine.getMeters().voiceActive);
    runConstant (engine, 0.6, [] (long) { return 0.0; });
    ASSERT_FALSE (engine.getMeters().voiceActive);
    const double leveler = engine.getMeters().levelerGainDb;
    const double follower = engine.getFollowerGainDb();

    runConstant (engine, 0.5, [] (long) { return 0.0; });
    EXPECT_NEAR (engine.getMeters().pauseAttenuationDb, 4.5, 0.05);
    EXPECT_EQ (engine.getMeters().levelerGainDb, leveler);
    EXPECT_EQ (engine.getFollowerGainDb(), follower);

    // Amount 0 keeps a 10 dB cleanup floor but no pause attenuation.
    engine.setSettings (settingsWith (0.0, true));
    EXPECT_NEAR (engine.getNoiseCleanup().getFloorTarget(), std::pow (10.0, -10.0 / 20.0), 1e-12);
    runConstant (engine, 0.5, [] (long) { return 0.0; });
    EXPECT_LT (engine.getMeters().pauseAttenuationDb, 1e-6);
}

// The slow correction waits for 20 gated blocks, then moves at most
// 0.05 dB per second and never beyond +-6 dB.
TEST (VoiceEngine, SlowCorrectionIsGatedSlowAndBounded)
{
    const double rate = 16000.0;
    VoiceEngine engine;
    engine.prepare (rate, 1);
    // The target cannot be met under a -12 dBTP ceiling, so the output stays
    // well below it and the correction keeps pushing up.
    engine.setSettings (settingsWith (0.5, false, 80.0, -6.0, -12.0));
    const auto loud = [rate] (long i) { return 0.9 * std::sin (2.0 * std::numbers::pi * 500.0 * i / rate); };

    runConstant (engine, 2.25, loud);
    EXPECT_EQ (engine.getSlowCorrectionDb(), 0.0);

    double previous = engine.getSlowCorrectionDb();
    bool moved = false;
    for (int second = 0; second < 130; ++second)
    {
        runConstant (engine, 1.0, loud);
        const double now = engine.getSlowCorrectionDb();
        ASSERT_LE (std::abs (now - previous), 0.05 + 1e-9) << "second " << second;
        ASSERT_GE (now, -6.0);
        ASSERT_LE (now, 6.0);
        moved = moved || now != 0.0;
        previous = now;
    }
    EXPECT_TRUE (moved);
    EXPECT_EQ (engine.getSlowCorrectionDb(), 6.0) << "output far below the target drives it to its limit";
}

TEST (VoiceEngine, ResetRestoresTheFreshState)
{
    VoiceEngine used, fresh;
    for (auto* e : { &used, &fresh })
    {
        e->prepare (48000.0, 2);
        e->setSettings (settingsWith (0.6, true, 100.0, -14.0, -1.0, 0.4));
    }
    fresh.reset(); // settle the glides the new settings started, as reset does
    auto warmUp = kevatest::makeSpeechLike (48000.0, 2, 3.0, 17);
    runThrough (used, warmUp);
    used.reset();
    EXPECT_EQ (used.getMeters().outIntegrated, -70.0);
    EXPECT_EQ (used.getMeters().outPeakDb, -120.0);

    auto a = kevatest::makeSpeechLike (48000.0, 2, 2.0, 18);
    auto b = a;
    runThrough (used, a);
    runThrough (fresh, b);
    EXPECT_EQ (a, b);
}


// The engine's output pinned to the last bit: a hash of every output sample
// (and of the meters) for speech through mono, stereo and three-channel
// engines. A change of the engine's arithmetic, wanted or not, shows here;
// a restructuring that keeps the arithmetic keeps these values.
std::uint64_t fnv1a (std::uint64_t hash, const void* data, size_t bytes)
{
    const auto* p = static_cast<const unsigned char*> (data);
    for (size_t i = 0; i < bytes; ++i)
        hash = (hash ^ p[i]) * 0x100000001b3ull;
    return hash;
}

std::uint64_t outputHash (int channels, const EngineSettings& settings, int runLength)
{
    VoiceEngine engine;
    engine.prepare (48000.0, channels);
    engine.setSettings (settings);
    auto signal = kevatest::makeSpeechLike (48000.0, channels, 3.0, 31, 0.9);
    const int frames = (int) signal.size() / channels;
    for (int start = 0; start < frames; start += runLength)
        engine.processFrames (signal.data() + (size_t) start * (size_t) channels, std::min (runLength, frames - start));

    auto hash = fnv1a (0xcbf29ce484222325ull, signal.data(), signal.size() * sizeof (double));
    const auto m = engine.getMeters();
    for (const double v : { m.outIntegrated, m.outPeakDb, m.levelerGainDb, m.compressorReductionDb,
                            m.deEsserReductionDb, m.limiterReductionDb, m.cleanupReductionDb })
        hash = fnv1a (hash, &v, sizeof (v));
    return hash;
}

TEST (VoiceEngine, OutputIsBitIdenticalToThePinnedHashes)
{
    struct Case { int channels; EngineSettings settings; int runLength; std::uint64_t hash; };
    const Case cases[] = {
        { 1, settingsWith (0.8, true, 100.0, -16.0, -1.0, 0.5), 480, 15807670226876181337ull },
        { 2, settingsWith (0.5, true, 80.0, -14.0, -1.5, -0.6), 256, 17019149982872675971ull },
        { 2, settingsWith (1.0, false, 0.0, -19.0, -2.0, 0.0), 1, 6932591173135651242ull },
        { 3, settingsWith (0.3, true, 120.0, -16.0, -1.0, 1.0), 777, 13839003350982344128ull },
    };
    for (const auto& c : cases)
        EXPECT_EQ (outputHash (c.channels, c.settings, c.runLength), c.hash)
            << c.channels << " channels, runs of " << c.runLength;
}
} // namespace

namespace
{
double rmsDb (const std::vector<double>& signal, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += signal[i] * signal[i];
    return 10.0 * std::log10 (sum / (double) (to - from) + 1e-30);
}
} // namespace

// Ten NaN samples at 5 s and ten infinite ones at 12 s of 20 s of speech:
// the engine runs them as silence, so the output is finite throughout, is
// exactly the output for silence in their place, and keeps the clean run's
// level once its detectors have settled again.
TEST (VoiceEngine, NonFiniteInputBurstsAreSilenceAndTheOutputRecovers)
{
    constexpr double rate = 48000.0;
    const auto clean = kevatest::makeSpeechLike (rate, 2, 20.0, 31, 0.5);
    auto bursts = clean;
    auto silenced = clean;
    for (const auto& [at, value] : { std::pair { 5.0, std::nan ("") }, std::pair { 12.0, HUGE_VAL } })
        for (int i = 0; i < 10; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const auto index = (size_t) (at * rate + i) * 2 + (size_t) c;
                bursts[index] = (i % 2 == 0 || std::isnan (value)) ? value : -value;
                silenced[index] = 0.0;
            }

    const auto s = settingsWith (0.8, true);
    std::vector<double> outputs[3] = { clean, bursts, silenced };
    VoiceEngine engines[3];
    for (int k = 0; k < 3; ++k)
    {
        engines[k].prepare (rate, 2);
        engines[k].setSettings (s);
        engines[k].processFrames (outputs[k].data(), (int) outputs[k].size() / 2);
    }

    for (const auto sample : outputs[1])
        ASSERT_TRUE (std::isfinite (sample));
    EXPECT_EQ (outputs[1], outputs[2]);
    EXPECT_EQ (engines[1].getNonFiniteInputSamples(), 40u);
    EXPECT_EQ (engines[0].getNonFiniteInputSamples(), 0u);

    // 15 s to 20 s: three seconds after the second burst.
    const auto from = (size_t) (15.0 * rate) * 2, to = outputs[0].size();
    EXPECT_NEAR (rmsDb (outputs[1], from, to), rmsDb (outputs[0], from, to), 0.1);
}
