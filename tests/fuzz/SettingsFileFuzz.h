#pragma once

// A settings file kept by juce::PropertiesFile, as a program finds it on
// disk: written to a folder of its own, opened the way the program opens it,
// then read as the program reads it. Promises held:
//  - a file the safe layer refuses is set aside whole (its bytes kept beside
//    it) and the program starts from no values;
//  - a file it accepts, JUCE reads to the values the file holds (as the safe
//    layer reads them), without fault;
//  - saved and opened again, the values read back the same.

#include "FuzzSupport.h"
#include "XmlSameAsJuce.h"

#include "saferead/SafeSettingsFile.h"
#include "saferead/SafeXml.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <cstring>
#include <functional>

#include <unistd.h>

namespace zel::fuzz
{
// The values JUCE's PropertiesFile takes from a document the settings check
// accepted: each named <VALUE>'s first child written on one line, else its
// "val" attribute. A lone whitespace text is no child to JUCE's reader.
inline juce::StringPairArray settingsValuesOf (const juce::XmlElement& root)
{
    juce::StringPairArray values (false); // keys told apart by case, as PropertiesFile's own
    for (const auto* e : root.getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = e->getStringAttribute ("name");
        if (name.isEmpty())
            continue;
        const auto* child = isLoneWhitespace (*e) ? nullptr : e->getFirstChildElement();
        values.set (name, child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                           : e->getStringAttribute ("val"));
    }
    return values;
}

// A value that is XML is saved as an element, which JUCE writes back in its
// own form: such values compare as trees.
inline bool sameValue (const juce::String& a, const juce::String& b)
{
    if (withoutLineEnds (a) == withoutLineEnds (b))
        return true;
    std::unique_ptr<juce::XmlElement> x, y;
    return saferead::parseXml (a, x).wasOk() && saferead::parseXml (b, y).wasOk() && sameTree (*x, *y);
}

inline bool sameValues (const juce::StringPairArray& a, const juce::StringPairArray& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (! b.containsKey (a.getAllKeys()[i]) || ! sameValue (a.getAllValues()[i], b[a.getAllKeys()[i]]))
            return false;
    return true;
}

// Opens the file as the program does; the object may be part of a larger
// one the program keeps (shared_ptr's aliasing form).
using OpenSettings = std::function<std::shared_ptr<juce::PropertiesFile> (const juce::File&)>;
using ReadSettings = std::function<void (juce::PropertiesFile&)>;

inline void fuzzSettingsFile (const std::uint8_t* data, std::size_t size, const juce::StringArray& base64Keys,
                              const juce::StringArray& numberAttributes,
                              const OpenSettings& open, const ReadSettings& read)
{
    // Kept to the end of the process: JUCE's shutdown at exit would run
    // after statics it needs are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
    static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("stagelink-settings-fuzz-" + juce::String ((int) getpid()));
    if (size > (1u << 20))
        return;

    folder.deleteRecursively();
    folder.createDirectory();
    const auto file = folder.getChildFile ("Program.settings");
    // (replaceWithData deletes the file when there is nothing to write.)
    FUZZ_CHECK (file.create().wasOk() && (size == 0 || file.replaceWithData (data, size)));

    std::string_view bytes (reinterpret_cast<const char*> (data), size);
    if (bytes.substr (0, 3) == "\xef\xbb\xbf")
        bytes.remove_prefix (3);
    const bool accepted = saferead::checkSettingsText (bytes, base64Keys, numberAttributes).wasOk();

    auto settings = open (file);
    FUZZ_CHECK (settings != nullptr);
    if (! accepted)
    {
        // Set aside whole, and nothing read from it.
        const auto aside = folder.getChildFile ("Program.settings.unreadable");
        juce::MemoryBlock kept;
        FUZZ_CHECK (! file.exists() && aside.loadFileAsData (kept));
        FUZZ_CHECK (kept.getSize() == size && (size == 0 || std::memcmp (kept.getData(), data, size) == 0));
        FUZZ_CHECK (settings->getAllProperties().size() == 0);
        read (*settings);
        return;
    }

    std::unique_ptr<juce::XmlElement> xml;
    FUZZ_CHECK (saferead::parseXml (bytes, xml).wasOk());
    const auto expected = settingsValuesOf (*xml);
    FUZZ_CHECK (sameValues (settings->getAllProperties(), expected));
    read (*settings);

    // Saved and opened again: the same values, and a file the check accepts.
    const auto before = settings->getAllProperties();
    settings->setNeedsToBeSaved (true);
    FUZZ_CHECK (settings->save());
    settings.reset();
    juce::MemoryBlock written;
    FUZZ_CHECK (file.loadFileAsData (written));
    FUZZ_CHECK (saferead::checkSettingsText ({ static_cast<const char*> (written.getData()), written.getSize() }, base64Keys,
                                             numberAttributes)
                    .wasOk());
    auto again = open (file);
    FUZZ_CHECK (again != nullptr && file.existsAsFile());
    FUZZ_CHECK (sameValues (again->getAllProperties(), before));
}

// Opened the way the plug-in hosts open their own settings files (XML, under
// a process lock), through the module's opener.
template <typename OpenSettingsFile>
OpenSettings openedLikeTheHosts (OpenSettingsFile openSettingsFile, juce::InterProcessLock& lock)
{
    return [openSettingsFile, &lock] (const juce::File& file)
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.processLock = &lock;
        return std::shared_ptr<juce::PropertiesFile> (openSettingsFile (file, options, "fuzz"));
    };
}
} // namespace zel::fuzz
