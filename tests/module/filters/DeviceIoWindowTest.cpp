// DeviceIo's "DeviceIo Audio Settings" window as a user sees it, framed by a
// window manager (openbox), with a device open: its advanced rows (sample
// rate, buffer size) are shown and the window holds every row of the
// selector. The screenshot is kept in artefacts/windows.

#include "DeviceFilterFixture.h"

#include "tests/support/QuietXErrors.h"
#include "tests/support/ScreenShot.h"

#include "module/filters/DeviceIoApp.h"

namespace zel::test
{
namespace
{
    // Opens the settings window, then a fake device through the app's device manager, and checks
    // the layout that results. The window's height is noted before the device opens, because the
    // selector's extra rows are expected to make it grow. After the message loop has run for a
    // while, the visible components are collected in window coordinates and those inside the
    // content are tested for fit, for their combo boxes and for the buffer size label. A
    // screenshot including the window manager's frame is saved last.
    class DeviceIoWindow : public FakeDeviceServer
    {
    protected:
        void SetUp() override
        {
            ignoreXErrors();
            startWith ({ { "Fake A", {} } });
        }
    };

    // Every visible component below `root`, with its bounds in `root`'s space.
    void collectVisible (juce::Component& root, juce::Component& c, std::vector<std::pair<juce::Component*, juce::Rectangle<int>>>& out)
    {
        for (auto* child : c.getChildren())
            if (child->isVisible())
            {
                // A child's bounds are relative to its parent `c`, so they are converted: a child
                // at (10, 20) in a parent at (5, 5) of `root` is listed at (15, 25).
                out.emplace_back (child, root.getLocalArea (&c, child->getBounds()));
                // Reached for visible children alone, so whatever lies below a hidden component is
                // left out too.
                collectVisible (root, *child, out);
            }
    }

    TEST_F (DeviceIoWindow, ShowsTheAdvancedRowsAndHoldsEveryRowOnceADeviceIsOpen)
    {
        DeviceIoApp app (256, 256);
        AudioAppMainWindow window (app);
        window.addToDesktop (window.getDesktopWindowStyleFlags());
        window.setVisible (true);
        const auto before = window.getBounds();

        auto& manager = app.getDeviceManager();
        manager.setCurrentAudioDeviceType ("Hardware Audio", true);
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        manager.getAudioDeviceSetup (setup);
        setup.outputDeviceName = setup.inputDeviceName = "Fake A (ALSA)";
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
        ASSERT_TRUE (manager.setAudioDeviceSetup (setup, true).isEmpty());
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
        // The condition is never true, so this simply runs the message loop for 800 ms while the
        // selector and the window lay themselves out.
        runMessagesUntil ([] { return false; }, 800);

        std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> shown;
        collectVisible (window, window, shown);
        // In the window's space, like the collected bounds, so the two can be compared directly.
        const auto content = window.getContentComponent()->getBoundsInParent();
        int comboBoxes = 0;
        bool bufferSizeRow = false;
        for (const auto& [component, bounds] : shown)
        {
            // Skips the content itself and what the window adds around it, such as title bar
            // buttons.
            if (component == window.getContentComponent() || ! window.getContentComponent()->isParentOf (component))
                continue;
            EXPECT_TRUE (content.contains (bounds)) << "cut off: " << typeid (*component).name() << " "
                                                    << bounds.toString() << " in " << content.toString();
            if (dynamic_cast<juce::ComboBox*> (component) != nullptr)
                ++comboBoxes;
            // Collects with |=, so labels that come later do not undo a match.
            if (auto* label = dynamic_cast<juce::Label*> (component))
                bufferSizeRow |= label->getText().containsIgnoreCase ("buffer size");
        }
        EXPECT_TRUE (bufferSizeRow) << "no buffer-size row";
        EXPECT_GE (comboBoxes, 3) << "device, sample rate and buffer size";
        EXPECT_GT (window.getHeight(), before.getHeight()) << "the window grew with the device's rows";

        auto frame = window.getScreenBounds();
        // The component's bounds leave out the window manager's borders; the peer knows their size
        // and widens the area by it.
        if (auto* peer = window.getPeer())
            frame = peer->getFrameSize().addedTo (frame);
        // The area is cut to the usable part of the displays, so a frame that reaches past the
        // edge asks for no pixels outside it.
        EXPECT_TRUE (saveScreenArea (frame.getIntersection (juce::Desktop::getInstance().getDisplays().getTotalBounds (true)),
                                     juce::File (STAGELINK_WINDOW_ARTEFACTS).getChildFile ("deviceio-settings.png")));
        window.setVisible (false);
    }
} // namespace
} // namespace zel::test
