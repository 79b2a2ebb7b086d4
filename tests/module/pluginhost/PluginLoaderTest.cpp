/*
 * Drives a PluginLoaderComponent directly and checks which description it hands on, how many rows
 * can be selected, where its parts sit and what its device buttons do. The fixture fills a plug-in
 * list with three hand-made entries and builds the component over it, with a callback that appends
 * to a vector. Tests act on the component, then read that vector or the component's own state.
 */
#include "module/pluginhost/PluginLoaderComponent.h"
#include "tests/support/QuietXErrors.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
// Sets path and both ids, the fields isDuplicateOf() compares, so entries never count as
// duplicates of one another.
juce::PluginDescription describe (const juce::String& name, int uid)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/plugins/" + name + ".vst3";
    d.uniqueId = d.deprecatedUid = uid;
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

class PluginLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::ignoreXErrors();
        formats.addDefaultFormats();
        for (auto [name, uid] : { std::pair { "Zeta", 3 }, std::pair { "Alpha", 1 }, std::pair { "Mid", 2 } })
            list.addType (describe (name, uid));
        loader = std::make_unique<PluginLoaderComponent> (formats, list, nullptr, nullptr,
                                                          [this] (const juce::PluginDescription& d, EditorStyle s) {
                                                              loads.push_back ({ d, s });
                                                          });
        // The layout test's numbers depend on this size.
        loader->setSize (600, 400);
    }

    // Declared first so that JUCE is up before the other members and goes down after them; the
    // loader likewise goes before the formats and list it was given.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList list;
    std::unique_ptr<PluginLoaderComponent> loader;
    std::vector<std::pair<juce::PluginDescription, EditorStyle>> loads;
};

TEST_F (PluginLoaderTest, LoadsExactlyTheSelectedDescription)
{
    loader->loadSelected();
    EXPECT_TRUE (loads.empty()) << "nothing selected";
    auto& table = loader->getPluginList().getTableListBox();
    table.selectRow (2);
    loader->loadSelected();
    ASSERT_EQ (loads.size(), 1u);
    EXPECT_TRUE (loads[0].first.isDuplicateOf (list.getTypes()[2]));
    EXPECT_EQ (loads[0].second, EditorStyle::inHostWindow);
}

TEST_F (PluginLoaderTest, NeverMoreThanOneRowIsSelected)
{
    auto& table = loader->getPluginList().getTableListBox();
    table.selectRow (0);
    // The last argument keeps the earlier selection, so a multi-select table would now hold rows 0
    // and 1.
    table.selectRow (1, false, false);
    table.selectRangeOfRows (0, 2);
    EXPECT_LE (table.getNumSelectedRows(), 1);
}

TEST_F (PluginLoaderTest, TheFooterSitsInItsBandBelowTheList)
{
    // Footer width is 600 - 2 * 10 = 580; its bottom, 346 + 44 = 390, leaves 10 below, and the
    // list ends 10 above it.
    EXPECT_EQ (loader->getFooter().getBounds(), juce::Rectangle<int> (10, 346, 580, 44));
    EXPECT_EQ (loader->getPluginList().getBounds(), juce::Rectangle<int> (0, 0, 600, 336));
    EXPECT_EQ (loader->getFooter().actionButton.getButtonText(), "Load plugin");
}

TEST_F (PluginLoaderTest, WithoutAProcessorTheDeviceButtonsDoNothing)
{
    loader->showAudioDialog();
    loader->showMidiDialog();
    EXPECT_EQ (loader->getAudioDialog(), nullptr);
    EXPECT_EQ (loader->getMidiDialog(), nullptr);
}
} // namespace
} // namespace zel
