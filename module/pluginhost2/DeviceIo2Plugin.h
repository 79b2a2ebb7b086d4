#pragma once

#include "module/core/ProcessorDefaults.h"
#include "module/filters/DeviceIo2Settings.h"
#include "module/pluginhost2/InternalPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <obs.h>

#include <atomic>
#include <memory>
#include <string>

namespace zel
{
class DeviceIo2;

// The built-in "DeviceIo2" node: the DeviceIo2 device module inside a graph.
// The node's block takes the place of the OBS block: the module routes device
// inputs into it and sends it, gained and delayed, to device outputs. Like the
// filter, it can mute its device output while the graph host's owner source
// is not shown and follow that source's volume and mute.
//
// Threading contract:
// - Message thread: construction, destruction, preparation, createEditor and
//   the editor, state reading and writing, setOwnerSourceUuid and the 30 ms
//   timer. Only the timer talks to libobs: it resolves the owner identifier
//   to a weak reference (retrying a missing source once a second), asks the
//   scene and volume queries through it, and hands the module the result.
//   Nothing looks up identifiers on the audio or video thread.
// - Rendering thread (OBS audio thread or a real-time worker): processBlock
//   reads the published module pointer and calls DeviceIo2::process, which
//   neither locks nor allocates. Without a module the block passes through.
// - The control values are atomics (any thread); the owner identifier, the
//   weak reference, the last scene answer, the pending texts and the pending
//   record are the message thread's.
// Ownership: owns the module from the first preparation (or editor) on; a
// preparation off the message thread posts the module's creation there.
class DeviceIo2Plugin final : public ProcessorDefaults<>,
                              public OwnerSourceAware,
                              private juce::Timer,
                              private juce::AsyncUpdater
{
public:
    DeviceIo2Plugin();
    ~DeviceIo2Plugin() override;

    static constexpr float gainMinimumDb = -30.0f, gainMaximumDb = 30.0f;
    static constexpr float delayMaximumMs = 10000.0f;
    static constexpr int timerIntervalMs = 30;

    const juce::String getName() const override { return "DeviceIo2"; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    const juce::String getProgramName (int) override { return "Default"; }
    void getStateInformation (juce::MemoryBlock& data) override;
    void setStateInformation (const void* data, int size) override;

    void setOwnerSourceUuid (const std::string& ownerSourceUuid) override;
    const std::string& getOwnerSourceUuid() const noexcept { return ownerUuid; }

    // Clamped to 0 .. 10 s (a non-finite value counts as 0).
    void setOutputDelayMs (float milliseconds);
    void setFollowScene (bool on) noexcept { followScene.store (on); }
    void setFollowSourceVolume (bool on) noexcept { followSourceVolume.store (on); }
    // Clamped to -30 .. 30 dB (a non-finite value counts as 0).
    void setInputGainDb (float db) noexcept { inputGainDb.store (clampGain (db)); }
    void setOutputGainDb (float db) noexcept { outputGainDb.store (clampGain (db)); }

    bool getFollowScene() const noexcept { return followScene.load(); }
    bool getFollowSourceVolume() const noexcept { return followSourceVolume.load(); }
    float getInputGainDb() const noexcept { return inputGainDb.load(); }
    float getOutputGainDb() const noexcept { return outputGainDb.load(); }
    float getOutputDelayMs() const noexcept { return outputDelayMs.load(); }

    void createModuleIfNeeded();
    void applyPendingModuleState();

    // Message thread. Null until the node was first prepared or its editor opened.
    DeviceIo2* getModule() const noexcept { return module.get(); }
    // What the last tick handed over (or keeps for a module to come).
    const DeviceIo2Settings& getLastSettings() const noexcept { return lastSettings; }
    const std::string& getPendingModuleState() const noexcept { return pendingModuleState; }
    // Runs one tick at once (the timer runs it every 30 ms).
    void tick() { timerCallback(); }

    static float clampGain (float db) noexcept;
    static float clampDelay (float milliseconds) noexcept;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override { createModuleIfNeeded(); applyPendingModuleState(); }
    // A new reference to the owner source, or null (no identifier, no libobs,
    // no such source).
    obs_source_t* acquireOwner();
    void forgetOwner();

    std::unique_ptr<DeviceIo2> module;
    std::atomic<DeviceIo2*> liveModule { nullptr };
    std::string pendingModuleState;
    std::string ownerUuid;

    std::atomic<bool> followSourceVolume { false }, followScene { true };
    std::atomic<float> inputGainDb { 0.0f }, outputGainDb { 0.0f }, outputDelayMs { 0.0f };

    DeviceIo2Settings pendingSettings { false, false, 0.0f, 0.0f, 1.0f, false, 0.5, false, true };
    DeviceIo2Settings lastSettings = pendingSettings;
    bool sceneStateKnown = false, sceneHidden = true;

    obs_weak_source_t* ownerWeak = nullptr;
    int ticksUntilLookUp = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceIo2Plugin)
};
} // namespace zel
