#pragma once

#include "module/core/UnderrunLedger.h"
#include "module/devices/AudioRingBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zel
{
// Carries multi-channel float audio from one thread paced by one clock to
// another thread paced by a different clock. Both sides' real rates are
// measured against one monotonic time base; the writer's audio is resampled to
// the reader's rate with 5-point Lagrange interpolation, and the ratio is
// steered so that drift is followed and the fill level holds a small target:
// one reader block and a reserve against a late writer of at least 20 ms.
// When it cannot deliver, the reader gets silence and false.
//
// Threading contract:
// - Exactly one writer thread calls write and exactly one reader thread calls
//   read. Each only try-locks its own side's mutex (a busy one skips the
//   block and is counted in RuntimeCounters), never waits and, once the
//   formats are settled, never allocates. The first read after a side has
//   grown its channel count or block size (or changed its rate) prepares the
//   buffer anew on the reader's thread; the ring only grows there (reserve
//   sizes it beforehand), the rest it allocates is small.
// - reset, invalidate, configure and reserve may be called from any thread
//   but the two sides' real-time threads; they take both mutexes (always
//   together, so in no order that can deadlock) and so wait for at most one
//   write and one read in progress.
// - requestReset and requestInvalidate are their real-time forms, for any
//   thread the two sides' included: they only set flags, which each side
//   acts on at its own next call under its own lock (the reader empties the
//   ring, each side forgets its own block size). They never block or
//   allocate; what the sides then do is what any format change does.
// - setReportName and expectRestart are for any thread but the two sides'
//   (the first takes a lock); their effect reaches the reader at its next read.
// - isPrepared, getStatistics and getTargetFill are safe from any thread.
//   getNumQueued, getRatioCorrection and getDriftCorrection are the reader's
//   view: call them on the reader's thread.
class SyncBuffer
{
public:
    // Counted losses; none of them is logged.
    struct Statistics
    {
        std::uint64_t overflows = 0;      // writes that found less room than they brought
        std::uint64_t droppedSamples = 0; // samples per channel those writes lost
        std::uint64_t underruns = 0;      // running reads that found too little queued
        std::uint64_t gaps = 0;           // reads after the reader had paused too long
        std::uint64_t nonFiniteSamples = 0; // NaN or infinite samples read as silence (a sample
                                            // the resampler looks at twice counts twice)
    };

    explicit SyncBuffer (const juce::String& name);
    ~SyncBuffer();

    SyncBuffer (const SyncBuffer&) = delete;
    SyncBuffer& operator= (const SyncBuffer&) = delete;

    // The time base every buffer is given: the high-resolution millisecond
    // counter in seconds.
    static double getCurrentTimeSeconds() noexcept;

    // Offers one writer block, each sample times gain; returns the samples
    // per channel accepted (0 while unprepared or when the writer side is
    // busy). A null channel pointer is silence.
    int write (const float* const* src, int numChannels, int numSamples, double sampleRate, double nowSeconds,
               float gain = 1.0f) noexcept;
    int write (const float* const* src, int numChannels, int numSamples, double sampleRate) noexcept;

    // Fills one reader block: true with resampled audio, false with silence.
    // numChannels 0 does nothing and answers false.
    bool read (float* const* dst, int numChannels, int numSamples, double sampleRate, double nowSeconds) noexcept;
    bool read (float* const* dst, int numChannels, int numSamples, double sampleRate) noexcept;

    // Empties the buffer and restarts measurement; the formats, the prepared
    // state and the drift estimate survive, and buffering starts again.
    void reset();

    // Forgets both sides' block sizes and unprepares, so that both sides take
    // their formats afresh (used with reset after a device restart).
    void invalidate();

    // Real-time safe: the same, carried out by the sides themselves. A reset
    // takes effect at the reader's next read (what is queued then is
    // dropped); an invalidate at each side's next call.
    void requestReset() noexcept;
    void requestInvalidate() noexcept;

    // For owners whose two sides share one format: sets both and prepares.
    void configure (int numChannels, int maxBlockSize, double sampleRate);

    // Before the buffer is handed to its two sides (any thread but theirs):
    // sizes the ring, by far the largest allocation, for that many channels,
    // so that the first read, which prepares on the reader's real-time
    // thread, finds it sized and does not fault in megabytes there.
    void reserve (int numChannels);

    // The name its underruns are counted under in the UnderrunLedger (the
    // constructor's name until this is called): which filter or source, which
    // direction, which device.
    void setReportName (const juce::String& reportName);

    // Says what its owner has just restarted, so that the underruns of the
    // next seconds are counted under that cause rather than as late writes.
    void expectRestart (UnderrunCause cause) noexcept;

    // How long after a restart (its owner's, a reset or a prepare) an
    // underrun is counted as that restart's, in seconds of the reader's clock.
    static constexpr double restartWindowSeconds = 2.0;

    bool isPrepared() const noexcept { return prepared.load (std::memory_order_acquire); }
    const juce::String& getName() const noexcept { return name; }

    int getNumQueued() const noexcept { return ring.getNumReady(); }
    Statistics getStatistics() const noexcept;
    int getTargetFill() const noexcept { return targetFill.load (std::memory_order_relaxed); }
    double getRatioCorrection() const noexcept { return ratioCorrection; }
    double getDriftCorrection() const noexcept { return driftCorrection; }

    // Measures the real rate of one side from the samples it passes per time.
    class RateHistory
    {
    public:
        static constexpr int numEntries = 1024;

        void configure (double nominalRate, double maxGapSeconds, int entryStep) noexcept;
        void restart() noexcept;
        // Returns true when a gap restarted the history.
        bool update (int numSamples, double nowSeconds, bool checkGap) noexcept;
        bool isRatioValid() const noexcept;
        double getRatio() const noexcept;

    private:
        void record (double seconds, double position) noexcept;

        double nominalRate = 1.0;
        double maxGap = 0.0;
        int entryStep = 1;
        std::int64_t updateCount = 0;
        std::int64_t entryCount = 0;
        std::int64_t samplePosition = 0;
        std::int64_t nextEntryPosition = 0;
        double startTime = 0.0;
        double lastTime = 0.0;
        std::array<std::array<double, 2>, numEntries> entries {};
        double olderTimeSum = 0.0, olderPositionSum = 0.0;
        double newerTimeSum = 0.0, newerPositionSum = 0.0;
    };

    // 4th-order Lagrange interpolator of one channel.
    class LagrangeResampler
    {
    public:
        void reset() noexcept;
        // Adds numOut resampled samples, times gain, into out; returns the
        // number of inputs consumed (at most numIn).
        int process (double ratio, const float* in, float* out, int numOut, int numIn, float gain) noexcept;

    private:
        std::array<float, 5> history {};
        int index = 0;
        double position = 1.0;
    };

private:
    struct Format
    {
        int numChannels = 0;
        int maxBlockSize = 0;
        double sampleRate = 0.0;

        bool isComplete() const noexcept { return numChannels > 0 && maxBlockSize > 0 && sampleRate > 0.0; }
        bool grow (int channels, int blockSize, double rate) noexcept;
    };

    void prepare();
    void resetResamplers() noexcept;
    void updateRatioCorrection (double level, int numSamples) noexcept;
    UnderrunCause underrunCause (double now) noexcept;
    void settlePendingUnderrun (double now, bool restarted) noexcept;
    void resetReaderSide() noexcept;

    const juce::String name;
    std::atomic<bool> prepared { false };

    Format readerFormat, writerFormat;

    AudioRingBuffer ring;
    std::vector<LagrangeResampler> resamplers;
    juce::AudioBuffer<float> scratch;

    RateHistory writerHistory, readerHistory;
    std::atomic<bool> writerRestartRequest { false }, readerRestartRequest { false }, writerRateValid { false };
    std::atomic<bool> resetRequest { false }, writerInvalidateRequest { false }, readerInvalidateRequest { false };
    std::atomic<double> writerRateRatio { 1.0 };
    std::atomic<int> lastWriteCount { 0 };
    std::atomic<double> lastWriteTime { 0.0 };
    double lastReadTime = 0.0;
    bool lastReadTimeSet = false;
    bool buffering = true;

    // Derived in prepare; the reader's own.
    int need = 0, historyStep = 1, readerStep = 1, controllerPeriod = 1, scratchLength = 0;
    std::atomic<int> targetFill { 0 };

    double smallestLevel = 0.0;
    int controllerSamples = 0;
    double ratioCorrection = 0.0;
    double driftCorrection = 0.0;

    std::atomic<std::uint64_t> overflowCount { 0 }, droppedSampleCount { 0 }, underrunCount { 0 }, gapCount { 0 };
    std::atomic<std::uint64_t> nonFiniteSampleCount { 0 };

    // Where this buffer's underruns are counted, and what its owner said it
    // restarted (a cause, or -1); the reader stamps both with its own clock.
    std::atomic<int> ledgerSlot { -1 };
    std::atomic<int> expectedCause { -1 };
    std::atomic<bool> runRestarted { true };
    double runStartTime = 0.0, expectedCauseTime = 0.0;
    int heldCause = -1;
    // An underrun with no restart to blame, counted once it shows whether
    // the writer was late or had stopped (reader's, or under both locks).
    bool pendingUnderrun = false;
    double pendingUnderrunTime = 0.0, pendingUnderrunWrite = 0.0;
    juce::int64 pendingUnderrunMs = 0;
    bool writerWasStopped = false;

    std::mutex readerLock, writerLock;
};
} // namespace zel
