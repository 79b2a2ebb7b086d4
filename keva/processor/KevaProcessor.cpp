/*
 * Connects the host and the editor to the parameter tree: factory presets as host programs,
 * suggested settings, the A/B slots, and saving and restoring the state. Preset and suggestion
 * values pass through one gesture helper into the parameters, and the engine settings are read
 * back from the same parameters' raw values. The active slot lives in the parameter tree itself,
 * so its entry in slotStates can be older than what is heard. A restored state is checked first
 * and changes members only once it is accepted.
 */
#include "keva/processor/KevaProcessor.h"

#include "keva/processor/KevaParameters.h"
#include "keva/processor/KevaStateReader.h"

#include "saferead/Numbers.h"
#include "saferead/SafeText.h"

namespace
{
// These names are written into saved projects and looked up again on restore, so renaming one
// makes values stored under the old name unreadable.
const juce::Identifier stateType { "KEVA" };
const juce::Identifier presetProperty { "preset" };
const juce::Identifier slotProperty { "slot" };
const juce::Identifier otherSlotType { "OtherSlot" };

// Accepts a difference of up to 1 Hz: 79.5 gives index 2 (80 Hz). A value near no entry, such as
// 90, ends at index 0, which is 0 Hz; the loop therefore need not test that entry.
int lowCutIndexFor (double hz)
{
    for (int index = (int) KevaParameters::lowCutHz.size() - 1; index >= 1; --index)
        if (std::abs (hz - KevaParameters::lowCutHz[(size_t) index]) <= 1.0)
            return index;
    return 0;
}

// Works like lowCutIndexFor with a tolerance of 0.01 dB: -1.505 gives index 1. An unlisted value
// such as -1.7 ends at index 0, the highest ceiling.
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

    // Hosts may read the latency before the first prepareToPlay (JUCE's VST3
    // wrapper only takes the rate in setupProcessing): report the engine's
    // latency for the rate it was built for until a prepare says otherwise.
    setLatencySamples (engine.getLatencySamples());
}

KevaProcessor::~KevaProcessor() = default;

juce::AudioProcessorParameter* KevaProcessor::getBypassParameter() const
{
    return parameters.getParameter (KevaParameters::bypass);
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

// Takes the value in the parameter's own units (percent, LUFS, a choice index) and normalises it,
// because setValueNotifyingHost expects 0 to 1. The begin and end calls must stay paired so that
// the host sees one complete edit. An unknown ID does nothing.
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

// The inverse of getEngineSettings: fractions become percent (0.42 becomes 42), and Hz and dB
// become choice indices. Bypass is left alone, as it is in loadPreset.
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
    // Limited before use, since an index outside either array would be undefined behaviour.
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

    // The live state is stored under the slot being left before currentSlot moves; the reverse
    // order would overwrite the slot about to be opened.
    slotStates[(size_t) currentSlot] = parameters.copyState();
    currentSlot = index;

    // A slot not filled yet starts as a copy of the present settings, so opening it changes no
    // parameter. A filled one is handed over as a copy because replaceState shares the tree it is
    // given, and later parameter changes would otherwise write into the stored slot.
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
        // The holder keeps the other slot apart from this slot's own parameter children. The slot
        // is copied because a ValueTree can have just one parent.
        juce::ValueTree holder (otherSlotType);
        holder.appendChild (other.createCopy(), nullptr);
        state.appendChild (holder, nullptr);
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KevaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A host hands over whatever its project holds: anything that is not
    // KEVA's own state is ignored and the current state kept.
    juce::String error;
    auto tree = KevaStateReader::read (data, sizeInBytes, stateType, error);
    if (! tree.isValid())
    {
        juce::Logger::writeToLog ("KEVA: ignored a state that cannot be read (" + error + ")");
        return;
    }

    // A missing property reads as 0 and text that does not parse as the low bound, so a damaged
    // number does not stop the restore.
    const auto integerProperty = [&tree] (const juce::Identifier& name, int low, int high)
    {
        const auto text = tree.getProperty (name, 0).toString().trim();
        return (int) zel::saferead::parseInteger (zel::saferead::bytesOf (text), low, high).value_or (low);
    };

    // The holder is taken out before the check below, so that either slot is checked without it. A
    // bad other slot is dropped alone; the current one can still be restored.
    juce::ValueTree otherSlot;
    if (auto holder = tree.getChildWithName (otherSlotType); holder.isValid())
    {
        if (holder.getNumChildren() == 1 && KevaStateReader::isSlotState (holder.getChild (0), stateType))
            otherSlot = holder.getChild (0).createCopy();
        else
            juce::Logger::writeToLog ("KEVA: ignored an other-slot state that is not KEVA's slot format");
        tree.removeChild (holder, nullptr);
    }

    if (! KevaStateReader::isSlotState (tree, stateType))
    {
        juce::Logger::writeToLog ("KEVA: ignored a state that is not KEVA's slot format");
        return;
    }

    // Both slots are read by one rule: the first value of a parameter holds.
    const auto dropRepeats = [] (juce::ValueTree& slot, const char* which) {
        for (const auto& id : KevaStateReader::keepFirstOfEachParameter (slot))
            juce::Logger::writeToLog ("KEVA: ignored a repeated value of \"" + id + "\" in the " + which
                                      + " slot's state (the first one holds)");
    };
    dropRepeats (tree, "current");
    KevaStateReader::keepValuesInRange (tree, *this);
    if (otherSlot.isValid())
    {
        dropRepeats (otherSlot, "other");
        KevaStateReader::keepValuesInRange (otherSlot, *this);
    }

    // From here on the state is accepted and members change. currentSlot must be set before the
    // other slot is stored: with slot 1 saved as current, the other tree belongs in entry 0.
    currentPreset = integerProperty (presetProperty, 0, juce::jmax (0, getNumPrograms() - 1));
    currentSlot = integerProperty (slotProperty, 0, 1);
    if (otherSlot.isValid())
        slotStates[(size_t) (1 - currentSlot)] = otherSlot;

    parameters.replaceState (tree);

    // The tree holds plain values, which must be normalised before the host is told of them. A
    // parameter without a stored value is skipped here.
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

// Mono to mono and stereo to stereo are accepted; mono to stereo is refused.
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
