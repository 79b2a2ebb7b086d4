// The voice engine's stages built for AVX2 without FMA (the same rounding as
// the baseline build); entered only where keva::hasWideLanes().

#include "keva/processor/VoiceEngineStages.h"

void VoiceEngine::processRunWide (double* frames, int count) noexcept
{
    if (channels == 1)
        processRun<1, 4> (frames, count);
    else if (channels == 2)
        processRun<2, 4> (frames, count);
    else
        processRun<0, 4> (frames, count);
}
