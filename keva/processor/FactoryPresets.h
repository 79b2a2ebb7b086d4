#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// One row of the factory preset table. Values are in parameter units:
// amount in percent, brightness -100..100, target in LUFS, the two choice
// indices into the "lowcut" and "ceiling" choices.
struct FactoryPreset
{
    juce::String name;
    float amount = 50.0f;
    float brightness = 0.0f;
    float target = -16.0f;
    int lowCutIndex = 2;
    int ceilingIndex = 0;
    bool noiseCleanup = true;
};

// The nine factory presets, built once on first use; shared by the program
// interface and the editor. Safe to call from any thread.
const std::vector<FactoryPreset>& getFactoryPresets();
