#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace zel
{
// A smoothed delay of up to 10 s per channel: changes of the delay glide
// linearly over 0.4 s instead of clicking.
//
// Threading: setDelayMs and process run on the OBS audio thread and never
// block or allocate; the delay lines are (re)built by the 30 Hz timer on the
// message thread. The two sides never touch the lines at the same time: the
// audio thread uses them only while the prepared flag is set and the block
// matches the recorded configuration, the timer rebuilds them only while the
// flag is clear. The flag lives in one atomic word together with a count of
// configuration changes, so a preparation that raced a newer change is never
// marked as valid. isSettled may be read from any thread: the audio thread
// publishes it after each block it delays, and clears it with the prepared
// flag on a new configuration.
class Delay final : private juce::Timer
{
public:
    Delay();
    ~Delay() override;

    void setDelayMs (float milliseconds);
    void process (float** channels, int numChannels, int numFrames, double sampleRate);

    // Message thread. Normally called by the timer.
    void prepare (int numChannels, int blockSize, double sampleRate);
    void prepareIfNeeded();

    bool isPrepared() const noexcept { return (state.load (std::memory_order_acquire) & preparedBit) != 0; }
    // Prepared, and the last block was delayed by the last delay set, with no
    // glide left: what comes out now is the input delayed by exactly that.
    bool isSettled() const noexcept { return isPrepared() && settled.load (std::memory_order_acquire); }
    // NaN or infinite input samples process replaced by silence; any thread.
    std::uint64_t getNonFiniteSamples() const noexcept { return nonFiniteSamples.load (std::memory_order_relaxed); }

    static constexpr double rampSeconds = 0.4;
    static constexpr int maximumDelaySeconds = 10;

private:
    void timerCallback() override;

    static constexpr std::uint64_t preparedBit = 1;

    // (configuration generation << 1) | prepared.
    std::atomic<std::uint64_t> state { 0 };

    std::atomic<int> numChannels { 2 };
    std::atomic<int> blockSize { 256 };
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<std::uint64_t> nonFiniteSamples { 0 };
    std::atomic<bool> settled { false };

    // Audio thread only: the last delay set, in samples, kept even while the
    // smoothers are not prepared so that settling is judged against it.
    float requestedSamples = 0.0f;

    std::vector<juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>> delayLines;
    std::vector<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>> delaySmoothers;
};
} // namespace zel
