/*
 * Routes OBS audio through client channels to and from the hardware channels an audio client
 * subscribes to, with gains, delay and a scene mute. The audio thread runs process on prepared
 * buffers; when they do not fit, it records the wanted configuration in atomics, bumps a
 * generation and leaves the block unrouted. A timer on the message thread notices the new
 * generation, builds a complete Work and publishes it for later blocks. Settings reach the audio
 * thread as atomics, saved state through the same setters, and the settings panel through a guard
 * that the destructor closes before it hands the remaining parts to the message thread.
 */
#include "module/filters/DeviceIo2.h"

#include "module/core/LookAndFeel.h"
#include "module/devices/AudioServerSettingsComponent.h"
#include "module/devices/ModuleAudioIODeviceType.h"
#include "module/devices/ModuleDeviceManager.h"
#include "module/filters/DeviceIoStateText.h"

#include "saferead/NonFiniteSamples.h"

#include <cmath>

namespace zel
{
namespace
{
    using Matrix = ChannelMappingState::Matrix;

    // The window owns its panel, while the panel keeps plain pointers to the client and the device
    // manager. Both must therefore outlive the window, which the destructor's teardown order
    // ensures.
    class SettingsWindow final : public juce::DocumentWindow
    {
    public:
        SettingsWindow (AudioClient& client, juce::AudioDeviceManager& manager, int numClientChannels)
            : juce::DocumentWindow ("DeviceIo2 Audio Settings",
                                    juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                    juce::DocumentWindow::allButtons, true),
              lookAndFeel (getSharedLookAndFeel())
        {
            // Replaces the full button set given to the base class: just a close button, on the
            // right.
            setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
            setResizable (true, false);
            auto* panel = new AudioServerSettingsComponent (&client, -1);
            panel->deviceManager = &manager;
            const auto labels = AudioServerSettingsComponent::getObsChannelLabels (numClientChannels);
            panel->setInputChannelNames (labels, true);
            panel->setOutputChannelNames (labels, true);
            panel->setClientChannelNames (labels, labels, "DeviceIo2");
            // Passing true fits the window to the panel first; centreWithSize then sets the real
            // size, so it has to come after.
            setContentOwned (panel, true);
            centreWithSize (900, 700);
            setVisible (false);
        }

        // Closing just hides the window, because DeviceIo2 owns it and hands out the same one on
        // the next getWindowComponent call.
        void closeButtonPressed() override { setVisible (false); }

    private:
        // Not read in this class; it holds a share of the look and feel for as long as the window
        // exists.
        std::shared_ptr<LookAndFeel> lookAndFeel;
    };

    // Limits the value to ±30 dB before converting, so 20 dB gives 10, 40 dB gives about 31.6 and
    // -60 dB gives about 0.032, not silence. NaN or infinity gives unity gain.
    float decibelsToGain (float db) noexcept
    {
        return std::isfinite (db) ? std::pow (10.0f, juce::jlimit (-30.0f, 30.0f, db) / 20.0f) : 1.0f;
    }

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // A ramping gain per sample, a steady one per channel.
    void applyGain (Ramp& gain, juce::AudioBuffer<float>& buffer, int numChannels, int numFrames) noexcept
    {
        // Unity gain costs nothing here, and other steady gains use one vector multiply per
        // channel.
        if (! gain.isSmoothing())
        {
            const auto g = gain.getCurrentValue();
            if (g != 1.0f)
                for (int ch = 0; ch < numChannels; ++ch)
                    juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), g, numFrames);
            return;
        }
        auto* const* channels = buffer.getArrayOfWritePointers();
        // Frames form the outer loop because getNextValue advances the ramp: it must be called
        // once per frame, with all channels sharing the result. Calling it per channel would
        // shorten the ramp and give the channels different gains.
        for (int i = 0; i < numFrames; ++i)
        {
            const auto g = gain.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] *= g;
        }
    }

    // Also true when no message manager exists: there is then no message thread to hand work to,
    // so the destructor tears down in place.
    bool isOnMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm == nullptr || mm->isThisTheMessageThread();
    }
} // namespace

DeviceIo2::DeviceIo2()
    : client (std::make_shared<AudioClient> (8192)),
      deviceManager (std::make_unique<juce::AudioDeviceManager>()),
      guard (std::make_shared<Guard>())
{
    guard->owner = this;
    // The façade is built on a reference to the device manager, so the manager must exist first
    // and be destroyed later.
    moduleDeviceManager = std::make_unique<ModuleDeviceManager> (std::make_unique<ModuleAudioIODeviceType> ("DeviceIo2 Audio"),
                                                                 *deviceManager);
    // A manager that fails to start leaves the façade unregistered; the filter
    // still processes.
    moduleDeviceManager->initialise();
    // Two channels match the initial numClientChannels; the first request for another count goes
    // through applyObsChannelCount.
    channelMapping.resetToDiagonal (2);
    // Started last, so that the first prepareIfNeeded finds the members set up.
    startTimerHz (30);
}

DeviceIo2::~DeviceIo2()
{
    stopTimer();
    {
        // The panel's callbacks hold this lock while they use the owner. Taking it waits for a
        // running callback to finish, and later ones find a null owner and do nothing.
        const std::lock_guard<std::mutex> lock (guard->lock);
        guard->owner = nullptr;
    }

    // The panel holds the client and the device manager: they go with it, on
    // the message thread, in this order.
    struct Parts
    {
        std::unique_ptr<juce::Component> window;
        std::unique_ptr<ModuleDeviceManager> facade;
        std::unique_ptr<juce::AudioDeviceManager> manager;
        std::shared_ptr<AudioClient> client;
    };
    // Shared ownership keeps the teardown lambda copyable although most of the parts are
    // move-only.
    auto parts = std::make_shared<Parts>();
    parts->window = std::move (settingsWindow);
    parts->facade = std::move (moduleDeviceManager);
    parts->manager = std::move (deviceManager);
    parts->client = client;

    auto teardown = [parts]
    {
        // The window leaves the screen and the device is closed before anything is deleted, so the
        // objects are idle when they go.
        if (parts->window != nullptr)
        {
            parts->window->setVisible (false);
            if (parts->window->isOnDesktop())
                parts->window->removeFromDesktop();
        }
        if (parts->manager != nullptr)
            parts->manager->closeAudioDevice();
        if (parts->facade != nullptr)
            parts->facade->shutdown();
        // Users go before what they use: the façade refers to the manager, and the window's panel
        // points to both the manager and the client.
        parts->facade.reset();
        parts->window.reset();
        parts->manager.reset();
        parts->client.reset();
    };
    // Drops this object's share, so that it is the teardown that releases the client and not the
    // end of this destructor, which may run on another thread.
    client.reset();

    if (isOnMessageThread())
        teardown();
    else
        destroyOnMessageThread (std::move (teardown), 200);
}

// The stores are independent, so a block running at the same time may see some new values beside
// old ones; the next block sees them all. The output delay is not among them and has its own
// setter.
void DeviceIo2::applySettings (const DeviceIo2Settings& s) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    followSourceVolume.store (s.followSourceVolume, relaxed);
    followScene.store (s.followScene, relaxed);
    inputGainDb.store (s.inputGainDb, relaxed);
    outputGainDb.store (s.outputGainDb, relaxed);
    sourceVolume.store (s.sourceVolume, relaxed);
    sourceMuted.store (s.sourceMuted, relaxed);
    fadeSeconds.store (s.fadeSeconds, relaxed);
    sceneStateKnown.store (s.sceneStateKnown, relaxed);
    sceneHidden.store (s.sceneHidden, relaxed);
}

// Restored state comes through here as well, so both paths store a clamped value.
void DeviceIo2::setOutputDelayMs (float milliseconds) noexcept
{
    outputDelayMs.store (clampSavedDelayMs (milliseconds), std::memory_order_relaxed);
}

// The release increment comes after the fields and pairs with the acquire load in prepareIfNeeded:
// whoever sees the new generation also sees fields at least that recent. Bumping first could let
// the timer serve old values and mark them as done.
void DeviceIo2::request (const Request& wanted) noexcept
{
    wantedChannels.store (wanted.obsChannels, std::memory_order_relaxed);
    wantedBlockSize.store (wanted.blockSize, std::memory_order_relaxed);
    wantedInputs.store (wanted.numInputs, std::memory_order_relaxed);
    wantedOutputs.store (wanted.numOutputs, std::memory_order_relaxed);
    wantedRate.store (wanted.sampleRate, std::memory_order_relaxed);
    requestGeneration.fetch_add (1, std::memory_order_release);
}

// Works in place on the OBS planes. Targets are set first, then the prepared Work is checked, and
// after that come input gain, routing, output gain, delay and mute, in that order.
void DeviceIo2::process (float** planes, int numChannels, int numFrames, double sampleRate)
{
    // Written as a negated comparison so that a NaN sample rate is turned away too.
    if (planes == nullptr || numChannels <= 0 || numFrames <= 0 || ! (sampleRate > 0.0))
        return;

    // Non-finite samples are replaced before routing, which could otherwise carry one into other
    // channels and the device outputs. This also happens to blocks that are not routed for lack of
    // fitting buffers.
    int nonFinite = 0;
    for (int ch = 0; ch < numChannels; ++ch)
        if (planes[ch] != nullptr)
            nonFinite += saferead::replaceNonFinite (planes[ch], numFrames);
        else
            return;
    if (nonFinite > 0)
        nonFiniteSamples.fetch_add ((std::uint64_t) nonFinite, std::memory_order_relaxed);

    constexpr auto relaxed = std::memory_order_relaxed;

    // Gains and mute first, so that their ramps start from this block's settings.
    auto outTarget = decibelsToGain (outputGainDb.load (relaxed));
    if (followSourceVolume.load (relaxed))
    {
        // The source volume multiplies the output gain: 20 dB with a volume of 0.5 gives 10 × 0.5
        // = 5. Source mute sets the target to 0, which still goes through the gain ramp. A
        // non-finite volume counts as 1.
        const auto volume = sourceVolume.load (relaxed);
        outTarget = sourceMuted.load (relaxed) ? 0.0f : outTarget * (std::isfinite (volume) ? juce::jlimit (0.0f, 100.0f, volume) : 1.0f);
    }
    const auto inTarget = decibelsToGain (inputGainDb.load (relaxed));

    // On the first block and after a rate change the gains jump to their targets, as the ramp
    // length has to be recomputed in samples: 0.05 s at 48000 Hz is 2400 steps. Later changes
    // glide.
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

    // A filter whose scene state is unknown mutes: it cannot tell that its source is seen.
    sceneMuted = followScene.load (relaxed) && (sceneStateKnown.load (relaxed) ? sceneHidden.load (relaxed) : true);
    const float muteTarget = sceneMuted ? 0.0f : 1.0f;
    // A new fade is set up just when the target flips, since doing it in each block would restart
    // it. With 0.5 s at 48000 Hz it takes 24000 steps; a zero or non-finite time gives no steps
    // and the gain switches at once. The reset must precede setTargetValue, which uses the step
    // count.
    if (muteTarget != muteGain.getTargetValue())
    {
        const auto fade = fadeSeconds.load (relaxed);
        const auto previous = muteGain.getTargetValue();
        muteGain.reset ((int) std::floor ((std::isfinite (fade) ? juce::jlimit (0.0, 60.0, fade) : 0.0) * sampleRate));
        muteGain.setCurrentAndTargetValue (previous);
        muteGain.setTargetValue (muteTarget);
    }
    const bool fading = muteGain.isSmoothing();

    const int numInputs = client->getNumInputSubscriptions();
    const int numOutputs = client->getNumOutputSubscriptions();
    // Only ever grows, so a host alternating between 480 and 1024 frames settles on buffers for
    // 1024 instead of asking for new ones at each change.
    largestBlock = std::max (largestBlock, numFrames);

    auto current = work.load();
    // Larger buffers will do, but the output count must match exactly, because the output buffer
    // and delay lines are made for it. The request repeats with each block until it is served; the
    // timer handles all pending ones in one rebuild.
    if (current == nullptr || current->obsChannels != numChannels || current->blockSize < numFrames
        || current->sampleRate != sampleRate || current->numOutputs != numOutputs)
    {
        request ({ numChannels, largestBlock, numInputs, numOutputs, sampleRate });
        return;
    }
    // A new input subscription waits for wider buffers without stopping the
    // outputs: until then the device inputs stay silent (pullInputs clears a
    // buffer too narrow for them; the mapping still splits its rows by the
    // subscriptions).
    if (current->numInputs < numInputs)
        request ({ numChannels, largestBlock, numInputs, numOutputs, sampleRate });
    // The gain may touch only channels the buffer has: with 4 subscriptions and a buffer made for
    // 2, it covers 2.
    const int mappedInputs = std::min (numInputs, current->numInputs);

    auto& w = *current;
    auto& deviceIn = w.deviceInput;
    auto& deviceOut = w.deviceOutput;
    auto& clientBuffer = w.clientChannels;
    clientBuffer.clear();

    client->pullInputs (deviceIn, numFrames, sampleRate);
    applyGain (inputGain, deviceIn, mappedInputs, numFrames);

    // The order matters: the input mapping reads the OBS planes, which the output mapping then
    // overwrites with the routed result.
    channelMapping.applyInputMapping (planes, deviceIn, clientBuffer, numChannels, numFrames, numInputs);
    channelMapping.applyOutputMapping (clientBuffer, planes, deviceOut, numChannels, numFrames, numOutputs);

    // Applies to the device outputs alone; the OBS planes keep the level the routing gave them.
    applyGain (outputGain, deviceOut, numOutputs, numFrames);

    // The delay sits after the output gain but before the mute, so a scene change silences the
    // device at once rather than after the delay has run out.
    if (numOutputs > 0)
        processDelay (w, numOutputs, numFrames, sampleRate);

    if (fading)
    {
        auto* const* outs = deviceOut.getArrayOfWritePointers();
        for (int i = 0; i < numFrames; ++i)
        {
            // One value per frame serves the planes and the device outputs, so both fade in step.
            const auto m = muteGain.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                planes[ch][i] *= m;
            for (int ch = 0; ch < numOutputs; ++ch)
                outs[ch][i] *= m;
        }
    }
    else if (const auto m = muteGain.getCurrentValue(); m != 1.0f)
    {
        // Outside a fade the mute gain rests at 0 or 1, so this branch is the fully muted case.
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (planes[ch], m, numFrames);
        for (int ch = 0; ch < numOutputs; ++ch)
            deviceOut.applyGain (ch, 0, numFrames, m);
    }

    if (numOutputs > 0)
        client->pushOutputs (deviceOut, numFrames, sampleRate);
}

void DeviceIo2::processDelay (Work& w, int numOutputs, int numFrames, double sampleRate) noexcept
{
    // Converts milliseconds to samples: 250 ms at 48000 Hz is 0.25 × 48000 = 12000. The delay
    // lines glide towards this target.
    const auto target = outputDelayMs.load (std::memory_order_relaxed) / 1000.0f * (float) sampleRate;
    auto& delays = *w.delays;
    // Never runs past the delay lines that exist, whatever count is passed in.
    const int lines = std::min (numOutputs, (int) delays.size());
    for (int ch = 0; ch < lines; ++ch)
        delays[(size_t) ch].process (w.deviceOutput.getWritePointer (ch), numFrames, target);
}

void DeviceIo2::prepareIfNeeded()
{
    const auto generation = requestGeneration.load (std::memory_order_acquire);
    if (generation == servedGeneration)
        return;
    // Marked as served before the values are checked, so an unusable request is not retried on
    // every tick. A request arriving during the build raises the generation again and is picked up
    // next time.
    servedGeneration = generation;

    Request wanted { wantedChannels.load(), wantedBlockSize.load(), wantedInputs.load(), wantedOutputs.load(), wantedRate.load() };
    if (wanted.obsChannels <= 0 || wanted.blockSize <= 0 || ! (wanted.sampleRate > 0.0))
        return;

    auto previous = work.load();
    // Has to run before the buffers are sized, because it updates numClientChannels, which the
    // client buffer's width depends on.
    if (previous == nullptr || previous->obsChannels != wanted.obsChannels)
        applyObsChannelCount (wanted.obsChannels);

    // Built in full before the store at the end publishes it, so process never meets a half-sized
    // Work.
    auto next = std::make_shared<Work>();
    next->obsChannels = wanted.obsChannels;
    next->blockSize = wanted.blockSize;
    next->numInputs = wanted.numInputs;
    next->numOutputs = wanted.numOutputs;
    next->sampleRate = wanted.sampleRate;
    // At least one channel is allocated even without subscriptions.
    next->deviceInput.setSize (std::max (1, wanted.numInputs), wanted.blockSize);
    next->deviceOutput.setSize (std::max (1, wanted.numOutputs), wanted.blockSize);
    next->clientChannels.setSize (std::max (wanted.obsChannels, numClientChannels), wanted.blockSize);

    // The previous lines are passed in so that they can be carried over, for instance when just
    // the block size has grown.
    next->delays = keepOrMakeDelayLines (previous != nullptr ? previous->delays : nullptr, wanted.numOutputs,
                                         wanted.sampleRate, maximumDelaySeconds, delayRampSeconds);
    work.store (std::move (next));
}

bool DeviceIo2::isPreparedFor (int numChannels, int numFrames, double sampleRate) const
{
    auto current = const_cast<SnapshotSlot<Work>&> (work).load();
    // Stricter than the check in process, which carries on with too few inputs: here the input
    // buffer must cover the subscriptions as well.
    return current != nullptr && current->obsChannels == numChannels && current->blockSize >= numFrames
        && current->sampleRate == sampleRate && current->numInputs >= client->getNumInputSubscriptions()
        && current->numOutputs == client->getNumOutputSubscriptions();
}

void DeviceIo2::applyObsChannelCount (int n)
{
    numClientChannels = n;
    const auto input = channelMapping.getInputMapping();
    const auto output = channelMapping.getOutputMapping();
    // A side's matrix size is compared with the channel count just when that side has no device
    // subscriptions. With no subscriptions and the initial 2 channels, a request for 6 resizes the
    // mapping; a restored 6-channel mapping is left as it is.
    if ((client->getNumInputSubscriptions() == 0 && (int) input.size() != n)
        || (client->getNumOutputSubscriptions() == 0 && (int) output.size() != n))
        channelMapping.resize (n);

    // An existing panel needs the new labels and the matrices again, as both may have changed.
    // Without a window the cast yields null and nothing happens.
    if (auto* window = dynamic_cast<juce::DocumentWindow*> (settingsWindow.get()))
        if (auto* panel = dynamic_cast<AudioServerSettingsComponent*> (window->getContentComponent()))
        {
            const auto labels = AudioServerSettingsComponent::getObsChannelLabels (n);
            panel->setInputChannelNames (labels, true);
            panel->setOutputChannelNames (labels, true);
            panel->setClientChannelNames (labels, labels, "DeviceIo2");
            panel->refreshMappings (channelMapping.getInputMapping(), channelMapping.getOutputMapping());
        }
}

void DeviceIo2::getState (std::string& state)
{
    // The current settings pass through refusedState, which setState fills when a text cannot be
    // parsed.
    state = refusedState.toSave (DeviceIo2StateText::write (outputDelayMs.load(), client->getSubscriptions(),
                                                            channelMapping.getInputMapping(), channelMapping.getOutputMapping()));
}

void DeviceIo2::setState (const std::string& state)
{
    std::string whyNot;
    const auto parsed = DeviceIo2StateText::parse (state, &whyNot);
    if (! parsed)
    {
        // A text that fails to parse changes no setting. An empty one is not treated as a refusal.
        if (! state.empty())
            keepRefusedState (refusedState, stateKey, state, whyNot);
        return;
    }
    refusedState.clear();
    reportAccepted (stateKey);
    // Each part is optional, and one missing from the text leaves the current value in place.
    if (parsed->outputDelayMs)
        setOutputDelayMs (*parsed->outputDelayMs);
    if (parsed->subscriptions)
        client->setSubscriptions (*parsed->subscriptions);
    if (parsed->inputMapping)
        setInputMapping (*parsed->inputMapping);
    if (parsed->outputMapping)
        setOutputMapping (*parsed->outputMapping);
}

void DeviceIo2::setInputMapping (const Matrix& matrix) { channelMapping.setInputMapping (matrix); }
Matrix DeviceIo2::getInputMapping() const { return channelMapping.getInputMapping(); }
void DeviceIo2::setOutputMapping (const Matrix& matrix) { channelMapping.setOutputMapping (matrix); }
Matrix DeviceIo2::getOutputMapping() const { return channelMapping.getOutputMapping(); }

void DeviceIo2::wirePanel (juce::Component& component)
{
    // The cast is unchecked, so callers must pass an AudioServerSettingsComponent.
    auto& panel = static_cast<AudioServerSettingsComponent&> (component);
    const auto labels = AudioServerSettingsComponent::getObsChannelLabels (numClientChannels);
    panel.setInputChannelNames (labels, true);
    panel.setOutputChannelNames (labels, true);
    panel.setClientChannelNames (labels, labels, "DeviceIo2");

    // The callbacks capture the guard, not this object, so they stay valid if the panel calls
    // after the destructor has closed it. Holding the lock across both setters keeps the owner
    // alive until the pair is applied.
    panel.onRoutingApplied = [g = guard] (const Matrix& input, const Matrix& output)
    {
        const std::lock_guard<std::mutex> lock (g->lock);
        if (g->owner != nullptr)
        {
            g->owner->setInputMapping (input);
            g->owner->setOutputMapping (output);
        }
    };
    panel.getCurrentRouting = [g = guard]
    {
        const std::lock_guard<std::mutex> lock (g->lock);
        // Once the owner is gone, the panel gets a pair of empty matrices.
        if (g->owner == nullptr)
            return std::pair<Matrix, Matrix> {};
        return std::pair { g->owner->getInputMapping(), g->owner->getOutputMapping() };
    };
    panel.setMappings (getInputMapping(), getOutputMapping());
}

juce::Component* DeviceIo2::getWindowComponent()
{
    if (deviceManager == nullptr)
        return nullptr;
    // Created on first use and kept. The panel is wired again on each call, so a reopened window
    // shows the current matrices and channel labels.
    if (settingsWindow == nullptr)
        settingsWindow = std::make_unique<SettingsWindow> (*client, *deviceManager, numClientChannels);
    if (auto* window = dynamic_cast<juce::DocumentWindow*> (settingsWindow.get()))
        if (auto* panel = window->getContentComponent())
            wirePanel (*panel);
    return settingsWindow.get();
}

juce::Component* DeviceIo2::createEmbeddableSettingsComponent()
{
    // The guard covers just the callbacks. The panel also holds plain pointers to the client and
    // the device manager, which is why it must be deleted before this object.
    auto* panel = new AudioServerSettingsComponent (client.get(), -1);
    panel->deviceManager = deviceManager.get();
    wirePanel (*panel);
    return panel;
}
} // namespace zel
