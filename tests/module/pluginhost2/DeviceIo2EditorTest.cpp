/*
 * Tests the device node from its two outer ends: the editor controls that write its values, and
 * the saved state that restores them. Changes from the editor land in the node first and reach the
 * device module with the next tick, whereas a restored delay has to reach an existing module
 * without waiting for one. A node has no module until it is prepared or its editor is opened;
 * until then restored module text is kept as pending. The module's state text is used to see which
 * delay it really holds.
 */
#include "module/filters/DeviceIo2.h"
#include "module/filters/DeviceIoStateText.h"
#include "module/pluginhost2/DeviceIo2Editor.h"
#include "module/pluginhost2/DeviceIo2Plugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zel
{
namespace
{
TEST (DeviceIo2Editor, ItsControlsWriteTheNodesValuesWithinTheirRanges)
{
    DeviceIo2Plugin node;
    // Set before the editor opens, so the slider check below proves that the editor starts from
    // the node's value.
    node.setOutputDelayMs (250.0f);
    std::unique_ptr<juce::AudioProcessorEditor> editor (node.createEditor());
    ASSERT_NE (editor, nullptr);
    ASSERT_NE (node.getModule(), nullptr) << "opening the editor builds the module";
    auto& e = dynamic_cast<DeviceIo2Editor&> (*editor);
    EXPECT_EQ (e.getWidth(), 900);
    EXPECT_EQ (e.getHeight(), 800);
    EXPECT_NE (e.getSettingsPanel(), nullptr);
    // The initial values are the node's.
    EXPECT_TRUE (e.getFollowSceneButton().getToggleState());
    EXPECT_FALSE (e.getFollowVolumeButton().getToggleState());
    EXPECT_DOUBLE_EQ (e.getDelaySlider().getValue(), 250.0);

    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::function<float()> read;
        float expected;
    };
    // Synchronous notification runs the listeners before the setter returns, so read can query the
    // node right after change. The -6.04 dB entry snaps to the 0.1 dB grid and arrives as -6.0.
    const Case cases[] = {
        { "delay 12.5 ms", [&] { e.getDelaySlider().setValue (12.5, juce::sendNotificationSync); },
          [&] { return node.getOutputDelayMs(); }, 12.5f },
        { "delay beyond 10 s stops at 10 s", [&] { e.getDelaySlider().setValue (20000.0, juce::sendNotificationSync); },
          [&] { return node.getOutputDelayMs(); }, 10000.0f },
        { "input gain in steps of 0.1 dB", [&] { e.getInputGainSlider().setValue (-6.04, juce::sendNotificationSync); },
          [&] { return node.getInputGainDb(); }, -6.0f },
        { "output gain stops at -30 dB", [&] { e.getOutputGainSlider().setValue (-90.0, juce::sendNotificationSync); },
          [&] { return node.getOutputGainDb(); }, -30.0f },
        { "Follow Scene off", [&] { e.getFollowSceneButton().setToggleState (false, juce::sendNotificationSync); },
          [&] { return node.getFollowScene() ? 1.0f : 0.0f; }, 0.0f },
        { "Follow Source Volume/Mute on", [&] { e.getFollowVolumeButton().setToggleState (true, juce::sendNotificationSync); },
          [&] { return node.getFollowSourceVolume() ? 1.0f : 0.0f; }, 1.0f },
    };
    // The cases share one editor and node, and what they leave behind is checked after the loop:
    // the delay ends at 10000 ms, the gains at -6 and -30 dB.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.change();
        EXPECT_NEAR (c.read(), c.expected, 1.0e-4f);
    }
    EXPECT_EQ (e.getDelaySlider().getTextFromValue (12.5), "12.5 ms");
    EXPECT_EQ (e.getOutputGainSlider().getTextFromValue (-6.0), "-6.0 dB");

    // The next tick hands the values to the module, delay included.
    node.tick();
    // The settings the node put together in that tick, which shows that values from the controls
    // do get passed on.
    const auto& s = node.getLastSettings();
    EXPECT_FLOAT_EQ (s.inputGainDb, -6.0f);
    EXPECT_FLOAT_EQ (s.outputGainDb, -30.0f);
    EXPECT_FALSE (s.followScene);
    EXPECT_TRUE (s.followSourceVolume);
    std::string moduleState;
    node.getModule()->getState (moduleState);
    // 10000 is the delay in milliseconds left by the second case, looked for in the module's own
    // state text.
    EXPECT_NE (moduleState.find ("10000"), std::string::npos) << moduleState;
    editor.reset();
}

// With a module: a restored node delay reaches it at once, over the delay of
// the module text restored with it, and the module's state survives a save.
TEST (DeviceIo2Node, ARestoredDelayReachesTheModuleAtOnceOverTheModuleTextsDelay)
{
    DeviceIo2Plugin node;
    // Preparing builds the module, so the state set below meets one that already exists.
    node.prepareToPlay (48000.0, 512);
    auto* module = node.getModule();
    ASSERT_NE (module, nullptr);
    // Asks the module itself, not the node. The -1 stands for text that cannot be parsed or has no
    // delay, and can match no expected value.
    const auto delayOf = [module] {
        std::string text;
        module->getState (text);
        const auto parsed = DeviceIo2StateText::parse (text);
        return parsed && parsed->outputDelayMs ? *parsed->outputDelayMs : -1.0f;
    };

    // The module text says 40 ms while the attribute beside it says 250, so the result tells which
    // of the two won.
    const auto moduleText = DeviceIo2StateText::write (40.0f, {}, { { true, false }, { false, true } }, { { true, false }, { false, true } });
    const auto base64 = juce::MemoryBlock (moduleText.data(), moduleText.size()).toBase64Encoding();
    const auto state = "<DeviceIo2PluginState outputDelayMs=\"250\" deviceIo2StateBase64=\"" + base64 + "\"/>";
    node.setStateInformation (state.toRawUTF8(), (int) state.getNumBytesAsUTF8());
    EXPECT_TRUE (node.getPendingModuleState().empty()) << "handed to the existing module";
    EXPECT_FLOAT_EQ (delayOf(), 250.0f);
    // A tick afterwards must not bring back the 40 ms from the module text.
    node.tick();
    EXPECT_FLOAT_EQ (delayOf(), 250.0f);

    // Saved: the module's own text, carrying the node's delay.
    juce::MemoryBlock saved;
    node.getStateInformation (saved);
    // This node is neither prepared nor given an editor, so it has no module and the saved module
    // text stays pending, where it can be read back.
    DeviceIo2Plugin restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    // The delay inside the saved module text must be 250 as well, not just the node's own
    // attribute, so that both agree when a module is built from it.
    const auto parsed = DeviceIo2StateText::parse (restored.getPendingModuleState());
    ASSERT_TRUE (parsed.has_value());
    EXPECT_FLOAT_EQ (parsed->outputDelayMs.value_or (-1.0f), 250.0f);
    EXPECT_FLOAT_EQ (restored.getOutputDelayMs(), 250.0f);
}
} // namespace
} // namespace zel
