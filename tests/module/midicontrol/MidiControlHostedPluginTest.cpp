// MIDI control of a real hosted plug-in: the gain test plug-in loaded by the
// single host's processor (which registers it with the last-touched tracker
// itself), under a filter of the host's id on the shared libobs. Its editor is
// shown in the host's editor view on the test display, and real X pointer
// events drag its gain as a user would.

#include "MidiControlFixture.h"

#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/pluginhost/HostAudioProcessor.h"
#include "module/pluginhost/PluginEditorComponent.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/support/QuietXErrors.h"
#include "tests/support/TestPlugins.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>

namespace zel::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 256;

juce::PluginDescription describe (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

// True when the window the X server shows at `point` lies two levels or more
// inside the host window: in the window JUCE embeds plug-in views in, the
// plug-in's own view is mapped.
bool pluginViewIsMappedAt (juce::Point<int> point, ::Window host)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    const auto root = DefaultRootWindow (display);
    ::Window at = root, child = 0;
    int depthInsideHost = -1, x = 0, y = 0;
    while (XTranslateCoordinates (display, root, at, point.x, point.y, &x, &y, &child) && child != 0)
    {
        at = child;
        if (depthInsideHost >= 0 || at == host)
            ++depthInsideHost;
    }
    XCloseDisplay (display);
    return depthInsideHost >= 2;
}

// Presses at `from`, drags to `to` and releases, through the X server (XTest);
// the events wait, in order, for JUCE's loop (and with it the plug-in's own X
// connection) to take them.
bool dragOnScreen (juce::Point<int> from, juce::Point<int> to)
{
    Display* display = XOpenDisplay (nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (display == nullptr || ! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
    {
        if (display != nullptr)
            XCloseDisplay (display);
        return false;
    }
    auto step = [display] (auto&& fake)
    {
        fake();
        XSync (display, False);
    };
    step ([&] { XTestFakeMotionEvent (display, -1, from.x, from.y, CurrentTime); });
    step ([&] { XTestFakeButtonEvent (display, 1, True, CurrentTime); });
    for (int i = 1; i <= 4; ++i)
    {
        const auto at = from + (to - from) * i / 4;
        step ([&] { XTestFakeMotionEvent (display, -1, at.x, at.y, CurrentTime); });
    }
    step ([&] { XTestFakeButtonEvent (display, 1, False, CurrentTime); });
    XCloseDisplay (display);
    return true;
}

class HostedPluginTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ignoreXErrors();
        ControllerTest::SetUp();
        controller->setLastTouchedEnabled (true);
        LastTouchedParameterTracker::getInstance().clearHistory();
        obs_source_filter_add (owner.source, hostFilter.source);

        host.setRateAndBufferSizeDetails (rate, frames);
        host.prepareToPlay (rate, frames);
        host.setOwnerSourceUuid (owner.uuid());
        host.setFilterName ("Gain host");
        const auto d = describe (gainBundle());
        ASSERT_TRUE (d.fileOrIdentifier.isNotEmpty()) << "the gain test plug-in was not found";
        host.knownPlugins.addType (d);
        host.setNewPlugin (d, EditorStyle::inHostWindow, {});
        ASSERT_TRUE (runMessagesUntil ([&] { return host.hasHostedPlugin(); }, 10000));
        gain = host.getPlugin()->getParameters()[0];
        ASSERT_EQ (gain->getName (100), "Gain");
    }

    void TearDown() override
    {
        host.unloadPlugin();
        controller->setLastTouchedEnabled (false);
        obs_source_filter_remove (owner.source, hostFilter.source);
        ControllerTest::TearDown();
    }

    // The level one block of constant 0.25 comes out at.
    float outputLevel()
    {
        juce::AudioBuffer<float> buffer (4, frames);
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, frames);
        juce::MidiBuffer midi;
        host.processBlock (buffer, midi);
        return buffer.getSample (0, frames - 1);
    }

    Source owner { testInputId, "Gain owner" };
    Source hostFilter { standInHostId, "Gain host" };
    HostAudioProcessor host;
    juce::AudioProcessorParameter* gain = nullptr;
};

TEST_F (HostedPluginTest, EffectParmTurnsTheHostedGainAndFeedbackReadsIt)
{
    auto m = makeMapping (actionEffectParm, midiMessageCC, 24);
    m.targetUuid = owner.uuid();
    m.targetLayerToken = makeEffectParmFilterToken (hostFilter.uuid());
    m.targetParameterToken = "effect_parm_index:0";
    m.scope = scopeGlobal;
    m.outputMode = outputAny;
    setMappings ({ m });
    controller->timerCallback();
    EXPECT_EQ (bytesOfFeedback(), std::vector<int> { 64 }) << "unity gain is the middle of 0..2";

    send (cc (24, 64));   // picked up at the current value
    send (cc (24, 100));
    EXPECT_NEAR (gain->getValue(), 100 / 127.0, 1e-4);
    // The plug-in's own parameter keeps steps of 0.01 (0..2): 1.57 for 100/127.
    EXPECT_NEAR (outputLevel(), 0.25f * 2.0f * 100.0f / 127.0f, 0.25f * 0.01f) << "the plug-in itself runs at the new gain";
    EXPECT_EQ (LastTouchedParameterTracker::getInstance().getTouchCounter(), 0) << "the engine's write is no touch";
}

TEST_F (HostedPluginTest, LastTouchedFollowsAGainDraggedInThePluginsEditor)
{
    auto m = makeMapping (actionLastTouched, midiMessageCC, 23);
    m.targetUuid = makePluginParmToken (0);
    m.scope = scopeGlobal;
    setMappings ({ m });

    auto editor = host.createPluginEditor();
    ASSERT_NE (editor, nullptr);
    PluginEditorComponent view (std::move (editor), &host, {});
    view.setTopLeftPosition (80, 60);
    view.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    view.setVisible (true);
    view.toFront (true);
    const auto area = view.getEditor()->getScreenBounds();
    ASSERT_FALSE (area.isEmpty());
    const int y = area.getCentreY();
    const auto hostWindow = (::Window) (juce::pointer_sized_uint) view.getPeer()->getNativeHandle();
    ASSERT_TRUE (runMessagesUntil ([&] { return pluginViewIsMappedAt ({ area.getX() + area.getWidth() / 4, y }, hostWindow); }, 10000))
        << "the plug-in's window was not embedded and mapped";
    // From a quarter to three quarters of the editor's width: gain 0.25 -> 0.75 (normalised).
    ASSERT_TRUE (dragOnScreen ({ area.getX() + area.getWidth() / 4, y }, { area.getX() + area.getWidth() * 3 / 4, y }))
        << "no X display with the XTest extension";
    // The touch counts at the press; the value is the drag's end once the last move is in.
    ASSERT_TRUE (runMessagesUntil ([&] { return LastTouchedParameterTracker::getInstance().getTouchCounter() > 0
                                                && std::abs (gain->getValue() - 0.75) <= 0.02; }, 5000))
        << "the drag in the editor reached the tracker as no touch; gain " << gain->getValue() << ", editor at "
        << area.toString() << " of " << view.getEditor()->getNumChildComponents() << " children";
    EXPECT_NEAR (gain->getValue(), 0.75, 0.02);

    const auto history = LastTouchedParameterTracker::getInstance().getRecentHistory();
    ASSERT_FALSE (history.empty());
    EXPECT_EQ (history.front().index, 0);
    EXPECT_EQ (history.front().owner, owner.uuid());
    EXPECT_EQ (history.front().filter, "Gain host");

    const int at = (int) std::lround (gain->getValue() * 127.0);
    send (cc (23, at));        // picked up where the editor left it
    send (cc (23, 20));
    EXPECT_NEAR (gain->getValue(), 20 / 127.0, 1e-4) << "the knob now turns the parameter the editor touched";
    EXPECT_NEAR (outputLevel(), 0.25f * 2.0f * 20.0f / 127.0f, 0.25f * 0.01f);
}
// A plug-in loaded with a saved state (as at OBS's start) has been touched by
// nobody: neither the values the restore sets nor the gestures the plug-in
// reports for it (KEVA's "Program") enter the history; a user's gesture after
// it does.
TEST_F (HostedPluginTest, RestoringAPluginsStateTouchesNothing)
{
    auto& tracker = LastTouchedParameterTracker::getInstance();
    for (const auto& bundle : { gainBundle(), kevaBundle() })
    {
        SCOPED_TRACE (bundle.getFileName());
        HostAudioProcessor restored;
        restored.setRateAndBufferSizeDetails (rate, frames);
        restored.prepareToPlay (rate, frames);
        restored.setOwnerSourceUuid (owner.uuid());
        restored.setFilterName ("Restored host");
        const auto d = describe (bundle);
        ASSERT_TRUE (d.fileOrIdentifier.isNotEmpty());
        restored.knownPlugins.addType (d);
        restored.setNewPlugin (d, EditorStyle::inHostWindow, {});
        ASSERT_TRUE (runMessagesUntil ([&] { return restored.hasHostedPlugin(); }, 10000));
        for (auto* p : restored.getPlugin()->getParameters())
            p->setValue (0.3f);   // no notification: not a touch
        juce::MemoryBlock state;
        restored.getPlugin()->getStateInformation (state);
        restored.unloadPlugin();
        tracker.clearHistory();

        restored.setNewPlugin (d, EditorStyle::inHostWindow, state);
        ASSERT_TRUE (runMessagesUntil ([&] { return restored.hasHostedPlugin(); }, 10000));
        // Whatever the plug-in posted while it restored runs before this.
        bool drained = false;
        juce::MessageManager::callAsync ([&] { drained = true; });
        ASSERT_TRUE (runMessagesUntil ([&] { return drained; }, 5000));
        EXPECT_EQ (tracker.getTouchCounter(), 0);
        EXPECT_TRUE (tracker.getRecentHistory().empty());

        auto* parameter = restored.getPlugin()->getParameters()[0];
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (0.6f);
        parameter->endChangeGesture();
        const auto history = tracker.getRecentHistory();
        ASSERT_EQ (history.size(), 1u) << "the user's gesture after the restore counts";
        EXPECT_EQ (history.front().index, 0);
        EXPECT_EQ (history.front().filter, "Restored host");
        restored.unloadPlugin();
    }
}
} // namespace
} // namespace zel::test
