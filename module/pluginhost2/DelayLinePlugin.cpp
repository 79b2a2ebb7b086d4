/*
 * Delays the sound by the "delay" parameter, given in milliseconds, through one interpolating
 * delay line. Preparation sizes the line for the longest delay and sets the smoother to the
 * current value; each block then reads the parameter, aims the smoother at it and sends the
 * samples through the line. Saved state travels as the parameter tree in XML and is checked before
 * it replaces the live one.
 */
#include "DelayLinePlugin.h"

#include "module/core/Log.h"
#include "module/pluginhost2/FiniteParameterValues.h"
#include "saferead/SafeRead.h"
#include "saferead/SafeValueTree.h"

#include <cmath>

namespace zel
{
DelayLinePlugin::DelayLinePlugin()
    : ProcessorDefaults (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      state (*this, nullptr, "state", createParameterLayout())
{
    // The atomic belongs to the parameter inside state, so the rendering thread can read it
    // without a look-up by name.
    delayMs = state.getRawParameterValue ("delay");
}

juce::AudioProcessorValueTreeState::ParameterLayout DelayLinePlugin::createParameterLayout()
{
    using namespace juce;
    NormalisableRange<float> range (0.0f, 10000.0f, 0.1f);
    // Half of the slider's travel covers 0 to 1000 ms, the other half the remaining 9000 ms.
    range.setSkewForCentre (1000.0f);
    AudioProcessorValueTreeState::ParameterLayout layout;
    // Reading text back strips trailing spaces, "m" and "s" in whatever order, so "250.0 ms" and
    // "250" both give 250.
    layout.add (std::make_unique<AudioParameterFloat> (
        ParameterID { "delay", 1 }, "Delay (ms)", range, 0.0f, String(), AudioProcessorParameter::genericParameter,
        [] (float value, int) { return String (value, 1) + " ms"; },
        [] (const String& text) { return text.trimCharactersAtEnd (" ms").getFloatValue(); }));
    return layout;
}

bool DelayLinePlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Mono or surround passes as well as stereo, as long as input and output match.
    const auto in = layouts.getMainInputChannelSet();
    return ! in.isDisabled() && in == layouts.getMainOutputChannelSet();
}

void DelayLinePlugin::prepareToPlay (double sampleRate, int blockSize)
{
    // Ten seconds match the parameter's upper end: 480000 samples at 48 kHz.
    maxDelaySamples = (int) (sampleRate * 10.0);
    line.setMaximumDelayInSamples (maxDelaySamples);
    line.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, blockSize), (juce::uint32) juce::jmax (1, getTotalNumOutputChannels()) });
    const float d = juce::jlimit (0.0f, (float) maxDelaySamples, delayMs->load() * (float) sampleRate / 1000.0f);
    delaySmoother.reset ((int) std::floor (sampleRate * 0.4));
    // Current and target value are set together, so playback starts at the stored delay instead of
    // gliding there from zero.
    delaySmoother.setCurrentAndTargetValue (std::isfinite (d) ? d : 0.0f);
    line.setDelay (delaySmoother.getCurrentValue());
    prepared = true;
}

void DelayLinePlugin::releaseResources()
{
    line.reset();
}

void DelayLinePlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! prepared)
        return;
    const float maxDelay = (float) maxDelaySamples;
    float d = delayMs->load() * (float) getSampleRate() / 1000.0f;
    // The finite check comes first because a NaN would pass through jlimit unchanged. At 48 kHz,
    // 250 ms become 12000 samples.
    d = std::isfinite (d) ? juce::jlimit (0.0f, maxDelay, d) : 0.0f;
    delaySmoother.setTargetValue (d);

    // The line was prepared for the output channel count; a larger buffer's
    // extra channels pass through undelayed rather than run past its memory.
    const int channels = juce::jmin (buffer.getNumChannels(), juce::jmax (1, getTotalNumOutputChannels()));
    const int frames = buffer.getNumSamples();
    // Asked after the target is set, so a change starts gliding within this block. If the glide
    // ends midway, getNextValue goes on returning the target.
    const bool ramping = delaySmoother.isSmoothing();
    if (! ramping)
        line.setDelay (d);
    for (int i = 0; i < frames; ++i)
    {
        // The smoother advances once per frame, outside the channel loop, so that all channels
        // share the same delay.
        if (ramping)
            line.setDelay (juce::jlimit (0.0f, maxDelay, delaySmoother.getNextValue()));
        for (int c = 0; c < channels; ++c)
        {
            auto* samples = buffer.getWritePointer (c);
            // Pushing before popping lets a delay of 0 return the sample just written.
            line.pushSample (c, samples[i]);
            samples[i] = line.popSample (c);
        }
    }
}

juce::AudioProcessorEditor* DelayLinePlugin::createEditor()
{
    return new DelayLineEditor (*this);
}

void DelayLinePlugin::getStateInformation (juce::MemoryBlock& data)
{
    if (auto xml = state.copyState().createXml())
        copyXmlToBinary (*xml, data);
}

void DelayLinePlugin::setStateInformation (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;
    juce::String error;
    auto tree = saferead::valueTreeFromBinary (data, size, error);
    if (! tree.isValid())
    {
        logWarning ("DelayLinePlugin", "refused the saved state of \"" + getName() + "\" (" + error + "); its settings stay as they are");
        return;
    }
    // Must run before replaceState, which passes the tree's values on to the parameters.
    dropNonFiniteParameterValues (tree, "DelayLinePlugin");
    state.replaceState (tree);
}

// The attachment is declared after the slider it refers to, so it is destroyed first.
DelayLineEditor::DelayLineEditor (DelayLinePlugin& processor)
    : juce::AudioProcessorEditor (processor),
      slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight),
      attachment (processor.getParameterState(), "delay", slider)
{
    label.setText ("Delay (ms):", juce::dontSendNotification);
    label.attachToComponent (&slider, true);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 80, 20);
    addAndMakeVisible (slider);
    addAndMakeVisible (label);
    setSize (300, 60);
}

void DelayLineEditor::resized()
{
    auto area = getLocalBounds().reduced (8);
    // Leaves room for the label, which places itself to the left of the slider.
    area.removeFromLeft (80);
    slider.setBounds (area.withHeight (juce::jmin (24, area.getHeight())));
}
} // namespace zel
