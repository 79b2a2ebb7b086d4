/*
 * Turns a client's device lists into XML text and back. Writing pairs each name with the
 * identifier at the same index; reading adds one name and one identifier per element, so
 * afterwards both lists of a direction have the same length.
 */
#include "MidiClientState.h"

#include "saferead/SafeXml.h"

namespace zel
{
namespace
{
    void addDevices (juce::XmlElement& root, const char* tag,
                     const juce::StringArray& names, const juce::StringArray& identifiers)
    {
        // The names set the count: an identifier beyond the last name is not written.
        for (int i = 0; i < names.size(); ++i)
        {
            auto* device = root.createNewChildElement (tag);
            device->setAttribute ("name", names[i]);

            // StringArray's index operator gives an empty string past the end.
            if (identifiers[i].isNotEmpty())
                device->setAttribute ("identifier", identifiers[i]);
        }
    }
} // namespace

juce::String MidiClientState::serialize() const
{
    juce::XmlElement root ("MidiClientState");
    addDevices (root, "InputDevice", inputDeviceNames, inputDeviceIdentifiers);
    addDevices (root, "OutputDevice", outputDeviceNames, outputDeviceIdentifiers);
    return root.toString();
}

void MidiClientState::deserialize (const juce::String& xmlText)
{
    // The loop below only appends, so without this a second call would add to the devices of the
    // first.
    inputDeviceNames.clear();
    outputDeviceNames.clear();
    inputDeviceIdentifiers.clear();
    outputDeviceIdentifiers.clear();

    std::unique_ptr<juce::XmlElement> root;
    if (saferead::parseXml (xmlText, root).failed())
        return;

    for (auto* child : root->getChildIterator())
    {
        const auto& tag = child->getTagName();

        if (tag.equalsIgnoreCase ("InputDevice"))
        {
            inputDeviceNames.add (child->getStringAttribute ("name"));
            // A missing attribute is added as an empty string to keep the indices in step: for A
            // without an identifier and B with "id2" the list is "", "id2".
            inputDeviceIdentifiers.add (child->getStringAttribute ("identifier"));
        }
        else if (tag.equalsIgnoreCase ("OutputDevice"))
        {
            outputDeviceNames.add (child->getStringAttribute ("name"));
            outputDeviceIdentifiers.add (child->getStringAttribute ("identifier"));
        }
    }
}

bool MidiClientState::operator== (const MidiClientState& other) const
{
    // Order and length count: names {A} with no identifiers differ from names {A} with one empty
    // identifier, so a state can differ from its own copy read back from text.
    return inputDeviceNames == other.inputDeviceNames
        && outputDeviceNames == other.outputDeviceNames
        && inputDeviceIdentifiers == other.inputDeviceIdentifiers
        && outputDeviceIdentifiers == other.outputDeviceIdentifiers;
}
} // namespace zel
