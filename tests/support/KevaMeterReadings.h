#pragma once

// KEVA's published meter readings moved the way speech moves them, for the
// editor's tests and its benchmark: `syllable` swings -1..1 with each
// syllable, `slow` drifts -1..1 over seconds.
//
// Threading: stores the processor's atomics; call from any one thread.

#include "keva/processor/KevaProcessor.h"

#include <algorithm>

namespace zel::test
{
inline void setSpeechLikeMeters (KevaProcessor& processor, float syllable, float slow)
{
    processor.meterInMomentary = -26.0f + 8.0f * syllable;
    processor.meterOutMomentary = -17.0f + 3.0f * syllable;
    processor.meterOutShortTerm = -16.5f + 0.5f * syllable;
    processor.meterOutIntegrated = -16.2f + 0.2f * slow;
    processor.meterOutPeak = -2.0f + 0.5f * syllable;
    processor.meterLevelerGain = 6.0f * syllable;
    processor.meterCompressorReduction = 3.0f + 2.0f * syllable;
    processor.meterDeEsserReduction = 1.0f + syllable;
    processor.meterLimiterReduction = std::max (0.0f, syllable);
    processor.meterCleanupReduction = 2.0f;
}
} // namespace zel::test
