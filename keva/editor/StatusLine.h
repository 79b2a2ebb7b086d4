#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace kevaui
{
// What the editor's status line and audiobook tips show, as pure functions
// of the readings the editor last took from the processor.
struct StatusReadings
{
    float integrated = -70.0f;
    float truePeak = -120.0f;
    float rms = -120.0f;
    float acxPeak = -120.0f;
    float noiseFloor = -120.0f;
    float seconds = 0.0f;
    bool noiseFloorValid = false;
    float target = -16.0f;
    int ceilingIndex = 0; // into the "ceiling" choices; clamped
};

struct StatusItem
{
    juce::String label;
    juce::String value;
    juce::Colour colour;
};

struct StatusLine
{
    std::array<StatusItem, 3> items;
    int numItems = 0;
    juce::String word;
    juce::Colour wordColour;

    // Draws the same pixels as `other`.
    bool looksLike (const StatusLine& other) const;
};

// Where the status line's pieces go from its left end: each item's label
// and value, then the word's dot; `right` is where the last text box ends.
struct StatusLayout
{
    std::array<float, 3> labelX {}, valueX {};
    float wordX = 0.0f;
    float right = 0.0f;

    static constexpr float labelBox = 80.0f, valueBox = 120.0f, wordBox = 100.0f;
};
StatusLayout layoutStatusLine (const StatusLine&, const juce::Font& labelFont, const juce::Font& valueFont);

// The ceiling in dBTP of a "ceiling" choice index (clamped into range).
float ceilingForIndex (int index);

// The loudness face: integrated loudness, true peak, distance to the target.
StatusLine makeLoudnessStatus (const StatusReadings&);

// The audiobook face: RMS, peak and noise floor against the ACX limits.
StatusLine makeAcxStatus (const StatusReadings&);

// The target that would move the measured RMS to the middle of the ACX
// window, in half-dB steps within the Target parameter's range.
float suggestAcxTarget (float rms, float target);

// The one-line audiobook tip, empty when there is none to give. Only
// meaningful after 10 s of measurement.
juce::String makeAcxTip (const StatusReadings&);
} // namespace kevaui
