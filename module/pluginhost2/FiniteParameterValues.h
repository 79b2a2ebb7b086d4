#pragma once

#include <juce_core/juce_core.h>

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
} // namespace zel
