#pragma once

#include "keva/processor/EngineSettings.h"

#include <atomic>
#include <cstdint>

namespace keva
{
class WrittenFrames;
}

// File mode's offline render: a whole recording through a private voice
// engine, warmed up on its first minute, aligned for the engine's latency,
// then trimmed once toward the loudness target without letting the true
// peak cross the ceiling.
//
// Threading: runs on the calling thread (file mode's worker). Where the
// machine has two cores or more, the engine's front half runs on a thread
// of its own a few blocks ahead of the back half on the calling thread (the
// same output bit for bit); that thread reads only the input, and is
// stopped and joined before the call returns, however it returns. The final
// trim's measurements (loudness, and the true peak of each channel) follow
// the render on helper threads of its own, reading the output behind it,
// and are joined before it returns (any exception of theirs is thrown again
// here). With other threads it shares only the two atomics: `progress`
// (written here, 0..1) and `cancelRequested` (read here); either may be
// null. The caller owns the input and output arrays and keeps them alive
// for the call; nothing else may touch the output meanwhile. Every output
// sample is written when it returns true, so the output need not be
// cleared first. Allocates only the engines, the measurements and their
// scratch before the loops.
//
// Returns true when finished, false when cancelled (the output is then
// incomplete).
//
// `finished`, when given, is published as the final trim reaches each part
// of the output (the whole length at the end), so that measurements of the
// finished output can follow it on other threads; when the render is
// cancelled or fails, the caller stops it.
bool renderRecording (const float* const* input, float* const* output, int numChannels, std::int64_t numFrames,
                      double sampleRate, const EngineSettings& settings, std::atomic<float>* progress,
                      const std::atomic<bool>* cancelRequested, keva::WrittenFrames* finished = nullptr);

// The gain in dB of the final trim for an output measured at `integratedLufs`
// whose true peak is `truePeak` (linear): toward `targetLufs` within +-3 dB,
// lowered so that the true peak lands at or under the ceiling.
double finalTrimDb (double integratedLufs, double truePeak, double targetLufs, double ceilingDb) noexcept;
