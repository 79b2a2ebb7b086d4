#pragma once

// Deterministic test material for the voice engine: a speech-like signal
// (voiced syllables with a wandering pitch and two formants, sibilant noise
// bursts, phrase pauses over a quiet room tone) and a few plain generators.
// Header-only so that the tests and the benchmark share it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kevatest
{

// Small, fully specified generator: results do not depend on the library.
class Random
{
public:
    explicit Random (std::uint64_t seed) : state (seed * 0x9E3779B97F4A7C15ull + 1) {}

    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Uniform in [0, 1).
    double uniform() { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }
    double between (double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double bipolar() { return 2.0 * uniform() - 1.0; }

private:
    std::uint64_t state;
};

// Second-order resonator used to shape the formants and the noise.
struct Resonator
{
    double b0 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;

    void setBandPass (double sampleRate, double frequency, double q)
    {
        const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double process (double x)
    {
        const double y = b0 * x + s1;
        s1 = -a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

// Interleaved frames: `channels` samples per frame. The right channel, when
// there is one, is the left one slightly delayed and attenuated.
inline std::vector<double> makeSpeechLike (double sampleRate, int channels, double seconds, std::uint64_t seed = 1,
                                           double peakLevel = 0.5)
{
    const auto frames = (std::int64_t) (seconds * sampleRate);
    std::vector<double> mono ((size_t) frames, 0.0);
    Random random (seed);

    Resonator formant1, formant2, hiss, room;
    hiss.setBandPass (sampleRate, std::min (6500.0, 0.4 * sampleRate), 1.5);
    room.setBandPass (sampleRate, 400.0, 0.3);

    std::int64_t t = 0;
    double phase = 0.0;
    while (t < frames)
    {
        // One phrase: 3 to 8 syllables, then a pause.
        const int syllables = 3 + (int) (random.uniform() * 6.0);
        const double phraseLevel = peakLevel * random.between (0.35, 1.0);
        for (int s = 0; s < syllables && t < frames; ++s)
        {
            const bool sibilant = random.uniform() < 0.25;
            const auto length = (std::int64_t) (random.between (0.09, 0.3) * sampleRate);
            const double f0 = random.between (95.0, 210.0);
            const double glide = random.between (-0.3, 0.3);
            formant1.setBandPass (sampleRate, random.between (300.0, 850.0), 4.0);
            formant2.setBandPass (sampleRate, random.between (1000.0, 2600.0), 6.0);
            const double level = phraseLevel * random.between (0.4, 1.0);
            for (std::int64_t i = 0; i < length && t < frames; ++i, ++t)
            {
                const double u = (double) i / (double) length;
                const double envelope = std::sin (std::numbers::pi * u) * std::sin (std::numbers::pi * u);
                double v;
                if (sibilant)
                {
                    v = 3.0 * hiss.process (random.bipolar());
                }
                else
                {
                    const double f = f0 * (1.0 + glide * u);
                    phase += f / sampleRate;
                    phase -= std::floor (phase);
                    // A band-limited pulse train: a few harmonics with falling amplitude.
                    double source = 0.0;
                    for (int h = 1; h <= 12 && h * f < 0.45 * sampleRate; ++h)
                        source += std::sin (2.0 * std::numbers::pi * h * phase) / h;
                    v = 0.6 * source + 6.0 * formant1.process (source) + 4.0 * formant2.process (source);
                }
                mono[(size_t) t] = level * envelope * 0.35 * v;
            }
        }
        const auto pause = (std::int64_t) (random.between (0.2, 0.7) * sampleRate);
        t += pause;
    }

    // Quiet room tone everywhere (about -60 dBFS).
    for (auto& x : mono)
        x += 0.004 * room.process (random.bipolar());

    std::vector<double> out ((size_t) (frames * channels));
    const int delay = (int) (0.0003 * sampleRate);
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const std::int64_t j = c == 0 ? i : i - delay;
            out[(size_t) (i * channels + c)] = j >= 0 ? (c == 0 ? 1.0 : 0.8) * mono[(size_t) j] : 0.0;
        }
    return out;
}

inline double peakOf (const std::vector<double>& samples)
{
    double peak = 0.0;
    for (const double x : samples)
        peak = std::max (peak, std::abs (x));
    return peak;
}

} // namespace kevatest
