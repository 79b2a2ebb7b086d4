// The offer to retry failed files in process, shown when a scan run ends:
// its text, its dialog, and what each answer does (on a private display).

#include "tests/support/JuceMessageLoop.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/QuietXErrors.h"
#include "module/pluginhost/PluginListScanning.h"
#include "module/pluginhost/SandboxedScanner.h"
#include "tests/support/TestPlugins.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
using zel::SandboxedScanner;

// Checks the text alone, with no dialog and no scan, on both sides of the limit of five names.
TEST (FallbackOffer, NamesFiveFilesAtMostAndCountsTheRest)
{
    // Builds n failures in different folders. The folders must not appear in the message:
    // "/plugins/dir 1/P1.vst3" is shown as "P1.vst3".
    const auto failures = [] (int n)
    {
        std::vector<SandboxedScanner::FailedScan> list;
        for (int i = 1; i <= n; ++i)
            list.emplace_back ("/plugins/dir " + juce::String (i) + "/P" + juce::String (i) + ".vst3", "VST3");
        return list;
    };
    // Five failures are all named with no line for the rest. The sixth is not named but counted: 6
    // - 5 gives "...and 1 more".
    const std::pair<int, juce::String> cases[] = {
        { 1, "1 plugin(s) failed scan:\n\nP1.vst3\n\nRetry scan in-process? May succeed or crash/hang." },
        { 5, "5 plugin(s) failed scan:\n\nP1.vst3\nP2.vst3\nP3.vst3\nP4.vst3\nP5.vst3\n\nRetry scan in-process? May succeed or crash/hang." },
        { 6, "6 plugin(s) failed scan:\n\nP1.vst3\nP2.vst3\nP3.vst3\nP4.vst3\nP5.vst3\n...and 1 more\n\nRetry scan in-process? May succeed or crash/hang." },
        { 7, "7 plugin(s) failed scan:\n\nP1.vst3\nP2.vst3\nP3.vst3\nP4.vst3\nP5.vst3\n...and 2 more\n\nRetry scan in-process? May succeed or crash/hang." },
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ (SandboxedScanner::fallbackMessage (failures (n)), text) << n;
}

// Counts the in-process scans the retry makes.
class CountingVst3Format : public juce::VST3PluginFormat
{
public:
    // Counts the call, then does the real scan, so a retry still finds the plug-in. Scans in the
    // separate scanner program do not come through this object.
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& file) override
    {
        ++scans;
        juce::VST3PluginFormat::findAllTypesForFile (results, file);
    }
    int scans = 0;
};

// Holds the parts of a scan run: the format manager, the plug-in list with its scanner, and a
// scratch folder. Tests start a run with scanAndFinish, then run the message loop to let the offer
// appear and to answer it. Nothing shows or closes unless messages are being run.
class FallbackDialog : public ::testing::Test
{
protected:
    // Searches all modal components and not just the front one, since the offer and a "Scan
    // complete" box can be open together. Returns null when no alert has the title.
    juce::AlertWindow* modalAlert (const juce::String& title)
    {
        auto& modal = *juce::ModalComponentManager::getInstance();
        for (int i = 0; i < modal.getNumModalComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
                if (alert->getName() == title)
                    return alert;
        return nullptr;
    }

    // Returns null if no offer appears within ten seconds, so callers assert on the result before
    // using it.
    juce::AlertWindow* waitForOffer()
    {
        juce::AlertWindow* alert = nullptr;
        zel::test::runMessagesUntil ([&] { return (alert = modalAlert ("Out-of-process scan failed")) != nullptr; }, 10000);
        return alert;
    }

    // triggerClick only posts the click, so messages must run before the button acts. The wait
    // ends once the offer is no longer modal; the alert may be deleted by then and must not be
    // used after this call.
    void press (juce::AlertWindow& alert, const juce::String& buttonName)
    {
        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getName() == buttonName)
                button->triggerClick();
        zel::test::runMessagesUntil ([&] { return modalAlert ("Out-of-process scan failed") == nullptr; }, 5000);
    }

    // A list whose scanner fails each of these files out of process.
    void scanAndFinish (const std::vector<juce::File>& files, int timeoutMs = 30000)
    {
        // The scanner is set up before it is moved into the list, which owns it from then on. The
        // list thus holds a scanner that in turn knows the list as its retry target.
        auto made = std::make_unique<SandboxedScanner> (zel::test::scannerProgram());
        made->setTimeoutMs (timeoutMs);
        made->setRetryTargets (&formats, list.get());
        list->setCustomScanner (std::move (made));
        for (const auto& file : files)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            // The format at index 0 is the counting one added in SetUp. The results are dropped,
            // as the tests look at the list.
            list->scanAndAddFile (file.getFullPathName(), true, found, *formats.getFormat (0));
        }
        // Tells the scanner that the run is over, which is what sets off the offer for the files
        // that failed.
        list->scanFinished();
    }

    // Declared first, so JUCE is running before the other members are built and shuts down after
    // they are destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    const zel::test::CapturedLog log;
    juce::AudioPluginFormatManager formats;
    // Owned by the format manager; kept here just to read the count.
    CountingVst3Format* counting = nullptr;
    // A pointer and not a plain member, so a test can destroy the list while an offer is pending.
    std::unique_ptr<juce::KnownPluginList> list = std::make_unique<juce::KnownPluginList>();
    // Supplies an unused path, which SetUp turns into a folder; TearDown then has to delete it
    // with its contents.
    juce::TemporaryFile folder;

    void SetUp() override
    {
        zel::test::ignoreXErrors();
        formats.addFormat (counting = new CountingVst3Format());
        folder.getFile().createDirectory();
    }

    void TearDown() override
    {
        // Alerts the test left on screen.
        while (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0)))
        {
            // Its answer and its deletion are queued: both run while the fixture lives.
            juce::Component::SafePointer<juce::Component> shown (alert);
            // Closes the alert with the result 0. The safe pointer turns null once the component
            // is deleted, which is how the wait below knows that it is gone.
            alert->exitModalState (0);
            EXPECT_TRUE (zel::test::runMessagesUntil ([&shown] { return shown == nullptr; }, 5000));
            EXPECT_TRUE (zel::test::runMessagesPostedSoFar (5000));
        }
        folder.getFile().deleteRecursively();
    }
};

TEST_F (FallbackDialog, OffersTheFailedFilesASecondAfterTheRunAndSkipChangesNothing)
{
    std::vector<juce::File> empties;
    // Seven copies, two more than the offer names, so the dialog must show five names and "...and
    // 2 more".
    for (int i = 1; i <= 7; ++i)
    {
        empties.push_back (folder.getFile().getChildFile ("Empty " + juce::String (i) + ".vst3"));
        ASSERT_TRUE (zel::test::emptyBundle().copyDirectoryTo (empties.back()));
    }
    scanAndFinish (empties);

    // Taken after the run has finished, so the time measured can be a little shorter than the real
    // delay. The check against 950 ms instead of 1000 leaves room for that.
    const auto offered = juce::Time::getMillisecondCounterHiRes();
    zel::test::runMessagesFor (800); // the offer must not come before its second
    EXPECT_EQ (modalAlert ("Out-of-process scan failed"), nullptr) << "shown before its second";
    auto* alert = waitForOffer();
    ASSERT_NE (alert, nullptr);
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - offered, 950.0);
    EXPECT_EQ (alert->getDescription(),
               "Out-of-process scan failed. 7 plugin(s) failed scan:\n\nEmpty 1.vst3\nEmpty 2.vst3\nEmpty 3.vst3\n"
               "Empty 4.vst3\nEmpty 5.vst3\n...and 2 more\n\nRetry scan in-process? May succeed or crash/hang.");
    press (*alert, "Skip");
    zel::test::runMessagesFor (200); // nothing may be scanned after a Skip
    EXPECT_EQ (list->getNumTypes(), 0);
    // The out-of-process scans are not counted, so 0 means that Skip started no scan in this
    // process.
    EXPECT_EQ (counting->scans, 0);
    // The run's failures were handed over: the next run starts afresh.
    list->scanFinished();
    zel::test::runMessagesFor (1300); // past the offer's second: none may come
    EXPECT_EQ (modalAlert ("Out-of-process scan failed"), nullptr);
}

TEST_F (FallbackDialog, RetryScansInProcessAfterClosingTheScanCompleteBox)
{
    // A bound no scan can meet: the gain plug-in fails out of process and
    // loads fine in process.
    scanAndFinish ({ zel::test::gainBundle() }, 1);
    // Confirms that the 1 ms bound made the scan fail. Without this, a type found below might not
    // have come from the retry.
    EXPECT_EQ (list->getNumTypes(), 0);

    // Stands in for the box that ends a normal scan. It is opened before the offer appears, so
    // that the retry has something to close.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions().withTitle ("Scan complete").withMessage ("done").withButton ("OK"), nullptr);
    zel::test::runMessagesUntil ([&] { return modalAlert ("Scan complete") != nullptr; }, 2000);
    ASSERT_NE (modalAlert ("Scan complete"), nullptr);

    auto* alert = waitForOffer();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getDescription(),
               "Out-of-process scan failed. 1 plugin(s) failed scan:\n\nStagelinkTestGain.vst3\n\n"
               "Retry scan in-process? May succeed or crash/hang.");
    press (*alert, "Retry");
    zel::test::runMessagesUntil ([&] { return list->getNumTypes() > 0; }, 10000);
    ASSERT_EQ (list->getNumTypes(), 1);
    EXPECT_EQ (list->getTypes()[0].name, "Stagelink Test Gain");
    // One failed file gives exactly one scan in this process.
    EXPECT_EQ (counting->scans, 1);
    zel::test::runMessagesFor (100); // no "Scan complete" box may follow
    EXPECT_EQ (modalAlert ("Scan complete"), nullptr);
}

// The offer outlives the list and the scanner the list owns. Its answer must notice that the list
// is gone and not use the old pointer.
TEST_F (FallbackDialog, ARetryAfterTheListIsGoneDoesNothing)
{
    // Gone before the offer shows, and gone while it is on screen.
    for (const bool beforeShowing : { true, false })
    {
        SCOPED_TRACE (beforeShowing ? "before the offer shows" : "while it is on screen");
        // The round before has destroyed its list, so each round needs a new one. The format and
        // its count are kept, so the 0 below covers both rounds.
        list = std::make_unique<juce::KnownPluginList>();
        scanAndFinish ({ zel::test::gainBundle() }, 1);
        if (beforeShowing)
            list.reset();
        auto* alert = waitForOffer();
        ASSERT_NE (alert, nullptr);
        // Does nothing in the first round, where the list is already gone; in the second it
        // destroys the list under the open dialog.
        list.reset();
        press (*alert, "Retry");
        zel::test::runMessagesFor (300); // the list is gone: nothing may be scanned
        EXPECT_EQ (counting->scans, 0);
    }
}
TEST_F (FallbackDialog, AListWindowScansOnABackgroundThreadAndOffersTheFailuresWhenItEnds)
{
    // A JUCE timer calls back on the message thread, so the count shows whether that thread was
    // free during the scan.
    struct Ticks : juce::Timer
    {
        void timerCallback() override { ++count; }
        int count = 0;
    } ticks;

    juce::PropertiesFile settings (folder.getFile().getChildFile ("Mirovane Shared.settings"), {});
    auto scanner = std::make_unique<SandboxedScanner> (zel::test::scannerProgram());
    // Long enough to make a blocked message thread visible, short enough to keep the test quick.
    scanner->setTimeoutMs (1500);
    auto component = zel::createScanningListComponent (formats, *list, &settings, std::move (scanner));

    {
        // The gain plug-in hangs for the whole bound: the message thread
        // must keep running meanwhile.
        const zel::test::ScopedEnvironment hang ("STAGELINK_TEST_PLUGIN_HANG", "1");
        // Returns while the scan is still running. The wait for its end has to stay inside this
        // block, where the object that makes the plug-in hang is alive.
        component->scanFor (*formats.getFormat (0), { zel::test::gainBundle().getFullPathName(),
                                                      zel::test::emptyBundle().getFullPathName() });
        ticks.startTimer (20);
        zel::test::runMessagesUntil ([&] { return ! component->isScanning(); }, 20000);
        ticks.stopTimer();
    }
    EXPECT_FALSE (component->isScanning());
    // 1500 ms at one tick per 20 ms would give about 75; asking for 20 allows for a slow machine.
    // A scan on the message thread would leave almost none.
    EXPECT_GE (ticks.count, 20) << "the message thread was held up by the scan";
    EXPECT_EQ (list->getNumTypes(), 0);

    auto* alert = waitForOffer();
    ASSERT_NE (alert, nullptr);
    const auto text = alert->getDescription();
    // The names are looked for one by one, so the test does not depend on the order in which the
    // two files failed.
    EXPECT_TRUE (text.startsWith ("Out-of-process scan failed. 2 plugin(s) failed scan:\n\n")) << text;
    EXPECT_TRUE (text.contains ("StagelinkTestGain.vst3\n")) << text;
    EXPECT_TRUE (text.contains ("Empty.vst3\n")) << text;
    press (*alert, "Skip");
    // Destroys the component before the settings and the list it was built with.
    component.reset();
}
} // namespace
