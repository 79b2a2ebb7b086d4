/*
 * Checks the built-in plug-in format through its list of descriptions and through the format
 * manager, which is asked for instances by name. The remaining tests wrap stub processors in
 * InternalPlugin directly and look at what the wrapper derives from them, namely category,
 * instrument flag, id and buses, and at how it hands an owner's id to the processor inside. The
 * tests share no state: each builds the format or wrappers it needs.
 */
#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/InternalPluginFormat.h"

#include "tests/support/NullProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
struct Named : zel::test::NullProcessor
{
    // The output is stereo either way. Without input there is no input bus at all, rather than a
    // disabled one.
    explicit Named (juce::String n, bool midi = false, bool input = true)
        : zel::test::NullProcessor (input ? BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                          : BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          name (std::move (n)), midiIn (midi)
    {
    }
    const juce::String getName() const override { return name; }
    bool acceptsMidi() const override { return midiIn; }
    juce::String name;
    bool midiIn;
};

// Fills in just the name and the format, so a match can rest on nothing else. On failure the
// result is null and error holds the reason.
std::unique_ptr<juce::AudioPluginInstance> create (juce::AudioPluginFormatManager& formats, const juce::String& name, juce::String& error)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "Internal";
    return formats.createPluginInstance (d, 48000.0, 512, error);
}

TEST (InternalFormat, ListsItsEntriesInTheirFixedOrder)
{
    zel::InternalPluginFormat format;
    juce::StringArray names;
    for (const auto& d : format.getBuiltInDescriptions())
        names.add (d.name);
    EXPECT_EQ (names.joinIntoString (","),
               "Audio Input,MIDI Input,Audio Output,MIDI Output,OBS Source,OBS Output,DeviceIo2,Sine Wave Synth,Reverb,Gain Plugin,Delay Line");

    const auto& d = format.getBuiltInDescriptions();
    // The spelled-out return type keeps this a reference into the list, where a plain auto would
    // copy. An unknown name records a failure and falls back to the first entry, so the caller
    // still has an entry to read.
    const auto at = [&d] (const char* name) -> const juce::PluginDescription& {
        for (const auto& e : d)
            if (e.name == name)
                return e;
        ADD_FAILURE() << name;
        return d[0];
    };
    EXPECT_EQ (d[0].category, "I/O devices");
    struct Case { const char* name; const char* category; bool instrument; int inputs, outputs; };
    const Case cases[] = {
        { "OBS Source", "OBS", true, 0, 2 },   // no input, takes MIDI: an instrument although filed under OBS
        { "OBS Output", "OBS", false, 2, 0 },
        { "Sine Wave Synth", "Synth", true, 0, 2 },
        { "Gain Plugin", "Effect", false, 2, 2 },
        { "DeviceIo2", "Effect", false, 2, 2 },  // an effect on a stereo pair, no MIDI
    };
    for (const auto& c : cases)
    {
        const auto& e = at (c.name);
        EXPECT_EQ (e.category, c.category) << c.name;
        EXPECT_EQ (e.isInstrument, c.instrument) << c.name;
        EXPECT_EQ (e.numInputChannels, c.inputs) << c.name;
        EXPECT_EQ (e.numOutputChannels, c.outputs) << c.name;
        EXPECT_EQ (e.manufacturerName, "Mirovane") << c.name;
        EXPECT_EQ (e.version, "0.35.0") << c.name;
        // The id follows from the name alone, so renaming an entry changes its id.
        EXPECT_EQ (e.uniqueId, e.deprecatedUid) << c.name;
        EXPECT_EQ (e.uniqueId, e.name.hashCode()) << c.name;
    }
}

TEST (InternalFormat, FindsPluginsByNameIgnoringCaseAndNothingElse)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new zel::InternalPluginFormat());
    struct Case { const char* name; const char* expected; };
    // The whole name has to match: a leading part such as Gain, or a trailing space, is enough to
    // fail.
    const Case cases[] = {
        { "Gain Plugin", "Gain Plugin" }, { "gAIN pLUGIN", "Gain Plugin" }, { "DELAY LINE", "Delay Line" },
        { "audio input", "Audio Input" }, { "Gain", nullptr }, { "Gain Plugin ", nullptr }, { "", nullptr },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        auto instance = create (formats, c.name, error);
        if (c.expected == nullptr)
        {
            EXPECT_EQ (instance, nullptr) << c.name;
            EXPECT_EQ (error, "Invalid internal plugin name") << c.name;
        }
        else
        {
            ASSERT_NE (instance, nullptr) << c.name;
            EXPECT_EQ (instance->getName(), c.expected);
        }
    }
}

TEST (InternalFormat, DescribesAWrappedProcessorByItsNameAndBuses)
{
    struct Case { const char* name; bool midi; bool input; const char* category; bool instrument; };
    // With an input bus the category is Effect, MIDI or not. Without one, MIDI makes it a Synth
    // and an instrument, and no MIDI a Generator. The exact OBS names replace just the category,
    // so OBS Source remains an instrument.
    const Case cases[] = {
        { "OBS Source", true, false, "OBS", true },
        { "obs source", true, false, "Synth", true }, // the OBS test is case-sensitive
        { "OBS Output", false, true, "OBS", false },
        { "Thing", false, true, "Effect", false },
        { "Thing", true, true, "Effect", false },
        { "Thing", false, false, "Generator", false },
    };
    for (const auto& c : cases)
    {
        zel::InternalPlugin plugin (std::make_unique<Named> (c.name, c.midi, c.input));
        const auto d = plugin.getPluginDescription();
        EXPECT_EQ (d.category, c.category) << c.name;
        EXPECT_EQ (d.isInstrument, c.instrument) << c.name;
        EXPECT_EQ (d.pluginFormatName, "Internal");
        EXPECT_EQ (d.fileOrIdentifier, c.name);
        EXPECT_EQ (plugin.getBusCount (true), c.input ? 1 : 0);
    }
    zel::InternalPlugin abc (std::make_unique<Named> ("abc"));
    // The hash multiplies by 31 and adds the next character: 97, then 97 * 31 + 98 = 3105, then
    // 3105 * 31 + 99 = 96354.
    EXPECT_EQ (abc.getPluginDescription().uniqueId, 96354);
}

struct OwnerAware : zel::test::NullProcessor, zel::OwnerSourceAware
{
    void setOwnerSourceUuid (const std::string& uuid) override { owner = uuid; }
    std::string owner = "before";
};

TEST (InternalFormat, HandsTheOwnerToProcessorsThatWantItButNeverAnEmptyOne)
{
    zel::InternalPlugin plugin (std::make_unique<OwnerAware>());
    // The wrapper owns the processor, so this reference is good for as long as plugin lives.
    auto& aware = dynamic_cast<OwnerAware&> (plugin.getWrapped());
    zel::InternalPlugin::setOwnerSourceUuid (&plugin, "");
    EXPECT_EQ (aware.owner, "before");
    zel::InternalPlugin::setOwnerSourceUuid (&plugin, "uuid-1");
    EXPECT_EQ (aware.owner, "uuid-1");
    // A null pointer is ignored. So is a processor that isn't an InternalPlugin, even though this
    // one could take the id itself.
    zel::InternalPlugin::setOwnerSourceUuid (nullptr, "uuid-2");
    zel::InternalPlugin::setOwnerSourceUuid (&aware, "uuid-2"); // not a wrapper
    EXPECT_EQ (aware.owner, "uuid-1");
}
} // namespace
