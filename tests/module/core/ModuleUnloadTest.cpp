// The module unloaded on a real libobs while everything that makes shut-down
// hard is live: its settings dialog open, a Source Mixer and a Delay (with its
// 30 Hz JUCE timer) existing, a JUCE timer and asynchronous calls pending, a
// filter's teardown posted to the message thread from another thread. As at
// OBS's shut-down, the sources go first, then the module unloads. Built with
// AddressSanitizer (STAGELINK_ASAN=1 scripts/test) any use of freed memory
// ends the test; in every build nothing of the module may run afterwards.

#include "harness/ObsHarness.h"
#include "harness/TestAudioSource.h"

#include "module/core/GlobalSettingsDialog.h"
#include "module/core/Lifecycle.h"
#include "module/core/Log.h"
#include "module/core/root/ModuleStartup.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <QApplication>
#include <QDialog>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace zel::test;

namespace
{
// A JUCE timer and asynchronous calls that note whether JUCE ran them after
// the module was unloaded.
struct LateWork : juce::Timer
{
    std::atomic<bool> unloaded { false };
    std::atomic<int> ranAfterUnload { 0 };

    void timerCallback() override { note(); }
    void note() { if (unloaded.load()) ++ranAfterUnload; }
};

int openSettingsDialogs()
{
    int open = 0;
    for (auto* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*> (widget) != nullptr && widget->windowTitle() == "Mirovane")
            ++open;
    return open;
}

int moduleLinesFrom (const ObsLogCapture& log, size_t from)
{
    const auto lines = log.lines();
    int found = 0;
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find ("[Mirovane]") != std::string::npos || lines[i].find ("[mirovane-stagelink]") != std::string::npos)
            ++found;
    return found;
}
} // namespace

TEST (ModuleUnload, WithDialogSourcesTimersAndCallsPendingLeavesNothingRunning)
{
    const auto work = makeTempDir ("module-unload");
    {
        ObsHarness obs (work);
        ASSERT_TRUE (obs.started());
        ASSERT_TRUE (obs.resetVideo());
        ASSERT_TRUE (obs.resetAudio());

        ASSERT_TRUE (zel::startup::load());
        zel::logging::setEnabled (true); // the module's lines show what of it still runs
        ASSERT_TRUE (zel::isLifecycleReady());

        auto* mixerSettings = obs_data_create();
        obs_data_set_string (mixerSettings, "sidechain_source1", "unload-input");
        auto* mixer = obs_source_create ("mirovane_source_mixer", "unload-mixer", mixerSettings, nullptr);
        obs_data_release (mixerSettings);
        ASSERT_NE (mixer, nullptr);

        auto input = std::make_unique<TestAudioSource> ("unload-input");
        auto* delay = obs_source_create ("mirovane_delay", "unload-delay", nullptr, nullptr);
        ASSERT_NE (delay, nullptr);
        obs_source_filter_add (input->get(), delay);
        auto* secondDelay = obs_source_create ("mirovane_delay", "unload-delay-2", nullptr, nullptr);
        ASSERT_NE (secondDelay, nullptr);

        zel::showGlobalSettingsDialog();
        ASSERT_EQ (openSettingsDialogs(), 1);

        // Let the mixer bind and the delays' timers tick while audio flows.
        for (int i = 0; i < 20; ++i)
        {
            input->push (std::vector<std::vector<float>> (2, std::vector<float> (1024, 0.1f)));
            processEventsUntil ([] { return false; }, 20); // a window of live work, not a wait
        }

        LateWork late;
        late.startTimer (1);
        juce::MessageManager::callAsync ([&late] { late.note(); });
        juce::Timer::callAfterDelay (1, [&late] { late.note(); });

        // A filter released off the message thread posts its teardown there.
        std::thread ([secondDelay] { obs_source_release (secondDelay); }).join();

        // OBS's order: the scene's sources are destroyed, then the module unloads.
        obs_source_filter_remove (input->get(), delay);
        obs_source_release (delay);
        input.reset();
        obs_source_release (mixer);

        zel::startup::unload();
        late.unloaded = true;
        const auto afterUnload = obs.log.lines().size();

        EXPECT_FALSE (zel::isLifecycleReady());
        EXPECT_EQ (openSettingsDialogs(), 0) << "the dialog outlived the unload";

        processEventsUntil ([] { return false; }, 1500); // nothing of the module may run meanwhile
        QCoreApplication::sendPostedEvents (nullptr, QEvent::DeferredDelete);

        EXPECT_EQ (late.ranAfterUnload.load(), 0) << "JUCE ran a timer or call after the unload";
        EXPECT_EQ (moduleLinesFrom (obs.log, afterUnload), 0) << "the module logged after its unload";
        late.stopTimer();
    }
    std::filesystem::remove_all (work);
}
