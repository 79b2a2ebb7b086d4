#pragma once

#include "module/core/Log.h"
#include "saferead/Numbers.h"
#include "saferead/SafeText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace zel
{
// A saved parameter whose value is not a finite number ("nan", "inf", an
// overflowing exponent, text) loses that value and keeps its default: the
// value would otherwise reach the parameter and be written back as it came.
// The text is read by the safe layer: JUCE's own number reader
// (getDoubleAttribute) overflows a signed integer on "1e9999999999".
//
// Called on the thread that restores the state, on the tree read from the
// saved state before it replaces the parameters' state; changes only that
// tree. Every child with a "value" is looked at, whatever its type: the
// parameter state finds a parameter's child by its "id" alone. Each value
// dropped logs one line under `category`.
inline void dropNonFiniteParameterValues (juce::ValueTree& state, const char* category)
{
    static const juce::Identifier valueKey ("value"), idKey ("id");
    for (auto param : state)
    {
        if (! param.hasProperty (valueKey))
            continue;
        const auto text = param.getProperty (valueKey).toString().trim();
        const auto value = saferead::parseFiniteDouble (saferead::bytesOf (text));
        if (! value.has_value())
        {
            logWarning (category, "dropped the saved value \"" + text.substring (0, 40) + "\" of the parameter \""
                                      + param.getProperty (idKey).toString().substring (0, 40)
                                      + "\": not a finite number, the parameter keeps its default");
            param.removeProperty (valueKey, nullptr);
        }
        else if (! saferead::isShortDecimal (saferead::bytesOf (text)))
            // JUCE's reader later reads the text from the tree: a long one
            // ("0e9999999999" is zero, but its exponent overflows there too)
            // goes on in its shortest form. Ordinary texts stay as written,
            // so that a state saves back as it came.
            param.setProperty (valueKey, juce::String (saferead::formatDouble (*value)), nullptr);
    }
}

// After a restore: a parameter that a saved value still left non-finite (a
// finite value the parameter's range cannot map) goes back to its default.
inline void resetNonFiniteParameters (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (! std::isfinite (parameter->getValue()))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
}
} // namespace zel
