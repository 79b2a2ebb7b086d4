// One table over the test plug-ins, scanned by a KnownPluginList through the
// sandboxed scanner, the real scanner program and the real runner.

#include "tests/support/CapturedLog.h"
#include "module/pluginhost/SandboxedScanner.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>

namespace
{
using zel::test::CapturedLog;

// Starts the lines logged by a failed scan; the constructor's warning has a prefix of its own.
const juce::String category = "[Mirovane][SandboxedScanner::findPluginTypesFor] ";

struct Case
{
    const char* what;
    juce::File file;
    const char* variable;        // environment variable set for the scan
    int timeoutMs;
    std::vector<juce::String> names; // what the list holds afterwards
    // Compared for each type in the list, so it has no effect in rows that expect no names.
    int numInputs;
    juce::String logLine;        // the failure's log line (after the category), empty for none
};

// Runs each row through KnownPluginList with a fresh list and scanner, then checks the list, the
// recorded failures, the log, the time taken and that no process is left over.
TEST (SandboxedScanner, ScansEachTestPluginInAProcessOfItsOwn)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const CapturedLog log;

    // Builds the ending the failure lines share, the path in quotes and then the format name.
    const auto quoted = [] (const juce::File& f) { return "\"" + f.getFullPathName() + "\" (VST3)"; };
    const auto gain = zel::test::gainBundle(), empty = zel::test::emptyBundle();
    // Four rows scan the same gain bundle and differ in the environment variable, so a changed
    // result comes from the behaviour it switches on. The hang row has a short timeout because it
    // has to run into it.
    const Case cases[] = {
        { "gain", gain, nullptr, 30000, { "Stagelink Test Gain" }, 2, {} },
        { "MIDI effect", zel::test::midiFxBundle(), nullptr, 30000, { "Stagelink Test Gain" }, 0, {} },
        { "KEVA", zel::test::kevaBundle(), nullptr, 30000, { "KEVA" }, 2, {} },
        { "path with spaces and quotes", zel::test::quotedPathBundle(), nullptr, 30000, { "Stagelink Test Gain" }, 2, {} },
        { "junk before and after the document", gain, "STAGELINK_TEST_PLUGIN_JUNK", 30000, { "Stagelink Test Gain" }, 2, {} },
        { "no plug-in in the bundle", empty, nullptr, 30000, {}, 0, "scanner produced invalid XML or failure for " + quoted (empty) },
        { "crash", gain, "STAGELINK_TEST_PLUGIN_CRASH", 30000, {}, 0, "scanner exited with code -11 for " + quoted (gain) },
        { "hang", gain, "STAGELINK_TEST_PLUGIN_HANG", 1500, {}, 0, "scanner timeout after 1500 ms for " + quoted (gain) },
    };

    juce::VST3PluginFormat format;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The log outlives the rows, so it is emptied here to let each row count only its own
        // lines.
        CapturedLog::clear();
        // Lasts for one iteration, so a crash or hang switch does not leak into the next row. Rows
        // without a variable pass an unused name with a null value.
        const zel::test::ScopedEnvironment environment (c.variable != nullptr ? c.variable : "STAGELINK_TEST_UNUSED",
                                                        c.variable != nullptr ? "1" : nullptr);
        juce::KnownPluginList list;
        auto scanner = std::make_unique<zel::SandboxedScanner> (zel::test::scannerProgram());
        scanner->setTimeoutMs (c.timeoutMs);
        // The list takes ownership on the next line; this pointer stays usable for reading the
        // failures while the list lives.
        auto* scannerView = scanner.get();
        list.setCustomScanner (std::move (scanner));

        juce::OwnedArray<juce::PluginDescription> found;
        const auto start = std::chrono::steady_clock::now();
        list.scanAndAddFile (c.file.getFullPathName(), true, found, format);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();

        std::vector<juce::String> names;
        for (const auto& type : list.getTypes())
        {
            names.push_back (type.name);
            // The path must come back exactly as given, which matters most for the bundle with
            // spaces and quotes.
            EXPECT_EQ (type.fileOrIdentifier, c.file.getFullPathName());
            EXPECT_EQ (type.numInputChannels, c.numInputs);
        }
        EXPECT_EQ (names, c.names);
        EXPECT_EQ (found.size(), (int) c.names.size());

        const auto failures = scannerView->getFailedScans();
        if (c.logLine.isEmpty())
        {
            EXPECT_TRUE (failures.empty());
            EXPECT_EQ (CapturedLog::count ("SandboxedScanner"), 0);
        }
        else
        {
            ASSERT_EQ (failures.size(), 1u);
            EXPECT_EQ (failures[0].first, c.file.getFullPathName());
            EXPECT_EQ (failures[0].second, "VST3");
            // Comparing the whole log also proves that a failure writes one line and nothing else.
            EXPECT_EQ (CapturedLog::lines(), std::vector<std::string> { (category + c.logLine).toStdString() });
        }
        // Allows five seconds beyond the timeout: the hang row must end within 1500 + 5000 = 6500
        // ms.
        EXPECT_LT (elapsed, c.timeoutMs + 5000);
        // The hang fixture leaves a grandchild behind it; neither survives.
        EXPECT_EQ (zel::test::childrenOfThisProcess(), 0);
        // A process whose parent has gone is not necessarily a child of this one, so live
        // processes are also matched by executable path.
        const auto program = zel::test::scannerProgram().getFullPathName().toStdString();
        EXPECT_FALSE (zel::test::liveProcessExists ([&] (int, int, int, const std::string& exe) { return exe == program; }));
    }
}

// Calls findPluginTypesFor() directly. It returns true in both situations, so the return value
// does not tell a skipped file from a failed start; getFailedScans() and the log do.
TEST (SandboxedScanner, SkipsWhatTheFormatRefusesAndReportsAScannerThatDoesNotStart)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const CapturedLog log;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;

    zel::SandboxedScanner scanner (zel::test::scannerProgram());
    const auto notAPlugin = juce::File::createTempFile (".txt");
    notAPlugin.replaceWithText ("x");
    EXPECT_TRUE (scanner.findPluginTypesFor (format, found, notAPlugin.getFullPathName()));
    EXPECT_TRUE (scanner.getFailedScans().empty());
    EXPECT_EQ (CapturedLog::count ("SandboxedScanner"), 0);
    notAPlugin.deleteFile();

    // A scanner program that exists but cannot be run.
    const auto notRunnable = juce::File::createTempFile ("scanner");
    notRunnable.replaceWithText ("not a program");
    zel::SandboxedScanner broken (notRunnable);
    const auto gain = zel::test::gainBundle().getFullPathName();
    EXPECT_TRUE (broken.findPluginTypesFor (format, found, gain));
    // The gain bundle does hold a plug-in, so an empty result shows that a failed start does not
    // fall back to scanning in-process.
    EXPECT_TRUE (found.isEmpty());
    ASSERT_EQ (broken.getFailedScans().size(), 1u);
    // The log was not cleared since the start of the test, so this also covers the refused file,
    // which must add no line.
    EXPECT_EQ (CapturedLog::lines(),
               std::vector<std::string> { (category + "failed to start scanner process for \"" + gain + "\" (VST3)").toStdString() });
    notRunnable.deleteFile();
}

TEST (SandboxedScanner, WithoutTheScannerProgramScansInProcessAndWarnsOnce)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const CapturedLog log;
    const juce::File missing ("/nonexistent/mirovane-stagelink_scanner");
    // Each constructor logs its own warning, hence the count of 2 before any scan has run.
    zel::SandboxedScanner first (missing), second (missing);
    EXPECT_EQ (CapturedLog::count ("[Mirovane][SandboxedScanner::ctor] scanner executable not found at \""
                                   + missing.getFullPathName().toStdString() + "\"; falling back to in-process scanning"),
               2);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // In-process, a bundle without a plug-in leaves no failed scan behind, while the sandboxed
    // scan of the same bundle in the table above records one.
    EXPECT_TRUE (first.findPluginTypesFor (format, found, zel::test::emptyBundle().getFullPathName()));
    EXPECT_TRUE (first.findPluginTypesFor (format, found, zel::test::gainBundle().getFullPathName()));
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Stagelink Test Gain");
    EXPECT_TRUE (first.getFailedScans().empty());
}

TEST (SandboxedScanner, FindsTheScannerProgramBesideTheRunningCode)
{
    // The scanner program has to sit in the same folder as the test executable for this test to
    // pass.
    const auto expected = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                              .getSiblingFile ("mirovane-stagelink_scanner");
    EXPECT_EQ (zel::SandboxedScanner::getScannerExecutable(), expected);
    EXPECT_TRUE (expected.existsAsFile());

    juce::ScopedJuceInitialiser_GUI juce;
    const CapturedLog log;
    zel::SandboxedScanner scanner;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    scanner.findPluginTypesFor (format, found, zel::test::gainBundle().getFullPathName());
    EXPECT_EQ (found.size(), 1);
    // An in-process fallback would find the gain plug-in too, so the missing warning is what shows
    // that the default constructor located the program.
    EXPECT_EQ (CapturedLog::count ("not found"), 0);
}
} // namespace
