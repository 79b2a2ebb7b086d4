#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{
// The do-nothing answers to juce::AudioProcessor's many pure calls, so that a
// small processor states only what it changes: no processing, no tail, no
// MIDI, no editor, one program without a name, no state.
// Base is juce::AudioProcessor or a class below it (juce::AudioPluginInstance
// for processors that stand where a loaded plug-in would); its constructors
// are taken over as they are.
//
// Threading contract: none of its own. The defaults touch no member, so any
// thread may call them; what a subclass overrides keeps the contract the
// subclass states.
template <typename Base = juce::AudioProcessor>
class ProcessorDefaults : public Base
{
public:
    using Base::Base;

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using Base::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace zel
