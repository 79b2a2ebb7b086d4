// mirovane-stagelink_scanner on its own: its command line, its document and
// its exit codes, and the document's writer.

#include "module/pluginhost/ChildProcessRunner.h"
#include "module/pluginhost/OutsideXml.h"
#include "saferead/Utf8.h"
#include "scanner/ScanDocument.h"
#include "tests/support/TestPlugins.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
using zel::ChildProcessRunner;

ChildProcessRunner::Result runScanner (std::vector<std::string> arguments)
{
    arguments.insert (arguments.begin(), zel::test::scannerProgram().getFullPathName().toStdString());
    return ChildProcessRunner::run (arguments, 60000);
}

TEST (ScannerProgram, WithoutAnArgumentPrintsItsUsageAndExitsWithOne)
{
    const auto program = zel::test::scannerProgram().getFullPathName().toStdString();
    // Standard error alone: the output is empty when it is sent away.
    const auto both = ChildProcessRunner::run ({ program }, 20000);
    EXPECT_EQ (both.exitCode, 1);
    EXPECT_EQ (both.output, "Usage: " + program + " <plugin-identifier>\n");
    const auto outOnly = ChildProcessRunner::run ({ "/bin/sh", "-c", "\"$0\" 2>/dev/null", program }, 20000);
    EXPECT_EQ (outOnly.exitCode, 1);
    EXPECT_EQ (outOnly.output, "");
}

// It starts once per scanned file: what it loads at start it pays for every
// time. The loader lists the shared libraries instead of running the program.
TEST (ScannerProgram, StartsWithoutTheLibrariesOfUrlsAndAudioDevices)
{
    const auto listed = ChildProcessRunner::run ({ "/usr/bin/env", "LD_TRACE_LOADED_OBJECTS=1",
                                                   zel::test::scannerProgram().getFullPathName().toStdString() }, 20000);
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    ASSERT_NE (listed.output.find ("libc.so"), std::string::npos) << listed.output;
    for (const auto* unused : { "libcurl", "libgnutls", "libssl", "libasound", "libjack", "libfontconfig" })
        EXPECT_EQ (listed.output.find (unused), std::string::npos) << unused << " in\n" << listed.output;
}

TEST (ScannerProgram, KevaComesBackAsOnePluginElementThatJuceReadsBack)
{
    const auto bundle = zel::test::kevaBundle().getFullPathName();
    const auto run = runScanner ({ bundle.toStdString() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // JUCE's text format with CR LF line ends, then one more line end.
    ASSERT_EQ (run.output.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SCANRESULT", 0), 0u) << run.output;
    EXPECT_EQ (run.output.substr (run.output.size() - 4), "\r\n\r\n");
    EXPECT_EQ (run.output.find ("\r\r"), std::string::npos);

    const auto document = juce::parseXML (juce::String::fromUTF8 (run.output.data(), (int) run.output.size()));
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getTagName(), "SCANRESULT");
    EXPECT_EQ (document->getStringAttribute ("success"), "1");
    EXPECT_EQ (document->getStringAttribute ("identifier"), bundle);
    EXPECT_EQ (document->getStringAttribute ("format"), "VST3");
    ASSERT_EQ (document->getNumChildElements(), 1);

    juce::PluginDescription read;
    ASSERT_TRUE (read.loadFromXml (*document->getFirstChildElement()));
    EXPECT_EQ (read.name, "KEVA");
    EXPECT_EQ (read.manufacturerName, "Ondrel Audio");
    EXPECT_FALSE (document->getFirstChildElement()->hasAttribute ("descriptiveName"));

    // The identifiers are those the host's own scan gives.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> inProcess;
    format.findAllTypesForFile (inProcess, bundle);
    ASSERT_EQ (inProcess.size(), 1);
    EXPECT_EQ (read.uniqueId, inProcess[0]->uniqueId);
    EXPECT_EQ (read.deprecatedUid, inProcess[0]->deprecatedUid);
    EXPECT_EQ (read.createIdentifierString(), inProcess[0]->createIdentifierString());
    EXPECT_EQ (document->getFirstChildElement()->getStringAttribute ("uniqueId"),
               juce::String::toHexString (inProcess[0]->uniqueId));
}

TEST (ScannerProgram, AnswersWithAFailureDocumentForWhatHoldsNoPlugin)
{
    const auto notAPlugin = juce::File::createTempFile (".txt");
    notAPlugin.replaceWithText ("text");
    struct Case
    {
        juce::String identifier, error;
    };
    const Case cases[] = {
        { notAPlugin.getFullPathName(), "Unknown format: " },
        { "/nonexistent/Missing.vst3", "Unknown format: " },
        { zel::test::emptyBundle().getFullPathName(), "No plugins found: " },
    };
    for (const auto& c : cases)
    {
        const auto run = runScanner ({ c.identifier.toStdString() });
        SCOPED_TRACE (c.identifier);
        EXPECT_EQ (run.exitCode, 0);
        const auto document = juce::parseXML (juce::String::fromUTF8 (run.output.data(), (int) run.output.size()));
        ASSERT_NE (document, nullptr);
        EXPECT_EQ (document->getStringAttribute ("success"), "0");
        EXPECT_EQ (document->getStringAttribute ("error"), c.error + c.identifier);
        EXPECT_EQ (document->getNumChildElements(), 0);
    }
    notAPlugin.deleteFile();
}

TEST (ScannerProgram, ExtraArgumentsChangeNothing)
{
    const auto bundle = zel::test::quotedPathBundle().getFullPathName().toStdString();
    auto one = runScanner ({ bundle });
    auto more = runScanner ({ bundle, "--extra", zel::test::kevaBundle().getFullPathName().toStdString() });
    ASSERT_EQ (one.exitCode, 0);
    ASSERT_EQ (more.exitCode, 0);
    // Only the time the description was made differs.
    const auto withoutTimes = [] (std::string text)
    {
        const auto at = text.find ("infoUpdateTime=\"");
        if (at != std::string::npos)
            text.erase (at, text.find ('"', at + 16) - at);
        return text;
    };
    EXPECT_EQ (withoutTimes (one.output), withoutTimes (more.output));
    EXPECT_NE (one.output.find ("Stagelink Test Gain"), std::string::npos);
}

// What a plug-in calls itself reaches the module as the scanner's document:
// a name JUCE could not make valid UTF-8 of is written with U+FFFD in the
// odd place, and the module's strict reader takes the document with every
// plug-in in it; well-formed names, also beyond ASCII, stay as they are.
TEST (ScannerProgram, ADocumentWithAnOddPlugInNameIsWrittenAsWellFormedXml)
{
    struct Case
    {
        const char* what;
        std::vector<juce::juce_wchar> name; // UTF-16 units, as a VST3 hands them over
        juce::String expected;
    };
    const auto utf8 = [] (const char* s) { return juce::String::fromUTF8 (s); };
    const Case cases[] = {
        { "a lone high surrogate", { 'A', 0xd800, 'B' }, utf8 ("A\xef\xbf\xbd" "B") },
        { "a lone low surrogate at the end", { 'G', 'a', 'i', 'n', 0xdc01 }, utf8 ("Gain\xef\xbf\xbd") },
        { "two high surrogates", { 0xd83d, 0xd83d, 'x' }, utf8 ("\xef\xbf\xbd\xef\xbf\xbdx") },
        { "a paired surrogate stays", { 0xd83d, 0xde00, '!' }, utf8 ("\xf0\x9f\x98\x80!") },
        { "accents stay", { 'G', 0xfc, 'n', 't', 'e', 'r' }, utf8 ("G\xc3\xbcnter") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<juce::CharPointer_UTF16::CharType> units (c.name.begin(), c.name.end());
        units.push_back (0);
        juce::OwnedArray<juce::PluginDescription> found;
        for (int i = 0; i < 2; ++i)
        {
            auto* d = found.add (new juce::PluginDescription());
            d->name = i == 0 ? juce::String (juce::CharPointer_UTF16 (units.data())) : juce::String ("Plain");
            d->pluginFormatName = "VST3";
            d->fileOrIdentifier = "/x/Odd.vst3";
            d->uniqueId = i + 1;
        }
        const auto text = zel::scanner::documentText (*zel::scanner::documentFor ("/x/Odd.vst3", "VST3", found)).toStdString();
        EXPECT_TRUE (zel::saferead::isWellFormedUtf8 (text));
        EXPECT_EQ (text.find ("&#55"), std::string::npos) << "no reference to a surrogate";

        juce::OwnedArray<juce::PluginDescription> read;
        ASSERT_TRUE (zel::readScanResult (text, "VST3", read)) << "the module's reader takes the document";
        ASSERT_EQ (read.size(), 2);
        EXPECT_EQ (read[0]->name, c.expected);
        EXPECT_EQ (read[1]->name, "Plain");
    }
}
} // namespace
