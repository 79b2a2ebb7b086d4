/*
 * Exchanges audio between an OBS filter and an audio device. For each block, process reads device
 * input, combines it with the OBS planes, and writes a delayed and gained copy back to the device.
 * Its buffers and delay lines come in a Work snapshot that prepareIfNeeded builds on request;
 * until one fits, process only applies the mute to OBS's audio. The setters leave their values in
 * atomics that process picks up at the next block. Device choice and delay are saved and restored
 * as text.
 */
#include "module/filters/DeviceIo.h"

#include "module/filters/DeviceIoApp.h"
#include "module/filters/DeviceIoStateText.h"

#include "saferead/NonFiniteSamples.h"

#include <cmath>

namespace zel
{
namespace
{
    double nowSeconds() noexcept { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

    bool isOnMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        // Without a message manager there is no thread to hand work to, so the caller counts as
        // being on it and the destructor tears down directly.
        return mm == nullptr || mm->isThisTheMessageThread();
    }

    // A linear gain that reaches audio: finite, at most +30 dB.
    float soundGain (float linear) noexcept
    {
        // +30 dB is 10^(30/20), about 31.62, so the limit of 31.7 lets the slider's maximum
        // through unchanged. NaN and infinity become unity gain.
        return std::isfinite (linear) ? juce::jlimit (0.0f, 31.7f, linear) : 1.0f;
    }
} // namespace

// The window is built from *app, so app has to stay declared before window: members are
// initialised in declaration order.
DeviceIo::DeviceIo()
    : app (std::make_unique<DeviceIoApp> (maxDeviceChannels, maxDeviceChannels)),
      window (std::make_unique<AudioAppMainWindow> (*app))
{
    startTimerHz (30);
}

DeviceIo::~DeviceIo()
{
    stopTimer();
    struct Parts
    {
        std::unique_ptr<AudioAppMainWindow> window;
        std::unique_ptr<DeviceIoApp> app;
    };
    // The teardown may run after this object is gone, so it captures only the moved-out parts. The
    // shared_ptr keeps the lambda copyable, as std::function requires, which captured unique_ptrs
    // would not.
    auto parts = std::make_shared<Parts>();
    parts->window = std::move (window);
    parts->app = std::move (app);

    auto teardown = [parts]
    {
        if (parts->window != nullptr)
        {
            parts->window->setVisible (false);
            if (parts->window->isOnDesktop())
                parts->window->removeFromDesktop();
        }
        // The device callback stops before the buffers it feeds go away.
        if (parts->app != nullptr)
            parts->app->getDeviceManager().closeAudioDevice();
        // The window was built on *app and goes first. Leaving this to the destructor of Parts
        // would reverse the order, since members are destroyed last to first.
        parts->window.reset();
        parts->app.reset();
    };

    if (isOnMessageThread())
        teardown();
    else
        destroyOnMessageThread (std::move (teardown), 200);
}

void DeviceIo::setFadeSeconds (double seconds) noexcept
{
    // The fade stays within 0 to 60 s, and a non-finite value becomes 0.5 s. A change affects the
    // next fade, as process reads it only when the mute target flips.
    fadeSeconds.store (std::isfinite (seconds) ? juce::jlimit (0.0, 60.0, seconds) : 0.5, std::memory_order_relaxed);
}

void DeviceIo::setOutputDelayMs (float milliseconds) noexcept
{
    outputDelayMs.store (clampSavedDelayMs (milliseconds), std::memory_order_relaxed);
}

void DeviceIo::setInputGain (float linear) noexcept { inputGainTarget.store (soundGain (linear), std::memory_order_relaxed); }
void DeviceIo::setOutputGain (float linear) noexcept { outputGainTarget.store (soundGain (linear), std::memory_order_relaxed); }

void DeviceIo::process (float** planes, int numChannels, int numFrames, double sampleRate)
{
    // Writing the rate test as a negated comparison rejects NaN as well as zero and negative
    // rates.
    if (app == nullptr || planes == nullptr || numChannels <= 0 || numFrames <= 0 || ! (sampleRate > 0.0))
        return;
    // One missing plane leaves the whole block untouched, because the loops below index the planes
    // without checking again.
    for (int ch = 0; ch < numChannels; ++ch)
        if (planes[ch] == nullptr)
            return;

    int nonFinite = 0;
    for (int ch = 0; ch < numChannels; ++ch)
        nonFinite += saferead::replaceNonFinite (planes[ch], numFrames);
    if (nonFinite > 0)
        nonFiniteSamples.fetch_add ((std::uint64_t) nonFinite, std::memory_order_relaxed);

    constexpr auto relaxed = std::memory_order_relaxed;
    const auto inTarget = inputGainTarget.load (relaxed);
    const auto outTarget = outputGainTarget.load (relaxed);
    // Ramp lengths are counted in samples, so a new rate needs new ramps. The gains jump to their
    // targets here; later changes at the same rate glide.
    if (sampleRate != gainSampleRate)
    {
        inputGain.reset (sampleRate, gainRampSeconds);
        outputGain.reset (sampleRate, gainRampSeconds);
        inputGain.setCurrentAndTargetValue (inTarget);
        outputGain.setCurrentAndTargetValue (outTarget);
        gainSampleRate = sampleRate;
    }
    inputGain.setTargetValue (inTarget);
    outputGain.setTargetValue (outTarget);

    const float muteTarget = sceneMuted.load (relaxed) ? 0.0f : 1.0f;
    if (muteTarget != muteGain.getTargetValue())
    {
        const auto previous = muteGain.getTargetValue();
        // The fade length is fixed in samples when the fade starts: 0.5 s at 48000 Hz gives 24000
        // steps. With zero steps the new target applies at once.
        muteGain.reset ((int) std::floor (fadeSeconds.load (relaxed) * sampleRate));
        muteGain.setCurrentAndTargetValue (previous);
        muteGain.setTargetValue (muteTarget);
    }
    // Read once per block. If the fade ends inside the block, getNextValue keeps returning the
    // target for the remaining frames.
    const bool fading = muteGain.isSmoothing();
    const int n = std::min (numChannels, maxDeviceChannels);

    largestBlock = std::max (largestBlock, numFrames);
    auto current = work.load();
    // Channels and rate must match exactly, but a larger buffer will do: a snapshot for 1024
    // frames also serves a block of 480. As largestBlock never shrinks, alternating block sizes
    // don't cause repeated rebuilds.
    if (current == nullptr || current->numChannels != numChannels || current->blockSize < numFrames
        || current->sampleRate != sampleRate)
    {
        wantedChannels.store (numChannels, relaxed);
        wantedBlockSize.store (largestBlock, relaxed);
        wantedRate.store (sampleRate, relaxed);
        // Must follow the three stores above: the release pairs with the acquire in
        // prepareIfNeeded, which then sees values at least as new as this request.
        requestGeneration.fetch_add (1, std::memory_order_release);

        // Nothing goes to the device yet; OBS hears its own audio, muted as the scene says.
        for (int i = 0; i < numFrames; ++i)
        {
            const auto m = fading ? muteGain.getNextValue() : muteGain.getCurrentValue();
            for (int ch = 0; ch < n; ++ch)
                planes[ch][i] *= m;
        }
        return;
    }

    auto& w = *current;
    auto& input = w.deviceInput;
    auto& send = w.send;

    const bool haveInput = app->getToObs().read (input.getArrayOfWritePointers(), numChannels, numFrames, sampleRate, nowSeconds());
    if (haveInput)
    {
        for (int i = 0; i < numFrames; ++i)
        {
            const auto g = inputGain.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                input.getWritePointer (ch)[i] *= g;
        }
    }
    else
    {
        // Moves the ramp on by the whole block, so a gain change takes the same time whether or
        // not the device delivers input.
        inputGain.skip (numFrames);
    }

    const bool mix = mixInput.load (relaxed);
    // Without device input the send is OBS's own audio and the planes stay as they are. With
    // input, the send is either the sum (0.2 and 0.3 give 0.5) or the device input alone, and the
    // planes receive the same.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* out = send.getWritePointer (ch);
        if (! haveInput)
            juce::FloatVectorOperations::copy (out, planes[ch], numFrames);
        else if (mix)
            juce::FloatVectorOperations::add (out, planes[ch], input.getReadPointer (ch), numFrames);
        else
            juce::FloatVectorOperations::copy (out, input.getReadPointer (ch), numFrames);
        // What OBS gets is the send before its delay.
        if (haveInput)
            juce::FloatVectorOperations::copy (planes[ch], out, numFrames);
    }

    // Milliseconds to samples: 250 ms at 48000 Hz is 12000 samples.
    const auto target = outputDelayMs.load (relaxed) / 1000.0f * (float) sampleRate;
    auto& delays = *w.delays;
    const int lines = std::min (numChannels, (int) delays.size());
    for (int ch = 0; ch < lines; ++ch)
        delays[(size_t) ch].process (send.getWritePointer (ch), numFrames, target);

    // Frames are the outer loop so that all channels share one gain step per frame. OBS gets the
    // mute alone, the device the mute times the output gain: with 0.5 and 2.0 the planes are
    // halved and the send is unchanged. Coming after the delay, the mute also silences audio still
    // held in the delay lines.
    for (int i = 0; i < numFrames; ++i)
    {
        const auto m = fading ? muteGain.getNextValue() : muteGain.getCurrentValue();
        const auto g = outputGain.getNextValue() * m;
        for (int ch = 0; ch < n; ++ch)
        {
            planes[ch][i] *= m;
            send.getWritePointer (ch)[i] *= g;
        }
    }

    app->getFromObs().write (send.getArrayOfReadPointers(), numChannels, numFrames, sampleRate, nowSeconds());
}

void DeviceIo::prepareIfNeeded()
{
    const auto generation = requestGeneration.load (std::memory_order_acquire);
    if (generation == servedGeneration)
        return;
    // Recorded before the wanted values are read, so a request arriving during the build has a
    // higher number and is served by the next call.
    servedGeneration = generation;

    const int channels = wantedChannels.load(), block = wantedBlockSize.load();
    const double rate = wantedRate.load();
    if (channels <= 0 || block <= 0 || ! (rate > 0.0))
        return;

    auto next = std::make_shared<Work>();
    next->numChannels = channels;
    next->blockSize = block;
    next->sampleRate = rate;
    next->deviceInput.setSize (channels, block);
    next->send.setSize (channels, block);

    const auto previous = work.load();
    // Offers the current snapshot's delay lines for reuse, or null on the first build.
    next->delays = keepOrMakeDelayLines (previous != nullptr ? previous->delays : nullptr, channels, rate,
                                         maximumDelaySeconds, delayRampSeconds);
    // Published last, once complete, so process never picks up a half-built snapshot.
    work.store (std::move (next));
}

// Applies the same fit test as process. The const_cast is there only because the slot's load is
// not const.
bool DeviceIo::isPreparedFor (int numChannels, int numFrames, double sampleRate) const
{
    auto current = const_cast<SnapshotSlot<Work>&> (work).load();
    return current != nullptr && current->numChannels == numChannels && current->blockSize >= numFrames
        && current->sampleRate == sampleRate;
}

void DeviceIo::getState (std::string& state)
{
    state.clear();
    if (app == nullptr)
        return;

    auto& manager = app->getDeviceManager();
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    manager.getAudioDeviceSetup (setup);

    juce::XmlElement element ("DEVICESETUP");
    element.setAttribute ("deviceType", manager.getCurrentAudioDeviceType());
    element.setAttribute ("audioOutputDeviceName", setup.outputDeviceName);
    element.setAttribute ("audioInputDeviceName", setup.inputDeviceName);
    // Channel masks are saved as binary digits: channels 0 and 1 give "11".
    element.setAttribute ("audioDeviceInChans", setup.inputChannels.toString (2));
    element.setAttribute ("audioDeviceOutChans", setup.outputChannels.toString (2));
    // Goes through refusedState, which setState fills with a non-empty text it could not parse and
    // clears after a good one.
    state = refusedState.toSave (DeviceIoStateText::write (outputDelayMs.load(), element));
}

void DeviceIo::setState (const std::string& state)
{
    if (app == nullptr)
        return;
    std::string whyNot;
    const auto parsed = DeviceIoStateText::parse (state, &whyNot);
    // A text that does not parse changes neither the delay nor the device. An empty one is ignored
    // without being recorded as refused.
    if (! parsed)
    {
        if (! state.empty())
            keepRefusedState (refusedState, stateKey, state, whyNot);
        return;
    }
    refusedState.clear();
    reportAccepted (stateKey);
    // Both parts are optional: a text without a delay keeps the current one, and one without a
    // device state leaves the device alone.
    if (parsed->outputDelayMs)
        setOutputDelayMs (*parsed->outputDelayMs);
    if (parsed->deviceState.isNotEmpty())
    {
        app->setPendingDevice (parsed->deviceName, parsed->deviceState);
        app->tryRestorePendingDevice();
    }
}

juce::Component* DeviceIo::getWindowComponent()
{
    return window.get();
}
} // namespace zel
