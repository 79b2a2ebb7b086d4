/*
 * Turns a saved block into a value tree and brings slot trees into a form the parameters can take.
 * A block that fails to parse or has another root ends in read with an invalid tree and a reason.
 * The later steps edit the caller's tree in place, with no undo manager, and share no state.
 */
#include "keva/processor/KevaStateReader.h"

#include "saferead/Numbers.h"
#include "saferead/SafeText.h"
#include "saferead/SafeValueTree.h"
#include "saferead/SafeXml.h"

namespace KevaStateReader
{
namespace
{
    const juce::Identifier parameterType { "PARAM" };
    const juce::Identifier idProperty { "id" };
    const juce::Identifier valueProperty { "value" };

    const juce::RangedAudioParameter* findParameter (const juce::AudioProcessor& processor, const juce::String& id)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() == id)
                    return ranged;
        return nullptr;
    }

    // Accepts number types and text that parses as a number; a void, a boolean or any other type
    // gives nullopt.
    std::optional<double> finiteNumber (const juce::var& value)
    {
        if (value.isDouble() || value.isInt() || value.isInt64())
        {
            const auto number = (double) value;
            return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
        }
        if (value.isString())
            return zel::saferead::parseFiniteDouble (zel::saferead::bytesOf (value.toString().trim()));
        return std::nullopt;
    }
} // namespace

juce::ValueTree read (const void* data, int sizeInBytes, const juce::Identifier& stateType, juce::String& error)
{
    std::unique_ptr<juce::XmlElement> xml;
    // A negative size becomes 0 here, since cast straight to size_t it would turn into a huge
    // length.
    const auto result = zel::saferead::parseXmlFromBinary (data, (std::size_t) juce::jmax (0, sizeInBytes), xml);
    if (result.failed())
    {
        error = result.getErrorMessage();
        return {};
    }
    if (! xml->hasTagName (stateType.toString()))
    {
        error = "the root is <" + xml->getTagName() + ">, not <" + stateType.toString() + ">";
        return {};
    }
    return zel::saferead::valueTreeFromXml (*xml, error);
}

bool isSlotState (const juce::ValueTree& tree, const juce::Identifier& stateType)
{
    if (! tree.hasType (stateType))
        return false;
    // A tree of the right type with no children passes.
    for (const auto& child : tree)
        if (! child.hasType (parameterType))
            return false;
    return true;
}

juce::StringArray keepFirstOfEachParameter (juce::ValueTree& slotState)
{
    juce::StringArray seen, dropped;
    // The index moves on only past a child that stays, because a removal shifts the next child
    // into place i. For ids a, b, a, a, both removals happen at i = 2.
    for (int i = 0; i < slotState.getNumChildren();)
    {
        const auto child = slotState.getChild (i);
        const auto id = child.getProperty (idProperty).toString();
        if (child.hasType (parameterType) && seen.contains (id))
        {
            dropped.add (id);
            slotState.removeChild (i, nullptr);
            continue;
        }
        seen.add (id);
        ++i;
    }
    return dropped;
}

void keepValuesInRange (juce::ValueTree& slotState, const juce::AudioProcessor& processor)
{
    // The copy still refers to the same shared node, so setProperty changes slotState itself.
    for (auto child : slotState)
    {
        if (! child.hasType (parameterType) || ! child.hasProperty (valueProperty))
            continue;

        const auto* parameter = findParameter (processor, child.getProperty (idProperty).toString());
        // An id that matches no ranged parameter keeps its value unchecked.
        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        const auto number = finiteNumber (child.getProperty (valueProperty));
        // The inner limit works in double, as converting a number beyond float's range is
        // undefined. In a range of 0 to 1, 1e300 becomes 3.0e38 and then 1. getValue is
        // normalised, hence the conversion.
        const auto value = number.has_value()
                             ? juce::jlimit (range.start, range.end, (float) juce::jlimit (-3.0e38, 3.0e38, *number))
                             : parameter->convertFrom0to1 (parameter->getValue());
        child.setProperty (valueProperty, value, nullptr);
    }
}
} // namespace KevaStateReader
