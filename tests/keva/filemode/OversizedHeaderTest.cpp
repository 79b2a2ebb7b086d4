#include "tests/keva/filemode/TestMaterial.h"

#include "keva/processor/FileJobs.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

// Files whose headers claim far more audio than they hold, loaded in a child
// process (this program run again for one test) under a 1 GB address-space
// limit: each is refused with its message or loaded as the audio it holds,
// and the child ends normally.
namespace
{
using keva::test::TestMaterial;

constexpr const char* childFileVariable = "KEVA_OVERSIZED_FILE";
constexpr const char* childMarker = "child message: ";

void put32 (juce::MemoryOutputStream& out, std::uint32_t v) { out.writeInt ((int) v); }
void put16 (juce::MemoryOutputStream& out, std::uint16_t v) { out.writeShort ((short) v); }

// A 16-bit stereo WAV of 1000 real frames whose header claims 400 M frames.
juce::File makeLyingWav (const juce::File& folder)
{
    const std::uint32_t claimedFrames = 400'000'000, bytesPerFrame = 4;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    put32 (out, 36 + claimedFrames * bytesPerFrame);
    out.write ("WAVEfmt ", 8);
    put32 (out, 16);
    put16 (out, 1);
    put16 (out, 2);
    put32 (out, 48000);
    put32 (out, 48000 * bytesPerFrame);
    put16 (out, (std::uint16_t) bytesPerFrame);
    put16 (out, 16);
    out.write ("data", 4);
    put32 (out, claimedFrames * bytesPerFrame);
    for (int i = 0; i < 1000; ++i)
        put32 (out, 0x01000100u);
    auto file = folder.getChildFile ("claims 400M frames.wav");
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

// A short stereo FLAC (different channels) whose stream info claims 400 M
// frames: compressed formats cannot be checked against their size, so this
// one reaches the load job, which allocates for what the decoder gives.
juce::File makeLyingFlac (const juce::File& folder)
{
    auto file = folder.getChildFile ("claims 400M frames.flac");
    TestMaterial::run ("sox -n -r 48000 -b 16 -c 2 " + TestMaterial::q (file) + " synth 1 sine 300 sine 500");
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    auto* b = static_cast<std::uint8_t*> (data.getData());
    // "fLaC", block header (4), sizes (10), then rate:20 channels:3 bits:5 total:36.
    const std::uint64_t total = 400'000'000;
    b[21] = (std::uint8_t) ((b[21] & 0xf0) | ((total >> 32) & 0x0f));
    b[22] = (std::uint8_t) (total >> 24);
    b[23] = (std::uint8_t) (total >> 16);
    b[24] = (std::uint8_t) (total >> 8);
    b[25] = (std::uint8_t) total;
    std::memset (b + 26, 0, 16); // no MD5 to disagree with
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

// Runs this program's child test on `file`; returns its output.
juce::String loadInChild (const juce::File& file, int& exitStatus)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto command = juce::String (childFileVariable) + "=" + TestMaterial::q (file) + " " + TestMaterial::q (self)
                         + " --gtest_filter=OversizedHeaderChild.LoadsUnderAMemoryLimit 2>&1";
    juce::String output;
    if (auto* pipe = popen (command.toRawUTF8(), "r"))
    {
        char line[1024];
        while (std::fgets (line, sizeof (line), pipe) != nullptr)
            output += line;
        exitStatus = pclose (pipe);
    }
    return output;
}

juce::String childMessage (const juce::String& output)
{
    return output.fromFirstOccurrenceOf (childMarker, false, false).upToFirstOccurrenceOf ("\n", false, false);
}
} // namespace

TEST (OversizedHeaderChild, LoadsUnderAMemoryLimit)
{
    const auto* path = std::getenv (childFileVariable);
    if (path == nullptr)
        GTEST_SKIP() << "run by OversizedHeader tests in a child process";

    const rlimit limit { 1ull << 30, 1ull << 30 };
    ASSERT_EQ (setrlimit (RLIMIT_AS, &limit), 0);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::File file (path);
    auto plan = keva::checkFileForLoading (formats, file);
    juce::String message = plan.message;
    if (plan.accepted())
    {
        keva::FileJobSignals signals;
        auto r = keva::runLoadJob (std::move (plan), file.getFileName(), -16.0, -1.0, signals);
        EXPECT_TRUE (signals.workerDone.load());
        message = r.recording != nullptr ? "loaded " + juce::String (r.recording->getNumSamples()) + " frames" : r.message;
    }
    std::printf ("%s%s\n", childMarker, message.toRawUTF8());
}

TEST (OversizedHeader, ARefusedHeaderEndsNoProgram)
{
    const auto folder = TestMaterial::get().folder();
    struct Case
    {
        juce::File file;
        juce::String message;
    };
    const Case cases[] {
        // Read only as far as the file goes: 1000 frames are too short.
        { makeLyingWav (folder), "That file is too short." },
        // Its one real second, not 400 M frames of silence.
        { makeLyingFlac (folder), "loaded 48000 frames" },
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const auto output = loadInChild (c.file, status);
        EXPECT_EQ (status, 0) << c.file.getFileName() << "\n" << output;
        EXPECT_EQ (childMessage (output), c.message) << output;
    }
}
