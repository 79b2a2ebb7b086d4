// The hosting processor with KEVA.vst3: loading, processing, routing, and the
// state that a save writes back whatever became of the plug-in.

#include "module/pluginhost/HostAudioProcessor.h"
#include "module/pluginhost/PluginFileVetting.h"
#include "module/pluginhost/PluginHostKnownList.h"
#include "module/pluginhost/SharedPluginList.h"
#include "PluginHostTestSupport.h"
#include "tests/support/QuietXErrors.h"

#include <gtest/gtest.h>

#include <unistd.h>

using zel::EditorStyle;
using zel::HostAudioProcessor;
using zel::test::kevaDescription;
using zel::test::missingPlugin;
using zel::test::runMessagesFor;
using zel::test::runMessagesPostedSoFar;
using zel::test::runMessagesUntil;

namespace
{
// One block is 512 / 48000 s, about 10.7 ms of audio. The processors and the buffers here use the
// same pair, so a block is never longer than what prepareToPlay announced.
constexpr double rate = 48000.0;
constexpr int block = 512;

// Reads the saved bytes as UTF-8 text, so that a test can search the XML for an attribute or
// compare two saves as whole strings.
juce::String stateText (juce::AudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return juce::String::fromUTF8 (static_cast<const char*> (m.getData()), (int) m.getSize());
}

// The length is given in bytes without the terminating null, so the processor gets the text alone,
// even when a character takes more than one byte.
void setState (juce::AudioProcessor& p, const juce::String& text)
{
    p.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}

// Gives each test a prepared host with nothing loaded, and KEVA's description, which is not put
// into the host's known list here. Tests about unlisted files depend on that; the others call
// loadKeva, which adds it.
class HostAudioProcessorTest : public ::testing::Test
{
protected:
    // The host is prepared here because a load asked for before prepareToPlay waits for it. Tests
    // of that waiting make a processor of their own instead.
    void SetUp() override
    {
        zel::test::ignoreXErrors();
        keva = kevaDescription();
        host = std::make_unique<HostAudioProcessor>();
        host->setRateAndBufferSizeDetails (rate, block);
        host->prepareToPlay (rate, block);
    }

    // A test may have destroyed the host itself, hence the null check. The plug-in is unloaded
    // explicitly while the message system, a member of the fixture, is still alive.
    void TearDown() override
    {
        if (host != nullptr)
            host->unloadPlugin();
        host.reset();
    }

    // Lists KEVA first, so that the request is for a known plug-in, then runs messages until the
    // asynchronous load has finished. False means that 10 seconds passed without a hosted plug-in;
    // inner is handed on as the plug-in's saved state.
    bool loadKeva (HostAudioProcessor& p, const juce::MemoryBlock& inner = {})
    {
        p.knownPlugins.addType (keva);
        p.setNewPlugin (keva, EditorStyle::inHostWindow, inner);
        return runMessagesUntil ([&] { return p.hasHostedPlugin(); }, 10000);
    }

    // Runs DC blocks of the given levels (one per channel) until KEVA's
    // latency has passed; answers the last block's first sample per channel.
    std::vector<float> runDc (const std::vector<float>& levels)
    {
        juce::AudioBuffer<float> buffer ((int) levels.size(), block);
        juce::MidiBuffer midi;
        // processBlock writes its result into the same buffer, so the levels are filled in again
        // before each block. Eight blocks make 8 * 512 = 4096 samples, which leaves the latency
        // time to pass before anything is read.
        for (int b = 0; b < 8; ++b)
        {
            for (int c = 0; c < (int) levels.size(); ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), levels[(size_t) c], block);
            host->processBlock (buffer, midi);
        }
        std::vector<float> out;
        // Reads the very last sample of the eighth block, the one furthest from the start and from
        // any audio still delayed from an earlier run.
        for (int c = 0; c < (int) levels.size(); ++c)
            out.push_back (buffer.getSample (c, block - 1));
        return out;
    }

    // Declared first, so it is built before the host and destroyed after it: JUCE's message system
    // has to outlive the components and plug-ins that use it.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::PluginDescription keva;
    std::unique_ptr<HostAudioProcessor> host;
};
} // namespace

TEST_F (HostAudioProcessorTest, WithoutAPluginABlockAndItsMidiStayAsTheyCame)
{
    // Four channels of noise from a fixed seed: a failure repeats with the same samples, and a
    // swapped or cleared channel would show.
    juce::AudioBuffer<float> buffer (4, block);
    juce::Random random (3);
    zel::test::fillNoise (buffer, random);
    // A deep copy, needed because processBlock works in place. The comparison below is exact,
    // since without a plug-in not even a gain of 1 or a rounding step may touch the samples.
    const juce::AudioBuffer<float> before (buffer);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    host->processBlock (buffer, midi);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (buffer.getSample (c, i), before.getSample (c, i));
    EXPECT_EQ (midi.getNumEvents(), 1);
}

TEST_F (HostAudioProcessorTest, HostsKevaWhichProcessesTheBlocks)
{
    // Counts the change callback over the whole test: one call for the load, and still one after
    // the repeated request at the end.
    int changes = 0;
    host->onPluginChanged = [&] { ++changes; };
    ASSERT_TRUE (loadKeva (*host));
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (host->getPlugin()->getName(), "KEVA");

    juce::AudioBuffer<float> buffer (4, block);
    juce::Random random (5);
    juce::MidiBuffer midi;
    // Adds up the absolute change on channel 0 over 20 * 512 = 10240 samples. A total above 1.0 is
    // about 0.0001 per sample on average, far more than float rounding could add up to.
    double difference = 0.0;
    for (int b = 0; b < 20; ++b)
    {
        zel::test::fillNoise (buffer, random);
        // The input has to be copied before the call, which overwrites it with the plug-in's
        // output.
        const juce::AudioBuffer<float> in (buffer);
        host->processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
            difference += std::abs (buffer.getSample (0, i) - in.getSample (0, i));
    }
    EXPECT_GT (difference, 1.0);

    // The same plug-in asked for again: nothing happens, not even its new style.
    host->setNewPlugin (keva, EditorStyle::separateWindow, {});
    runMessagesFor (200); // no reload may follow
    EXPECT_EQ (changes, 1);
    // The repeated request asked for a separate window, so the old style here shows that the
    // request was dropped as a whole and not partly applied.
    EXPECT_EQ (host->getHostedEditorStyle(), EditorStyle::inHostWindow);
}

TEST_F (HostAudioProcessorTest, RoutesThroughBothMatrices)
{
    ASSERT_TRUE (loadKeva (*host));
    // With the plug-in bypassed, what comes out is a plain sum of what the matrices route, so the
    // expected levels can be worked out by hand.
    auto* bypass = zel::test::parameterNamed (*host->getPlugin(), "Bypass");
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f); // a delayed passthrough

    // KEVA is stereo: plug-in channels 0 and 1 carry the result, what the
    // matrices bring there from the four block channels.
    using M = zel::ChannelMappingState::Matrix;
    // A row stands for a block channel and a column for a plug-in channel, in both matrices. The
    // expected list holds just the channels to check, here the first two of four.
    struct Case
    {
        const char* name;
        M input, output;
        std::vector<float> expected;
    };
    const M identity4 { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } };
    // With inputs 0.1, 0.2, 0.3 and 0.4: output row { 1, 1, 0, 0 } adds plug-in channels 0 and 1
    // into block channel 0, giving 0.1 + 0.2 = 0.3. In the side-chain case input row 2 has its 1
    // in column 1, so block channel 2 with 0.3 reaches plug-in channel 1.
    const Case cases[] = {
        { "identity", identity4, identity4, { 0.1f, 0.2f } },
        { "an empty output row silences its channel", identity4, { { 0, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } }, { 0.0f, 0.2f } },
        { "one source feeds two plug-in channels", { { 1, 1, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } }, identity4, { 0.1f, 0.1f } },
        { "two plug-in channels summed into one", identity4, { { 1, 1, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } }, { 0.3f, 0.2f } },
        { "a side-chain channel into the plug-in", { { 1, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 0, 1 } }, identity4, { 0.1f, 0.3f } },
    };
    // The cases share one host, so audio routed by the previous matrices may still be in the
    // plug-in's delay; the eight blocks of runDc push it out before the result is read.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        host->setInputMapping (c.input);
        host->setOutputMapping (c.output);
        // Four different levels, so that a wrong result tells which channel it came from.
        const auto out = runDc ({ 0.1f, 0.2f, 0.3f, 0.4f });
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR (out[i], c.expected[i], 1.0e-5f) << "channel " << i;
    }
}

TEST_F (HostAudioProcessorTest, StateRestoresThePluginWithItsParameters)
{
    ASSERT_TRUE (loadKeva (*host));
    auto* target = zel::test::parameterNamed (*host->getPlugin(), "Amount");
    ASSERT_NE (target, nullptr);
    // A normalised value, from 0 to 1, that the restored plug-in has to report again through
    // getValue.
    target->setValueNotifyingHost (0.8f);
    // Swaps block channels 0 and 1 on their way in. An identity matrix left in the restored
    // processor would therefore fail the comparison below.
    host->setInputMapping ({ { 0, 1, 0, 0 }, { 1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } });
    const auto saved = stateText (*host);
    EXPECT_TRUE (saved.contains ("<PLUGIN")) << saved;
    // loadKeva asks for the in-host style, which is written as 0.
    EXPECT_TRUE (saved.contains ("editor_style=\"0\""));

    HostAudioProcessor restored;
    // This processor has a known list of its own, filled before the state arrives so that the
    // waiting request finds KEVA in it.
    restored.knownPlugins.addType (keva);
    setState (restored, saved); // not prepared yet: the load waits
    EXPECT_FALSE (restored.hasHostedPlugin());
    EXPECT_EQ (stateText (restored), saved) << "a pending load is saved as it came";
    restored.setRateAndBufferSizeDetails (rate, block);
    // Preparation lets the waiting request go ahead; the plug-in then appears while messages run,
    // not within this call.
    restored.prepareToPlay (rate, block);
    ASSERT_TRUE (runMessagesUntil ([&] { return restored.hasHostedPlugin(); }, 10000));
    // The value has passed through the plug-in's own saved state, so it is compared with a small
    // tolerance and not exactly.
    EXPECT_NEAR (zel::test::parameterNamed (*restored.getPlugin(), "Amount")->getValue(), 0.8f, 1.0e-4f);
    EXPECT_EQ (restored.getInputMapping(), host->getInputMapping());
    // TearDown looks after the fixture's host alone, so a local processor unloads its plug-in
    // before it goes out of scope.
    restored.unloadPlugin();
}

TEST_F (HostAudioProcessorTest, APluginThatCannotBeLoadedKeepsItsStateThroughSaves)
{
    const auto gone = missingPlugin();
    // Two ways to fail: the plug-in is not listed, or it is listed and its file does not exist.
    // Both must leave the same saved state behind.
    struct Case { const char* name; bool known; };
    for (const Case c : { Case { "refused: not in the known list", false }, Case { "known but its file is gone", true } })
    {
        SCOPED_TRACE (c.name);
        HostAudioProcessor p;
        p.setRateAndBufferSizeDetails (rate, block);
        p.prepareToPlay (rate, block);
        if (c.known)
            p.knownPlugins.addType (gone);
        // A complete saved state for a plug-in that cannot be loaded. Its file, inner state and
        // style must survive although no plug-in was ever there to supply them.
        const juce::String document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<state editor_style=\"1\">\r\n  <PLUGIN name=\"Gone\" descriptiveName=\"Gone\" format=\"VST3\" category=\"\" manufacturer=\"Nobody\"\r\n          version=\"\" file=\"/nonexistent/Gone.vst3\" uniqueId=\"1234\" isInstrument=\"0\"\r\n          fileTime=\"0\" infoUpdateTime=\"0\" numInputs=\"0\" numOutputs=\"0\" isShell=\"0\"\r\n          hasARAExtension=\"0\" uid=\"1234\"/>\r\n  <inner_state>8.ABCDEFGHIJK</inner_state>\r\n</state>\r\n";
        const int failuresBefore = p.getFailedLoadCount();
        setState (p, document);
        // The failure arrives while messages run. Waiting for the counter to rise marks the moment
        // when the request is settled, so the save below is taken after the failure and not while
        // the load is pending.
        ASSERT_TRUE (runMessagesUntil ([&] { return p.getFailedLoadCount() > failuresBefore; }, 10000));
        EXPECT_FALSE (p.hasHostedPlugin());

        const auto first = stateText (p);
        EXPECT_TRUE (first.contains ("file=\"/nonexistent/Gone.vst3\"")) << first;
        EXPECT_TRUE (first.contains ("<inner_state>8.ABCDEFGHIJK</inner_state>")) << first;
        EXPECT_TRUE (first.contains ("editor_style=\"1\""));

        // Read back and saved again, it is still all there.
        HostAudioProcessor second;
        second.setRateAndBufferSizeDetails (rate, block);
        second.prepareToPlay (rate, block);
        setState (second, first);
        runMessagesUntil ([&] { return second.getFailedLoadCount() > 0; }, 10000);
        // Comparing the whole text shows that a further round neither loses nor adds anything, so
        // repeated saves do not slowly change a user's project.
        EXPECT_EQ (stateText (second), first);
    }
}

TEST_F (HostAudioProcessorTest, AnotherPluginOfTheSameNameIsLoadedNotIgnored)
{
    ASSERT_TRUE (loadKeva (*host));
    // Same name and descriptive name as KEVA but another file, so a check by name alone would take
    // it for the hosted plug-in.
    auto sameName = missingPlugin (keva.name);
    sameName.descriptiveName = keva.descriptiveName;
    // It is listed although its file is missing, so the request gets as far as a load that fails.
    // The rising failure count is the proof that it was tried.
    host->knownPlugins.addType (sameName);
    const int before = host->getFailedLoadCount();
    host->setNewPlugin (sameName, EditorStyle::inHostWindow, {});
    ASSERT_TRUE (runMessagesUntil ([&] { return host->getFailedLoadCount() > before; }, 10000))
        << "the request was dropped as if it were the hosted plug-in";
    EXPECT_EQ (host->getPlugin()->getPluginDescription().fileOrIdentifier, keva.fileOrIdentifier) << "the hosted plug-in stays";
}

TEST_F (HostAudioProcessorTest, AFileOutsideTheKnownListIsScannedOutOfProcessFirst)
{
    // The scanner program lies beside this test program, as beside the module.
    const auto folder = juce::File::createTempFile ("").getSiblingFile ("unlisted-" + juce::String (juce::Random::getSystemRandom().nextInt()));
    // A real KEVA bundle under a new path: the scan has something to find, yet the known list has
    // no entry for this file.
    const auto copy = folder.getChildFile ("KEVA.vst3");
    ASSERT_TRUE (zel::test::kevaBundle().copyDirectoryTo (copy));
    auto unlisted = keva;
    unlisted.fileOrIdentifier = copy.getFullPathName();
    juce::PluginDescription stored;
    // Makes sure of the starting point: were the copy already known, the test would pass without a
    // scan.
    ASSERT_EQ (zel::PluginFileVetting::findKnown (host->knownPlugins, unlisted, stored), nullptr);

    host->setNewPlugin (unlisted, EditorStyle::inHostWindow, {});
    // Allows 30 seconds instead of 10, since another process has to start and scan the bundle
    // before the load itself.
    ASSERT_TRUE (runMessagesUntil ([&] { return host->hasHostedPlugin(); }, 30000));
    EXPECT_EQ (host->getPlugin()->getPluginDescription().fileOrIdentifier, copy.getFullPathName());
    EXPECT_NE (zel::PluginFileVetting::findKnown (host->knownPlugins, unlisted, stored), nullptr) << "the scan's result is known now";

    // A file the scan finds no plug-in in is not loaded; the request stays in the state.
    const auto fake = folder.getChildFile ("Fake.vst3");
    // A folder with Contents inside has the outline of a VST3 bundle but holds no binary, so the
    // scan runs and comes back with nothing.
    ASSERT_TRUE (fake.getChildFile ("Contents").createDirectory());
    auto notAPlugin = missingPlugin ("Fake");
    notAPlugin.fileOrIdentifier = fake.getFullPathName();
    const int before = host->getFailedLoadCount();
    host->setNewPlugin (notAPlugin, EditorStyle::inHostWindow, {});
    ASSERT_TRUE (runMessagesUntil ([&] { return host->getFailedLoadCount() > before; }, 30000));
    EXPECT_EQ (host->getPlugin()->getPluginDescription().fileOrIdentifier, copy.getFullPathName()) << "the hosted plug-in stays";
    // The hosted plug-in was loaded from this folder, so it is unloaded before its files are
    // deleted.
    host->unloadPlugin();
    folder.deleteRecursively();
}

// Whether a child of this process runs the scanner program (named as /proc
// keeps a program's name: its first 15 characters).
bool scannerProgramRuns()
{
    const auto self = juce::String ((int) ::getpid());
    const auto name = juce::String ("mirovane-stagelink_scanner").substring (0, 15);
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // A process can end between the listing and this read. The text is then empty, no bracket
        // is found, and the entry is skipped.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // The name stands in brackets and may itself contain a closing one, so the last is taken.
        // For "77 (abc) S 4242 1" the name is "abc" and the fields after it are "S" and "4242",
        // the second being the parent's pid.
        const auto open = stat.indexOfChar ('('), close = stat.lastIndexOfChar (')');
        if (open < 0 || close < open || stat.substring (open + 1, close) != name)
            continue;
        // After the name: the state, then the parent's pid.
        const auto fields = juce::StringArray::fromTokens (stat.substring (close + 1).trim(), " ", "");
        if (fields.size() > 1 && fields[1] == self)
            return true;
    }
    return false;
}

// A filter removed while the plug-in it asked for hangs its scan: the host
// goes at once (its owner's thread, OBS's main thread, is not held until the
// scanner program's time-out), and the scanner program goes with it.
TEST_F (HostAudioProcessorTest, AHostDestroyedWhileItsPlugInHangsItsScanGoesAtOnce)
{
    auto hanging = missingPlugin ("Stagelink Test Gain");
    hanging.fileOrIdentifier = juce::File (STAGELINK_TEST_PLUGINS_DIR).getChildFile ("misbehaving")
                                   .getChildFile ("StagelinkTestHang.vst3").getFullPathName();
    host->setNewPlugin (hanging, EditorStyle::inHostWindow, {});
    // Seeing the scanner as a child of this process proves that the scan is under way, so the host
    // really is destroyed in the middle of it.
    ASSERT_TRUE (runMessagesUntil (scannerProgramRuns, 10000)) << "the scanner program did not start";
    // The clock starts once the scanner is running, so its start-up time does not count towards
    // the limit.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Destroyed without unloadPlugin, as nothing is hosted yet. TearDown then finds a null pointer
    // and does nothing.
    host.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
    runMessagesFor (200); // a late answer of the scan finds no host
}

// The "Plugin Load Failed" boxes on screen now.
std::vector<juce::AlertWindow*> loadFailureBoxes()
{
    // The pointers belong to JUCE, not to the caller. Use them before running more messages, which
    // may close a box and delete it.
    std::vector<juce::AlertWindow*> boxes;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            if (box->getName() == "Plugin Load Failed")
                boxes.push_back (box);
    return boxes;
}

TEST_F (HostAudioProcessorTest, ASecondFailureReplacesTheFirstBox)
{
    auto gone = missingPlugin();
    host->knownPlugins.addType (gone);
    host->setNewPlugin (gone, EditorStyle::inHostWindow, {});
    // The fixture's host is new for each test, so its count starts at zero and the exact values 1
    // and 2 can be awaited.
    ASSERT_TRUE (runMessagesUntil ([&] { return host->getFailedLoadCount() == 1; }, 10000));
    auto other = missingPlugin ("Other");
    host->knownPlugins.addType (other);
    host->setNewPlugin (other, EditorStyle::inHostWindow, {});
    ASSERT_TRUE (runMessagesUntil ([&] { return host->getFailedLoadCount() == 2; }, 10000));
    ASSERT_TRUE (runMessagesPostedSoFar (5000)); // the second box replaces the first in a queued call

    // Counts alert windows of any title, unlike loadFailureBoxes, so an unexpected box of another
    // kind fails the test too.
    int boxes = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
        {
            ++boxes;
            EXPECT_EQ (box->getName(), "Plugin Load Failed");
        }
    EXPECT_EQ (boxes, 1);
}

// A file outside the known list that the out-of-process scan cannot load is
// refused with the box, not only a log line.
TEST_F (HostAudioProcessorTest, ARefusedFileOutsideTheKnownListShowsTheBox)
{
    const auto folder = juce::File::createTempFile ("").getSiblingFile ("refused-" + juce::String (juce::Random::getSystemRandom().nextInt()));
    const auto fake = folder.getChildFile ("NotAPlugin.vst3");
    ASSERT_TRUE (fake.getChildFile ("Contents").createDirectory());
    auto refused = missingPlugin ("NotAPlugin");
    refused.fileOrIdentifier = fake.getFullPathName();

    // Not added to the known list, so the refusal has to come by way of the scan and not from a
    // failed load of a listed file.
    host->setNewPlugin (refused, EditorStyle::inHostWindow, {});
    ASSERT_TRUE (runMessagesUntil ([&] { return host->getFailedLoadCount() == 1; }, 30000));
    // The box is awaited separately from the failure count, because it need not be on screen yet
    // when the count rises.
    ASSERT_TRUE (runMessagesUntil ([] { return ! loadFailureBoxes().empty(); }, 2000)) << "the refusal was silent";
    const auto boxes = loadFailureBoxes();
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_FALSE (host->hasHostedPlugin());
    folder.deleteRecursively();
}

TEST_F (HostAudioProcessorTest, OfTwoRequestsBeforePreparationOnlyTheSecondIsLoaded)
{
    HostAudioProcessor p;
    p.knownPlugins.addType (keva);
    // This missing plug-in is listed, so trying it would raise the failure count. A count of zero
    // at the end therefore shows that the second request replaced it.
    auto gone = missingPlugin();
    p.knownPlugins.addType (gone);
    p.setNewPlugin (gone, EditorStyle::inHostWindow, {});
    p.setNewPlugin (keva, EditorStyle::separateWindow, {});
    EXPECT_FALSE (p.hasHostedPlugin());
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    ASSERT_TRUE (runMessagesUntil ([&] { return p.hasHostedPlugin(); }, 10000));
    runMessagesFor (200); // the first request may not be tried late
    EXPECT_EQ (p.getFailedLoadCount(), 0) << "the first request was never tried";
    // The style has to come from the second request too, not be left over from the first.
    EXPECT_EQ (p.getHostedEditorStyle(), EditorStyle::separateWindow);
    p.unloadPlugin();
}

// Hosts come and go with their filters: the shared list keeps a record of
// what each host's list saw only while the host lives (a record per host ever
// made would grow with every filter added and removed).
TEST_F (HostAudioProcessorTest, HostsThatGoLeaveNoRecordInTheSharedList)
{
    auto* shared = zel::SharedPluginList::getInstance();
    ASSERT_NE (shared, nullptr);
    // Stores the fixture host's own list first, so that its record is already part of the number
    // taken as the starting point.
    zel::storeKnownPlugins (host->knownPlugins);
    const auto before = shared->getNumListsKnown();
    // Three rounds of eight: if records stayed behind, the count would be 8 too high after the
    // first round and 24 after the third.
    for (int round = 0; round < 3; ++round)
    {
        // All alive at once, so that no two share an address.
        std::vector<std::unique_ptr<HostAudioProcessor>> hosts;
        for (int i = 0; i < 8; ++i)
        {
            hosts.push_back (std::make_unique<HostAudioProcessor>());
            zel::storeKnownPlugins (hosts.back()->knownPlugins);   // as a host's list change does
        }
        EXPECT_EQ (shared->getNumListsKnown(), before + 8);
        hosts.clear();
        // Runs what the departing hosts may have queued before the records are counted.
        runMessagesPostedSoFar (5000);
        EXPECT_EQ (shared->getNumListsKnown(), before) << "after round " << round;
    }
}
