// Clock-bridging buffer figures:
// - SyncBufferCost: write + read of one block each with resampling active
//   (44.1 kHz writer, 48 kHz reader, stereo), as nanoseconds per frame per
//   channel, against the peer of the same blocks copied through the bare
//   audio ring.
// - SyncBufferDrift/ppm: simulated clocks drifting by +-300 ppm; the latency
//   error of the settled fill against the target, and how long the fill
//   takes to settle.
#include "module/devices/SyncBuffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using zel::SyncBuffer;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

void SyncBufferCost (benchmark::State& state)
{
    // Both blocks last 10 ms (441 / 44100 = 480 / 48000), so one write and one read per 10 ms step
    // put in and take out the same length of sound and the fill can hold steady.
    constexpr int channels = 2, writerBlock = 441, readerBlock = 480;
    constexpr double writerRate = 44100.0, readerRate = 48000.0;

    std::vector<std::vector<float>> in (channels, std::vector<float> (writerBlock)), out (channels, std::vector<float> (readerBlock));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < writerBlock; ++i)
            in[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)] = std::sin (0.01f * static_cast<float> (i + c));
    const float* src[] = { in[0].data(), in[1].data() };
    float* dst[] = { out[0].data(), out[1].data() };

    SyncBuffer buffer ("bench");
    zel::AudioRingBuffer ring;
    ring.setSize (channels, 1 << 16);

    // Run up to steady delivery before timing.
    double now = 1.0;
    int delivered = 0;
    // Time here is simulated: 2000 steps of 10 ms take the buffer through 20 s. The timed loop
    // goes on from the same value of now, so the buffer sees no jump between warm-up and
    // measurement.
    for (int i = 0; i < 2000; ++i, now += 0.01)
    {
        buffer.write (src, channels, writerBlock, writerRate, now);
        delivered += buffer.read (dst, channels, readerBlock, readerRate, now + 0.0002) ? 1 : 0;
    }
    if (delivered == 0)
        state.SkipWithError ("the buffer never delivered");

    double bufferTotal = 0.0, ringTotal = 0.0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        buffer.write (src, channels, writerBlock, writerRate, now);
        const bool ok = buffer.read (dst, channels, readerBlock, readerRate, now + 0.0002);
        // Taken before start is reused for the ring copy, so the two timings do not overlap.
        const double took = secondsSince (start);
        benchmark::DoNotOptimize (ok);
        now += 0.01;

        start = Clock::now();
        ring.write (src, channels, writerBlock);
        // The flag is true for the last channel only, once the other channel's samples have been
        // read.
        for (int c = 0; c < channels; ++c)
            ring.readChannel (dst[c], c, writerBlock, c == channels - 1);
        ringTotal += secondsSince (start);

        bufferTotal += took;
        // With UseManualTime this is the time the benchmark reports, so the ring copy in the same
        // pass shows up in the counters alone.
        state.SetIterationTime (took);
    }

    // One pass counts 480 x 2 = 960 units. If 1000 passes took 9.6 ms in total, the figure would
    // be 9.6e6 ns / 960000 = 10 ns.
    const double units = static_cast<double> (state.iterations()) * readerBlock * channels;
    state.counters["ns_per_frame_channel"] = 1.0e9 * bufferTotal / units;
    state.counters["ring_copy_ns_per_frame_channel"] = 1.0e9 * ringTotal / units;
    state.counters["ratio_to_ring_copy"] = bufferTotal / ringTotal;
    state.counters["underruns"] = static_cast<double> (buffer.getStatistics().underruns);
}
BENCHMARK (SyncBufferCost)->UseManualTime()->Unit (benchmark::kMicrosecond);

void SyncBufferDrift (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    const double ppm = static_cast<double> (state.range (0));
    constexpr double seconds = 90.0;

    double settleSeconds = 0.0, meanErrorMs = 0.0, worstErrorMs = 0.0;
    for (auto _ : state)
    {
        SyncBuffer buffer ("drift");
        std::vector<float> in (block, 0.25f), out (block);
        const float* src[] = { in.data() };
        float* dst[] = { out.data() };

        // At +300 ppm the writer really runs at 48014.4 Hz, a block every 9.997 ms. The write call
        // still names the nominal 48000, so the drift shows only in the times passed in.
        // Uncorrected, it would add up to about 1296 frames (27 ms) over the 90 s.
        const double writerClock = rate * (1.0 + ppm * 1.0e-6);
        // The reader starts 0.3 ms late, so the first event is a write.
        double writerTime = 1.0, readerTime = 1.0003, lastWriteTime = 0.0;
        int lastWriteCount = 0;

        // Per controller-sized window of reads: the lowest smoothed fill,
        // which is what the controller steers to the target.
        constexpr int window = 32;
        int inWindow = 0;
        double windowLowest = 1.0e12, lastOutside = 0.0, errorSum = 0.0;
        int errorCount = 0;
        const double tolerance = 0.1 * block; // about 1 ms at 48 kHz

        while (readerTime < 1.0 + seconds)
        {
            // Handles whichever event is due first, with a tie going to the writer; the continue
            // lets several writes go by before the next read.
            if (writerTime <= readerTime)
            {
                const int accepted = buffer.write (src, 1, block, rate, writerTime);
                // A write that takes nothing leaves the last count and time alone, so the
                // smoothing below still refers to frames that were queued.
                if (accepted > 0)
                {
                    lastWriteCount = accepted;
                    lastWriteTime = writerTime;
                }
                writerTime += block / writerClock;
                continue;
            }

            // Treats the last block as if it had trickled in frame by frame. 4 ms after a write of
            // 480, 192 frames are due, so the other 288 are taken off the queued count. Without
            // this the fill would jump by a block at each write.
            const double due = std::clamp ((readerTime - lastWriteTime) * rate, 0.0, static_cast<double> (lastWriteCount));
            const double fill = buffer.getNumQueued() - (lastWriteCount - due);
            windowLowest = std::min (windowLowest, fill);
            buffer.read (dst, 1, block, rate, readerTime);
            readerTime += block / rate;

            if (++inWindow == window)
            {
                const double error = windowLowest - buffer.getTargetFill();
                // Overwritten by each window outside the tolerance, so it ends as the time of the
                // last one: 0 if none was outside, close to 90 if the fill never settled.
                if (std::abs (error) > tolerance)
                    lastOutside = readerTime - 1.0;
                // Leaves the first 45 s out of the error figures, to keep the settling phase from
                // colouring them. The mean keeps its sign, while the worst is a magnitude.
                if (readerTime > 1.0 + seconds * 0.5)
                {
                    errorSum += error;
                    ++errorCount;
                    worstErrorMs = std::max (worstErrorMs, 1000.0 * std::abs (error) / rate);
                }
                inWindow = 0;
                windowLowest = 1.0e12;
            }
        }

        settleSeconds = lastOutside;
        meanErrorMs = errorCount > 0 ? 1000.0 * errorSum / errorCount / rate : 0.0;
        state.counters["underruns"] = static_cast<double> (buffer.getStatistics().underruns);
        state.counters["drift_correction_ppm"] = buffer.getDriftCorrection() * 1.0e6;
    }

    state.counters["settle_s"] = settleSeconds;
    state.counters["latency_error_mean_ms"] = meanErrorMs;
    state.counters["latency_error_worst_ms"] = worstErrorMs;
}
BENCHMARK (SyncBufferDrift)->ArgName ("ppm")->Arg (300)->Arg (-300)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
