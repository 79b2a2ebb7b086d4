#include "keva/processor/FileAnalysis.h"

#include "keva/processor/HelperThreads.h"
#include "keva/processor/LoudnessMeter.h"
#include "keva/processor/WrittenFrames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace
{
constexpr double pi = 3.14159265358979323846;

// One second-order section of the audio-EQ cookbook (Q = 0.7071), in
// transposed direct form II from zero state.
struct Section
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    static Section make (bool highPass, double frequency, double sampleRate)
    {
        const auto w0 = 2.0 * pi * frequency / sampleRate;
        const auto alpha = std::sin (w0) / 1.4142;
        const auto cosW0 = std::cos (w0);
        const auto a0 = 1.0 + alpha;
        Section s;
        if (highPass)
        {
            s.b0 = (1.0 + cosW0) / 2.0 / a0;
            s.b1 = -(1.0 + cosW0) / a0;
            s.b2 = s.b0;
        }
        else
        {
            s.b0 = (1.0 - cosW0) / 2.0 / a0;
            s.b1 = (1.0 - cosW0) / a0;
            s.b2 = s.b0;
        }
        s.a1 = -2.0 * cosW0 / a0;
        s.a2 = (1.0 - alpha) / a0;
        return s;
    }

    double process (double x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

struct Band
{
    Section highPass, lowPass;

    Band (double low, double high, double sampleRate)
        : highPass (Section::make (true, std::max (low, 10.0), sampleRate)),
          lowPass (Section::make (false, std::min (high, 0.45 * sampleRate), sampleRate))
    {
    }

    double process (double x) noexcept { return lowPass.process (highPass.process (x)); }
};

double toDb (double power) { return 10.0 * std::log10 (std::max (1e-20, power)); }

void appendLine (std::string& text, const char* format, auto... values)
{
    char line[200];
    std::snprintf (line, sizeof (line), format, values...);
    text += line;
}
} // namespace

double measureBandRatio (const float* const* channels, int numChannels, std::int64_t numFrames, double sampleRate,
                         double lowA, double highA, double lowB, double highB,
                         const std::vector<std::uint8_t>& voiceWindows, int windowLength)
{
    Band a (lowA, highA, sampleRate);
    Band b (lowB, highB, sampleRate);
    const auto w = (std::int64_t) std::max (1, windowLength);
    const auto windows = (std::int64_t) voiceWindows.size();
    const auto n = std::max (1, numChannels);
    double sumA = 1e-20, sumB = 1e-20;

    for (std::int64_t i = 0; i < numFrames; ++i)
    {
        double mono = 0.0;
        for (int c = 0; c < numChannels; ++c)
            mono += (double) channels[c][i];
        mono /= n;

        const auto ya = a.process (mono);
        const auto yb = b.process (mono);
        const auto window = i / w;
        if (window < windows && voiceWindows[(size_t) window] != 0)
        {
            sumA += ya * ya;
            sumB += yb * yb;
        }
    }
    return toDb (sumA / sumB);
}

namespace
{
// The five bands of the three ratios: sibilance and air share their
// 1..4 kHz reference band, which is filtered once.
enum BandIndex { presence, sibilant, rumble, body, air };

Band makeBand (int index, double sampleRate)
{
    switch (index)
    {
        case presence: return { 1000.0, 4000.0, sampleRate };
        case sibilant: return { 5000.0, 10000.0, sampleRate };
        case rumble: return { 20.0, 80.0, sampleRate };
        case body: return { 150.0, 1000.0, sampleRate };
        default: return { 8000.0, 12000.0, sampleRate };
    }
}

using Lanes = double __attribute__ ((vector_size (16)));

// One second-order section for two bands at once, a band in each lane
// (the baseline target's vector width): every lane does exactly what
// `Section::process` does.
struct SectionLanes
{
    Lanes b0, b1, b2, a1, a2, z1 {}, z2 {};

    SectionLanes (const Section& s0, const Section& s1)
        : b0 { s0.b0, s1.b0 }, b1 { s0.b1, s1.b1 }, b2 { s0.b2, s1.b2 }, a1 { s0.a1, s1.a1 }, a2 { s0.a2, s1.a2 }
    {
    }

    // In place (by reference: lane vectors are passed in memory on the baseline target).
    void process (Lanes& x) noexcept
    {
        const Lanes y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        x = y;
    }
};

// The band filters of one pass: two bands in the lanes of one vector, whose
// recurrences then run side by side, or one band alone.
struct TwoBands
{
    static constexpr int count = 2;
    using Squares = Lanes;
    SectionLanes highPass, lowPass;

    TwoBands (const Band& a, const Band& b) : highPass (a.highPass, b.highPass), lowPass (a.lowPass, b.lowPass) {}

    Squares squared (double mono) noexcept
    {
        Lanes y { mono, mono };
        highPass.process (y);
        lowPass.process (y);
        return y * y;
    }
    static double lane (Squares s, int i) noexcept { return s[i]; }
};

struct OneBand
{
    static constexpr int count = 1;
    using Squares = double;
    Band band;

    Squares squared (double mono) noexcept
    {
        const auto y = band.process (mono);
        return y * y;
    }
    static double lane (Squares s, int) noexcept { return s; }
};

// Per whole window (a trailing partial window is dropped): each band's
// squared outputs of the mono mix summed, and with `withLevels` the sample
// peak and the mean power of each window too. The passes run on cores of
// their own: the pairs (presence, sibilance) with the levels, (rumble,
// body), and the air band above 26 kHz.
struct BandPass
{
    std::array<std::vector<double>, 2> sums;
    double largest = 0.0;
    std::vector<double> windows;
};

template <bool withLevels, typename Bands>
BandPass measureBands (Bands bands, const float* const* channels, int numChannels, std::int64_t numFrames,
                       int windowLength, keva::WrittenFrames* written)
{
    const auto w = std::max (1, windowLength);
    const auto n = std::max (1, numChannels);

    BandPass result;
    const auto windowCount = (size_t) (numFrames / w);
    for (int b = 0; b < Bands::count; ++b)
        result.sums[(size_t) b].reserve (windowCount);
    if (withLevels)
        result.windows.reserve (windowCount);

    typename Bands::Squares sums {};
    double windowSum = 0.0;
    int fill = 0;
    const double divisor = n;
    keva::follow (written, numFrames, [&] (std::int64_t from, std::int64_t to) {
        // The recurrences and sums run on local copies over the stretch, so
        // that their states stay in registers rather than going through
        // memory on every frame.
        auto filters = bands;
        auto bandTotals = sums;
        auto windowTotal = windowSum, largest = result.largest;
        auto filled = fill;
        for (auto i = from; i < to; ++i)
        {
            double mono = 0.0, squares = 0.0;
            for (int c = 0; c < numChannels; ++c)
            {
                const auto x = (double) channels[c][i];
                mono += x;
                if constexpr (withLevels)
                {
                    largest = std::max (largest, std::abs (x));
                    squares += x * x;
                }
            }
            // Dividing by one is exact, so one channel skips the divisions.
            if (n > 1)
            {
                mono /= divisor;
                if constexpr (withLevels)
                    squares /= divisor;
            }
            if constexpr (withLevels)
                windowTotal += squares;

            bandTotals += filters.squared (mono);
            if (++filled == w)
            {
                for (int b = 0; b < Bands::count; ++b)
                    result.sums[(size_t) b].push_back (Bands::lane (bandTotals, b));
                if constexpr (withLevels)
                    result.windows.push_back (windowTotal / w);
                bandTotals = typename Bands::Squares {};
                windowTotal = 0.0;
                filled = 0;
            }
        }
        bands = filters;
        sums = bandTotals;
        windowSum = windowTotal;
        result.largest = largest;
        fill = filled;
    });
    return result;
}

double ratioOf (const std::vector<double>& a, const std::vector<double>& b, const std::vector<std::uint8_t>& voice)
{
    double sumA = 1e-20, sumB = 1e-20;
    for (size_t i = 0; i < std::min ({ voice.size(), a.size(), b.size() }); ++i)
        if (voice[i] != 0)
        {
            sumA += a[i];
            sumB += b[i];
        }
    return toDb (sumA / sumB);
}

// The integrated loudness and a short-term reading at each whole second
// after the third.
struct LoudnessPass
{
    double integrated = -70.0;
    std::vector<double> shortTerm;
};

LoudnessPass measureLoudness (const float* const* channels, int numChannels, std::int64_t numFrames,
                              double sampleRate, keva::WrittenFrames* written)
{
    LoudnessPass result;
    const auto secondLength = std::max<std::int64_t> (1, (std::int64_t) sampleRate);
    LoudnessMeter meter;
    meter.prepare (sampleRate, numChannels);

    // The meter takes runs of interleaved frames; a run ends where a
    // short-term reading is due, so each reading sees exactly the frames up
    // to its own.
    constexpr int runLength = 1024;
    std::vector<double> run ((size_t) (runLength * numChannels));
    std::vector<double> runPowers ((size_t) runLength);
    int runFill = 0;
    const auto flushRun = [&] {
        if (runFill > 0)
            meter.processFrames (run.data(), runFill, runPowers.data());
        runFill = 0;
    };

    // Readings fall on the whole seconds after the third (j > 3R, j a
    // multiple of R): counted, not found by a division on every frame.
    auto nextReading = 4 * secondLength;
    keva::follow (written, numFrames, [&] (std::int64_t from, std::int64_t to) {
        for (auto j = from; j < to;)
        {
            // Up to the end of the run, of the stretch or at the frame of the
            // next reading, whichever comes first.
            const auto end = std::min ({ to, j + (runLength - runFill), nextReading + 1 });
            const auto count = (int) (end - j);
            for (int c = 0; c < numChannels; ++c)
            {
                const auto* x = channels[c] + j;
                auto* frame = run.data() + (size_t) (runFill * numChannels + c);
                for (int t = 0; t < count; ++t)
                    frame[(size_t) (t * numChannels)] = (double) x[t];
            }
            runFill += count;
            j = end;
            if (runFill == runLength)
                flushRun();
            if (end - 1 == nextReading)
            {
                flushRun();
                result.shortTerm.push_back (meter.getShortTerm());
                nextReading += secondLength;
            }
        }
    });
    flushRun();
    result.integrated = meter.getIntegrated();
    return result;
}
} // namespace

FileAnalysis analyseRecording (const float* const* channels, int numChannels, std::int64_t numFrames,
                               double sampleRate, keva::WrittenFrames* following)
{
    FileAnalysis result;
    numChannels = std::max (1, numChannels);
    result.durationSeconds = sampleRate > 0.0 ? (double) numFrames / sampleRate : 0.0;

    const auto windowLength = std::max (1, (int) std::floor (0.5 * sampleRate));
    const auto withAir = sampleRate > 26000.0;

    // The passes need no result of one another: the band filters run on
    // cores of their own, this thread takes the loudness.
    const auto bandOf = [sampleRate] (int index) { return makeBand (index, sampleRate); };
    BandPass voiceBands, lowBands, airBand;
    LoudnessPass loudness;
    {
        keva::HelperThreads helpers;
        helpers.run ([&] {
            voiceBands = measureBands<true> (TwoBands (bandOf (presence), bandOf (sibilant)), channels, numChannels,
                                             numFrames, windowLength, following);
        });
        helpers.run ([&] {
            lowBands = measureBands<false> (TwoBands (bandOf (rumble), bandOf (body)), channels, numChannels, numFrames,
                                            windowLength, following);
        });
        if (withAir)
            helpers.run ([&] {
                airBand = measureBands<false> (OneBand { bandOf (air) }, channels, numChannels, numFrames, windowLength,
                                               following);
            });
        loudness = measureLoudness (channels, numChannels, numFrames, sampleRate, following);
        helpers.join();
    }

    result.integratedLufs = loudness.integrated;
    result.samplePeakDb = 20.0 * std::log10 (std::max (1e-12, voiceBands.largest));

    const auto& windows = voiceBands.windows;
    std::vector<std::uint8_t> voice (windows.size(), 0);
    std::vector<double> loud;
    for (auto p : windows)
        if (p > 1e-14)
            loud.push_back (p);

    if (! loud.empty())
    {
        std::sort (loud.begin(), loud.end());
        result.noiseFloorDb = toDb (loud.front());
        const auto threshold = loud[loud.size() / 2];
        double voiceSum = 0.0;
        std::size_t voiceCount = 0;
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i] >= threshold)
            {
                voice[i] = 1;
                voiceSum += windows[i];
                ++voiceCount;
            }
        result.voiceLevelDb = toDb (voiceSum / (double) voiceCount);
    }

    double largestShortTerm = -200.0;
    for (auto v : loudness.shortTerm)
        largestShortTerm = std::max (largestShortTerm, v);
    double sum = 0.0, sumSquares = 0.0;
    int counted = 0;
    for (auto v : loudness.shortTerm)
        if (v > largestShortTerm - 20.0 && v > -60.0)
        {
            sum += v;
            sumSquares += v * v;
            ++counted;
        }
    if (counted >= 2)
    {
        const auto mean = sum / counted;
        result.loudnessSpreadLu = std::sqrt (std::max (0.0, sumSquares / counted - mean * mean));
    }

    const auto& presenceSums = voiceBands.sums[0];
    result.sibilanceRatioDb = ratioOf (voiceBands.sums[1], presenceSums, voice);
    result.rumbleRatioDb = ratioOf (lowBands.sums[0], lowBands.sums[1], voice);
    result.airRatioDb = withAir ? ratioOf (airBand.sums[0], presenceSums, voice) : -40.0;
    return result;
}

Suggestion suggestSettings (const FileAnalysis& a, double targetLufs, double ceilingDb)
{
    Suggestion s;
    auto& e = s.settings;
    e.amount = 0.5;
    e.brightness = 0.0;
    e.lowCutHz = 80.0;
    e.noiseCleanup = true;
    e.targetLufs = targetLufs;
    e.ceilingDb = ceilingDb;

    const auto spread = a.loudnessSpreadLu;
    e.amount = spread < 2.5 ? 0.30 : spread < 4.0 ? 0.45 : spread < 6.0 ? 0.60 : 0.75;
    appendLine (s.explanation, "Amount %d%%: the level moves about %.1f LU while talking.\n",
                (int) std::lround (e.amount * 100.0), spread);

    const auto room = a.voiceLevelDb - a.noiseFloorDb;
    e.noiseCleanup = room < 55.0;
    appendLine (s.explanation, "Noise cleanup %s: the room is %.0f dB below the voice%s.\n",
                e.noiseCleanup ? "ON" : "OFF", room, e.noiseCleanup ? "" : " (already clean)");

    if (a.sibilanceRatioDb > -6.0)
    {
        e.brightness = -0.25;
        s.explanation += "Brightness -25: strong S sounds.\n";
    }
    else if (a.airRatioDb < -30.0)
    {
        e.brightness = 0.25;
        s.explanation += "Brightness +25: the voice sounds a little dull.\n";
    }
    else
    {
        s.explanation += "Brightness 0: tone is balanced.\n";
    }

    const auto rumble = a.rumbleRatioDb > -18.0;
    e.lowCutHz = rumble ? 100.0 : 80.0;
    // The frequency is a double: printf's %d needs the int it stands for.
    appendLine (s.explanation, "Low cut %d Hz%s.\n", (int) std::lround (e.lowCutHz),
                rumble ? ": low rumble / handling noise" : "");
    return s;
}
