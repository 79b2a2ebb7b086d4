/*
 * Scales audio in place by a smoothed linear gain, a smoothed decibel trim and a sign, and lets
 * MIDI controllers set the gain. The constructor caches atomic value pointers for processBlock and
 * parameter objects for the timer. A matching controller changes the gain within processBlock at
 * once, while the parameter itself follows later: the value and a flag wait in atomics until
 * timerCallback writes it with host notification. Learning takes the same route. Saving and
 * restoring go through the parameter tree, which is filtered before it replaces the current one.
 */
#include "GainPlugin.h"

#include "module/core/Log.h"
#include "module/pluginhost2/FiniteParameterValues.h"
#include "saferead/SafeRead.h"
#include "saferead/SafeValueTree.h"

#include <cmath>

namespace zel
{
namespace
{
    juce::AudioProcessorValueTreeState::ParameterLayout gainLayout()
    {
        using namespace juce;
        // Centre at 0.125: normalised n gives n cubed.
        NormalisableRange<float> gainRange (0.0f, 1.0f);
        // For example, the middle position 0.5 maps to 0.125, a quarter of the slider to about
        // 0.016.
        gainRange.setSkewForCentre (0.125f);
        AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<AudioParameterFloat> (ParameterID { "gain", 1 }, "Gain", gainRange, 1.0f));
        layout.add (std::make_unique<AudioParameterBool> (ParameterID { "midi", 1 }, "MIDI", false));
        // MIDI channels count from 1 to 16; the extra value 0 makes processBlock accept every
        // channel.
        layout.add (std::make_unique<AudioParameterFloat> (ParameterID { "ch", 1 }, "Channel", NormalisableRange<float> (0.0f, 16.0f, 1.0f), 1.0f));
        layout.add (std::make_unique<AudioParameterFloat> (ParameterID { "cc", 1 }, "CC", NormalisableRange<float> (0.0f, 127.0f, 1.0f), 1.0f));
        layout.add (std::make_unique<AudioParameterBool> (ParameterID { "learn", 1 }, "Learn", false));
        layout.add (std::make_unique<AudioParameterFloat> (ParameterID { "gain2", 1 }, "Trim", NormalisableRange<float> (-30.0f, 30.0f, 0.1f), 0.0f));
        layout.add (std::make_unique<AudioParameterBool> (ParameterID { "invert", 1 }, "Invert Phase", false));
        return layout;
    }

    // Keeps NaN and infinity out of the smoothers; callers pass the parameter's default as the
    // fallback.
    float finiteOr (float value, float fallback) { return std::isfinite (value) ? value : fallback; }
} // namespace

GainPlugin::GainPlugin()
    : ProcessorDefaults (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      state (*this, nullptr, "state", gainLayout())
{
    // The IDs must match those in gainLayout, since JUCE returns null for an unknown one and the
    // pointers are later used unchecked. They point into state and live as long as it does.
    gain = state.getRawParameterValue ("gain");
    midiOn = state.getRawParameterValue ("midi");
    channel = state.getRawParameterValue ("ch");
    controller = state.getRawParameterValue ("cc");
    learn = state.getRawParameterValue ("learn");
    gainDb = state.getRawParameterValue ("gain2");
    invert = state.getRawParameterValue ("invert");
    gainParameter = state.getParameter ("gain");
    channelParameter = state.getParameter ("ch");
    controllerParameter = state.getParameter ("cc");
    midiParameter = state.getParameter ("midi");
    learnParameter = state.getParameter ("learn");
    startTimer (30);
}

GainPlugin::~GainPlugin()
{
    // Stops the callbacks before the parameters they write are destroyed.
    stopTimer();
}

bool GainPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    // Input and output must have the same layout because processBlock multiplies each channel in
    // place: mono to mono passes, mono to stereo does not.
    return ! in.isDisabled() && in == layouts.getMainOutputChannelSet();
}

void GainPlugin::prepareToPlay (double sampleRate, int)
{
    // Start at the parameters' values: a node that was just added or
    // restored must not fade in from silence.
    const float db = finiteOr (gainDb->load(), 0.0f);
    // The ramp lasts 50 ms, which is 2400 samples at 48 kHz.
    gainSmoother.reset (sampleRate, 0.05);
    gainSmoother.setCurrentAndTargetValue (finiteOr (gain->load(), 1.0f));
    gain2Smoother.reset (sampleRate, 0.05);
    gain2Smoother.setCurrentAndTargetValue (db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f);
}

void GainPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    float g = finiteOr (gain->load(), 1.0f);
    const float db = finiteOr (gainDb->load(), 0.0f);
    // Decibels become a factor: -6 dB gives about 0.5, +20 dB gives 10.
    const float g2 = db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
    const float sign = invert->load() > 0.5f ? -1.0f : 1.0f;

    if (midiOn->load() > 0.5f)
    {
        const int wantedChannel = (int) channel->load();
        const int wantedController = (int) controller->load();
        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            if (! message.isController())
                continue;
            if (wantedChannel != 0 && wantedChannel != message.getChannel())
                continue;
            if (wantedController != message.getControllerNumber())
                continue;
            // Controller value 64 becomes about 0.504, which the cubic range turns into a gain of
            // about 0.128. With several matches in one block the last one wins.
            const float normalised = juce::jlimit (0.0f, 1.0f, (float) message.getControllerValue() / 127.0f);
            g = gainParameter->convertFrom0to1 (normalised);
            // The value is stored before its flag; the other way round, the timer could take the
            // flag and read an older gain.
            pendingGain.store (g);
            gainPending.store (true);
        }
    }

    gainSmoother.setTargetValue (g);
    gain2Smoother.setTargetValue (g2);

    const int channels = buffer.getNumChannels();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // The smoothers advance once per sample, outside the channel loop, so all channels get the
        // same factor and the ramp length does not depend on their number.
        const float factor = gainSmoother.getNextValue() * gain2Smoother.getNextValue() * sign;
        for (int c = 0; c < channels; ++c)
            buffer.getWritePointer (c)[i] *= factor;
    }

    if (learn->load() > 0.5f)
        for (const auto metadata : midi)
        {
            // Learning ignores the channel and controller filters and takes the first controller
            // of the block; both numbers are stored before the flag, as with the gain.
            const auto message = metadata.getMessage();
            if (! message.isController())
                continue;
            learnedChannel.store ((float) message.getChannel());
            learnedController.store ((float) message.getControllerNumber());
            learnedPending.store (true);
            break;
        }
}

void GainPlugin::timerCallback()
{
    // The exchange clears the flag while reading it, so a result is written once. While MIDI is
    // off the flag is not consumed.
    if (midiOn->load() > 0.5f && gainPending.exchange (false))
        gainParameter->setValueNotifyingHost (gainParameter->convertTo0to1 (pendingGain.load()));

    if (learn->load() > 0.5f && learnedPending.exchange (false))
    {
        // The host call expects normalised values: controller 127 becomes 1.0, channel 8 becomes
        // 0.5.
        controllerParameter->setValueNotifyingHost (controllerParameter->convertTo0to1 (learnedController.load()));
        channelParameter->setValueNotifyingHost (channelParameter->convertTo0to1 (learnedChannel.load()));
        // Turning MIDI on makes the new binding work straight away; turning learn off ends the
        // search after one controller.
        midiParameter->setValueNotifyingHost (1.0f);
        learnParameter->setValueNotifyingHost (0.0f);
    }
}

juce::AudioProcessorEditor* GainPlugin::createEditor()
{
    // JUCE builds this editor from the parameter list, so a parameter added to gainLayout appears
    // in it by itself.
    return new juce::GenericAudioProcessorEditor (*this);
}

void GainPlugin::getStateInformation (juce::MemoryBlock& data)
{
    if (auto xml = state.copyState().createXml())
        copyXmlToBinary (*xml, data);
}

void GainPlugin::setStateInformation (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;
    juce::String error;
    auto tree = saferead::valueTreeFromBinary (data, size, error);
    if (! tree.isValid())
    {
        logWarning ("GainPlugin", "refused the saved state of \"" + getName() + "\" (" + error + "); its settings stay as they are");
        return;
    }
    dropNonFiniteParameterValues (tree, "GainPlugin");
    state.replaceState (tree);
    // A hand-over still flagged from before the restore then carries the restored values instead
    // of overwriting them with old ones.
    pendingGain.store (gain->load());
    learnedChannel.store (channel->load());
    learnedController.store (controller->load());
}
} // namespace zel
