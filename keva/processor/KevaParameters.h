#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// The seven host parameters of KEVA: their IDs, choices, value texts and
// layout. Everything here is pure and may be called from any thread.
namespace KevaParameters
{
inline constexpr const char* amount = "amount";
inline constexpr const char* brightness = "brightness";
inline constexpr const char* target = "target";
inline constexpr const char* lowCut = "lowcut";
inline constexpr const char* ceiling = "ceiling";
inline constexpr const char* pause = "pause";
inline constexpr const char* bypass = "bypass";

// Meanings of the choice indices; the texts below follow the same order.
inline constexpr std::array<double, 5> lowCutHz { 0.0, 60.0, 80.0, 100.0, 120.0 };
inline constexpr std::array<double, 4> ceilingDb { -1.0, -1.5, -2.0, -3.0 };

juce::StringArray makeLowCutChoices();
juce::StringArray makeCeilingChoices();

juce::String formatAmount (float value);
juce::String formatBrightness (float value);
juce::String formatTarget (float value);

// What a typed text (a host's or a user's) means to the parameters, as
// JUCE's default readers mean it but read by the safe number reader (JUCE's
// own overflows on long digit runs): the number the text starts with ("42%",
// "-20.0 LUFS", "+5"), 0 when it starts with none, and a number beyond
// float's range as float's largest, which the parameter's range then holds.
float readTypedNumber (const juce::String& text);
// "on", "yes", "true" / "off", "no", "false" in any case, else a non-zero number.
bool readTypedSwitch (const juce::String& text);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace KevaParameters
