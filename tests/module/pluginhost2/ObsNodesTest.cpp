// The OBS Source and OBS Output nodes without OBS: their buses, MIDI
// hand-over, learn and saved state (the OBS side is in obs_nodes_in_obs_tests).

#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/InternalPluginFormat.h"
#include "module/pluginhost2/ObsOutputAudioProcessor.h"
#include "module/pluginhost2/ObsSourceAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
// A block is 480 samples at 48 kHz, 10 ms of sound. The buffers handed to processBlock have this
// same length, so no test asks a node for more samples than it was prepared for.
constexpr double rate = 48000.0;
constexpr int block = 480;

// Owns one built-in node, made by name, and keeps it prepared for as long as the object lives. P
// is the node's own processor class, which node() digs out for calls that the plugin interface
// does not offer.
template <typename P>
struct Wrapped
{
    explicit Wrapped (const char* name) : plugin (zel::InternalPluginFormat().createByName (name))
    {
        // The buses are switched on before prepareToPlay, so the node is prepared with the
        // channels it will be given.
        plugin->enableAllBuses();
        plugin->setRateAndBufferSizeDetails (rate, block);
        plugin->prepareToPlay (rate, block);
    }
    // The destructor's body runs before the members go, so the plugin still exists when its
    // resources are released.
    ~Wrapped() { plugin->releaseResources(); }

    // Unwraps in two steps, from the plugin instance to the InternalPlugin around the node and
    // from there to P. Both casts are to references, so a name that does not fit P throws
    // std::bad_cast instead of returning a null to check.
    P& node() { return dynamic_cast<P&> (dynamic_cast<zel::InternalPlugin&> (*plugin).getWrapped()); }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Each message is { channel, controller, value }. They are placed at samples 0, 1, 2 and so on, so
// their order in the list is their order in time, which the "last wins" and "first is learned"
// tests depend on.
juce::MidiBuffer controllers (std::initializer_list<std::array<int, 3>> messages)
{
    juce::MidiBuffer midi;
    int at = 0;
    for (const auto& m : messages)
        midi.addEvent (juce::MidiMessage::controllerEvent (m[0], m[1], m[2]), at++);
    return midi;
}

// Takes the value in the parameter's own units, such as controller 7, and converts it to the 0 to
// 1 form that JUCE hosts set. The id must name an existing parameter.
void setPlain (juce::AudioProcessorValueTreeState& state, const char* id, float value)
{
    auto* p = state.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// The reverse of setPlain: reads the 0 to 1 value and returns it in the parameter's own units.
float plain (juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* p = state.getParameter (id);
    return p->convertFrom0to1 (p->getValue());
}

TEST (ObsOutputNode, MapsChannelCountsToObsLayoutsAndRefusesTheRest)
{
    // SPEAKERS_UNKNOWN stands both for no channels and for a count that OBS has no layout for,
    // such as 7. The test tells the two apart by the count itself.
    struct Case { int channels; speaker_layout layout; };
    const Case cases[] = {
        { 0, SPEAKERS_UNKNOWN }, { 1, SPEAKERS_MONO }, { 2, SPEAKERS_STEREO }, { 3, SPEAKERS_2POINT1 },
        { 4, SPEAKERS_4POINT0 }, { 5, SPEAKERS_4POINT1 }, { 6, SPEAKERS_5POINT1 }, { 7, SPEAKERS_UNKNOWN },
        { 8, SPEAKERS_7POINT1 }, { 9, SPEAKERS_UNKNOWN }, { 16, SPEAKERS_UNKNOWN },
    };
    Wrapped<zel::ObsOutputAudioProcessor> output ("OBS Output");
    for (const auto& c : cases)
    {
        EXPECT_EQ (zel::ObsOutputAudioProcessor::speakerLayoutFor (c.channels), c.layout) << c.channels;
        // The bus takes exactly the counts OBS can carry (or none: disabled).
        juce::AudioProcessor::BusesLayout layout;
        // With 0 channels this is an empty set, which is how JUCE describes a disabled bus.
        layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (c.channels));
        const bool carried = c.channels == 0 || c.layout != SPEAKERS_UNKNOWN;
        EXPECT_EQ (output.plugin->checkBusesLayoutSupported (layout), carried) << c.channels;
        // Really applies the layout, so the node goes through the counts one after another and
        // keeps the last one it accepted.
        EXPECT_EQ (output.plugin->setBusesLayout (layout), carried) << c.channels;
    }
    // The refused 9 and 16 come after 8 in the table, so finding 8 here shows that a refusal
    // leaves the earlier layout in place.
    EXPECT_EQ (output.plugin->getTotalNumInputChannels(), 8); // the last count it took
}

TEST (ObsOutputNode, KeepsItsHelperIdentifierThroughItsStateAndIgnoresBrokenBlocks)
{
    Wrapped<zel::ObsOutputAudioProcessor> output ("OBS Output");
    // The state of a fresh node, despite the variable's name. It has its root element but no
    // helper attribute, since no helper has been set yet.
    juce::MemoryBlock empty;
    output.plugin->getStateInformation (empty);
    auto xml = juce::AudioProcessor::getXmlFromBinary (empty.getData(), (int) empty.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_FALSE (xml->hasAttribute ("helperSourceUuid"));

    // A minimal saved state: the root and the one attribute, with no parameters in it.
    juce::XmlElement saved ("Parameters");
    saved.setAttribute ("helperSourceUuid", "helper-1");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (saved, block);
    output.plugin->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (output.node().getSavedHelperUuid(), "helper-1");
    // Straight after loading, the current identifier is the saved one as well.
    EXPECT_EQ (output.node().getCurrentHelperUuid(), "helper-1");

    // A header followed by an element that breaks off in its tag name, so no XML can be read from
    // it. sizeof also counts the closing NUL, which makes 13 bytes.
    const char garbage[] = "VC2!\x05\x00\x00\x00<Par";
    output.plugin->setStateInformation (garbage, (int) sizeof (garbage));
    output.plugin->setStateInformation (nullptr, 0);
    // Saved again after both broken blocks: the identifier must still be written out, not just
    // remembered in memory.
    juce::MemoryBlock again;
    output.plugin->getStateInformation (again);
    xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("helperSourceUuid"), "helper-1");
}

TEST (ObsSourceNode, HandsMidiVolumeAndMuteOverOnlyForItsChannelAndController)
{
    struct Case
    {
        const char* what;
        // The mute cases send channel 1, controller 2, which no line here sets: they rely on the
        // node's default mute channel and controller.
        int channel, controller; // the node's settings
        std::initializer_list<std::array<int, 3>> messages;
        // volume and mute are compared only where their pending flag is expected. In the other
        // rows they are mere fillers.
        bool volumePending;
        float volume;
        bool mutePending;
        bool mute;
    };
    // Volume is the cube of value / 127: 64 / 127 is 0.50394, and cubed 0.12798. Mute is inverted
    // and splits at 64: 63 mutes and 64 unmutes. The rows that never match send the nearest valid
    // message, channel 1 for a setting of 0 and controller 127 for a setting of 128.
    const Case cases[] = {
        { "full scale", 1, 1, { { 1, 1, 127 } }, true, 1.0f, false, false },
        { "half way is cubed", 1, 1, { { 1, 1, 64 } }, true, 0.12797607f, false, false },
        { "zero", 1, 1, { { 1, 1, 0 } }, true, 0.0f, false, false },
        { "last of the block wins", 1, 1, { { 1, 1, 127 }, { 1, 1, 0 } }, true, 0.0f, false, false },
        { "other channel", 1, 1, { { 2, 1, 127 } }, false, 1.0f, false, false },
        { "channel 0 never matches", 0, 1, { { 1, 1, 127 } }, false, 1.0f, false, false },
        { "controller 128 never matches", 1, 128, { { 1, 127, 127 } }, false, 1.0f, false, false },
        { "mute controller 63 mutes", 1, 1, { { 1, 2, 63 } }, false, 1.0f, true, true },
        { "mute controller 64 unmutes", 1, 1, { { 1, 2, 64 } }, false, 1.0f, true, false },
    };
    for (const auto& c : cases)
    {
        // A new node for each row, so a volume or mute left pending by one row cannot show up in
        // the next.
        Wrapped<zel::ObsSourceAudioProcessor> source ("OBS Source");
        auto& state = source.node().getParameterState();
        setPlain (state, "midi", 1.0f);
        setPlain (state, "midiMute", 1.0f);
        setPlain (state, "ch", (float) c.channel);
        setPlain (state, "cc", (float) c.controller);
        // JUCE does not clear a new buffer, so the silence checked below has to be written by the
        // node.
        juce::AudioBuffer<float> buffer (2, block);
        auto midi = controllers (c.messages);
        source.plugin->processBlock (buffer, midi);
        const auto handed = source.node().getMidiHandOver();
        EXPECT_EQ (handed.volumePending, c.volumePending) << c.what;
        if (c.volumePending)
        {
            EXPECT_NEAR (handed.volume, c.volume, 1e-6f) << c.what;
        }
        EXPECT_EQ (handed.mutePending, c.mutePending) << c.what;
        if (c.mutePending)
        {
            EXPECT_EQ (handed.mute, c.mute) << c.what;
        }
        // Unconnected, the node plays silence.
        EXPECT_EQ (buffer.getMagnitude (0, block), 0.0f) << c.what;
    }
}

// Both learn switches are armed and see the same two messages. Volume and mute each take the first
// one, channel 5 and controller 7, and ignore channel 6, controller 9.
TEST (ObsSourceNode, LearnsTheFirstControllerOfABlockAtTheNextTick)
{
    Wrapped<zel::ObsSourceAudioProcessor> source ("OBS Source");
    auto& state = source.node().getParameterState();
    setPlain (state, "learn", 1.0f);
    setPlain (state, "muteLearn", 1.0f);
    juce::AudioBuffer<float> buffer (2, block);
    auto midi = controllers ({ { 5, 7, 10 }, { 6, 9, 10 } });
    source.plugin->processBlock (buffer, midi);
    // 1 is the channel's default. processBlock has seen the controller by now but has not changed
    // the parameter.
    EXPECT_EQ (plain (state, "ch"), 1.0f); // not before the tick
    // Called directly, so the test needs no running timer or message loop.
    source.node().runTimerWork();
    // Learning also switches the MIDI control on and its own learn switch off, so later
    // controllers are not learned in turn.
    for (const auto& [id, expected] : std::initializer_list<std::pair<const char*, float>> {
             { "ch", 5.0f }, { "cc", 7.0f }, { "midi", 1.0f }, { "learn", 0.0f },
             { "muteCh", 5.0f }, { "muteCc", 7.0f }, { "midiMute", 1.0f }, { "muteLearn", 0.0f } })
        EXPECT_EQ (plain (state, id), expected) << id;
}

TEST (ObsSourceNode, ItsStateKeepsTheChosenSourceAndFollowSwitchesAndRefusesOtherRoots)
{
    Wrapped<zel::ObsSourceAudioProcessor> source ("OBS Source");
    auto& node = source.node();
    node.setFollowVolume (true);
    // The selection lives in a child of the parameter tree, not in a parameter, so it is written
    // there directly. The null arguments mean that no undo manager records it.
    node.getParameterState().state.getOrCreateChildWithName ("SelectedSource", nullptr)
        .setProperty ("sourceUuid", "uuid-7", nullptr).setProperty ("source", "Mic", nullptr);
    setPlain (node.getParameterState(), "muteCc", 9.0f);
    juce::MemoryBlock saved;
    source.plugin->getStateInformation (saved);

    Wrapped<zel::ObsSourceAudioProcessor> copy ("OBS Source");
    copy.plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (copy.node().getSelectedSourceUuid(), "uuid-7");
    EXPECT_TRUE (copy.node().getFollowVolume());
    // Never set on the first node, so it must come back as off: loading must not mix up the two
    // follow switches.
    EXPECT_FALSE (copy.node().getFollowMute());
    EXPECT_EQ (plain (copy.node().getParameterState(), "muteCc"), 9.0f);

    // A well-formed block that can be unpacked but has the wrong root name, so it is the root
    // check that has to refuse it.
    juce::XmlElement other ("state");
    juce::MemoryBlock otherBlock;
    juce::AudioProcessor::copyXmlToBinary (other, otherBlock);
    copy.plugin->setStateInformation (otherBlock.getData(), (int) otherBlock.getSize());
    EXPECT_EQ (copy.node().getSelectedSourceUuid(), "uuid-7");

    juce::MemoryBlock again;
    copy.plugin->getStateInformation (again);
    // Compares every byte, which covers what was not read back by name, such as the source's name
    // "Mic". It also shows that the refused block changed nothing.
    EXPECT_EQ (again, saved);
}
} // namespace
