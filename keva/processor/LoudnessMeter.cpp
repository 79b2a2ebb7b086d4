/*
 * Weights frames, sums their squares into 100 ms sub-blocks and keeps the mean of the last 30 in a
 * ring. Whether frames arrive through process, processFrames or addFramePowers, a full sub-block
 * ends in closeSubBlock, which updates the two sliding loudnesses and feeds a histogram of 400 ms
 * blocks for the gated one. The sample rate and channel count must be set by prepare before
 * feeding, unless the 48 kHz stereo defaults fit.
 */
#include "keva/processor/LoudnessMeter.h"

#include "keva/processor/BiquadPair.h"

#include <algorithm>
#include <cmath>

namespace
{
// The lower limit keeps log10 away from zero: silence gives about -200.7 instead of minus
// infinity, and a power of 1 gives -0.691.
double powerToLufs (double power) noexcept
{
    return 10.0 * std::log10 (std::max (1e-20, power)) - 0.691;
}

// Bins are 0.1 LU wide from -70 up to +10, so -23 falls in bin 470 and anything louder than +10 in
// bin 799.
int binOf (double lufs) noexcept
{
    // Truncation toward zero, then clamped: a block just above -70 lands in bin 0.
    const double position = (lufs - LoudnessMeter::floorLufs) * 10.0;
    // The limit is applied to the double first, since casting a value outside int's range is
    // undefined.
    const int bin = static_cast<int> (std::clamp (position, -1.0, static_cast<double> (LoudnessMeter::histogramBins)));
    return std::clamp (bin, 0, LoudnessMeter::histogramBins - 1);
}
} // namespace

LoudnessMeter::LoudnessMeter()
{
    weighting.resize ((size_t) channels);
    for (auto& w : weighting)
        w.setSampleRate (48000.0);
}

void LoudnessMeter::prepare (double sampleRate, int numChannels)
{
    channels = std::max (1, numChannels);
    // At least one frame, because a length of zero would make each run in processFrames empty and
    // its loop endless.
    subBlockLength = std::max (1, static_cast<int> (0.1 * sampleRate));
    weighting.assign ((size_t) channels, keva::KWeighting {});
    for (auto& w : weighting)
        w.setSampleRate (sampleRate);
    reset();
}

void LoudnessMeter::reset()
{
    for (auto& w : weighting)
        w.clearState();
    ring.fill (0.0);
    ringPosition = 0;
    ringFill = 0;
    lastFramePower = 0.0;
    subBlockSum = 0.0;
    subBlockCount = 0;
    momentary = floorLufs;
    shortTerm = floorLufs;
    resetIntegrated();
}

void LoudnessMeter::resetIntegrated()
{
    binCounts.fill (0);
    binPowers.fill (0.0);
    totalCount = 0;
    totalPower = 0.0;
    integrated = floorLufs;
}

void LoudnessMeter::process (const double* frame) noexcept
{
    double p = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const double y = weighting[(size_t) c].process (frame[c]);
        p += y * y;
    }

    lastFramePower = p;
    subBlockSum += p;
    if (++subBlockCount < subBlockLength)
        return;
    closeSubBlock();
}

void LoudnessMeter::processFrames (const double* frames, int count, double* powers) noexcept
{
    int done = 0;
    while (done < count)
    {
        // A run stops at the sub-block's end. With 4700 of 4800 frames summed, 512 new ones are
        // split into 100 and 412. The count is below the length between runs, so a run has at
        // least one frame.
        const int run = std::min (count - done, subBlockLength - subBlockCount);
        weighRun (frames + (size_t) done * (size_t) channels, run, powers + done);
        done += run;
        if (subBlockCount >= subBlockLength)
            closeSubBlock();
    }
}

// The filters run on local copies over the whole run, so that their states
// stay in registers; the sums take the frames in order, as process does.
void LoudnessMeter::weighRun (const double* frames, int count, double* powers) noexcept
{
    if (count <= 0)
        return;
    if (channels == 1)
    {
        auto w = weighting[0];
        for (int t = 0; t < count; ++t)
        {
            const double y = w.process (frames[t]);
            powers[t] = 0.0 + y * y;
        }
        // Without this write-back the next run would start from the old filter state.
        weighting[0] = w;
    }
    else if (channels == 2)
    {
        keva::BiquadPair shelf (weighting[0].shelf, weighting[1].shelf), highPass (weighting[0].highPass, weighting[1].highPass);
        for (int t = 0; t < count; ++t)
        {
            const keva::Double2 y = highPass.process (shelf.process (keva::Double2 { frames[2 * t], frames[2 * t + 1] }));
            // Adds in the order process does, since the rounding of a sum depends on it.
            powers[t] = (0.0 + y[0] * y[0]) + y[1] * y[1];
        }
        shelf.storeTo (weighting[0].shelf, weighting[1].shelf);
        highPass.storeTo (weighting[0].highPass, weighting[1].highPass);
    }
    else
        for (int t = 0; t < count; ++t)
        {
            double p = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const double y = weighting[(size_t) c].process (frames[(size_t) t * (size_t) channels + (size_t) c]);
                p += y * y;
            }
            powers[t] = p;
        }
    sumRun (powers, count);
}

void LoudnessMeter::addFramePowers (const double* powers, int count) noexcept
{
    int done = 0;
    while (done < count)
    {
        const int run = std::min (count - done, subBlockLength - subBlockCount);
        sumRun (powers + done, run);
        done += run;
        if (subBlockCount >= subBlockLength)
            closeSubBlock();
    }
}

void LoudnessMeter::sumRun (const double* powers, int count) noexcept
{
    if (count <= 0)
        return;
    // Continues the running total frame by frame; summing the run apart and adding it afterwards
    // could round differently, depending on where runs are cut.
    double sum = subBlockSum;
    for (int t = 0; t < count; ++t)
        sum += powers[t];
    subBlockSum = sum;
    subBlockCount += count;
    lastFramePower = powers[count - 1];
}

void LoudnessMeter::closeSubBlock() noexcept
{
    ring[(size_t) ringPosition] = subBlockSum / subBlockCount;
    // Points at the slot to be written next, which holds the oldest entry once the ring is full.
    ringPosition = (ringPosition + 1) % ringSize;
    ringFill = std::min (ringFill + 1, ringSize);
    subBlockSum = 0.0;
    subBlockCount = 0;

    momentary = std::max (floorLufs, powerToLufs (averagePower (4)));
    shortTerm = std::max (floorLufs, powerToLufs (averagePower (ringSize)));

    // The sliding values average whatever is there, but the gated measurement waits for four
    // sub-blocks. From then on a 400 ms block enters every 100 ms, overlapping the previous one by
    // three quarters.
    if (ringFill >= 4)
        addToIntegrated (averagePower (4));
}

void LoudnessMeter::addToIntegrated (double blockPower) noexcept
{
    const double level = powerToLufs (blockPower);
    if (! (level > floorLufs))
        return;

    const int bin = binOf (level);
    binCounts[(size_t) bin] += 1;
    // The bin keeps the summed power itself, so the 0.1 LU steps affect only which blocks pass the
    // gate, not their mean.
    binPowers[(size_t) bin] += blockPower;
    totalCount += 1;
    totalPower += blockPower;

    // The gate lies 10 LU below the mean of all blocks above -70. Blocks at -20 and -40 average
    // about -22.97, so the gate is -32.97 in bin 370; the quieter block near bin 300 is left out
    // and the result is -20.
    const double gate = powerToLufs (totalPower / static_cast<double> (totalCount)) - 10.0;
    const int gateBin = binOf (gate);

    std::uint64_t count = 0;
    double power = 0.0;
    // The gate's own bin counts in full, including blocks slightly under the gate.
    for (int i = gateBin; i < histogramBins; ++i)
    {
        count += binCounts[(size_t) i];
        power += binPowers[(size_t) i];
    }
    integrated = count > 0 ? powerToLufs (power / static_cast<double> (count)) : floorLufs;
}

double LoudnessMeter::averagePower (int n) const noexcept
{
    const int used = std::min (n, ringFill);
    if (used <= 0)
        return 0.0;

    double sum = 0.0;
    // Walks back from the newest entry; adding ringSize keeps the index from going negative:
    // position 1 and i = 3 give 28.
    for (int i = 1; i <= used; ++i)
        sum += ring[(size_t) ((ringPosition - i + ringSize) % ringSize)];
    return sum / used;
}
