#include "keva/processor/CpuLanes.h"
#include "keva/processor/VoiceEngine.h"
#include "tests/keva/frozen/VoiceEngine.h"
#include "tests/support/SpeechLikeSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr double benchRate = 48000.0;
// The benchmark's material: three minutes of speech-like audio, seed 42, peaks at 0.6.
constexpr double materialSeconds = 180.0;
// -140 dBFS.
const double tolerance = std::pow (10.0, -140.0 / 20.0);

// As the processor and the benchmark do, for both engines alike.
void flushDenormals()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

// The frozen engine in the processor's chunks of 512 frames.
std::vector<double> frozenOutput (const std::vector<double>& input, double rate, int channels, const EngineSettings& settings,
                                  frozen::VoiceEngineMeters& meters)
{
    frozen::VoiceEngine engine;
    engine.prepare (rate, channels);
    engine.setSettings (settings);
    std::vector<double> output (input);
    const int frames = (int) (output.size() / (size_t) channels);
    for (int start = 0; start < frames; start += 512)
        engine.processFrames (output.data() + (size_t) start * (size_t) channels, std::min (512, frames - start));
    meters = engine.getMeters();
    return output;
}

// The live engine in chunks of changing length (1 to 700 frames, so runs are
// cut at every place a block boundary can fall), and per frame for a stretch.
std::vector<double> liveOutput (const std::vector<double>& input, double rate, int channels, const EngineSettings& settings,
                                VoiceEngineMeters& meters)
{
    VoiceEngine engine;
    engine.prepare (rate, channels);
    engine.setSettings (settings);
    std::vector<double> output (input);
    const int frames = (int) (output.size() / (size_t) channels);
    const int perFrameFrom = frames / 3, perFrameTo = perFrameFrom + 48000;
    kevatest::Random random (7);
    for (int start = 0; start < frames;)
    {
        double* at = output.data() + (size_t) start * (size_t) channels;
        if (start >= perFrameFrom && start < perFrameTo)
        {
            engine.processSample (at);
            ++start;
            continue;
        }
        const int count = std::min (frames - start, 1 + (int) (random.next() % 700));
        engine.processFrames (at, count);
        start += count;
    }
    meters = engine.getMeters();
    return output;
}

struct Case
{
    int channels;
    bool cleanup;
    double amount;
    double brightness;
    double seconds;
    double rate = benchRate;
};

std::string describe (const Case& c)
{
    const std::string layout = c.channels == 1 ? "mono" : c.channels == 2 ? "stereo" : std::to_string (c.channels) + " channels";
    return layout + (c.cleanup ? ", cleanup on" : ", cleanup off") + ", amount "
           + std::to_string (c.amount) + ", brightness " + std::to_string (c.brightness)
           + (c.rate != benchRate ? ", " + std::to_string ((int) c.rate) + " Hz" : std::string());
}

TEST (EngineReference, EverySampleStaysWithin140DbOfTheFrozenEngine)
{
    flushDenormals();
    // The benchmark's four cases on its whole material, the far ends of the
    // settings on a shorter stretch of it, and a layout of more than two
    // channels (the loops for any channel count); at 22050 Hz the cleanup
    // protects more than its lowest bin, at 96 kHz its frames are longer.
    for (const Case& c : { Case { 1, true, 0.5, 0.0, materialSeconds }, Case { 1, false, 0.5, 0.0, materialSeconds },
                           Case { 2, true, 0.5, 0.0, materialSeconds }, Case { 2, false, 0.5, 0.0, materialSeconds },
                           Case { 1, true, 1.0, 1.0, 30.0 }, Case { 2, true, 0.0, -1.0, 30.0 }, Case { 3, true, 0.5, 0.0, 20.0 },
                           Case { 1, true, 1.0, 0.0, 20.0, 22050.0 }, Case { 2, true, 0.5, 0.0, 10.0, 96000.0 } })
    {
        SCOPED_TRACE (describe (c));
        const auto input = kevatest::makeSpeechLike (c.rate, c.channels, c.seconds, 42, 0.6);
        EngineSettings settings;
        settings.noiseCleanup = c.cleanup;
        settings.amount = c.amount;
        settings.brightness = c.brightness;

        VoiceEngineMeters meters;
        const auto live = liveOutput (input, c.rate, c.channels, settings, meters);
        frozen::VoiceEngineMeters referenceMeters;
        const auto reference = frozenOutput (input, c.rate, c.channels, settings, referenceMeters);
        ASSERT_EQ (live.size(), reference.size());

        double worst = 0.0;
        size_t worstAt = 0;
        for (size_t i = 0; i < live.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (live[i])) << "sample " << i;
            const double difference = std::abs (live[i] - reference[i]);
            if (difference > worst)
            {
                worst = difference;
                worstAt = i;
            }
        }
        std::printf ("%s (%s lanes): largest difference %.1f dBFS at sample %zu\n", describe (c).c_str(),
                     keva::hasWideLanes() ? "wide" : "baseline", worst > 0.0 ? 20.0 * std::log10 (worst) : -400.0, worstAt);
        EXPECT_LE (worst, tolerance) << "at sample " << worstAt;
        // The output is not silence: the comparison means something.
        EXPECT_GT (*std::max_element (reference.begin(), reference.end()), 0.1);
        EXPECT_GT (meters.outIntegrated, -30.0);
        // The meters, the input's included (it shapes no output sample).
        EXPECT_NEAR (meters.inMomentary, referenceMeters.inMomentary, 1e-9);
        EXPECT_NEAR (meters.inShortTerm, referenceMeters.inShortTerm, 1e-9);
        EXPECT_NEAR (meters.outIntegrated, referenceMeters.outIntegrated, 1e-9);
        EXPECT_NEAR (meters.outPeakDb, referenceMeters.outPeakDb, 1e-9);
        EXPECT_NEAR (meters.cleanupReductionDb, referenceMeters.cleanupReductionDb, 1e-9);
    }
}
} // namespace
