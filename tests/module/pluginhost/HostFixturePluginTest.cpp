// The hosting processor with the test plug-ins: exact gain, the side-chain
// channels on the plug-in's side-chain bus, and MIDI from a (virtual) input
// port through the plug-in to an output port through the MIDI server.

#include "module/devices/MidiServer.h"
#include "module/pluginhost/HostAudioProcessor.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/support/QuietXErrors.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/VirtualMidiDevices.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 512;

juce::PluginDescription describe (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

class HostFixturePluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zel::test::ignoreXErrors();
        auto* server = zel::MidiServer::getInstance();
        ASSERT_TRUE (server->setDeviceIo (rig->createDeviceIo()));
        server->initialize();
        rig->plugInput ("Keys", "20:0");
        rig->plugOutput ("Synth", "30:0");
        host = std::make_unique<zel::HostAudioProcessor>();
        host->setRateAndBufferSizeDetails (rate, frames);
        host->prepareToPlay (rate, frames);
    }
    void TearDown() override
    {
        host->unloadPlugin();
        host.reset();
        zel::MidiServer::deleteInstance();
    }

    juce::AudioPluginInstance* load (const juce::File& bundle)
    {
        const auto d = describe (bundle);
        host->knownPlugins.addType (d);
        host->setNewPlugin (d, zel::EditorStyle::inHostWindow, {});
        EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return host->hasHostedPlugin(); }, 10000));
        return host->getPlugin();
    }

    // One block: filter channels at main, side-chain channels at side.
    juce::AudioBuffer<float> run (float main, float side, juce::MidiBuffer& midi)
    {
        juce::AudioBuffer<float> buffer (4, frames);
        for (int c = 0; c < 4; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), c < 2 ? main : side, frames);
        host->processBlock (buffer, midi);
        return buffer;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::shared_ptr<zel::test::VirtualMidiRig> rig = std::make_shared<zel::test::VirtualMidiRig>();
    std::unique_ptr<zel::HostAudioProcessor> host;
};

// What the plug-in saw of the host's play head in its last block, as its
// state reports it (inside the VST3 host's own state).
struct SeenPosition
{
    juce::int64 time = -2;
    double bpm = -1.0;
    bool playing = false;
};

SeenPosition seenPosition (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    const auto host = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (host == nullptr || host->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    component.fromBase64Encoding (host->getChildByName ("IComponent")->getAllSubText());
    const auto own = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    if (own == nullptr || ! own->hasTagName ("StagelinkTestPlugin"))
        return {};
    return { own->getStringAttribute ("playHeadTime").getLargeIntValue(), own->getDoubleAttribute ("playHeadBpm"),
             own->getIntAttribute ("playHeadPlaying") == 1 };
}

juce::AudioProcessorParameter* named (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* parameter : p.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}
} // namespace

TEST_F (HostFixturePluginTest, ExactGainAndTheSideChainOnTheSideChainBus)
{
    auto* plugin = load (zel::test::gainBundle());
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getBusCount (true), 2);
    EXPECT_FALSE (plugin->getBus (true, 1)->getCurrentLayout().isDisabled()) << "the side-chain bus is switched on";

    juce::MidiBuffer midi;
    named (*plugin, "Gain")->setValueNotifyingHost (0.25f); // 0 to 2: a gain of 0.5
    run (0.25f, 0.0f, midi);
    auto out = run (0.25f, 0.0f, midi);
    EXPECT_EQ (out.getSample (0, frames - 1), 0.125f);
    EXPECT_EQ (out.getSample (1, 0), 0.125f);

    // Gain 0, the side chain mixed in whole: the plug-in's output is its side-chain input.
    named (*plugin, "Gain")->setValueNotifyingHost (0.0f);
    named (*plugin, "Sidechain Mix")->setValueNotifyingHost (1.0f);
    run (0.25f, 0.4f, midi);
    out = run (0.25f, 0.4f, midi);
    EXPECT_FLOAT_EQ (out.getSample (0, frames - 1), 0.4f);
    EXPECT_FLOAT_EQ (out.getSample (1, frames - 1), 0.4f);
}

// The matrices through the real path, exact with a gain of one half: the
// plug-in halves its main channels (0 and 1) and leaves the side-chain
// channels (2 and 3) as they came in. The identity runs the plug-in on the
// block itself, anything else through the work buffer; the cases alternate
// between the two, so that neither way can keep what the other one set.
TEST_F (HostFixturePluginTest, EveryMappingRoutesAlikeWhetherOrNotItIsTheIdentity)
{
    auto* plugin = load (zel::test::gainBundle());
    ASSERT_NE (plugin, nullptr);
    named (*plugin, "Gain")->setValueNotifyingHost (0.25f); // 0 to 2: a gain of 0.5

    using M = zel::ChannelMappingState::Matrix;
    const M identity4 { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } };
    const M identity5 { { 1, 0, 0, 0, 0 }, { 0, 1, 0, 0, 0 }, { 0, 0, 1, 0, 0 }, { 0, 0, 0, 1, 0 }, { 0, 0, 0, 0, 1 } };
    struct Case
    {
        const char* name;
        M input, output;
        std::array<float, 4> expected; // for blocks of 0.125, 0.25, 0.5, 1 per channel
    };
    const Case cases[] = {
        { "the identity", identity4, identity4, { 0.0625f, 0.125f, 0.5f, 1.0f } },
        { "the main channels swapped on the way in", { { 0, 1, 0, 0 }, { 1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } }, identity4,
          { 0.125f, 0.0625f, 0.5f, 1.0f } },
        { "the identity again", identity4, identity4, { 0.0625f, 0.125f, 0.5f, 1.0f } },
        { "both main outputs summed into the left", identity4, { { 1, 1, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } },
          { 0.1875f, 0.125f, 0.5f, 1.0f } },
        { "a side-chain channel into the plug-in's right", { { 1, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 1, 0, 1 } }, identity4,
          { 0.0625f, 0.5f, 0.5f, 1.0f } },
        { "a side-chain output row left empty", identity4, { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 1 } },
          { 0.0625f, 0.125f, 0.0f, 1.0f } },
        { "an identity wider than the block", identity5, identity5, { 0.0625f, 0.125f, 0.5f, 1.0f } },
        { "the identity once more", identity4, identity4, { 0.0625f, 0.125f, 0.5f, 1.0f } },
    };
    juce::MidiBuffer midi;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        host->setInputMapping (c.input);
        host->setOutputMapping (c.output);
        juce::AudioBuffer<float> buffer (4, frames);
        for (int ch = 0; ch < 4; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.125f * (float) (1 << ch), frames);
        host->processBlock (buffer, midi);
        for (int ch = 0; ch < 4; ++ch)
        {
            EXPECT_EQ (buffer.getSample (ch, 0), c.expected[(size_t) ch]) << "channel " << ch;
            EXPECT_EQ (buffer.getSample (ch, frames - 1), c.expected[(size_t) ch]) << "channel " << ch;
        }
    }
}

TEST_F (HostFixturePluginTest, MidiFromAnInputPortReachesThePluginAndItsOutputIsSent)
{
    // The gain plug-in passes MIDI on and adds a controller of its own (CC 119
    // on channel 16) to every block that brought MIDI.
    auto* plugin = load (zel::test::gainBundle());
    ASSERT_NE (plugin, nullptr);
    ASSERT_FALSE (plugin->isMidiEffect());

    zel::MidiClientState ports;
    ports.inputDeviceNames.add ("Keys");
    ports.inputDeviceIdentifiers.add ("20:0");
    ports.outputDeviceNames.add ("Synth");
    ports.outputDeviceIdentifiers.add ("30:0");
    host->midiClient.setState (ports);
    ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return rig->isInputOpen ("20:0") && rig->isOutputOpen ("30:0"); }, 5000));

    std::thread input ([&] { EXPECT_TRUE (rig->sendFromInput ("20:0", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100))); });
    input.join();
    juce::MidiBuffer midi;
    run (0.0f, 0.0f, midi);

    // The plug-in got the port's note (its controller is in the block's MIDI)...
    bool answered = false;
    for (const auto event : midi)
        answered |= event.getMessage().isControllerOfType (119);
    EXPECT_TRUE (answered);
    // ...and, not being a MIDI effect, the incoming MIDI goes out unchanged,
    // without what the plug-in added.
    ASSERT_TRUE (rig->waitForSent ("30:0", 1, 5000));
    const auto sent = rig->sentTo ("30:0");
    ASSERT_FALSE (sent.empty());
    EXPECT_TRUE (sent[0].message.isNoteOn());
    EXPECT_EQ (sent[0].message.getNoteNumber(), 60);
    for (const auto& s : sent)
        EXPECT_FALSE (s.message.isControllerOfType (119));
}

TEST_F (HostFixturePluginTest, ThePluginSeesAPlayingPlayHeadAt120BpmThatCountsEveryBlock)
{
    auto* plugin = load (zel::test::gainBundle());
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (seenPosition (*plugin).time, -1) << "no block processed yet";

    // The time already counts the block being processed, grows by every block
    // whatever its size, and goes on through a new preparation.
    struct Step
    {
        int frames;
        bool prepareFirst;
    };
    const Step steps[] = { { frames, false }, { frames, false }, { 100, false }, { 480, true }, { 1, false } };
    juce::int64 expected = 0;
    juce::MidiBuffer midi;
    for (const auto& step : steps)
    {
        if (step.prepareFirst)
            host->prepareToPlay (rate, frames);
        juce::AudioBuffer<float> buffer (4, step.frames);
        buffer.clear();
        host->processBlock (buffer, midi);
        expected += step.frames;

        const auto seen = seenPosition (*plugin);
        EXPECT_EQ (seen.time, expected) << "after a block of " << step.frames;
        EXPECT_EQ (seen.bpm, 120.0);
        EXPECT_TRUE (seen.playing);
    }
}
