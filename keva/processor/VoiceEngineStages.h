#pragma once

// The stages of VoiceEngine::processRun, written once and built twice: by
// VoiceEngine.cpp at the x86-64 baseline (lanes = 2) and by
// VoiceEngineWide.cpp for AVX2 without FMA (lanes = 4, entered only where
// keva::hasWideLanes()). Every value takes the same operations in the same
// order in both builds, so their outputs are bit for bit the same.
//
// Included by those two units only. Everything a wide unit may emit out of
// line must be its own: the helpers here have internal linkage, and the
// stage templates carry `lanes` in their names. An inline function of
// another header that the wide unit left out of line would be an AVX2 copy
// the linker could hand to baseline callers; the keva_wide_units_check test
// fails when a wide unit defines any such symbol.

#include "keva/processor/VoiceEngine.h"

#include "keva/processor/BiquadPair.h"
#include "keva/processor/FastMath.h"
#include "keva/processor/GainConversions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
using keva::amplitudesToDb;
using keva::amplitudeToDb;
using keva::cutDepths;
using keva::dbsToGains;
using keva::dbToGain;
using keva::powersToDb;
using keva::powerToDb;

inline void follow (double& y, double x, double c) noexcept { y = c * y + (1.0 - c) * x; }

inline keva::Double2 load2 (const double* x) noexcept { return keva::Double2 { x[0], x[1] }; }
inline void store2 (double* x, keva::Double2 v) noexcept
{
    x[0] = v[0];
    x[1] = v[1];
}

inline keva::Double2 splat (double v) noexcept { return keva::Double2 { v, v }; }

// One step of two one-pole followers, each lane taking its attack
// coefficient where `attack` is set and its release coefficient elsewhere.
// Both updates are formed and the mask of a floating-point comparison picks
// one, with no branch (attack/release choices on audio flip too often for
// the branch predictor) and off the comparison's latency; each lane is
// exactly follow() with the coefficient picked.
template <typename V, typename Mask>
inline V followEither (V y, V x, Mask attack, V a, V r) noexcept
{
    const V up = a * y + (1.0 - a) * x;
    const V down = r * y + (1.0 - r) * x;
    return attack ? up : down;
}

// The same for one follower that attacks while its input lies above it.
inline double followEither (double y, double x, double a, double r) noexcept
{
    const keva::Double2 y2 = splat (y), x2 = splat (x);
    return followEither (y2, x2, x2 > y2, splat (a), splat (r))[0];
}

// Four lanes: only the wide build instantiates code with them.
using Double4 = double __attribute__ ((vector_size (32)));

// As many Biquad sections side by side as V has lanes, each lane taking
// exactly the steps of Biquad::process (as BiquadPair does for two).
template <typename V>
struct SectionLanes
{
    static constexpr int count = (int) (sizeof (V) / sizeof (double));
    V b0, b1, b2, a1, a2, s1, s2;

    explicit SectionLanes (const std::array<const keva::Biquad*, count>& sections) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const auto& q = *sections[(size_t) i];
            b0[i] = q.b0;
            b1[i] = q.b1;
            b2[i] = q.b2;
            a1[i] = q.a1;
            a2[i] = q.a2;
            s1[i] = q.s1;
            s2[i] = q.s2;
        }
    }

    // Hands the states back to the sections (the coefficients are theirs already).
    void storeTo (const std::array<keva::Biquad*, count>& sections) const noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            sections[(size_t) i]->s1 = s1[i];
            sections[(size_t) i]->s2 = s2[i];
        }
    }

    V process (V x) noexcept
    {
        const V y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

template <typename V>
inline V loadLanes (const double* x) noexcept
{
    V v;
    std::memcpy (&v, x, sizeof (v));
    return v;
}

template <typename V>
inline void storeLanes (double* x, V v) noexcept
{
    std::memcpy (x, &v, sizeof (v));
}

// Rows of one value per frame (mono), as many frames at a time as V has
// lanes, each value taking the very operation of the frame-by-frame loops
// they stand for.

// x[t] *= g[t], only where g[t] is not 1 (a skipped multiply keeps even a
// value the processor would flush).
template <typename V>
inline void scaleWhereNotUnity (double* x, const double* g, int count) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    int t = 0;
    for (; t + lanes <= count; t += lanes)
    {
        const V gain = loadLanes<V> (g + t), in = loadLanes<V> (x + t);
        storeLanes (x + t, gain != 1.0 ? in * gain : in);
    }
    for (; t < count; ++t)
        if (g[t] != 1.0)
            x[t] *= g[t];
}

// x[t] *= g[t].
template <typename V>
inline void scale (double* x, const double* g, int count) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    int t = 0;
    for (; t + lanes <= count; t += lanes)
        storeLanes (x + t, loadLanes<V> (x + t) * loadLanes<V> (g + t));
    for (; t < count; ++t)
        x[t] *= g[t];
}

// x[t] -= cut[k][t] * depth[k][t] for k = 0, 1, ... in that order.
template <typename V, typename Row, size_t cuts>
inline void subtractCuts (double* x, const std::array<Row, cuts>& cut, const std::array<Row, cuts>& depth, int count) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    int t = 0;
    for (; t + lanes <= count; t += lanes)
    {
        V out = loadLanes<V> (x + t);
        for (size_t k = 0; k < cuts; ++k)
            out -= loadLanes<V> (cut[k] + t) * loadLanes<V> (depth[k] + t);
        storeLanes (x + t, out);
    }
    for (; t < count; ++t)
        for (size_t k = 0; k < cuts; ++k)
            x[t] -= cut[k][t] * depth[k][t];
}

constexpr double compressorKneeDb = 8.0;
// The low-burst and low-mid conditions as power ratios: 10^(-45 / 10),
// 10^(8 / 10), 10^(9 / 10) and 10^(10 / 10), correctly rounded. Literals,
// as a unit built for wide lanes must run no code of its own before it is
// chosen (std::pow is not a constant expression everywhere).
constexpr double lowBurstFloorPower = 0x1.09456549be1bdp-15;
constexpr double lowBurstRatio = 0x1.93d00d2348997p+2;
constexpr double lowExcessRatio = 0x1.fc5ebcec13542p+2;
constexpr double lowMidRatio = 10.0;
} // namespace

// The follower of the powers runs in the same loop as the weighting, so
// that their recurrences overlap.
template <int fixedChannels, int lanes, typename Follower>
void VoiceEngine::weightedPowers (keva::KWeighting ChannelFilters::* weighting, const double* frames, int count, double* row,
                                  Follower&& follower) noexcept
{
    const int n = fixedChannels > 0 ? fixedChannels : channels;
    if (n == 1)
    {
        auto w = filters[0].*weighting;
        for (int t = 0; t < count; ++t)
        {
            const double y = w.process (frames[t]);
            follower (t, 0.0 + y * y);
        }
        filters[0].*weighting = w;
        return;
    }
    if (n == 2)
    {
        auto& left = filters[0].*weighting;
        auto& right = filters[1].*weighting;
        keva::BiquadPair shelf (left.shelf, right.shelf), highPass (left.highPass, right.highPass);
        for (int t = 0; t < count; ++t)
        {
            const keva::Double2 y = highPass.process (shelf.process (load2 (frames + (size_t) t * 2)));
            follower (t, (0.0 + y[0] * y[0]) + y[1] * y[1]);
        }
        shelf.storeTo (left.shelf, right.shelf);
        highPass.storeTo (left.highPass, right.highPass);
        return;
    }
    std::fill (row, row + count, 0.0);
    for (int c = 0; c < n; ++c)
    {
        auto w = filters[(size_t) c].*weighting;
        for (int t = 0; t < count; ++t)
        {
            const double y = w.process (frames[(size_t) t * (size_t) n + (size_t) c]);
            row[t] += y * y;
        }
        filters[(size_t) c].*weighting = w;
    }
    for (int t = 0; t < count; ++t)
        follower (t, row[t]);
}

// The cut section and the envelopes run in the same loop as the detectors:
// the cut takes the very samples they take, the envelopes their outputs,
// and their recurrences overlap instead of waiting on one another. Only the
// final scaling needs the depths.
template <int fixedChannels, int lanes, typename Envelopes>
void VoiceEngine::bandPeaks (keva::Biquad ChannelFilters::* first, keva::Biquad ChannelFilters::* second,
                             keva::Biquad ChannelFilters::* band, const double* frames, int count, double* firstRow,
                             double* secondRow, double* cutOut, Envelopes&& envelopes) noexcept
{
    const int n = fixedChannels > 0 ? fixedChannels : channels;
    if constexpr (fixedChannels == 1 && lanes == 4)
    {
        // The two detectors and the cut in three lanes of one vector.
        auto& f = filters[0];
        keva::Biquad spare;
        SectionLanes<Double4> sections ({ &(f.*first), &(f.*second), &(f.*band), &spare });
        for (int t = 0; t < count; ++t)
        {
            const Double4 y = sections.process (Double4 {} + frames[t]);
            cutOut[t] = y[2];
            envelopes (t, std::max (0.0, y[0] * y[0]), std::max (0.0, y[1] * y[1]));
        }
        sections.storeTo ({ &(f.*first), &(f.*second), &(f.*band), &spare });
        return;
    }
    if (n == 1)
    {
        auto& f = filters[0];
        keva::BiquadPair pair (f.*first, f.*second);
        auto cut = f.*band;
        for (int t = 0; t < count; ++t)
        {
            const keva::Double2 y = pair.process (keva::Double2 { frames[t], frames[t] });
            cutOut[t] = cut.process (frames[t]);
            envelopes (t, std::max (0.0, y[0] * y[0]), std::max (0.0, y[1] * y[1]));
        }
        pair.storeTo (f.*first, f.*second);
        f.*band = cut;
        return;
    }
    if (n == 2)
    {
        auto& l = filters[0];
        auto& r = filters[1];
        keva::BiquadPair a (l.*first, r.*first), b (l.*second, r.*second), cut (l.*band, r.*band);
        for (int t = 0; t < count; ++t)
        {
            const keva::Double2 x = load2 (frames + (size_t) t * 2);
            const keva::Double2 ya = a.process (x), yb = b.process (x);
            store2 (cutOut + (size_t) t * 2, cut.process (x));
            envelopes (t, std::max (std::max (0.0, ya[0] * ya[0]), ya[1] * ya[1]), std::max (std::max (0.0, yb[0] * yb[0]), yb[1] * yb[1]));
        }
        a.storeTo (l.*first, r.*first);
        b.storeTo (l.*second, r.*second);
        cut.storeTo (l.*band, r.*band);
        return;
    }
    std::fill (firstRow, firstRow + count, 0.0);
    std::fill (secondRow, secondRow + count, 0.0);
    for (int c = 0; c < n; ++c)
    {
        auto a = filters[(size_t) c].*first, b = filters[(size_t) c].*second, cut = filters[(size_t) c].*band;
        for (int t = 0; t < count; ++t)
        {
            const size_t i = (size_t) t * (size_t) n + (size_t) c;
            const double x = frames[i];
            const double ya = a.process (x), yb = b.process (x);
            cutOut[i] = cut.process (x);
            firstRow[t] = std::max (firstRow[t], ya * ya);
            secondRow[t] = std::max (secondRow[t], yb * yb);
        }
        filters[(size_t) c].*first = a;
        filters[(size_t) c].*second = b;
        filters[(size_t) c].*band = cut;
    }
    for (int t = 0; t < count; ++t)
        envelopes (t, firstRow[t], secondRow[t]);
}

template <int fixedChannels, int lanes>
void VoiceEngine::applyCut (double* frames, int count, const double* cutOut, const double* depth) noexcept
{
    const int n = fixedChannels > 0 ? fixedChannels : channels;
    if constexpr (fixedChannels == 1 && lanes == 4)
        return subtractCuts<Double4> (frames, std::array { cutOut }, std::array { depth }, count);
    if (n == 2)
    {
        for (int t = 0; t < count; ++t)
        {
            double* x = frames + (size_t) t * 2;
            store2 (x, load2 (x) - load2 (cutOut + (size_t) t * 2) * depth[t]);
        }
        return;
    }
    for (int t = 0; t < count; ++t)
        for (int c = 0; c < n; ++c)
        {
            const size_t i = (size_t) t * (size_t) n + (size_t) c;
            frames[i] -= cutOut[i] * depth[t];
        }
}

// The chain in its order, one stage after the other over the whole run (or
// the stages of one half). The halves meet only in the frames and in
// `runFrames`: the front's stages write no member a back stage reads, nor the
// other way round (processFront / processBack rely on it).
template <int fixedChannels, int lanes, VoiceEngine::Stages stages>
void VoiceEngine::processRun (double* frames, int count, RunFrame* runFrames) noexcept
{
    // The stages after the cleanup keep their recurrences (envelopes,
    // followers, hold counters) in tight serial loops on local copies of
    // their state, and move every exp and log into loops of their own over
    // the whole run. Those frames do not depend on one another, so the
    // processor overlaps the polynomials instead of waiting on each in
    // turn; the values are the very same ones.
    if constexpr (stages != Stages::back)
    {
        meterInputAndCutLow<fixedChannels, lanes> (frames, count);
        cleanNoise (frames, count);
        levelVoice<fixedChannels, lanes> (frames, count, runFrames);
        cutLowBursts<fixedChannels, lanes> (frames, count);
        cutLowMids<fixedChannels, lanes> (frames, count, runFrames);
    }
    if constexpr (stages != Stages::front)
    {
        compress<fixedChannels, lanes> (frames, count, runFrames);
        tiltBrightness<fixedChannels, lanes> (frames, count);
        deEss<fixedChannels, lanes> (frames, count);
        followLoudness<fixedChannels, lanes> (frames, count, runFrames);
        limitPeaks (frames, count);
        meterOutput<fixedChannels, lanes> (frames, count);
    }
    if constexpr (stages == Stages::all)
        publishMeters();
}

// 1.-3. In mono the meter's weighting and the low cut take the same
// samples: their sections run side by side in the lanes of two vectors.
template <int fixedChannels, int lanes>
void VoiceEngine::meterInputAndCutLow (double* frames, int count) noexcept
{
    if constexpr (fixedChannels == 1)
    {
        auto& weighting = inputMeter.channelWeighting (0);
        auto& f = filters[0];
        keva::BiquadPair first (weighting.shelf, f.lowCut1), second (weighting.highPass, f.lowCut2);
        double* power = scratchRow (0);
        for (int t = 0; t < count; ++t)
        {
            const keva::Double2 y = second.process (first.process (splat (frames[t])));
            power[t] = 0.0 + y[0] * y[0];
            if (lowCutEnabled)
                frames[t] = y[1];
        }
        first.storeTo (weighting.shelf, f.lowCut1);
        second.storeTo (weighting.highPass, f.lowCut2);
        inputMeter.addFramePowers (power, count);
    }
    else
    {
        meterInput (frames, count);
        cutLow<fixedChannels, lanes> (frames, count);
    }
}

// Filters run channel by channel over the whole run on local copies:
// a section held in registers need not go through memory between
// frames, as it must while the frames it writes might alias it.
template <int fixedChannels, int lanes>
void VoiceEngine::cutLow (double* frames, int count) noexcept
{
    const int n = fixedChannels > 0 ? fixedChannels : channels;
    const auto frameAt = [frames, n] (int t) { return frames + (size_t) t * (size_t) n; };

    // 3. Low cut (the sections keep running while off, so it comes back smoothly).
    if (n == 2)
    {
        auto& l = filters[0];
        auto& r = filters[1];
        keva::BiquadPair first (l.lowCut1, r.lowCut1), second (l.lowCut2, r.lowCut2);
        for (int t = 0; t < count; ++t)
        {
            const keva::Double2 y = second.process (first.process (load2 (frameAt (t))));
            if (lowCutEnabled)
                store2 (frameAt (t), y);
        }
        first.storeTo (l.lowCut1, r.lowCut1);
        second.storeTo (l.lowCut2, r.lowCut2);
    }
    else
    for (int c = 0; c < n; ++c)
    {
        auto& f = filters[(size_t) c];
        auto first = f.lowCut1, second = f.lowCut2;
        double* x = frames + c;
        for (int t = 0; t < count; ++t)
        {
            const double y = second.process (first.process (x[(size_t) t * (size_t) n]));
            if (lowCutEnabled)
                x[(size_t) t * (size_t) n] = y;
        }
        f.lowCut1 = first;
        f.lowCut2 = second;
    }
}

// 5.-7. Voice detector, leveler and pause attenuation: the detector's
// margin depends on the leveler's voiced power of the frame before.
template <int fixedChannels, int lanes>
void VoiceEngine::levelVoice (double* frames, int count, RunFrame* runFrames) noexcept
{
    const int n = fixedChannels > 0 ? fixedChannels : channels;
    const auto frameAt = [frames, n] (int t) { return frames + (size_t) t * (size_t) n; };

    double* fast = scratchRow (0);
    double* level = scratchRow (1);
    double* voiced = scratchRow (2);
    double* leveler = scratchRow (3);
    double* pause = scratchRow (4);
    double* voicedLevel = scratchRow (5);
    // voiced holds each frame's power until the pass below replaces it.
    {
        double power = fastPower;
        const double coefficient = c30ms;
        weightedPowers<fixedChannels, lanes> (&ChannelFilters::detectorWeighting, frames, count, voiced, [&] (int t, double framePower) {
            voiced[t] = framePower;
            follow (power, framePower, coefficient);
            fast[t] = power;
        });
        fastPower = power;
    }
    powersToDb (fast, level, count);

    // The margin lies within [5, 12] dB, so only a level between those two
    // thresholds needs the voiced level (a logarithm) to decide.
    {
        double floorDb = noiseFloorDb, power = voicedPower, powerDb = voicedDb;
        int hold = holdCounter;
        bool active = voiceActive;
        bool powerDbCurrent = true;
        const double rise = 2.0 / sampleRate;
        for (int t = 0; t < count; ++t)
        {
            const double l = level[t] - 0.691;
            if (floorDb > l)
                follow (floorDb, l, c50ms);
            else
                floorDb += rise;
            bool above;
            if (power == 0.0)
                above = l > std::max (floorDb + 12.0, -60.0);
            else if (l > std::max (floorDb + 12.0, -60.0))
                above = true;
            else if (! (l > std::max (floorDb + 5.0, -60.0)))
                above = false;
            else
            {
                if (! powerDbCurrent)
                {
                    powerDb = powerToDb (power);
                    powerDbCurrent = true;
                }
                const double margin = std::clamp ((powerDb - 0.691 - floorDb) / 2.0, 5.0, 12.0);
                above = l > std::max (floorDb + margin, -60.0);
            }
            if (above)
                hold = voiceHoldSamples;
            else if (hold > 0)
                --hold;
            active = hold > 0;
            runFrames[t].voiceActive = active;
            if (active)
            {
                follow (power, voiced[t], c300ms);
                powerDbCurrent = false;
            }
            voiced[t] = power;
        }
        noiseFloorDb = floorDb;
        voicedPower = power;
        holdCounter = hold;
        voiceActive = active;
    }
    powersToDb (voiced, voicedLevel, count);
    if (count > 0)
        voicedDb = voicedLevel[count - 1];

    {
        // The leveler gain and the pause attenuation in the two lanes; the
        // leveler only moves while voice is active with a voiced level.
        keva::Double2 state { levelerGainDb, pauseAttenuationDb };
        const keva::Double2 attackCoefficients { c300ms, c80ms }, releaseCoefficients { c900ms, c4ms };
        for (int t = 0; t < count; ++t)
        {
            const bool active = runFrames[t].voiceActive;
            const double levelerWant =
                std::clamp ((-20.0 - (voicedLevel[t] - 0.691)) * levelerStrength, -levelerRangeDb, levelerRangeDb);
            const double pauseWant = (! active && pauseEnabled) ? pauseDepthDb : 0.0;
            const keva::Double2 want { levelerWant, pauseWant };
            // The leveler attacks (falls) while above its target, the pause attenuation while below.
            const keva::Int2 attack = keva::Double2 { state[0], pauseWant } > keva::Double2 { levelerWant, state[1] };
            const keva::Double2 next = followEither (state, want, attack, attackCoefficients, releaseCoefficients);
            state = keva::Double2 { active && voiced[t] > 0.0 ? next[0] : state[0], next[1] };
            leveler[t] = state[0];
            runFrames[t].pauseAttenuationDb = state[1];
            pause[t] = -state[1];
        }
        levelerGainDb = state[0];
        pauseAttenuationDb = state[1];
    }
    dbsToGains (leveler, leveler, count);
    dbsToGains (pause, pause, count);

    for (int t = 0; t < count; ++t)
    {
        double* x = frameAt (t);
        const double levelerGain = leveler[t];
        double e = 0.0;
        for (int c = 0; c < n; ++c)
        {
            x[c] *= levelerGain;
            e = std::max (e, std::abs (x[c]));
        }
        const double g = pause[t];
        if (g != 1.0)
            for (int c = 0; c < n; ++c)
                x[c] *= g;
        auto& r = runFrames[t];
        r.levelerPeak = e;
        r.pauseGain = g;
    }
    if (count > 0)
        pauseGain = pause[count - 1];
}

// 8. Low-burst cut.
template <int fixedChannels, int lanes>
void VoiceEngine::cutLowBursts (double* frames, int count) noexcept
{
    double* low = scratchRow (0);
    double* average = scratchRow (1);
    double* mid = scratchRow (2);
    double* depth = scratchRow (3);
    double* cutOut = filterRow (0);
    {
        // The low and mid envelopes in the two lanes, the average beside them.
        keva::Double2 env { lowEnv, midEnv };
        double lowA = lowAverage;
        const keva::Double2 attackCoefficient = splat (c0_7ms), releaseCoefficient = splat (c60ms);
        const double averageCoefficient = c250ms;
        bandPeaks<fixedChannels, lanes> (&ChannelFilters::lowBurstDetector, &ChannelFilters::lowBurstReference, &ChannelFilters::lowBurstCut, frames, count,
                   low, mid, cutOut, [&] (int t, double lowPeak, double midPeak) {
                       const keva::Double2 x { lowPeak, midPeak };
                       env = followEither (env, x, x > env, attackCoefficient, releaseCoefficient);
                       follow (lowA, x[0], averageCoefficient);
                       low[t] = env[0];
                       average[t] = lowA;
                       mid[t] = env[1];
                   });
        lowEnv = env[0];
        lowAverage = lowA;
        midEnv = env[1];
    }
    {
        // The three conditions compare levels; in powers they need no
        // logarithm. They are marked in the depth row, and the levels in dB
        // come in rows when some frame of the run needs them.
        bool any = false;
        for (int t = 0; t < count; ++t)
        {
            const double lowPower = std::max (1e-20, low[t]);
            const bool cuts = lowPower > lowBurstFloorPower && lowPower > std::max (1e-20, average[t]) * lowBurstRatio
                              && lowPower > std::max (1e-20, mid[t]) * lowExcessRatio;
            depth[t] = cuts ? 1.0 : 0.0;
            any = any || cuts;
        }
        if (any)
        {
            for (double* row : { low, average, mid })
                powersToDb (row, row, count);
            for (int t = 0; t < count; ++t)
            {
                const double lowDb = low[t];
                const double burst = lowDb - average[t];
                const double excess = lowDb - mid[t];
                depth[t] = depth[t] != 0.0 ? std::clamp (1.5 * std::min (excess - 9.0, burst - 8.0), 0.0, lowBurstMaxDb) : 0.0;
            }
        }
    }
    {
        double cutDb = lowBurstCutDb;
        for (int t = 0; t < count; ++t)
        {
            cutDb = followEither (cutDb, depth[t], c2ms, c80ms);
            depth[t] = cutDb;
        }
        lowBurstCutDb = cutDb;
    }
    cutDepths (depth, depth, count);
    applyCut<fixedChannels, lanes> (frames, count, cutOut, depth);
}

// 9. Low-mid cut.
template <int fixedChannels, int lanes>
void VoiceEngine::cutLowMids (double* frames, int count, const RunFrame* runFrames) noexcept
{
    double* lower = scratchRow (0);
    double* upper = scratchRow (1);
    double* depth = scratchRow (2);
    double* cutOut = filterRow (0);
    {
        double lowerE = lowMidEnv, upperE = upperMidEnv;
        const double coefficient = c30ms;
        bandPeaks<fixedChannels, lanes> (&ChannelFilters::lowMidDetector, &ChannelFilters::upperMidDetector, &ChannelFilters::lowMidCut, frames, count, lower,
                   upper, cutOut, [&] (int t, double lowerPeak, double upperPeak) {
                       follow (lowerE, lowerPeak, coefficient);
                       follow (upperE, upperPeak, coefficient);
                       lower[t] = lowerE;
                       upper[t] = upperE;
                   });
        lowMidEnv = lowerE;
        upperMidEnv = upperE;
    }
    {
        // As for the low bursts: the condition in powers, the levels in rows.
        bool any = false;
        for (int t = 0; t < count; ++t)
        {
            const bool cuts = runFrames[t].voiceActive && std::max (1e-20, lower[t]) > std::max (1e-20, upper[t]) * lowMidRatio;
            depth[t] = cuts ? 1.0 : 0.0;
            any = any || cuts;
        }
        if (any)
        {
            powersToDb (lower, lower, count);
            powersToDb (upper, upper, count);
            for (int t = 0; t < count; ++t)
                depth[t] = depth[t] != 0.0 ? std::clamp (0.6 * (lower[t] - upper[t] - 10.0), 0.0, lowMidMaxDb) : 0.0;
        }
    }
    {
        double cutDb = lowMidCutDb;
        for (int t = 0; t < count; ++t)
        {
            follow (cutDb, depth[t], c150ms);
            depth[t] = cutDb;
        }
        lowMidCutDb = cutDb;
    }
    cutDepths (depth, depth, count);
    applyCut<fixedChannels, lanes> (frames, count, cutOut, depth);
}

// 10. Compressor, on the peak taken after the leveler.
template <int fixedChannels, int lanes>
void VoiceEngine::compress (double* frames, int count, const RunFrame* runFrames) noexcept
{
    const int n = fixedChannels > 0 ? fixedChannels : channels;
    const auto frameAt = [frames, n] (int t) { return frames + (size_t) t * (size_t) n; };

    double* envelope = scratchRow (0);
    double* gain = scratchRow (1);
    double* level = scratchRow (2);
    {
        double env = peakEnv;
        int hold = peakHoldCounter;
        for (int t = 0; t < count; ++t)
        {
            const double e = runFrames[t].levelerPeak;
            if (e >= env)
            {
                env = e;
                hold = peakHoldSamples;
            }
            else if (hold > 0)
                --hold;
            else
                env = std::max (env * c10ms, e);
            envelope[t] = env;
        }
        peakEnv = env;
        peakHoldCounter = hold;
    }
    // Below the knee (over < -W/2) there is nothing to compute; in
    // amplitudes that bound is the knee start raised by the pause gain's
    // inverse (the pause attenuation applied after e was taken is allowed
    // for). The levels in dB come as a row when some frame needs them.
    bool anyAboveKnee = false;
    for (int t = 0; t < count; ++t)
        anyAboveKnee = anyAboveKnee || envelope[t] * runFrames[t].pauseGain > kneeStartGain;
    if (anyAboveKnee)
        amplitudesToDb (envelope, level, count);
    for (int t = 0; t < count; ++t)
    {
        const auto& r = runFrames[t];
        const double over = envelope[t] * r.pauseGain > kneeStartGain ? level[t] - r.pauseAttenuationDb - compressorThresholdDb
                                                                      : -compressorKneeDb;
        double reductionWanted = 0.0;
        if (2.0 * over > compressorKneeDb)
            reductionWanted = over * compressorSlope;
        else if (2.0 * std::abs (over) <= compressorKneeDb)
            reductionWanted = (over + compressorKneeDb / 2.0) * (over + compressorKneeDb / 2.0) * compressorSlope / (2.0 * compressorKneeDb);
        envelope[t] = reductionWanted;
    }
    {
        // The fast and slow reductions in the two lanes.
        keva::Double2 reductions { fastReductionDb, slowReductionDb };
        double reduction = meters.compressorReductionDb;
        const keva::Double2 attackCoefficients { c4ms, c70ms }, releaseCoefficients { c70ms, c600ms };
        for (int t = 0; t < count; ++t)
        {
            const keva::Double2 reductionWanted = splat (envelope[t]);
            reductions = followEither (reductions, reductionWanted, reductionWanted > reductions, attackCoefficients, releaseCoefficients);
            reduction = std::max (0.6 * reductions[1], reductions[0]);
            gain[t] = -reduction;
        }
        fastReductionDb = reductions[0];
        slowReductionDb = reductions[1];
        meters.compressorReductionDb = reduction;
    }
    dbsToGains (gain, gain, count);
    if constexpr (fixedChannels == 1 && lanes == 4)
        return scaleWhereNotUnity<Double4> (frames, gain, count);
    for (int t = 0; t < count; ++t)
    {
        double* x = frameAt (t);
        const double g = gain[t];
        if (g != 1.0)
            for (int c = 0; c < n; ++c)
                x[c] *= g;
    }
}

// 11. Brightness tilt.
template <int fixedChannels, int lanes>
void VoiceEngine::tiltBrightness (double* frames, int count) noexcept
{
    // Mono at four lanes: the de-esser's first loop runs the tilt, so that
    // the two stages' recurrences overlap.
    if constexpr (fixedChannels == 1 && lanes == 4)
        return;
    const int n = fixedChannels > 0 ? fixedChannels : channels;
    const auto frameAt = [frames, n] (int t) { return frames + (size_t) t * (size_t) n; };

    if (n == 2)
    {
        auto& l = filters[0];
        auto& r = filters[1];
        keva::BiquadPair mid (l.brightnessMid, r.brightnessMid), treble (l.brightnessTreble, r.brightnessTreble);
        for (int t = 0; t < count; ++t)
            store2 (frameAt (t), treble.process (mid.process (load2 (frameAt (t)))));
        mid.storeTo (l.brightnessMid, r.brightnessMid);
        treble.storeTo (l.brightnessTreble, r.brightnessTreble);
    }
    else
    for (int c = 0; c < n; ++c)
    {
        auto& f = filters[(size_t) c];
        auto mid = f.brightnessMid, treble = f.brightnessTreble;
        double* x = frames + c;
        for (int t = 0; t < count; ++t)
            x[(size_t) t * (size_t) n] = treble.process (mid.process (x[(size_t) t * (size_t) n]));
        f.brightnessMid = mid;
        f.brightnessTreble = treble;
    }
}

// 12. Three-band de-esser. The detectors, the cut sections (their raw
//     outputs) and the four envelopes run in one loop over the run, so that
//     their recurrences overlap; the depths then scale the cut outputs.
template <int fixedChannels, int lanes>
void VoiceEngine::deEss (double* frames, int count) noexcept
{
    const int n = fixedChannels > 0 ? fixedChannels : channels;
    const auto frameAt = [frames, n] (int t) { return frames + (size_t) t * (size_t) n; };

    double* full = scratchRow (0);
    std::array<double*, 3> band { scratchRow (1), scratchRow (2), scratchRow (3) };
    std::array<double*, 3> depth { scratchRow (4), scratchRow (5), scratchRow (6) };
    std::array<double*, 3> cutOut { filterRow (0), filterRow (1), filterRow (2) };
    // The four envelopes side by side, so that their updates overlap.
    keva::Double2 first { fullEnv, bandEnv[0] }, second { bandEnv[1], bandEnv[2] };
    const keva::Double2 envelopeAttack = splat (c0_8ms), envelopeRelease = splat (c40ms);
    const auto followEnvelopes = [&] (int t, double fullPeak, double peak0, double peak1, double peak2) {
        const keva::Double2 x1 { fullPeak, peak0 }, x2 { peak1, peak2 };
        first = followEither (first, x1, x1 > first, envelopeAttack, envelopeRelease);
        second = followEither (second, x2, x2 > second, envelopeAttack, envelopeRelease);
        full[t] = first[0];
        band[0][t] = first[1];
        band[1][t] = second[0];
        band[2][t] = second[1];
    };
    if constexpr (fixedChannels == 1 && lanes == 4)
    {
        // The brightness tilt first (tiltBrightness leaves it to this
        // loop). The three detectors and the first cut in one vector of
        // four, the other two cuts in a pair; the four envelopes in one
        // vector (the bands' in lanes 0-2, the full band's in lane 3).
        auto& d = filters[0].deEsserDetectors;
        auto& cuts = filters[0].deEsserCuts;
        auto mid = filters[0].brightnessMid, treble = filters[0].brightnessTreble;
        SectionLanes<Double4> detectors ({ &d[0], &d[1], &d[2], &cuts[0] });
        keva::BiquadPair cut12 (cuts[1], cuts[2]);
        Double4 envelopes { bandEnv[0], bandEnv[1], bandEnv[2], fullEnv };
        const Double4 attack4 = Double4 {} + c0_8ms, release4 = Double4 {} + c40ms;
        for (int t = 0; t < count; ++t)
        {
            const double in = treble.process (mid.process (frames[t]));
            frames[t] = in;
            const Double4 y = detectors.process (Double4 {} + in);
            const keva::Double2 c12 = cut12.process (splat (in));
            cutOut[0][t] = y[3];
            cutOut[1][t] = c12[0];
            cutOut[2][t] = c12[1];
            Double4 squares = y * y;
            squares[3] = in * in;
            // std::max (0.0, square), lane by lane.
            const Double4 peaks = 0.0 < squares ? squares : Double4 {};
            envelopes = followEither (envelopes, peaks, peaks > envelopes, attack4, release4);
            band[0][t] = envelopes[0];
            band[1][t] = envelopes[1];
            band[2][t] = envelopes[2];
            full[t] = envelopes[3];
        }
        detectors.storeTo ({ &d[0], &d[1], &d[2], &cuts[0] });
        cut12.storeTo (cuts[1], cuts[2]);
        filters[0].brightnessMid = mid;
        filters[0].brightnessTreble = treble;
        first = keva::Double2 { envelopes[3], envelopes[0] };
        second = keva::Double2 { envelopes[1], envelopes[2] };
    }
    else if (n == 1)
    {
        // The six sections in the lanes of three vectors: two detectors, two
        // cuts, and the third detector beside the third cut.
        auto& d = filters[0].deEsserDetectors;
        auto& cuts = filters[0].deEsserCuts;
        keva::BiquadPair d01 (d[0], d[1]), cut01 (cuts[0], cuts[1]), third (d[2], cuts[2]);
        for (int t = 0; t < count; ++t)
        {
            const double in = frames[t];
            const keva::Double2 x { in, in };
            const keva::Double2 y01 = d01.process (x);
            const keva::Double2 y2 = third.process (x);
            const keva::Double2 c01 = cut01.process (x);
            cutOut[0][t] = c01[0];
            cutOut[1][t] = c01[1];
            cutOut[2][t] = y2[1];
            followEnvelopes (t, std::max (0.0, in * in), std::max (0.0, y01[0] * y01[0]), std::max (0.0, y01[1] * y01[1]),
                             std::max (0.0, y2[0] * y2[0]));
        }
        d01.storeTo (d[0], d[1]);
        cut01.storeTo (cuts[0], cuts[1]);
        third.storeTo (d[2], cuts[2]);
    }
    else if (n == 2)
    {
        auto& l = filters[0];
        auto& r = filters[1];
        keva::BiquadPair d0 (l.deEsserDetectors[0], r.deEsserDetectors[0]), d1 (l.deEsserDetectors[1], r.deEsserDetectors[1]),
            d2 (l.deEsserDetectors[2], r.deEsserDetectors[2]);
        keva::BiquadPair cut0 (l.deEsserCuts[0], r.deEsserCuts[0]), cut1 (l.deEsserCuts[1], r.deEsserCuts[1]),
            cut2 (l.deEsserCuts[2], r.deEsserCuts[2]);
        const auto peak = [] (keva::Double2 y) { return std::max (std::max (0.0, y[0] * y[0]), y[1] * y[1]); };
        for (int t = 0; t < count; ++t)
        {
            const keva::Double2 in = load2 (frameAt (t));
            const double fullPeak = peak (in);
            const double peak0 = peak (d0.process (in));
            const double peak1 = peak (d1.process (in));
            const double peak2 = peak (d2.process (in));
            store2 (cutOut[0] + (size_t) t * 2, cut0.process (in));
            store2 (cutOut[1] + (size_t) t * 2, cut1.process (in));
            store2 (cutOut[2] + (size_t) t * 2, cut2.process (in));
            followEnvelopes (t, fullPeak, peak0, peak1, peak2);
        }
        for (size_t k = 0; k < 3; ++k)
        {
            std::array { &d0, &d1, &d2 }[k]->storeTo (l.deEsserDetectors[k], r.deEsserDetectors[k]);
            std::array { &cut0, &cut1, &cut2 }[k]->storeTo (l.deEsserCuts[k], r.deEsserCuts[k]);
        }
    }
    else
    {
        std::fill (full, full + count, 0.0);
        for (size_t k = 0; k < 3; ++k)
            std::fill (band[k], band[k] + count, 0.0);
        for (int c = 0; c < n; ++c)
        {
            auto& f = filters[(size_t) c];
            auto d0 = f.deEsserDetectors[0], d1 = f.deEsserDetectors[1], d2 = f.deEsserDetectors[2];
            auto cut0 = f.deEsserCuts[0], cut1 = f.deEsserCuts[1], cut2 = f.deEsserCuts[2];
            const double* x = frames + c;
            for (int t = 0; t < count; ++t)
            {
                const size_t i = (size_t) t * (size_t) n;
                const double in = x[i];
                const double y0 = d0.process (in), y1 = d1.process (in), y2 = d2.process (in);
                cutOut[0][i + (size_t) c] = cut0.process (in);
                cutOut[1][i + (size_t) c] = cut1.process (in);
                cutOut[2][i + (size_t) c] = cut2.process (in);
                full[t] = std::max (full[t], in * in);
                band[0][t] = std::max (band[0][t], y0 * y0);
                band[1][t] = std::max (band[1][t], y1 * y1);
                band[2][t] = std::max (band[2][t], y2 * y2);
            }
            f.deEsserDetectors = { d0, d1, d2 };
            f.deEsserCuts = { cut0, cut1, cut2 };
        }
        for (int t = 0; t < count; ++t)
            followEnvelopes (t, full[t], band[0][t], band[1][t], band[2][t]);
    }
    fullEnv = first[0];
    bandEnv = { first[1], second[0], second[1] };

    {
        // Only a band above -50 dB and above the threshold offset wants a
        // cut; both tests are plain power comparisons, marked in the depth
        // rows. The levels in dB come in rows (of the bands some frame
        // needs), and the wanted cuts and their followers take one loop.
        std::array<bool, 3> wanted {};
        for (size_t k = 0; k < 3; ++k)
        {
            bool any = false;
            for (int t = 0; t < count; ++t)
            {
                const double bandPower = std::max (1e-20, band[k][t]);
                const bool cuts = bandPower > 1e-5 && bandPower > std::max (1e-20, full[t]) * deEsserRatio;
                depth[k][t] = cuts ? 1.0 : 0.0;
                any = any || cuts;
            }
            wanted[k] = any;
        }
        if (wanted[0] || wanted[1] || wanted[2])
        {
            powersToDb (full, full, count);
            for (size_t k = 0; k < 3; ++k)
                if (wanted[k])
                    powersToDb (band[k], band[k], count);
        }
        keva::Double2 r01 { bandReductionDb[0], bandReductionDb[1] };
        double r2 = bandReductionDb[2];
        const keva::Double2 attackCoefficient = splat (c0_8ms), releaseCoefficient = splat (c40ms);
        const auto want = [this, &band, &depth, full] (size_t k, int t) {
            return depth[k][t] != 0.0 ? std::clamp (2.0 * (band[k][t] - full[t] - (deEsserOffsetDb + 2.5)), 0.0, deEsserMaxDb) : 0.0;
        };
        for (int t = 0; t < count; ++t)
        {
            const keva::Double2 w01 { want (0, t), want (1, t) };
            r01 = followEither (r01, w01, w01 > r01, attackCoefficient, releaseCoefficient);
            r2 = followEither (r2, want (2, t), c0_8ms, c40ms);
            depth[0][t] = r01[0];
            depth[1][t] = r01[1];
            depth[2][t] = r2;
        }
        bandReductionDb = { r01[0], r01[1], r2 };
    }
    if (count > 0)
        meters.deEsserReductionDb = std::max ({ 0.0, bandReductionDb[0], bandReductionDb[1], bandReductionDb[2] });
    for (size_t k = 0; k < 3; ++k)
        cutDepths (depth[k], depth[k], count);
    if constexpr (fixedChannels == 1 && lanes == 4)
        subtractCuts<Double4> (frames, cutOut, depth, count);
    else if (n == 2)
        for (int t = 0; t < count; ++t)
        {
            double* x = frameAt (t);
            keva::Double2 out = load2 (x);
            out -= load2 (cutOut[0] + (size_t) t * 2) * depth[0][t];
            out -= load2 (cutOut[1] + (size_t) t * 2) * depth[1][t];
            out -= load2 (cutOut[2] + (size_t) t * 2) * depth[2][t];
            store2 (x, out);
        }
    else
        for (int t = 0; t < count; ++t)
            for (int c = 0; c < n; ++c)
            {
                const size_t i = (size_t) t * (size_t) n + (size_t) c;
                double out = frames[i];
                out -= cutOut[0][i] * depth[0][t];
                out -= cutOut[1][i] * depth[1][t];
                out -= cutOut[2][i] * depth[2][t];
                frames[i] = out;
            }
}

// 13. Loudness follower and slow correction gain.
template <int fixedChannels, int lanes>
void VoiceEngine::followLoudness (double* frames, int count, const RunFrame* runFrames) noexcept
{
    const int n = fixedChannels > 0 ? fixedChannels : channels;
    const auto frameAt = [frames, n] (int t) { return frames + (size_t) t * (size_t) n; };

    double* level = scratchRow (0);
    double* gain = scratchRow (1);
    {
        double power = followerPower;
        const double coefficient = c1_5s;
        weightedPowers<fixedChannels, lanes> (&ChannelFilters::followerWeighting, frames, count, level, [&] (int t, double framePower) {
            if (runFrames[t].voiceActive)
                follow (power, framePower, coefficient);
            level[t] = power;
        });
        followerPower = power;
    }
    powersToDb (level, level, count);
    {
        double gainDb = followerGainDb;
        const double correctionDb = slowCorrectionDb;
        for (int t = 0; t < count; ++t)
        {
            if (runFrames[t].voiceActive)
            {
                const double want = std::clamp (targetLufs - (level[t] - 0.691), -12.0, 24.0);
                follow (gainDb, want, c2s);
            }
            gain[t] = gainDb + correctionDb;
        }
        followerGainDb = gainDb;
    }
    dbsToGains (gain, gain, count);
    if constexpr (fixedChannels == 1 && lanes == 4)
        return scale<Double4> (frames, gain, count);
    for (int t = 0; t < count; ++t)
    {
        double* x = frameAt (t);
        const double g = gain[t];
        for (int c = 0; c < n; ++c)
            x[c] *= g;
    }
}

// 15.-17. Output meter, slow gated correction toward the target, peak.
//     The correction's K-weighting would see the very frame the output
//     meter has just weighted with the same coefficients, so the meter's
//     power is used directly. The held peak is the true (inter-sample)
//     peak, as the meter that shows it promises.
template <int fixedChannels, int lanes>
void VoiceEngine::meterOutput (double* frames, int count) noexcept
{
    const int n = fixedChannels > 0 ? fixedChannels : channels;
    const auto frameAt = [frames, n] (int t) { return frames + (size_t) t * (size_t) n; };

    double* power = scratchRow (0);
    if constexpr (fixedChannels == 1)
    {
        // The meter's weighting and the peak search take the same samples:
        // in one loop their recurrences overlap.
        auto& weighting = outputMeter.channelWeighting (0);
        auto w = weighting;
        double held = outPeakHold;
        for (int t = 0; t < count; ++t)
        {
            const double x = frames[t];
            const double y = w.process (x);
            power[t] = 0.0 + y * y;
            held = std::max (held, std::max (0.0, outputPeak.pushAbove (0, x, held)));
        }
        weighting = w;
        outPeakHold = held;
        outputMeter.addFramePowers (power, count);
    }
    else
        outputMeter.processFrames (frames, count, power);
    {
        // The sub-block's sum on local copies, frame by frame in order.
        double sum = slowSubBlockSum;
        int filled = slowSubBlockCount;
        for (int t = 0; t < count; ++t)
        {
            sum += power[t];
            if (++filled >= slowSubBlockLength)
            {
                slowSubBlockSum = sum;
                slowSubBlockCount = filled;
                closeSlowSubBlock();
                sum = slowSubBlockSum;
                filled = slowSubBlockCount;
            }
        }
        slowSubBlockSum = sum;
        slowSubBlockCount = filled;
    }
    if constexpr (fixedChannels != 1)
        for (int t = 0; t < count; ++t)
        {
            double* x = frameAt (t);
            double peak = 0.0;
            for (int c = 0; c < n; ++c)
                peak = std::max (peak, outputPeak.pushAbove (c, x[c], outPeakHold));
            outPeakHold = std::max (outPeakHold, peak);
        }
}
