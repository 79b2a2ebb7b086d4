/*
 * Reads the JSON answers of the two web requests and decides whether the published build is worth
 * offering. parseManifest is strict and reports the first rule broken, while readJsonString, used
 * for the optional notes, turns every failure into an empty string. The functions keep no state
 * between calls.
 */
#include "UpdateCheck.h"

#include "saferead/SafeJson.h"

namespace zel
{
namespace
{
    // A missing member reads as a void value and a number is not converted, so both are refused,
    // as is text of spaces alone.
    bool isNonBlankString (const juce::var& value)
    {
        return value.isString() && value.toString().trim().isNotEmpty();
    }
} // namespace

juce::Result UpdateCheck::parseManifest (const juce::String& responseText,
                                         const juce::String& expectedIdentifier,
                                         UpdateManifest& manifest)
{
    // Emptied first and filled only after the last test, so that a reused object holds nothing of
    // an earlier manifest after a failure.
    manifest = {};

    // Blank text holds no value, which is no object (rather than a parse error).
    juce::var parsed;
    const auto parseResult = responseText.trim().isEmpty() ? juce::Result::ok()
                                                           : saferead::parseJson (responseText, parsed);
    if (parseResult.failed())
        return parseResult;

    auto* object = parsed.getDynamicObject();
    if (object == nullptr || parsed.isArray())
        return juce::Result::fail ("manifest must be a JSON object");

    for (const char* member : { "id", "version", "build_timestamp", "manifest_url" })
        if (! isNonBlankString (object->getProperty (member)))
            return juce::Result::fail (juce::String ("missing or invalid manifest field: ") + member);

    const auto id = object->getProperty ("id").toString();
    const auto version = object->getProperty ("version").toString();
    const auto buildTimestamp = object->getProperty ("build_timestamp").toString();
    const auto manifestUrl = object->getProperty ("manifest_url").toString();

    if (id != expectedIdentifier)
        return juce::Result::fail ("manifest plugin id does not match this plugin");

    if (! isValidBuildTimestamp (buildTimestamp))
        return juce::Result::fail ("invalid manifest build_timestamp; expected UTC yyyymmdd-hhmmss");

    if (! manifestUrl.startsWith ("https://"))
        return juce::Result::fail ("manifest_url must be an HTTPS URL");

    manifest.id = id;
    manifest.version = version;
    manifest.buildTimestamp = buildTimestamp;
    manifest.manifestUrl = manifestUrl;
    return juce::Result::ok();
}

bool UpdateCheck::isRemoteBuildNewer (const UpdateManifest& manifest,
                                      const juce::String& localBuildTimestamp,
                                      const juce::String& skippedBuildTimestamp)
{
    // Both timestamps must have the fixed yyyymmdd-hhmmss form before they are compared, because
    // only then is text order also time order: 20240310-090000 sorts after 20240309-235959. An
    // equal timestamp is not newer, and skipping one build does not hold back a later one.
    return isValidBuildTimestamp (localBuildTimestamp)
        && isValidBuildTimestamp (manifest.buildTimestamp)
        && manifest.buildTimestamp.compare (localBuildTimestamp) > 0
        && manifest.buildTimestamp != skippedBuildTimestamp;
}

juce::String UpdateCheck::readJsonString (const juce::String& responseText, const juce::String& memberName)
{
    juce::var parsed;
    if (saferead::parseJson (responseText, parsed).failed())
        return {};

    auto* object = parsed.getDynamicObject();
    if (object == nullptr || ! object->hasProperty (memberName))
        return {};

    // A member of another type, such as a null body, gives an empty string rather than its
    // converted text.
    const auto value = object->getProperty (memberName);
    return value.isString() ? value.toString() : juce::String();
}
} // namespace zel
