// The vetting of plug-in files a document names, with the real scanner
// program beside this test program: a bounded number of threads however many
// files wait, one scan per file shared by every request naming it, and
// nothing run for requests whose owner has gone.

#include "module/pluginhost/PluginFileVetting.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>


namespace
{
using zel::PluginFileVetting;
using zel::test::CapturedLog;
using zel::test::threadsOfThisProcess;


// Copies of the bundle that holds no plug-in: the scanner program runs for
// each and finds nothing.
struct EmptyBundles
{
    explicit EmptyBundles (int n)
    {
        for (int i = 0; i < n; ++i)
            zel::test::emptyBundle().copyDirectoryTo (folder.getChildFile ("Empty" + juce::String (i) + ".vst3"));
    }
    ~EmptyBundles() { folder.deleteRecursively(); }

    juce::PluginDescription operator() (int n) const
    {
        juce::PluginDescription d;
        d.name = "Empty " + juce::String (n);
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = folder.getChildFile ("Empty" + juce::String (n) + ".vst3").getFullPathName();
        d.uniqueId = 1000 + n;
        return d;
    }

    juce::File folder = juce::File::createTempFile ("").getSiblingFile ("vetting-" + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)));
};

juce::PluginDescription scannedGain()
{
    juce::PluginDescription d;
    if (auto xml = juce::parseXML (zel::test::scannedPluginElement (zel::test::gainBundle())))
        d.loadFromXml (*xml);
    return d;
}

struct Answers
{
    int allowed = 0, refused = 0;
    juce::String lastReason, lastLoaded;
};

PluginFileVetting::Answer count (Answers& into)
{
    return [&into] (bool allowed, const juce::PluginDescription& toLoad, const juce::String& reason)
    {
        ++(allowed ? into.allowed : into.refused);
        into.lastReason = reason;
        into.lastLoaded = toLoad.fileOrIdentifier;
    };
}

struct Vetting : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    CapturedLog log;
    juce::KnownPluginList known;
};

TEST_F (Vetting, ManyUnknownFilesAreScannedOneAtATimeOnAFewThreadsAndEachFileOnce)
{
    constexpr int files = 40, requestsPerFile = 25;
    const EmptyBundles missingFile (files);
    const int threadsBefore = threadsOfThisProcess();
    Answers answers;
    int peakThreads = 0;
    {
        PluginFileVetting vetting (known);
        vetting.setRequester ([] { return juce::String ("source 'Mic', filter 'Host'"); });
        const auto token = PluginFileVetting::makeToken();
        for (int r = 0; r < requestsPerFile; ++r)
            for (int f = 0; f < files; ++f)
                vetting.vet (missingFile (f), count (answers), token);

        ASSERT_TRUE (zel::test::runMessagesUntil ([&]
        {
            peakThreads = std::max (peakThreads, threadsOfThisProcess());
            return answers.refused == files * requestsPerFile;
        }, 120000)) << answers.refused << " answers";
        EXPECT_EQ (vetting.getNumScansStarted(), files) << "one scan per file, however many requests name it";
        EXPECT_LE (vetting.getMostWorkersAtOnce(), PluginFileVetting::defaultMaxWorkers);
        ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return vetting.getNumWorkersRunning() == 0; }, 5000))
            << "no worker stays once nothing waits";
        EXPECT_EQ (vetting.getNumFilesWaiting(), 0);
    }
    EXPECT_EQ (answers.allowed, 0);
    EXPECT_TRUE (answers.lastReason.startsWith ("not loaded: the scan of " + missingFile.folder.getFullPathName())) << answers.lastReason;
    // The workers and one scanner child at a time each, beside JUCE's own.
    EXPECT_LE (peakThreads - threadsBefore, 2 * PluginFileVetting::defaultMaxWorkers + 2);
    EXPECT_EQ (threadsOfThisProcess(), threadsBefore) << "nothing of the vetting runs after it has gone";
    EXPECT_EQ (CapturedLog::count ("[PluginFileVetting::vet] source 'Mic', filter 'Host': not loaded: the scan of "
                                   + missingFile (7).fileOrIdentifier.toStdString() + " "), 1)
        << "one line per file, naming who asked";
    EXPECT_EQ (CapturedLog::count ("(" + std::to_string (requestsPerFile) + " requests)"), files);
}

TEST_F (Vetting, EveryRequestNamingOneFileGetsItsSingleScansAnswer)
{
    const auto gain = scannedGain();
    ASSERT_TRUE (gain.fileOrIdentifier.isNotEmpty()) << "the scanner program reports the test plug-in";
    Answers answers;
    PluginFileVetting vetting (known);
    const auto token = PluginFileVetting::makeToken();
    for (int i = 0; i < 50; ++i)
        vetting.vet (gain, count (answers), token);
    ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return answers.allowed == 50; }, 60000)) << answers.lastReason;
    EXPECT_EQ (answers.refused, 0);
    EXPECT_EQ (vetting.getNumScansStarted(), 1);
    EXPECT_EQ (answers.lastLoaded, gain.fileOrIdentifier);
    EXPECT_EQ (known.getNumTypes(), 1) << "the scan's types are added once";

    // Known now: answered at once, without a scan.
    Answers later;
    vetting.vet (gain, count (later), token);
    EXPECT_EQ (later.allowed, 1);
    EXPECT_EQ (vetting.getNumScansStarted(), 1);
}

TEST_F (Vetting, RequestsWhoseOwnerHasGoneAreNotScannedNorAnswered)
{
    const EmptyBundles missingFile (200);
    Answers answers;
    PluginFileVetting vetting (known);
    int startedBeforeItWent = 0;
    {
        const auto token = PluginFileVetting::makeToken();
        for (int f = 0; f < 200; ++f)
            vetting.vet (missingFile (f), count (answers), token);
        // A loaded machine may let the workers finish a few scans while the
        // files are still being queued.
        startedBeforeItWent = vetting.getNumScansStarted();
    } // the owner goes (a graph cleared or destroyed) before the queue is served

    ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return vetting.getNumFilesWaiting() == 0; }, 60000))
        << vetting.getNumFilesWaiting() << " files still wait";
    zel::test::runMessagesFor (50); // no answer may come for an owner that went
    EXPECT_EQ (answers.allowed + answers.refused, 0);
    // Beyond those, at most one scan per worker that had found the owner
    // still there just before it went.
    EXPECT_LE (vetting.getNumScansStarted(), startedBeforeItWent + PluginFileVetting::defaultMaxWorkers);
}
} // namespace
