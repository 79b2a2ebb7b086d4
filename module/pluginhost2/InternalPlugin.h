#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

namespace zel
{
// A built-in processor that wants the UUID of the OBS source owning its graph
// host (the OBS Source and DeviceIo2 nodes implement it).
class OwnerSourceAware
{
public:
    virtual ~OwnerSourceAware() = default;
    virtual void setOwnerSourceUuid (const std::string& ownerSourceUuid) = 0;
};

// A built-in processor that must know when the user deletes its node from
// the graph, as against the graph being torn down or reloaded (the OBS Output
// node then removes its helper source from OBS). Message thread.
class GraphRemovalAware
{
public:
    virtual ~GraphRemovalAware() = default;
    virtual void removedFromGraph() = 0;
};

// The plug-in instance around one built-in processor of the "Internal"
// format, so that the graph, its files and the host window treat built-in
// nodes like any other plug-in. It forwards to the wrapped processor, which
// keeps its own parameters, and mirrors its buses.
//
// Threading contract: construction, editor creation, state and layout calls
// on the message thread; processing calls on whatever thread the graph renders
// the node on (the OBS audio thread or a real-time worker). The wrapper adds
// no locking: the wrapped processor is responsible for its own thread safety.
// Ownership: owns the wrapped processor (never null, never replaced); editors
// it creates belong to the caller.
class InternalPlugin final : public juce::AudioPluginInstance
{
public:
    explicit InternalPlugin (std::unique_ptr<juce::AudioProcessor> wrapped);
    ~InternalPlugin() override;

    juce::AudioProcessor& getWrapped() const noexcept { return *inner; }

    // Hands the identifier to a wrapped processor that wants it; a null
    // processor, an empty identifier or a processor of another kind is left alone.
    static void setOwnerSourceUuid (juce::AudioProcessor* processor, const std::string& ownerSourceUuid);

    // Tells a wrapped processor that wants it that the user deleted its node.
    static void notifyRemovedFromGraph (juce::AudioProcessor* processor);

    // The description of a wrapped processor, as the "Internal" format lists it.
    static void describe (const juce::AudioProcessor& processor, juce::PluginDescription& description);

    void fillInPluginDescription (juce::PluginDescription& description) const override;

    const juce::String getName() const override { return inner->getName(); }
    juce::StringArray getAlternateDisplayNames() const override { return inner->getAlternateDisplayNames(); }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override { inner->releaseResources(); }
    void memoryWarningReceived() override { inner->memoryWarningReceived(); }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override { inner->processBlock (buffer, midi); }
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override { inner->processBlock (buffer, midi); }
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override { inner->processBlockBypassed (buffer, midi); }
    void processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override { inner->processBlockBypassed (buffer, midi); }
    bool supportsDoublePrecisionProcessing() const override { return inner->supportsDoublePrecisionProcessing(); }
    double getTailLengthSeconds() const override { return inner->getTailLengthSeconds(); }
    bool acceptsMidi() const override { return inner->acceptsMidi(); }
    bool producesMidi() const override { return inner->producesMidi(); }
    bool supportsMPE() const override { return inner->supportsMPE(); }
    bool isMidiEffect() const override { return inner->isMidiEffect(); }
    void reset() override { inner->reset(); }
    void setNonRealtime (bool isNonRealtime) noexcept override { inner->setNonRealtime (isNonRealtime); }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return inner->hasEditor(); }
    int getNumPrograms() override { return inner->getNumPrograms(); }
    int getCurrentProgram() override { return inner->getCurrentProgram(); }
    void setCurrentProgram (int index) override { inner->setCurrentProgram (index); }
    const juce::String getProgramName (int index) override { return inner->getProgramName (index); }
    void changeProgramName (int index, const juce::String& name) override { inner->changeProgramName (index, name); }
    void getStateInformation (juce::MemoryBlock& data) override { inner->getStateInformation (data); }
    void getCurrentProgramStateInformation (juce::MemoryBlock& data) override { inner->getCurrentProgramStateInformation (data); }
    void setStateInformation (const void* data, int size) override { inner->setStateInformation (data, size); }
    void setCurrentProgramStateInformation (const void* data, int size) override { inner->setCurrentProgramStateInformation (data, size); }
    void numChannelsChanged() override { inner->numChannelsChanged(); }
    void numBusesChanged() override { inner->numBusesChanged(); }
    void processorLayoutsChanged() override { inner->processorLayoutsChanged(); }
    void setPlayHead (juce::AudioPlayHead* playHead) override { inner->setPlayHead (playHead); }
    void updateTrackProperties (const TrackProperties& properties) override { inner->updateTrackProperties (properties); }
    juce::AudioProcessorParameter* getBypassParameter() const override { return nullptr; }

    bool canAddBus (bool) const override { return true; }
    bool canRemoveBus (bool) const override { return true; }

protected:
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    bool applyBusLayouts (const BusesLayout& layouts) override;

private:
    std::unique_ptr<juce::AudioProcessor> inner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};
} // namespace zel
