#include "keva/processor/KevaProcessor.h"

#include "keva/processor/KevaParameters.h"

namespace
{
const juce::Identifier stateType { "KEVA" };
const juce::Identifier presetProperty { "preset" };
const juce::Identifier slotProperty { "slot" };
const juce::Identifier otherSlotType { "OtherSlot" };

int lowCutIndexFor (double hz)
{
    for (int index = (int) KevaParameters::lowCutHz.size() - 1; index >= 1; --index)
        if (std::abs (hz - KevaParameters::lowCutHz[(size_t) index]) <= 1.0)
            return index;
    return 0;
}

int ceilingIndexFor (double db)
{
    for (int index = (int) KevaParameters::ceilingDb.size() - 1; index >= 1; --index)
        if (std::abs (db - KevaParameters::ceilingDb[(size_t) index]) <= 0.01)
            return index;
    return 0;
}
} // namespace

KevaProcessor::KevaProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, stateType, KevaParameters::createParameterLayout())
{
    amountValue = parameters.getRawParameterValue (KevaParameters::amount);
    brightnessValue = parameters.getRawParameterValue (KevaParameters::brightness);
    targetValue = parameters.getRawParameterValue (KevaParameters::target);
    lowCutValue = parameters.getRawParameterValue (KevaParameters::lowCut);
    ceilingValue = parameters.getRawParameterValue (KevaParameters::ceiling);
    pauseValue = parameters.getRawParameterValue (KevaParameters::pause);
    bypassValue = parameters.getRawParameterValue (KevaParameters::bypass);
}

KevaProcessor::~KevaProcessor() = default;

juce::AudioProcessorParameter* KevaProcessor::getBypassParameter() const
{
    return parameters.getParameter (KevaParameters::bypass);
}

juce::AudioProcessorEditor* KevaProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

int KevaProcessor::getNumPrograms()
{
    return (int) getFactoryPresets().size();
}

void KevaProcessor::setCurrentProgram (int index)
{
    const auto& presets = getFactoryPresets();
    if (index < 0 || index >= (int) presets.size())
        return;
    currentPreset = index;
    loadPreset (presets[(size_t) index]);
}

const juce::String KevaProcessor::getProgramName (int index)
{
    const auto& presets = getFactoryPresets();
    if (index < 0 || index >= (int) presets.size())
        return {};
    return presets[(size_t) index].name;
}

void KevaProcessor::setParameterWithGesture (const juce::String& parameterId, float value)
{
    auto* parameter = parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
}

void KevaProcessor::loadPreset (const FactoryPreset& preset)
{
    undoManager.beginNewTransaction ("Load preset");
    setParameterWithGesture (KevaParameters::amount, preset.amount);
    setParameterWithGesture (KevaParameters::brightness, preset.brightness);
    setParameterWithGesture (KevaParameters::target, preset.target);
    setParameterWithGesture (KevaParameters::lowCut, (float) preset.lowCutIndex);
    setParameterWithGesture (KevaParameters::ceiling, (float) preset.ceilingIndex);
    setParameterWithGesture (KevaParameters::pause, preset.noiseCleanup ? 1.0f : 0.0f);
}

void KevaProcessor::applySuggestion (const EngineSettings& settings)
{
    undoManager.beginNewTransaction ("Apply suggestion");
    setParameterWithGesture (KevaParameters::amount, (float) (settings.amount * 100.0));
    setParameterWithGesture (KevaParameters::brightness, (float) (settings.brightness * 100.0));
    setParameterWithGesture (KevaParameters::target, (float) settings.targetLufs);
    setParameterWithGesture (KevaParameters::lowCut, (float) lowCutIndexFor (settings.lowCutHz));
    setParameterWithGesture (KevaParameters::ceiling, (float) ceilingIndexFor (settings.ceilingDb));
    setParameterWithGesture (KevaParameters::pause, settings.noiseCleanup ? 1.0f : 0.0f);
}

EngineSettings KevaProcessor::getEngineSettings() const noexcept
{
    const auto lowCutIndex = juce::jlimit (0, (int) KevaParameters::lowCutHz.size() - 1, (int) lowCutValue->load());
    const auto ceilingIndex = juce::jlimit (0, (int) KevaParameters::ceilingDb.size() - 1, (int) ceilingValue->load());

    EngineSettings settings;
    settings.amount = amountValue->load() / 100.0;
    settings.brightness = brightnessValue->load() / 100.0;
    settings.targetLufs = targetValue->load();
    settings.lowCutHz = KevaParameters::lowCutHz[(size_t) lowCutIndex];
    settings.ceilingDb = KevaParameters::ceilingDb[(size_t) ceilingIndex];
    settings.noiseCleanup = pauseValue->load() > 0.5f;
    return settings;
}

bool KevaProcessor::isBypassOn() const noexcept
{
    return bypassValue->load() > 0.5f;
}

void KevaProcessor::selectSlot (int index)
{
    index = juce::jlimit (0, 1, index);
    if (index == currentSlot)
        return;

    slotStates[(size_t) currentSlot] = parameters.copyState();
    currentSlot = index;

    auto& target = slotStates[(size_t) index];
    if (target.isValid())
        parameters.replaceState (target.createCopy());
    else
        target = parameters.copyState();
}

void KevaProcessor::copyToOtherSlot()
{
    slotStates[(size_t) (1 - currentSlot)] = parameters.copyState();
}

void KevaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty (presetProperty, currentPreset, nullptr);
    state.setProperty (slotProperty, currentSlot, nullptr);

    if (const auto& other = slotStates[(size_t) (1 - currentSlot)]; other.isValid())
    {
        juce::ValueTree holder (otherSlotType);
        holder.appendChild (other.createCopy(), nullptr);
        state.appendChild (holder, nullptr);
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KevaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (stateType.toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    currentPreset = (int) tree.getProperty (presetProperty, 0);
    currentSlot = juce::jlimit (0, 1, (int) tree.getProperty (slotProperty, 0));

    if (auto holder = tree.getChildWithName (otherSlotType); holder.isValid())
    {
        if (holder.getNumChildren() > 0)
            slotStates[(size_t) (1 - currentSlot)] = holder.getChild (0).createCopy();
        tree.removeChild (holder, nullptr);
    }

    parameters.replaceState (tree);

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto child = tree.getChildWithProperty ("id", ranged->getParameterID());
        if (child.isValid() && child.hasProperty ("value"))
            ranged->setValueNotifyingHost (ranged->convertTo0to1 ((float) child.getProperty ("value")));
    }
}

bool KevaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    return input == output
        && (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KevaProcessor();
}
