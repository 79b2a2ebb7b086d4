/*
 * Passes audio between two differently clocked threads through a ring, resampling on the reader's
 * side. write notes its time and measured rate in atomics and queues the block. read does the
 * rest: it prepares the buffer when a format changed, carries out requests, waits until the fill
 * reaches the target, steers the ratio, then interpolates out of the ring. What belongs to one
 * side is touched under that side's mutex, and prepare needs both. Other threads hand over work
 * through atomic flags, which a side consumes with exchange at its next call.
 */
#include "module/devices/SyncBuffer.h"

#include "saferead/NonFiniteSamples.h"
#include "module/core/RuntimeCounters.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
    // The smallest ring size. prepare and reserve both turn it into 1048577, so a ring sized by
    // reserve is not sized again for ordinary blocks.
    constexpr int ringFloor = 1048576;
    // Bounds the drift term and the fill term separately, so together they move the ratio by at
    // most 0.0006.
    constexpr double maxCorrection = 0.0003;
    // One plus twice maxCorrection, so the scratch buffer still holds a full block's input when
    // both correction terms are at their limit.
    constexpr double scratchMargin = 1.0006;
    // A writer silent for this many of its blocks has stopped rather than come late.
    constexpr double writerStopBlocks = 4.0;
    // The least reserve against a late writer. What the controller can win
    // back over its history (a few percent of a block) is under 2 ms for
    // OBS's 1024-frame blocks, and the writers on OBS's side are threads of
    // normal priority: a media source's thread came 4-16 ms late dozens of
    // times an hour on a quiet machine (a page fault behind another thread's
    // fork, a wait for a processor), and each time the reader underran.
    constexpr double lateWriterSeconds = 0.020;

    // A writer's gap in whole milliseconds, for the underrun log (0: unknown).
    std::uint32_t gapMs (double seconds) noexcept
    {
        // Rounding up keeps a short known gap apart from 0: 0.0002 s gives 1. Zero, negative gaps
        // and gaps of an hour or more count as unknown.
        return seconds > 0.0 && seconds < 3600.0 ? (std::uint32_t) std::ceil (seconds * 1000.0) : 0;
    }

    // Returns a power of two as it is: 1048576 stays, 1048577 gives 2097152. The result must fit
    // an int, so value may be at most 2^30.
    int nextPowerOfTwo (long long value)
    {
        long long power = 1;
        while (power < value)
            power <<= 1;
        return static_cast<int> (power);
    }
} // namespace

//==============================================================================
bool SyncBuffer::Format::grow (int channels, int blockSize, double rate) noexcept
{
    // Channels and block size only go up, so a 480-sample block after a 1024-sample one changes
    // nothing and causes no new prepare. The rate is replaced on any difference, up or down.
    bool changed = false;
    if (channels > numChannels)
    {
        numChannels = channels;
        changed = true;
    }
    if (blockSize > maxBlockSize)
    {
        maxBlockSize = blockSize;
        changed = true;
    }
    if (rate != sampleRate)
    {
        sampleRate = rate;
        changed = true;
    }
    return changed;
}

//==============================================================================
void SyncBuffer::RateHistory::configure (double nominal, double maxGapSeconds, int step) noexcept
{
    nominalRate = nominal;
    maxGap = maxGapSeconds;
    // A step of at least 1 keeps the next entry position ahead of the current one.
    entryStep = std::max (1, step);
}

// The entries themselves may stay: record subtracts or moves only slots written since entryCount
// was last 0. startTime is set by the next update.
void SyncBuffer::RateHistory::restart() noexcept
{
    updateCount = 0;
    entryCount = 0;
    samplePosition = 0;
    nextEntryPosition = 0;
    olderTimeSum = olderPositionSum = newerTimeSum = newerPositionSum = 0.0;
}

// Pairs the time of a call with the samples passed before it, so the first entry after a restart
// is zero seconds at position zero.
bool SyncBuffer::RateHistory::update (int numSamples, double now, bool checkGap) noexcept
{
    const double dt = now - lastTime;
    lastTime = now;

    bool gapRestart = false;
    if (checkGap && updateCount > 0 && dt > maxGap)
    {
        restart();
        gapRestart = true;
    }

    // Two calls in quick succession at the start are a burst that would skew
    // the measured rate: start over from the second one.
    if (updateCount == 1 && dt < numSamples * 0.5 / nominalRate)
    {
        // At 48000 Hz a second 1024-sample call less than about 10.7 ms after the first lands
        // here. updateCount becomes 1 again below, so a third quick call restarts once more.
        restart();
        startTime = now;
    }
    else if (updateCount == 0)
    {
        startTime = now;
    }

    // Entries fall on block boundaries, not on exact multiples of the step: with step 1024 and
    // blocks of 480 they are taken at 0, 1440 and 2880.
    if (samplePosition >= nextEntryPosition)
    {
        record (now - startTime, static_cast<double> (samplePosition));
        nextEntryPosition = samplePosition + entryStep;
    }

    ++updateCount;
    samplePosition += numSamples;
    return gapRestart;
}

// Keeps running sums over the older and the newer half of the last 1024 entries, so an update
// costs the same however long the history is.
void SyncBuffer::RateHistory::record (double seconds, double position) noexcept
{
    const auto slot = static_cast<std::size_t> (entryCount % numEntries);

    // The slot about to be overwritten holds the oldest entry, which has to leave the older sums
    // while its values are still there.
    if (entryCount >= numEntries)
    {
        olderTimeSum -= entries[slot][0];
        olderPositionSum -= entries[slot][1];
    }

    // The entry 512 places back changes halves. After 1024 entries, numbers 0 to 511 are in the
    // older sums and 512 to 1023 in the newer.
    if (entryCount >= numEntries / 2)
    {
        const auto& moving = entries[static_cast<std::size_t> ((entryCount - numEntries / 2) % numEntries)];
        newerTimeSum -= moving[0];
        newerPositionSum -= moving[1];
        olderTimeSum += moving[0];
        olderPositionSum += moving[1];
    }

    entries[slot] = { seconds, position };
    newerTimeSum += seconds;
    newerPositionSum += position;
    ++entryCount;
}

// Both halves must hold 512 entries for getRatio to be meaningful, and the time check keeps its
// divisor above zero. With a step of 1024 at 48000 Hz this takes about 22 seconds.
bool SyncBuffer::RateHistory::isRatioValid() const noexcept
{
    return entryCount >= numEntries && newerTimeSum > olderTimeSum;
}

// The difference of the half sums gives the slope in samples per second; the equal entry counts
// cancel out. A measured 48004.8 against a nominal 48000 gives 1.0001. Call it only when
// isRatioValid is true.
double SyncBuffer::RateHistory::getRatio() const noexcept
{
    return ((newerPositionSum - olderPositionSum) / (newerTimeSum - olderTimeSum)) / nominalRate;
}

//==============================================================================
void SyncBuffer::LagrangeResampler::reset() noexcept
{
    history.fill (0.0f);
    index = 0;
    // Position 1.0 makes process take one input before its first output.
    position = 1.0;
}

int SyncBuffer::LagrangeResampler::process (double ratio, const float* in, float* out, int numOut, int numIn, float gain) noexcept
{
    int consumed = 0;

    for (int o = 0; o < numOut; ++o)
    {
        while (position >= 1.0)
        {
            // Running out of input leaves the remaining outputs untouched. read avoids this by
            // passing enough input for the whole block.
            if (consumed >= numIn)
                return consumed;
            // index marks the oldest sample, which the new one replaces; after the step it marks
            // the next oldest.
            history[static_cast<std::size_t> (index)] = in[consumed++];
            index = index == 4 ? 0 : index + 1;
            position -= 1.0;
        }

        // The five samples sit at -2 .. 2, oldest first; the oldest is in the
        // slot that takes the next input.
        float x[5];
        for (int i = 0, slot = index; i < 5; ++i, slot = slot == 4 ? 0 : slot + 1)
            x[i] = history[static_cast<std::size_t> (slot)];

        // t lies from 0 up to but not including 1, so the output falls between x[2] and x[3]. At t
        // = 0, c2 is 2 * 1 * -1 * -2 / 4 = 1 and the other weights are 0, which gives x[2]
        // exactly.
        const float t = static_cast<float> (position);
        const float tm2 = t + 2.0f, tm1 = t + 1.0f, tp1 = t - 1.0f, tp2 = t - 2.0f;
        constexpr float half = 1.0f / 2.0f, third = 1.0f / 3.0f, quarter = 1.0f / 4.0f;

        // Lagrange basis through -2, -1, 0, 1, 2 evaluated at t.
        const float c0 = tm1 * t * tp1 * tp2 * (quarter * third * half);   // / 24
        const float c1 = -(tm2 * t * tp1 * tp2) * (third * half);          // / -6
        const float c2 = tm2 * tm1 * tp1 * tp2 * quarter;                  // / 4
        const float c3 = -(tm2 * tm1 * t * tp2) * (third * half);          // / -6
        const float c4 = tm2 * tm1 * t * tp1 * (quarter * third * half);   // / 24

        // Adds instead of storing because several ring channels may be folded onto one output;
        // read has zeroed it beforehand.
        out[o] += gain * (c0 * x[0] + c1 * x[1] + c2 * x[2] + c3 * x[3] + c4 * x[4]);
        position += ratio;
    }

    return consumed;
}

//==============================================================================
SyncBuffer::SyncBuffer (const juce::String& nameIn) : name (nameIn), ledgerSlot (UnderrunLedger::slotFor (nameIn)) {}

// The lookup by name is done here, so the reader has just an index to load.
void SyncBuffer::setReportName (const juce::String& reportName)
{
    ledgerSlot.store (UnderrunLedger::slotFor (reportName), std::memory_order_relaxed);
}

void SyncBuffer::expectRestart (UnderrunCause cause) noexcept
{
    // Held until the reader's next read, which stamps it with its own time. A second call before
    // then replaces the first cause.
    expectedCause.store ((int) cause, std::memory_order_release);
}

// The owner's stated cause goes before start-up. A cause taken at 10.0 s still covers an underrun
// at 11.5 s but not one at 12.0 s; heldCause is not cleared, it just expires.
UnderrunCause SyncBuffer::underrunCause (double now) noexcept
{
    if (heldCause >= 0 && now - expectedCauseTime < restartWindowSeconds)
        return (UnderrunCause) heldCause;
    if (now - runStartTime < restartWindowSeconds)
        return UnderrunCause::startUp;
    return UnderrunCause::lateWrite;
}

// Decides a postponed underrun once the writer has written again, the window has passed or a
// restart forces an answer. With 1024-sample blocks at 48000 Hz the window is about 85 ms.
void SyncBuffer::settlePendingUnderrun (double now, bool restarted) noexcept
{
    if (! pendingUnderrun)
        return;
    // A writer that passes audio again within a few of its blocks was late;
    // one that does not (or whose side is restarted first) had stopped.
    const double window = writerStopBlocks * writerFormat.maxBlockSize / std::max (1.0, writerFormat.sampleRate);
    const double lastWrite = lastWriteTime.load (std::memory_order_acquire);
    const bool resumed = lastWrite > pendingUnderrunWrite;
    if (! restarted && ! resumed && now - pendingUnderrunTime <= window)
        return;
    // With the last write at 4.975 s and the underrun at 5.000 s, a write at 5.0104 s is late and
    // logged as a 36 ms gap; no write by 5.086 s means the writer had stopped.
    const bool late = resumed && lastWrite - pendingUnderrunTime <= window;
    UnderrunLedger::note (ledgerSlot.load (std::memory_order_relaxed), late ? UnderrunCause::lateWrite : UnderrunCause::writerStopped,
                          pendingUnderrunMs, late ? gapMs (lastWrite - pendingUnderrunWrite) : 0);
    // read looks at this when buffering ends, to treat the writer's return as a new start.
    writerWasStopped = ! late;
    pendingUnderrun = false;
}

SyncBuffer::~SyncBuffer()
{
    // Counts an underrun still undecided. The time passed is irrelevant, since a forced settle
    // does not look at it.
    settlePendingUnderrun (0.0, true);
}

double SyncBuffer::getCurrentTimeSeconds() noexcept
{
    // read subtracts the writer's stamp from its own time, so callers that pass nowSeconds
    // themselves must use one common base on both sides.
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

SyncBuffer::Statistics SyncBuffer::getStatistics() const noexcept
{
    // The counters are loaded one by one, so while the sides run they need not belong to the same
    // moment.
    Statistics s;
    s.overflows = overflowCount.load (std::memory_order_relaxed);
    s.droppedSamples = droppedSampleCount.load (std::memory_order_relaxed);
    s.underruns = underrunCount.load (std::memory_order_relaxed);
    s.gaps = gapCount.load (std::memory_order_relaxed);
    s.nonFiniteSamples = nonFiniteSampleCount.load (std::memory_order_relaxed);
    return s;
}

int SyncBuffer::write (const float* const* src, int numChannels, int numSamples, double sampleRate) noexcept
{
    return write (src, numChannels, numSamples, sampleRate, getCurrentTimeSeconds());
}

bool SyncBuffer::read (float* const* dst, int numChannels, int numSamples, double sampleRate) noexcept
{
    return read (dst, numChannels, numSamples, sampleRate, getCurrentTimeSeconds());
}

int SyncBuffer::write (const float* const* src, int numChannels, int numSamples, double sampleRate, double now,
                       float gain) noexcept
{
    std::unique_lock<std::mutex> lock (writerLock, std::try_to_lock);
    if (! lock.owns_lock())
    {
        RuntimeCounters::noteSkippedLock();
        // The skipped block would pass time without samples and make the measured rate too low, so
        // the history starts over at the next write.
        writerRestartRequest.store (true, std::memory_order_release);
        return 0;
    }

    // Must come before grow: with the size at 0, this block counts as growth and unprepares the
    // buffer.
    if (writerInvalidateRequest.exchange (false, std::memory_order_acq_rel))
        writerFormat.maxBlockSize = 0;
    if (writerFormat.grow (numChannels, numSamples, sampleRate))
        prepared.store (false, std::memory_order_release);

    // The block is dropped, but its format has been taken above, which is what lets the reader
    // prepare.
    if (! prepared.load (std::memory_order_acquire) || src == nullptr || numSamples <= 0)
        return 0;

    if (writerRestartRequest.exchange (false, std::memory_order_acq_rel))
        writerHistory.restart();

    // Counts the samples offered, not those accepted, so that a full ring does not look like a
    // slower clock.
    writerHistory.update (numSamples, now, false);

    const bool valid = writerHistory.isRatioValid();
    if (valid)
        writerRateRatio.store (writerHistory.getRatio(), std::memory_order_relaxed);
    // Stored after the ratio, with release, so a reader that sees true also sees a measured ratio.
    writerRateValid.store (valid, std::memory_order_release);

    const int accepted = ring.write (src, numChannels, numSamples, gain);
    if (accepted < numSamples)
    {
        overflowCount.fetch_add (1, std::memory_order_relaxed);
        droppedSampleCount.fetch_add (static_cast<std::uint64_t> (numSamples - accepted), std::memory_order_relaxed);
    }

    if (accepted > 0)
    {
        // The count goes before the time; read loads them the other way round and so finds a count
        // at least as new as the time.
        lastWriteCount.store (accepted, std::memory_order_relaxed);
        lastWriteTime.store (now, std::memory_order_release);
    }

    return accepted;
}

bool SyncBuffer::read (float* const* dst, int numChannels, int numSamples, double sampleRate, double now) noexcept
{
    // With no destination channel there is nothing to fold the ring onto.
    if (dst == nullptr || numChannels <= 0 || numSamples < 0)
        return false;

    // Silence first: every later return of false then leaves silence, and the resamplers have
    // zeros to add to.
    for (int ch = 0; ch < numChannels; ++ch)
        if (dst[ch] != nullptr)
            std::fill (dst[ch], dst[ch] + numSamples, 0.0f);

    std::unique_lock<std::mutex> lock (readerLock, std::try_to_lock);
    if (! lock.owns_lock())
    {
        RuntimeCounters::noteSkippedLock();
        readerRestartRequest.store (true, std::memory_order_release);
        return false;
    }

    if (readerInvalidateRequest.exchange (false, std::memory_order_acq_rel))
    {
        readerFormat.maxBlockSize = 0;
        // The pause around a restart must not be taken for a reader gap.
        lastReadTimeSet = false;
    }
    if (readerFormat.grow (numChannels, numSamples, sampleRate))
        prepared.store (false, std::memory_order_release);

    if (! prepared.load (std::memory_order_acquire))
    {
        // The writer's format is the writer's own: look at it only while
        // holding its lock (prepare checks that it is complete).
        std::unique_lock<std::mutex> writer (writerLock, std::try_to_lock);
        if (! writer.owns_lock())
        {
            RuntimeCounters::noteSkippedLock();
            return false;
        }
        // The reader carries out the writer's invalidate itself, so prepare cannot use a block
        // size that was to be forgotten. It then stays unprepared until the writer's next call
        // brings a new one.
        if (writerInvalidateRequest.exchange (false, std::memory_order_acq_rel))
            writerFormat.maxBlockSize = 0;
        prepare();
    }

    // Everything queued before the request is dropped here, on the reader's
    // side of the ring; the writer restarts its rate history at its next write.
    if (resetRequest.exchange (false, std::memory_order_acq_rel))
        resetReaderSide();

    if (! prepared.load (std::memory_order_acquire))
        return false;

    // Resets and prepare have no reader time at hand, so they set a flag and the run's start is
    // stamped here.
    if (runRestarted.exchange (false, std::memory_order_acq_rel))
        runStartTime = now;
    settlePendingUnderrun (now, false);
    if (const int cause = expectedCause.exchange (-1, std::memory_order_acq_rel); cause >= 0)
    {
        heldCause = cause;
        expectedCauseTime = now;
    }

    const double readerRate = readerFormat.sampleRate;
    const double writerRate = writerFormat.sampleRate;
    // Four of the largest reader blocks: 40 ms for 480 samples at 48000 Hz. readerHistory is given
    // the same limit.
    const double maxGap = 4.0 * readerFormat.maxBlockSize / readerRate;

    const bool gap = lastReadTimeSet && now - lastReadTime > maxGap;
    lastReadTime = now;
    lastReadTimeSet = true;

    if (readerRestartRequest.exchange (false, std::memory_order_acq_rel))
        readerHistory.restart();
    readerHistory.update (numSamples, now, true);

    // What is queued has aged during the pause and would play late, so it is dropped and buffering
    // starts over; readerHistory has restarted itself in update.
    if (gap)
    {
        ring.discardReady();
        resetResamplers();
        controllerSamples = 0;
        ratioCorrection = driftCorrection;
        runStartTime = now; // it starts over as after a reset
        gapCount.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    const int available = ring.getNumReady();
    const double writeTime = lastWriteTime.load (std::memory_order_acquire);
    const double writeCount = lastWriteCount.load (std::memory_order_relaxed);
    // Treats the last block as arriving evenly over its own length, so the level does not jump at
    // each write. With 2000 queued and 1024 written 10 ms ago at 48000 Hz, 480 have arrived and
    // the level is 1456. The clamp covers a write stamped after now and a long silence.
    const double elapsed = std::clamp ((now - writeTime) * writerRate, 0.0, writeCount);
    const double level = available - (writeCount - elapsed);

    const int target = targetFill.load (std::memory_order_relaxed);
    if (buffering)
    {
        // Waiting for the first fill is not counted as an underrun.
        if (level < target)
            return false;
        buffering = false;
        // A writer that had stopped is back: it starts over as after a reset.
        if (writerWasStopped)
        {
            writerWasStopped = false;
            runStartTime = now;
        }
    }

    updateRatioCorrection (level, numSamples);

    const double ratio = writerRate / readerRate * (1.0 + ratioCorrection);
    // One more than the rounded need, as the resamplers carry a fraction over from the previous
    // block. 480 outputs at ratio 1.0001 need 480.048 inputs, so 482 are asked for.
    const int want = static_cast<int> (std::ceil (numSamples * ratio)) + 1;

    // resetResamplers turns buffering on, so the reads that follow wait without being counted: one
    // interruption is one underrun. Samples already queued stay in the ring.
    if (available < want)
    {
        readerHistory.restart();
        writerRestartRequest.store (true, std::memory_order_release);
        resetResamplers();
        underrunCount.fetch_add (1, std::memory_order_relaxed);
        RuntimeCounters::noteUnderrun();
        // Whether the writer was late or had stopped shows only after it.
        if (const auto cause = underrunCause (now); cause != UnderrunCause::lateWrite)
            UnderrunLedger::note (ledgerSlot.load (std::memory_order_relaxed), cause, juce::Time::currentTimeMillis(),
                                  gapMs (now - lastWriteTime.load (std::memory_order_acquire)));
        else if (! pendingUnderrun)
        {
            pendingUnderrun = true;
            pendingUnderrunTime = now;
            // The mark settlePendingUnderrun compares with to see whether the writer has written
            // since.
            pendingUnderrunWrite = lastWriteTime.load (std::memory_order_acquire);
            pendingUnderrunMs = juce::Time::currentTimeMillis();
        }
        return false;
    }

    const int ringChannels = ring.getNumChannels();
    // The last argument keeps the memory already allocated, which prepare sized for the largest
    // reader block at full correction.
    scratch.setSize (ringChannels, want, false, false, true);
    // A NaN or infinite sample from the writer would stay in the
    // resamplers' history: it is silence from here on.
    int nonFinite = 0;
    for (int ch = 0; ch < ringChannels; ++ch)
    {
        // Peeking leaves the samples queued; those the resamplers do not take are looked at again
        // in the next block.
        ring.peekChannel (scratch.getWritePointer (ch), ch, want);
        nonFinite += saferead::replaceNonFinite (scratch.getWritePointer (ch), want);
    }
    if (nonFinite > 0)
        nonFiniteSampleCount.fetch_add (static_cast<std::uint64_t> (nonFinite), std::memory_order_relaxed);

    // Six ring channels onto two outputs: channels 0 and 1 keep gain 1, channels 2 to 5 are added
    // at sqrt(2/6), about 0.58. Outputs beyond the ring's channels stay silent.
    const float foldGain = std::sqrt (static_cast<float> (numChannels) / static_cast<float> (ringChannels));
    int consumed = 0;
    for (int ch = 0; ch < ringChannels; ++ch)
    {
        auto* out = dst[ch % numChannels];
        if (out == nullptr)
            continue;
        const float gain = ch < numChannels ? 1.0f : foldGain;
        consumed = std::max (consumed, resamplers[static_cast<std::size_t> (ch)].process (ratio, scratch.getReadPointer (ch), out, numSamples, want, gain));
    }

    // Moves on once for all channels, after each has been peeked from the same start.
    ring.advanceRead (consumed);
    return true;
}

// Runs on the lowest level of a whole control period, because the momentary level swings with the
// timing of the two sides' calls.
void SyncBuffer::updateRatioCorrection (double level, int numSamples) noexcept
{
    if (controllerSamples == 0 || level < smallestLevel)
        smallestLevel = level;

    controllerSamples += numSamples;
    if (controllerSamples < controllerPeriod)
        return;

    if (readerHistory.isRatioValid() && writerRateValid.load (std::memory_order_acquire))
    {
        // A writer at 1.0001 and a reader at 0.9999 of nominal give a drift of about 0.0002. Until
        // both histories are valid, the previous estimate stays in use.
        const double drift = writerRateRatio.load (std::memory_order_relaxed) / readerHistory.getRatio() - 1.0;
        driftCorrection = std::clamp (drift, -maxCorrection, maxCorrection);
    }

    // Aims to work off the error over 256 history steps. With a step of 1024, 50 samples too many
    // give about 0.0002, which raises the ratio and drains the ring; 100 would exceed the limit
    // and are clamped.
    const double fill = (smallestLevel - targetFill.load (std::memory_order_relaxed)) / (static_cast<double> (historyStep) * 256.0);
    ratioCorrection = driftCorrection + std::clamp (fill, -maxCorrection, maxCorrection);
    controllerSamples = 0;
}

void SyncBuffer::resetResamplers() noexcept
{
    // Emptied interpolators go together with a new wait for the target fill.
    buffering = true;
    for (auto& resampler : resamplers)
        resampler.reset();
}

// The caller holds both mutexes, since both sides' formats and histories, the ring and the
// resamplers are touched here.
void SyncBuffer::prepare()
{
    // Has to come before lastWriteTime is cleared below, as the decision depends on it.
    settlePendingUnderrun (0.0, true);
    prepared.store (false, std::memory_order_release);
    // Stays unprepared while a side has not shown its format; the reader tries again at its next
    // read.
    if (! writerFormat.isComplete() || ! readerFormat.isComplete())
        return;

    const double writerRate = writerFormat.sampleRate;
    const double readerRate = readerFormat.sampleRate;
    const int writerBlock = writerFormat.maxBlockSize;
    const int readerBlock = readerFormat.maxBlockSize;

    // One reader block counted in writer samples: 480 at 48000 Hz from a 44100 Hz writer is 441.
    need = static_cast<int> (std::ceil (readerBlock * writerRate / readerRate));
    historyStep = std::max (writerBlock, need);
    readerStep = static_cast<int> (std::ceil (historyStep * readerRate / writerRate));
    const long long historySpan = static_cast<long long> (historyStep) * 256;
    // The larger of what the controller can win back over its history and 20 ms of audio. For a
    // 1024 step at 48000 Hz these are 79 and 960, so with a 480-sample reader block the target
    // becomes 480 + 4 + 960 = 1444.
    const int reserve = std::max (static_cast<int> (std::ceil (static_cast<double> (historySpan) * maxCorrection)),
                                  static_cast<int> (std::ceil (writerRate * lateWriterSeconds)));
    targetFill.store (need + 4 + reserve, std::memory_order_relaxed);
    controllerPeriod = 32 * readerStep;
    const int capacity = nextPowerOfTwo (std::max<long long> (2LL * (writerBlock + reserve + need) + 8, ringFloor)) + 1;
    scratchLength = static_cast<int> (std::ceil (writerRate / readerRate * readerBlock * scratchMargin)) + 1;

    resamplers.resize (static_cast<std::size_t> (writerFormat.numChannels));

    writerHistory.configure (writerRate, 4.0 * writerBlock / writerRate, historyStep);
    writerHistory.restart();
    readerHistory.configure (readerRate, 4.0 * readerBlock / readerRate, readerStep);
    readerHistory.restart();

    writerRestartRequest.store (false, std::memory_order_relaxed);
    readerRestartRequest.store (false, std::memory_order_relaxed);
    writerRateValid.store (false, std::memory_order_relaxed);
    lastWriteCount.store (0, std::memory_order_relaxed);
    lastWriteTime.store (0.0, std::memory_order_relaxed);
    // Unlike a reset, a new format discards the drift estimate.
    driftCorrection = 0.0;
    lastReadTimeSet = false;

    // Grown only: a ring reserve sized beforehand, or a larger one an earlier
    // format needed, serves as it is.
    if (ring.getNumChannels() < writerFormat.numChannels || ring.getCapacity() < capacity)
        ring.setSize (writerFormat.numChannels, capacity);

    if (scratch.getNumChannels() != writerFormat.numChannels || scratch.getNumSamples() != scratchLength)
        scratch.setSize (writerFormat.numChannels, scratchLength);

    resetResamplers();
    controllerSamples = 0;
    ratioCorrection = driftCorrection;
    runRestarted.store (true, std::memory_order_release);
    // Set last, with release, so a writer that sees true also sees everything set up above.
    prepared.store (true, std::memory_order_release);
}

// Takes the larger of the old and new sizes, so it does not shrink the ring.
void SyncBuffer::reserve (int numChannels)
{
    std::scoped_lock both (writerLock, readerLock);
    ring.setSize (std::max (numChannels, ring.getNumChannels()), std::max (ring.getCapacity(), nextPowerOfTwo (ringFloor) + 1));
    resamplers.reserve ((std::size_t) std::max (0, numChannels));
}

void SyncBuffer::resetReaderSide() noexcept
{
    settlePendingUnderrun (0.0, true);
    ring.discardReady();
    readerHistory.restart();
    // The writer's mutex is not held here, so its history is restarted by request.
    writerRestartRequest.store (true, std::memory_order_release);
    lastReadTimeSet = false;
    resetResamplers();
    ratioCorrection = driftCorrection;
    controllerSamples = 0;
    runRestarted.store (true, std::memory_order_release);
}

void SyncBuffer::requestReset() noexcept
{
    resetRequest.store (true, std::memory_order_release);
}

void SyncBuffer::requestInvalidate() noexcept
{
    writerInvalidateRequest.store (true, std::memory_order_release);
    readerInvalidateRequest.store (true, std::memory_order_release);
    // Cleared at once, so writes are refused and the next read goes through prepare.
    prepared.store (false, std::memory_order_release);
}

void SyncBuffer::reset()
{
    std::scoped_lock both (writerLock, readerLock);
    // This call does what a waiting request asked for, so the next read need not empty the ring
    // again.
    resetRequest.store (false, std::memory_order_relaxed);
    settlePendingUnderrun (0.0, true);
    ring.reset();
    writerHistory.restart();
    readerHistory.restart();
    lastReadTimeSet = false;
    resetResamplers();
    ratioCorrection = driftCorrection;
    controllerSamples = 0;
    runRestarted.store (true, std::memory_order_release);
}

void SyncBuffer::invalidate()
{
    std::scoped_lock both (writerLock, readerLock);
    // A block size of 0 is enough to make the format incomplete and the next block count as
    // growth; channels and rate are kept.
    writerFormat.maxBlockSize = 0;
    readerFormat.maxBlockSize = 0;
    lastReadTimeSet = false;
    prepared.store (false, std::memory_order_release);
}

void SyncBuffer::configure (int numChannels, int maxBlockSize, double sampleRate)
{
    std::scoped_lock both (writerLock, readerLock);
    // Replaces the formats outright, so unlike grow it can also make them smaller.
    writerFormat = { numChannels, maxBlockSize, sampleRate };
    readerFormat = writerFormat;
    prepare();
}
} // namespace zel
