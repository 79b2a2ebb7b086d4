#pragma once

#include "module/core/UnderrunLedger.h"

#include <array>
#include <cstdint>

namespace zel::test
{
// The underruns counted so far under one buffer name, by cause (all 0 for a
// name that had none).
inline std::array<std::uint64_t, numUnderrunCauses> underrunCountsOf (const juce::String& name)
{
    for (const auto& row : UnderrunLedger::rows())
        if (row.name == name)
            return row.counts;
    return {};
}
} // namespace zel::test
