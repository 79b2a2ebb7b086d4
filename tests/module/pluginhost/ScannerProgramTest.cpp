// mirovane-stagelink_scanner on its own: its command line, its document and
// its exit codes.

#include "module/pluginhost/ChildProcessRunner.h"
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
} // namespace
