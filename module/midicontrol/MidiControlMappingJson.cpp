/*
 * Converts mappings to JSON and back, as a bare array for the settings and as a wrapped object for
 * files. Writing is a plain field copy; reading takes each element through a lenient record reader
 * and then checks the finished list as a whole, so a caller gets the complete list or none of it.
 * The file reader checks its wrapper first and then hands the inner array to the settings reader.
 * The two differ on blank text: it is an empty list for the settings but an error for a file.
 */
#include "MidiControlMappingJson.h"

#include "MidiControlValidation.h"

#include "saferead/SafeJson.h"

#include <limits>

namespace zel
{
namespace
{
    constexpr const char* fileFormat = "zel_midi_control_mappings";
    constexpr int fileVersion = 4;

    juce::String toJsonText (const juce::var& value)
    {
        return saferead::toJson (value);
    }

    // A number beyond int's range reads as a value every range check refuses.
    int intOrInvalid (const juce::var& value)
    {
        // INT_MIN stands in for the unreadable number instead of a wrapped one; 4294967297 cut to
        // 32 bits would be 1, a valid channel.
        return saferead::intOf (value).value_or (std::numeric_limits<int>::min());
    }
} // namespace

juce::var mappingToJson (const MidiControlMapping& m)
{
    // The var built at the return takes a counted reference, so the object is freed with the last
    // var that holds it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("mappingId", m.mappingId);
    object->setProperty ("label", m.label);
    object->setProperty ("inputDeviceName", m.inputDeviceName);
    object->setProperty ("outputMode", m.outputMode);
    object->setProperty ("outputDeviceName", m.outputDeviceName);
    object->setProperty ("messageType", m.messageType);
    object->setProperty ("interactionMode", m.interactionMode);
    object->setProperty ("channel", m.channel);
    object->setProperty ("data1", m.data1);
    object->setProperty ("actionType", m.actionType);
    object->setProperty ("targetUuid", m.targetUuid);
    object->setProperty ("targetName", m.targetName);
    object->setProperty ("targetLayerToken", m.targetLayerToken);
    object->setProperty ("targetLayerName", m.targetLayerName);
    object->setProperty ("targetParameterToken", m.targetParameterToken);
    object->setProperty ("targetParameterName", m.targetParameterName);
    object->setProperty ("bank", m.bank);
    object->setProperty ("preset", m.preset);
    object->setProperty ("scope", m.scope);
    object->setProperty ("enabled", m.enabled);
    object->setProperty ("valueInverted", m.valueInverted);
    object->setProperty ("minValue", m.minValue);
    object->setProperty ("maxValue", m.maxValue);
    object->setProperty ("scale", m.scale);
    return juce::var (object);
}

MidiControlMapping mappingFromJson (const juce::var& value)
{
    MidiControlMapping m;

    // Anything but a JSON object yields the fresh record unchanged, with an empty mappingId.
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return m;

    // Most keys are always read, so a missing one becomes the empty value
    // (0, false, "") rather than the fresh record's default. A missing
    // "scale" becomes -1, which validation refuses: files must carry it.
    const auto get = [object] (const char* key) { return object->getProperty (key); };

    m.mappingId = get ("mappingId").toString();
    if (object->hasProperty ("label"))
        m.label = get ("label").toString();
    m.inputDeviceName = get ("inputDeviceName").toString();
    m.outputMode = intOrInvalid (get ("outputMode"));
    m.outputDeviceName = get ("outputDeviceName").toString();
    m.messageType = intOrInvalid (get ("messageType"));
    m.interactionMode = intOrInvalid (get ("interactionMode"));
    m.channel = intOrInvalid (get ("channel"));
    m.data1 = intOrInvalid (get ("data1"));
    m.actionType = intOrInvalid (get ("actionType"));
    m.targetUuid = get ("targetUuid").toString();
    m.targetName = get ("targetName").toString();
    m.targetLayerToken = get ("targetLayerToken").toString();
    m.targetLayerName = get ("targetLayerName").toString();
    m.targetParameterToken = get ("targetParameterToken").toString();
    m.targetParameterName = get ("targetParameterName").toString();
    // Without the key the record keeps 0, which matches any bank; preset below works the same way.
    if (object->hasProperty ("bank"))
        m.bank = intOrInvalid (get ("bank"));
    if (object->hasProperty ("preset"))
        m.preset = intOrInvalid (get ("preset"));

    // "activationMode" is a second spelling that is read only when "scope" is absent, so "scope"
    // wins if both are there. The writer emits only "scope": a record with "activationMode" 2
    // loads as scopePreview and is saved again as "scope" 2.
    if (object->hasProperty ("scope"))
        m.scope = intOrInvalid (get ("scope"));
    else if (object->hasProperty ("activationMode"))
        m.scope = intOrInvalid (get ("activationMode"));
    else
        m.scope = 0;

    // A missing key reads as false here although a fresh record is enabled, so JSON text has to
    // say "enabled": true for a mapping to act.
    m.enabled = (bool) get ("enabled");
    m.valueInverted = (bool) get ("valueInverted");
    m.minValue = (double) get ("minValue");
    m.maxValue = (double) get ("maxValue");
    m.scale = object->hasProperty ("scale") ? (double) get ("scale") : -1.0;
    return m;
}

juce::var mappingsToJsonArray (const std::vector<MidiControlMapping>& mappings)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated ((int) mappings.size());
    for (const auto& mapping : mappings)
        array.add (mappingToJson (mapping));
    return juce::var (std::move (array));
}

juce::String mappingsToJsonArrayString (const std::vector<MidiControlMapping>& mappings)
{
    return toJsonText (mappingsToJsonArray (mappings));
}

bool parseMappingsJsonArray (const juce::String& text, std::vector<MidiControlMapping>& mappings,
                             juce::String& error)
{
    mappings.clear();
    error.clear();

    if (text.trim().isEmpty())
        return true;

    juce::var parsed;
    // Broken JSON and valid JSON of another kind both end as a null pointer and share one message.
    // The pointer looks into parsed, which must outlive the loop below.
    const auto* elements = saferead::parseJson (text, parsed).wasOk() ? parsed.getArray() : nullptr;
    if (elements == nullptr)
    {
        error = "the text is not a JSON array";
        return false;
    }

    // Records gather in a local list, so a failure halfway leaves the caller's list empty.
    std::vector<MidiControlMapping> read;
    read.reserve ((size_t) elements->size());

    for (const auto& element : *elements)
    {
        // These two keys are the mark of a mapping object: they must be present, though their
        // values may be empty. Other missing keys are left to the record reader and the
        // validation.
        auto* object = element.getDynamicObject();
        if (object == nullptr || ! object->hasProperty ("targetLayerToken")
            || ! object->hasProperty ("targetParameterToken"))
        {
            // Each accepted element has added one record, so the size is the zero-based index of
            // the refused one: a bad third element is reported as element 2.
            error = "element " + juce::String ((int) read.size()) + " is not a mapping object";
            return false;
        }

        read.push_back (mappingFromJson (element));
    }

    if (! validateMappings (read, error))
        return false;

    mappings = std::move (read);
    return true;
}

bool parseMappingsJsonArray (const juce::String& text, std::vector<MidiControlMapping>& mappings)
{
    // For callers that report a message of their own, as readMappingsFile does.
    juce::String ignored;
    return parseMappingsJsonArray (text, mappings, ignored);
}

juce::String writeMappingsFile (const std::vector<MidiControlMapping>& mappings)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("format", fileFormat);
    object->setProperty ("version", fileVersion);
    object->setProperty ("mappings", mappingsToJsonArray (mappings));
    return toJsonText (juce::var (object));
}

bool readMappingsFile (const juce::String& text, std::vector<MidiControlMapping>& mappings,
                       juce::String& error)
{
    mappings.clear();
    error.clear();

    if (text.trim().isEmpty())
    {
        error = "mapping file is empty";
        return false;
    }

    juce::var parsed;
    auto* object = saferead::parseJson (text, parsed).wasOk() ? parsed.getDynamicObject() : nullptr;
    if (object == nullptr)
    {
        error = "mapping file must contain a JSON object";
        return false;
    }

    // A missing "format" reads as an empty string and is refused here as well.
    if (! object->getProperty ("format").toString().equalsIgnoreCase (fileFormat))
    {
        error = "unsupported mapping file format";
        return false;
    }

    // Both accepted versions take the same path from here on; the writer always writes
    // fileVersion.
    const auto version = intOrInvalid (object->getProperty ("version"));
    if (version != 3 && version != 4)
    {
        error = "unsupported mapping file version";
        return false;
    }

    const auto list = object->getProperty ("mappings");
    if (! list.isArray())
    {
        error = "mapping file does not contain a mappings array";
        return false;
    }

    // The array goes back to text so that files pass the same element checks and validation as the
    // settings. An empty array becomes "[]", which is not blank text, and loads as an empty list.
    if (! parseMappingsJsonArray (toJsonText (list), mappings))
    {
        error = "mapping list is invalid";
        return false;
    }

    return true;
}
} // namespace zel
