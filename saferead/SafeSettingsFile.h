#pragma once

#include "saferead/Limits.h"

#include <juce_core/juce_core.h>

namespace zel::saferead
{
// The settings files juce::PropertiesFile keeps (XML). A PropertiesFile reads
// its file with JUCE's own XML reader, which overruns, recurses without bound
// or spins on damaged text, writes each value that holds XML back to text
// with JUCE's single-line writer (which calls strlen (NULL) on an element
// whose text is followed by an element), and parses every value with JUCE's
// reader again when it saves. So the bytes are checked here first, and a
// file is handed to a PropertiesFile only when:
//  - the safe XML reader accepts it (what it accepts, JUCE's reader reads the
//    same: tests/fuzz's xml_differential target holds it to that);
//  - the root is <PROPERTIES> without attributes, its start tag within the
//    first 8 KB (all JUCE looks at to find it; a file it cannot find the
//    root of reads as no values, and the next save wipes it);
//  - no value holds an element whose text is followed by an element, and
//    every value text that starts with '<' is itself accepted XML of that
//    kind (JUCE reads it as XML on the next save);
//  - each key named in `base64Keys` holds JUCE's base64 form (isJuceBase64),
//    as its value attribute;
//  - each attribute named in `numberAttributes`, on any element of a value,
//    is a short decimal number (isShortDecimal): JUCE reads it with its own
//    number reader.
// `utf8` is the file's text after the one UTF-8 byte order mark JUCE skips.
// Stateless; any thread.
juce::Result checkSettingsText (std::string_view utf8, const juce::StringArray& base64Keys = {},
                               const juce::StringArray& numberAttributes = {});

// Every attribute named in `decimalAttributes`, on xml or any element below
// it, is a short decimal number (isShortDecimal), and every one named in
// `integerAttributes` a decimal integer JUCE's int reader takes: JUCE reads
// them with its own number readers, which overflow on long digit runs.
// Stateless; any thread.
juce::Result checkNumberAttributes (const juce::XmlElement& xml, const juce::StringArray& decimalAttributes,
                                    const juce::StringArray& integerAttributes = {});

// The check on a settings file, before a PropertiesFile opens it. A missing
// file (or a folder in its place) passes. A refused file is renamed to "<name>.unreadable" (or a free
// name beside it), so that no later save overwrites it, and `refusal` is the
// one line for the caller to log. `location` is the file to give the
// PropertiesFile: the same path (now free, so that the settings start from
// their defaults), or an empty File when the refused file could not be moved
// (nothing may be saved over it). Blocks on the file system; any thread.
struct SettingsFileCheck
{
    juce::File location;
    juce::String refusal;
};
SettingsFileCheck checkSettingsFile (const juce::File& file, const juce::StringArray& base64Keys = {},
                                     const juce::StringArray& numberAttributes = {});
} // namespace zel::saferead
