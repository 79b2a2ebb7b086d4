#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace zel
{
// A saved parameter whose value is not a finite number ("nan", "inf", an
// overflowing exponent) loses that value and keeps its default: the value
// would otherwise reach the parameter and be written back as it came.
// Called on the thread that restores the state; changes only the given copy.
inline void dropNonFiniteParameterValues (juce::XmlElement& state)
{
    for (auto* param : state.getChildWithTagNameIterator ("PARAM"))
        if (param->hasAttribute ("value") && ! std::isfinite (param->getDoubleAttribute ("value")))
            param->removeAttribute ("value");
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
