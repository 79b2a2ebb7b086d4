#include "Delay.h"

#include "NearlyEqual.h"

#include "saferead/NonFiniteSamples.h"

namespace zel
{
Delay::Delay()
{
    startTimerHz (30);
}

Delay::~Delay()
{
    stopTimer();
}

void Delay::timerCallback()
{
    prepareIfNeeded();
}

void Delay::prepareIfNeeded()
{
    auto observed = state.load (std::memory_order_acquire);

    if ((observed & preparedBit) != 0)
        return;

    prepare (numChannels.load(), blockSize.load(), sampleRate.load());

    // Valid only if the audio thread recorded no newer configuration meanwhile;
    // otherwise the next tick prepares again.
    state.compare_exchange_strong (observed, observed | preparedBit, std::memory_order_acq_rel);
}

void Delay::prepare (int channelCount, int frames, double rate)
{
    delayLines.resize ((size_t) std::max (0, channelCount));

    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) std::max (1, frames), 1 };

    for (auto& line : delayLines)
    {
        line.prepare (spec);
        line.reset();
        line.setMaximumDelayInSamples ((int) rate * maximumDelaySeconds);
        line.setDelay (0.0f);
    }

    delaySmoothers.clear();
    delaySmoothers.resize ((size_t) std::max (0, channelCount));

    for (auto& smoother : delaySmoothers)
    {
        smoother.reset (rate, rampSeconds);
        smoother.setCurrentAndTargetValue (0.0f);
    }
}

void Delay::setDelayMs (float milliseconds)
{
    const auto target = milliseconds / 1000.0f * (float) sampleRate.load (std::memory_order_relaxed);
    requestedSamples = target;

    // The smoothers belong to the message thread until the lines are prepared.
    if (! isPrepared())
        return;

    for (auto& smoother : delaySmoothers)
        if (! nearlyEqual (target, smoother.getTargetValue()))
            smoother.setTargetValue (target);
}

void Delay::process (float** channels, int channelCount, int frames, double rate)
{
    // A NaN or infinite sample would stay in the delay line (and reach OBS's
    // mix on the pass-through paths): it is silence from here on.
    int nonFinite = 0;
    for (int ch = 0; ch < channelCount; ++ch)
        if (channels[ch] != nullptr)
            nonFinite += saferead::replaceNonFinite (channels[ch], frames);
    if (nonFinite > 0)
        nonFiniteSamples.fetch_add ((std::uint64_t) nonFinite, std::memory_order_relaxed);

    if (channelCount == numChannels.load (std::memory_order_relaxed)
        && frames == blockSize.load (std::memory_order_relaxed)
        && rate == sampleRate.load (std::memory_order_relaxed))
    {
        if (! isPrepared())
            return;

        const auto lines = std::min ((size_t) channelCount, delayLines.size());
        bool atRequest = true;

        for (size_t ch = 0; ch < lines; ++ch)
        {
            auto* samples = channels[ch];
            auto& line = delayLines[ch];
            auto& smoother = delaySmoothers[ch];

            for (int i = 0; i < frames; ++i)
            {
                line.pushSample (0, samples[i]);
                samples[i] = line.popSample (0, smoother.getNextValue(), true);
            }
            atRequest = atRequest && ! smoother.isSmoothing() && nearlyEqual (smoother.getCurrentValue(), requestedSamples);
        }
        settled.store (atRequest, std::memory_order_release);
        return;
    }

    // A new configuration: pass through until the timer has prepared for it.
    settled.store (false, std::memory_order_relaxed);
    numChannels.store (channelCount, std::memory_order_relaxed);
    blockSize.store (frames, std::memory_order_relaxed);
    sampleRate.store (rate, std::memory_order_relaxed);

    const auto generation = (state.load (std::memory_order_relaxed) >> 1) + 1;
    state.store (generation << 1, std::memory_order_release);
}
} // namespace zel
