#pragma once

#include "module/core/ProcessorDefaults.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel::test
{
// A processor that does nothing: a base for the small processors tests need
// only for their parameters, their name or as an editor's owner. Override
// what a test looks at.
class NullProcessor : public ProcessorDefaults<>
{
public:
    NullProcessor() = default;
    explicit NullProcessor (const BusesProperties& buses) : ProcessorDefaults (buses) {}

    const juce::String getName() const override { return "Null"; }
};
} // namespace zel::test
