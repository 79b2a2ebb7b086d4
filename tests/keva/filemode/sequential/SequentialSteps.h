#pragma once

#include "keva/processor/EngineSettings.h"
#include "keva/processor/FileAnalysis.h"

#include <cstdint>

// File mode's analysis and render done on one thread, step after step, as
// they were before the work was spread over threads: what the live steps
// must reproduce bit for bit.
namespace sequential
{
FileAnalysis analyseRecording (const float* const* channels, int numChannels, std::int64_t numFrames, double sampleRate);
bool renderRecording (const float* const* input, float* const* output, int numChannels, std::int64_t numFrames,
                      double sampleRate, const EngineSettings& settings);
} // namespace sequential
