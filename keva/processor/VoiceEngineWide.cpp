// The voice engine's stages built for AVX2 without FMA (the same rounding as
// the baseline build); entered only where keva::hasWideLanes().

#include "keva/processor/VoiceEngineStages.h"

void VoiceEngine::processRunWide (double* frames, int count, Stages stages, RunFrame* runFrames) noexcept
{
    const auto run = [&]<Stages chosen>() {
        if (channels == 1)
            processRun<1, 4, chosen> (frames, count, runFrames);
        else if (channels == 2)
            processRun<2, 4, chosen> (frames, count, runFrames);
        else
            processRun<0, 4, chosen> (frames, count, runFrames);
    };
    if (stages == Stages::all)
        run.template operator()<Stages::all>();
    else if (stages == Stages::front)
        run.template operator()<Stages::front>();
    else
        run.template operator()<Stages::back>();
}
