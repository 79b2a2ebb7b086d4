// The DeviceIo2 node without its device module (never prepared): its state
// text and what its timer hands over. With a module, JACK and libobs: see
// DeviceIo2NodeJackTest.cpp.

#include "module/filters/ObsSceneQueries.h"
#include "module/pluginhost2/DeviceIo2Plugin.h"
#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/InternalPluginFormat.h"
#include "saferead/SafeXml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace
{
std::string stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block.toString().toStdString();
}

void restore (juce::AudioProcessor& p, const std::string& text)
{
    p.setStateInformation (text.data(), (int) text.size());
}

// This is JUCE's own encoding, not standard Base64: the byte count in decimal, a dot, then the
// data. Expected texts have to be built with it to match what a node writes.
std::string base64Of (const std::string& text)
{
    return juce::MemoryBlock (text.data(), text.size()).toBase64Encoding().toStdString();
}

// "(absent)" comes back both for a missing attribute and for text that does not parse. The table
// below never expects it for followScene, so a state that cannot be parsed still fails its case.
std::string attribute (const std::string& state, const char* name)
{
    std::unique_ptr<juce::XmlElement> xml;
    zel::saferead::parseXml (std::string_view (state), xml);
    return xml != nullptr && xml->hasAttribute (name) ? xml->getStringAttribute (name).toStdString() : std::string ("(absent)");
}

TEST (DeviceIo2Node, StateTextRestoresAndWritesBackWithoutAModule)
{
    const std::string moduleText = "<DEVICEIO2 outputDelayMs=\"40\"/>";
    struct Case
    {
        const char* what;
        std::string restored;
        // Expected afterwards.
        const char* followScene;
        // Compared as text, so the written form counts too: a gain of zero has to read "0.0", not
        // "0".
        const char* inputGainDb;
        const char* outputDelayMs;
        std::string moduleBase64; // "(absent)" when none is written
    };
    // Two kinds of bad number are told apart. 1e9 is finite but out of range, so the gain ends at
    // 30.0; 1e400 overflows a double to infinity and, like "nan", leaves the value at 0.0 instead
    // of moving it to an end of the range. "999999.abc" announces 999999 bytes in front of three
    // characters, and the followScene="0" beside it must still be taken.
    const Case cases[] = {
        { "a full state", "<DeviceIo2PluginState followSourceVolume=\"1\" followScene=\"0\" inputGainDb=\"-6.5\" outputGainDb=\"3\""
                          " outputDelayMs=\"12.5\" deviceIo2StateBase64=\"" + base64Of (moduleText) + "\"/>",
          "0", "-6.5", "12.5", base64Of (moduleText) },
        { "absent attributes keep the node's values", "<DeviceIo2PluginState/>", "1", "0.0", "0.0", "(absent)" },
        { "numbers beyond the sliders are clamped", "<DeviceIo2PluginState inputGainDb=\"1e9\" outputDelayMs=\"-5\"/>",
          "1", "30.0", "0.0", "(absent)" },
        { "a number that is no number keeps the value", "<DeviceIo2PluginState inputGainDb=\"nan\" outputDelayMs=\"1e400\"/>",
          "1", "0.0", "0.0", "(absent)" },
        { "module text that does not decode is dropped, the values stay",
          "<DeviceIo2PluginState followScene=\"0\" deviceIo2StateBase64=\"999999.abc\"/>", "0", "0.0", "0.0", "(absent)" },
        { "a bare module state becomes the module text", moduleText, "1", "0.0", "0.0", base64Of (moduleText) },
        { "text that is not XML is kept whole for the module", "not xml at all", "1", "0.0", "0.0", base64Of ("not xml at all") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        zel::DeviceIo2Plugin node;
        restore (node, c.restored);
        EXPECT_EQ (node.getModule(), nullptr);

        const auto written = stateOf (node);
        // A backward search from position 0 can match only at the very start, so this asks whether
        // the text begins with the XML declaration.
        EXPECT_EQ (written.rfind ("<?xml", 0), 0u) << written;
        EXPECT_EQ (attribute (written, "followScene"), c.followScene);
        EXPECT_EQ (attribute (written, "inputGainDb"), c.inputGainDb);
        EXPECT_EQ (attribute (written, "outputDelayMs"), c.outputDelayMs);
        EXPECT_EQ (attribute (written, "deviceIo2StateBase64"), c.moduleBase64);

        // What it wrote reads back to the same text.
        zel::DeviceIo2Plugin again;
        // The second node starts from its defaults and has only the written text to go by, so a
        // value lost or altered on the way in makes the two texts differ.
        restore (again, written);
        EXPECT_EQ (stateOf (again), written);
    }
}

TEST (DeviceIo2Node, AStateOfZeroBytesClearsOnlyTheModuleText)
{
    zel::DeviceIo2Plugin node;
    restore (node, "<DeviceIo2PluginState outputGainDb=\"-12\" outputDelayMs=\"250\" deviceIo2StateBase64=\""
                       + base64Of ("module") + "\"/>");
    // Stops here if there is nothing to clear, as the empty text expected below would then prove
    // nothing.
    ASSERT_EQ (node.getPendingModuleState(), "module");
    node.setStateInformation (nullptr, 0);
    EXPECT_EQ (node.getPendingModuleState(), "");
    EXPECT_EQ (node.getOutputGainDb(), -12.0f);
    EXPECT_EQ (node.getOutputDelayMs(), 250.0f);
    EXPECT_EQ (attribute (stateOf (node), "deviceIo2StateBase64"), "(absent)");
}

// The transition duration is set through a free function and outlives each node. 0.75 differs from
// the 0.5 a record carries when the scene is not followed, so the checks can tell which of the two
// a fade came from.
TEST (DeviceIo2Node, TimerRecordFollowsTheSwitchesAndTheOwnerIdentifier)
{
    // No libobs here: an owner identifier can never be resolved, as for a
    // source that does not exist.
    zel::setTransitionDurationSeconds (0.75);
    struct Case
    {
        const char* what;
        bool followScene, followVolume;
        const char* owner;
        bool known, hidden;
        double fade;
    };
    const Case cases[] = {
        { "following without an owner: known and shown", true, false, "", true, false, 0.75 },
        { "following an owner with no answer yet: undetermined (muted)", true, false, "owner-1", false, true, 0.75 },
        { "not following: known and shown, default fade", false, false, "owner-1", true, false, 0.5 },
        { "volume of an owner that cannot be found: 1 and not muted", false, true, "owner-1", true, false, 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto plugin = zel::InternalPluginFormat().createByName ("DeviceIo2");
        ASSERT_NE (plugin, nullptr);
        // The format hands out a wrapper: the owner identifier goes in through it, the switches
        // and gains straight to the wrapped node. A wrong type makes the reference cast throw
        // std::bad_cast, which gtest reports as a failure.
        auto& node = dynamic_cast<zel::DeviceIo2Plugin&> (dynamic_cast<zel::InternalPlugin&> (*plugin).getWrapped());
        zel::InternalPlugin::setOwnerSourceUuid (plugin.get(), c.owner);
        EXPECT_EQ (node.getOwnerSourceUuid(), c.owner);
        node.setFollowScene (c.followScene);
        node.setFollowSourceVolume (c.followVolume);
        node.setInputGainDb (-3.0f);
        node.setOutputGainDb (std::numeric_limits<float>::infinity());
        // Called directly, so no message loop has to run. The setters must come first, as the
        // checks below read the record this call leaves.
        node.tick();
        const auto& s = node.getLastSettings();
        EXPECT_EQ (s.followScene, c.followScene);
        EXPECT_EQ (s.followSourceVolume, c.followVolume);
        EXPECT_EQ (s.sceneStateKnown, c.known);
        EXPECT_EQ (s.sceneHidden, c.hidden);
        EXPECT_DOUBLE_EQ (s.fadeSeconds, c.fade);
        EXPECT_EQ (s.sourceVolume, 1.0f);
        EXPECT_FALSE (s.sourceMuted);
        EXPECT_EQ (s.inputGainDb, -3.0f);
        EXPECT_EQ (s.outputGainDb, 0.0f) << "a non-finite gain never reaches the module";
    }
    // Moves the shared duration off 0.75, so that later tests in the process do not see it.
    zel::setTransitionDurationSeconds (0.3);
}

TEST (DeviceIo2Node, AnEmptyOwnerIdentifierLeavesThePreviousOne)
{
    auto plugin = zel::InternalPluginFormat().createByName ("DeviceIo2");
    auto& node = dynamic_cast<zel::DeviceIo2Plugin&> (dynamic_cast<zel::InternalPlugin&> (*plugin).getWrapped());
    zel::InternalPlugin::setOwnerSourceUuid (plugin.get(), "first");
    zel::InternalPlugin::setOwnerSourceUuid (plugin.get(), "");
    EXPECT_EQ (node.getOwnerSourceUuid(), "first");
}

TEST (DeviceIo2Node, PassesBlocksThroughUntilItHasAModule)
{
    zel::DeviceIo2Plugin node;
    juce::AudioBuffer<float> buffer (2, 64);
    // With 64 samples a channel the values run from 0 to 63 and from 100 to 163, so none occurs
    // twice and a swapped channel or a shifted sample would show. Whole numbers this small are
    // exact in a float, so the comparison needs no tolerance.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, (float) (ch * 100 + i));
    juce::MidiBuffer midi;
    node.processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), (float) (ch * 100 + i));
}
} // namespace
