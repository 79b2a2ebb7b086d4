#pragma once

#include <cstddef>

namespace zel::saferead
{
// Bounds every reader of outside input keeps to. A document beyond any of
// them is refused as a whole, before anything of it is used.
struct Limits
{
    std::size_t maxBytes = std::size_t (16) << 20; // the whole text
    int maxDepth = 128;                            // nested arrays/objects or elements
    int maxMembers = 10000;                        // keys of one object, attributes of one element
};
} // namespace zel::saferead
