/*
 * Keeps the factory presets in one constant table and hands out a reference to it, so no call
 * copies the rows.
 */
#include "keva/processor/FactoryPresets.h"

const std::vector<FactoryPreset>& getFactoryPresets()
{
    // Rows fill the struct by position, so swapped floats still compile: in the first, 40 is
    // amount, 0 brightness, -16 target.
    static const std::vector<FactoryPreset> presets {
        { "Podcast - Natural", 40.0f, 0.0f, -16.0f, 2, 0, true },
        { "Podcast - Radio Voice", 75.0f, 25.0f, -16.0f, 2, 0, true },
        { "YouTube Voiceover", 60.0f, 20.0f, -14.0f, 2, 0, true },
        { "Interview Guest / Remote", 85.0f, 35.0f, -16.0f, 3, 0, true },
        { "Live Stream", 65.0f, 15.0f, -14.0f, 2, 0, false },
        { "Audiobook (ACX-style)", 45.0f, 0.0f, -20.0f, 2, 3, true },
        { "Broadcast (EBU R128)", 50.0f, 0.0f, -23.0f, 2, 0, true },
        { "Deep Voice - Clarity", 55.0f, 30.0f, -16.0f, 3, 0, true },
        { "Gentle Touch", 20.0f, 0.0f, -16.0f, 1, 0, false },
    };
    return presets;
}
