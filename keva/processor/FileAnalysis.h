#pragma once

#include "keva/processor/EngineSettings.h"

#include <cstdint>
#include <string>
#include <vector>

// Measurements of a whole recording for file mode, and the settings KEVA
// proposes from them.
//
// Threading: pure functions. They read the samples they are given, allocate
// only their own working lists and return a value, so any thread may call
// them (file mode runs them on its worker thread). analyseRecording runs its
// band filters and its level pass on helper threads beside the loudness
// pass and joins them before it returns (any exception of theirs is thrown
// again on the calling thread). The caller keeps the samples alive and
// unchanged for the call.
struct FileAnalysis
{
    double durationSeconds = 0.0;
    double integratedLufs = -70.0;
    double samplePeakDb = -240.0;
    double noiseFloorDb = -120.0;
    double voiceLevelDb = -120.0;
    double loudnessSpreadLu = 0.0;
    double sibilanceRatioDb = 0.0;
    double rumbleRatioDb = 0.0;
    double airRatioDb = 0.0;
};

struct Suggestion
{
    EngineSettings settings;
    std::string explanation; // four lines, each ended by '\n'
};

namespace keva
{
class WrittenFrames;
}

// `channels` points to `numChannels` arrays of `numFrames` samples each.
// With `following`, the arrays are still being filled by another thread and
// every pass reads only as far as that thread has published (the caller's
// thread must then not be the one filling them); if the writer stops early
// the result is incomplete and meant to be dropped.
FileAnalysis analyseRecording (const float* const* channels, int numChannels, std::int64_t numFrames,
                               double sampleRate, keva::WrittenFrames* following = nullptr);

// Energy of band A against band B (dB) in the mono mix, counted only in the
// windows of `windowLength` frames flagged as voice.
double measureBandRatio (const float* const* channels, int numChannels, std::int64_t numFrames, double sampleRate,
                         double lowA, double highA, double lowB, double highB,
                         const std::vector<std::uint8_t>& voiceWindows, int windowLength);

// The target and ceiling are kept as given; the rest follows the analysis.
Suggestion suggestSettings (const FileAnalysis& analysis, double targetLufs, double ceilingDb);
