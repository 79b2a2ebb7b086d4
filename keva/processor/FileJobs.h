#pragma once

#include "keva/processor/EngineSettings.h"
#include "keva/processor/FileAnalysis.h"
#include "keva/processor/RecordingFrames.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// File mode's three background jobs (load, process, export) and the checks
// made before a file is loaded.
//
// Threading: `checkFileForLoading` runs on the message thread. Each job runs
// on the worker thread the file panel starts, one at a time; it shares only
// the atomics of `FileJobSignals` with the panel (it writes `progress`,
// reads `cancelRequested`, and sets `workerSucceeded` and then `workerDone`
// as its last act) and fills its result, which the panel reads only after it
// has seen `workerDone` and joined the thread. The load and process jobs
// measure on helper threads of their own (the load job follows the decoder
// for a mono file), all joined before the job ends. A job never lets an
// exception leave it or any helper: any failure, running out of memory
// included, becomes its message.
// The jobs read the buffers they are given (owned by the panel, unchanged
// while the job runs) and own what they return.

namespace keva
{
// The most samples (channels x frames) file mode keeps of one recording.
constexpr std::int64_t maxSamples = 420'000'000;
// The sample rates a recording may have; others are refused as damaged.
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 384000.0;

struct ExportFormat
{
    int id;
    const char* label;
    const char* extension;
    int bits;
    bool isFloat;
    bool dither;
};

// The export menu's rows, ids 1..7.
const std::array<ExportFormat, 7>& exportFormats();

struct FileJobSignals
{
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> workerDone { false };
    std::atomic<bool> workerSucceeded { false };

    void clearForNewJob() noexcept
    {
        cancelRequested = false;
        workerDone = false;
        progress = 0.0f;
    }
};

// What `checkFileForLoading` decided about a file.
struct LoadPlan
{
    std::unique_ptr<juce::AudioFormatReader> reader; // set when accepted
    std::unique_ptr<RecordingFrames> source;         // set when accepted
    int channels = 0;             // channels to load (at most 2)
    // The frames to load when `lengthKnown`; otherwise (a compressed file)
    // only what its header claims: the load job counts what the decoder gives.
    std::int64_t frames = 0;
    bool lengthKnown = true;
    double sampleRate = 48000.0;
    int bitsPerSample = 24;
    bool floatingPoint = false;
    int fileChannels = 0;
    std::int64_t fileBytes = 0;
    // The most samples the load job keeps (file mode's limit; a caller that
    // must bound a load further, as a fuzz target does, lowers it).
    std::int64_t maxKeptSamples = maxSamples;
    juce::String message;         // the refusal, empty when accepted

    bool accepted() const noexcept { return reader != nullptr; }
};

// Opens `file` with `formats` and applies file mode's limits. A WAV or AIFF
// header that promises more frames than the file holds is read only as far
// as the file goes; one whose frames JUCE cannot read (too wide for its read
// buffer, a sample size it has no copy for) is refused.
LoadPlan checkFileForLoading (juce::AudioFormatManager& formats, const juce::File& file);

struct LoadResult
{
    std::unique_ptr<juce::AudioBuffer<float>> recording;
    FileAnalysis analysis;
    Suggestion suggestion;
    juce::String message; // the failure, empty when cancelled or succeeded
};

// Reads the planned file (the plan's reader is consumed), folds identical
// stereo channels to mono, measures the recording and suggests settings for
// the given target and ceiling. The recording holds the frames the decoder
// gave, never more: a buffer whose length is not known up front grows in
// steps as they come, up to the kept-samples limit.
LoadResult runLoadJob (LoadPlan plan, const juce::String& fileName, double targetLufs, double ceilingDb,
                       FileJobSignals& signals);

struct ProcessResult
{
    std::unique_ptr<juce::AudioBuffer<float>> processed;
    FileAnalysis analysis;
    EngineSettings settings;
    juce::String message;
};

ProcessResult runProcessJob (const juce::AudioBuffer<float>& recording, double sampleRate,
                             const EngineSettings& settings, FileJobSignals& signals);

// Replaces `target` by `written` in one step; false leaves `target` as it was.
using ReplaceFile = std::function<bool (const juce::File& written, const juce::File& target)>;
bool replaceAtomically (const juce::File& written, const juce::File& target);

// The file an export writes before it replaces the target: ".<name>.part" beside it.
juce::File temporaryFileFor (const juce::File& target);

struct ExportResult
{
    juce::String writtenPath; // the target's full path on success
    juce::String message;
};

// Writes `processed` to `target` in the format of row `row` (0..6) with
// `channels` (1..2) channels, through a temporary file that replaces the
// target only when everything was written.
ExportResult runExportJob (const juce::AudioBuffer<float>& processed, double sampleRate, const juce::File& target,
                           int row, int channels, FileJobSignals& signals,
                           const ReplaceFile& replace = replaceAtomically);
} // namespace keva
