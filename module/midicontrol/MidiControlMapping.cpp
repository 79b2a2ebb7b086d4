/*
 * Display texts for a mapping's stored integers, all drawn from one bounds-checked lookup, and the
 * random id a new mapping gets.
 */
#include "MidiControlMapping.h"

namespace zel
{
namespace
{
    // The position in the list is the enum value, so names must stay in enum order: 1 in the
    // message type list gives "Note", while 3 or -1 gives "Unknown".
    juce::String nameAt (std::initializer_list<const char*> names, int value)
    {
        if (value < 0 || value >= (int) names.size())
            return "Unknown";
        return *(names.begin() + value);
    }
} // namespace

juce::String createMappingId()
{
    // juce::Uuid sets the version-4 and variant bits; toString has no dashes.
    return juce::Uuid().toString().toLowerCase();
}

juce::String getMessageTypeName (int messageType)
{
    return nameAt ({ "CC", "Note", "Program" }, messageType);
}

juce::String getInteractionModeName (int interactionMode)
{
    return nameAt ({ "Absolute", "Trigger", "Toggle", "Inc/Dec", "Inc/Dec2" }, interactionMode);
}

juce::String getScopeName (int scope)
{
    return nameAt ({ "Scene", "Global", "Preview" }, scope);
}

juce::String getOutputModeName (int outputMode, const juce::String& outputDeviceName)
{
    // Handled first because outputSpecific (2) lies past the two-name list below.
    if (outputMode == outputSpecific)
        return outputDeviceName.isNotEmpty() ? outputDeviceName : juce::String ("None");
    return nameAt ({ "None", "Any" }, outputMode);
}
} // namespace zel
