/*
 * Checks the footer shown under a hosted plug-in: its status text, multi-core toggle, layout and
 * tooltip window. The footer polls what it shows, so the tests swap a provider or change a value
 * and then run messages until the display has caught up. Input goes the other way only on a click,
 * which calls the setter.
 */
#include "module/pluginhost/PluginHostFooter.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/support/QuietXErrors.h"

#include <gtest/gtest.h>

#include <atomic>

namespace zel
{
namespace
{
class PluginHostFooterTest : public ::testing::Test
{
protected:
    void SetUp() override { test::ignoreXErrors(); }
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F (PluginHostFooterTest, StatusTexts)
{
    // The load is rounded to two decimals and loses a leading zero, so 0.057 becomes .06 while
    // 10.04 keeps all its digits. The latency comes first, in whole milliseconds.
    struct Case { float load; int latency; juce::String text; };
    for (const auto& c : std::vector<Case> { { 0.057f, 3, "3ms .06" },
                                             { 1.0f, 0, "0ms 1.00" },
                                             { 0.25f, 12, "12ms .25" },
                                             { 0.0f, 0, "0ms .00" },
                                             { 2.5f, 40, "40ms 2.50" },
                                             { 10.04f, 1, "1ms 10.04" } })
        EXPECT_EQ (PluginHostFooter::formatStatus (c.load, c.latency), c.text) << c.text;
}

TEST_F (PluginHostFooterTest, TheStatusLineReadsTheProvidersEveryTenthOfASecond)
{
    PluginHostFooter footer ("Load plugin", true);
    // Without providers both values show as zero. Waiting for that text first proves that the
    // later one comes from the providers.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return footer.statusLabel.getText() == "0ms .00"; }, 1000));
    footer.setStatusProviders ([] { return 0.057f; }, [] { return 3; });
    ASSERT_TRUE (test::runMessagesUntil ([&] { return footer.statusLabel.getText() == "3ms .06"; }, 1000));
}

TEST_F (PluginHostFooterTest, TheToggleFollowsTheGetterAndCallsTheSetterOnClickOnly)
{
    PluginHostFooter footer ("Unload Plugin", true);
    std::atomic<bool> mode { true };
    int calls = 0;
    bool last = false;
    footer.setMultiCoreCallbacks ([&] { return mode.load(); }, [&] (bool on) { ++calls; last = on; });
    EXPECT_TRUE (footer.multiCoreToggle.getToggleState());
    // Only the getter's result changes here. The toggle must follow without calling the setter, or
    // polling would write the mode back.
    mode = false;
    ASSERT_TRUE (test::runMessagesUntil ([&] { return ! footer.multiCoreToggle.getToggleState(); }, 1000));
    EXPECT_EQ (calls, 0);
    // The toggle is off by now, so the click turns it on and the setter receives true.
    footer.multiCoreToggle.triggerClick();
    ASSERT_TRUE (test::runMessagesUntil ([&] { return calls > 0; }, 1000));
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (last);
}

TEST_F (PluginHostFooterTest, LayoutInAnOwnersBand)
{
    for (bool link : { true, false })
    {
        PluginHostFooter footer ("Load plugin", link);
        // The height splits into 30 for the controls and 14 for the status line below them.
        footer.setSize (580, 44);
        EXPECT_EQ (footer.statusLabel.getBounds(), juce::Rectangle<int> (0, 30, 60, 14));
        EXPECT_EQ (footer.multiCoreToggle.getWidth(), 60);
        EXPECT_EQ (footer.multiCoreToggle.getHeight(), 30);
        EXPECT_EQ (footer.actionButton.getHeight(), 30);
        EXPECT_EQ (footer.actionButton.getButtonText(), "Load plugin");
        EXPECT_EQ (footer.makerLink.isVisible(), link);
        // An unwanted link is not added to the footer at all, rather than merely hidden.
        EXPECT_EQ (footer.makerLink.getParentComponent() != nullptr, link);
        if (link)
        {
            EXPECT_EQ (footer.makerLink.getRight(), 580);
            EXPECT_EQ (footer.makerLink.getY(), 0);
        }
    }
}

TEST_F (PluginHostFooterTest, FootersShareOneTooltipWindowWhileOneExists)
{
    // A weak pointer watches the window without keeping it alive, so the count of 2 below is one
    // share for each footer.
    std::weak_ptr<juce::TooltipWindow> first;
    {
        PluginHostFooter a ("x", true), b ("y", true);
        first = PluginHostFooter::getSharedTooltipWindow();
        EXPECT_EQ (first.use_count(), 2);
    }
    EXPECT_TRUE (first.expired());
    PluginHostFooter c ("z", true);
    // One share belongs to c and the other to the pointer this call returns.
    EXPECT_EQ (PluginHostFooter::getSharedTooltipWindow().use_count(), 2);
}
} // namespace
} // namespace zel
