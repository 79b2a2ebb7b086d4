#include "keva/processor/FileJobs.h"
#include "tests/fuzz/RecordingFuzzSetup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#define FUZZ_CHECK(condition) \
    do { if (! (condition)) { std::fprintf (stderr, "check failed: %s\n", #condition); std::abort(); } } while (false)

// A recording file as file mode opens it: the first byte picks the file
// name's extension (the format manager goes by it), the rest is the file.
// Decoding is JUCE's; ours are the checks before loading (size bound, rate
// bound) and the load job after them. Promises: an uncompressed file never
// plans more frames than its bytes hold; a loaded recording has the planned
// frames (a compressed one what its decoder gave, at least half a second),
// one or two channels and finite samples; exported as 32-bit float WAV and
// loaded again it is the same recording.
namespace
{
constexpr const char* extensions[] { ".wav", ".aiff", ".flac", ".ogg", ".mp3" };
// Large enough for every seed; keeps a claimed length of a compressed file
// from making one input take minutes (the size bound itself is tested apart).
constexpr std::int64_t fuzzSampleLimit = 2'000'000;

zel::fuzz::RecordingFuzzSetup* setup = nullptr;

keva::LoadResult loadPlanned (keva::LoadPlan plan, const juce::File& file)
{
    keva::FileJobSignals signals;
    auto r = keva::runLoadJob (std::move (plan), file.getFileName(), -16.0, -1.0, signals);
    FUZZ_CHECK (signals.workerDone.load());
    FUZZ_CHECK (signals.workerSucceeded.load() == (r.recording != nullptr));
    return r;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    setup = new zel::fuzz::RecordingFuzzSetup ("keva-recording-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto* extension = extensions[data[0] % 5];
    const auto file = setup->folder.getChildFile (juce::String ("input") + extension);
    file.replaceWithData (data + 1, size - 1);

    auto plan = keva::checkFileForLoading (setup->formats, file);
    if (! plan.accepted())
    {
        FUZZ_CHECK (plan.message.isNotEmpty());
        return 0;
    }
    FUZZ_CHECK (plan.channels >= 1 && plan.channels <= 2);
    FUZZ_CHECK (plan.sampleRate >= keva::minSampleRate && plan.sampleRate <= keva::maxSampleRate);
    const auto format = plan.reader->getFormatName();
    if (format == "WAV file" || format == "AIFF file")
        FUZZ_CHECK (plan.frames * plan.fileChannels * std::max (1, plan.bitsPerSample / 8) <= (std::int64_t) size);
    if (plan.channels * plan.frames > fuzzSampleLimit)
        return 0;
    // A compressed file may decode to far more than it claims.
    plan.maxKeptSamples = fuzzSampleLimit;
    const auto lengthKnown = plan.lengthKnown;

    const auto frames = plan.frames;
    const auto rate = plan.sampleRate;
    auto loaded = loadPlanned (std::move (plan), file);
    if (loaded.recording == nullptr)
        return 0;
    const auto& recording = *loaded.recording;
    // A known length is loaded whole; a claimed one is only a claim.
    FUZZ_CHECK (lengthKnown ? recording.getNumSamples() == frames
                            : recording.getNumSamples() >= (int) (rate * 0.5) && recording.getNumSamples() <= fuzzSampleLimit);
    FUZZ_CHECK (recording.getNumChannels() == 1 || recording.getNumChannels() == 2);
    for (int c = 0; c < recording.getNumChannels(); ++c)
        for (int i = 0; i < recording.getNumSamples(); ++i)
            FUZZ_CHECK (std::isfinite (recording.getSample (c, i)));
    FUZZ_CHECK (std::isfinite (loaded.analysis.integratedLufs) && std::isfinite (loaded.analysis.samplePeakDb));

    // Round trip through the writer of 32-bit float WAV.
    const auto written = setup->folder.getChildFile ("written.wav");
    keva::FileJobSignals signals;
    const auto exported = keva::runExportJob (recording, rate, written, 2, recording.getNumChannels(), signals);
    FUZZ_CHECK (exported.writtenPath.isNotEmpty());
    auto again = keva::checkFileForLoading (setup->formats, written);
    FUZZ_CHECK (again.accepted());
    auto reloaded = loadPlanned (std::move (again), written);
    FUZZ_CHECK (reloaded.recording != nullptr);
    FUZZ_CHECK (reloaded.recording->getNumChannels() == recording.getNumChannels());
    FUZZ_CHECK (reloaded.recording->getNumSamples() == recording.getNumSamples());
    for (int c = 0; c < recording.getNumChannels(); ++c)
        for (int i = 0; i < recording.getNumSamples(); ++i)
            FUZZ_CHECK (reloaded.recording->getSample (c, i) == recording.getSample (c, i));
    return 0;
}
