#pragma once

#include <string_view>

namespace zel::saferead
{
// Well-formed UTF-8 as RFC 3629 defines it: shortest form only (no overlong
// sequences), no surrogate code points, nothing above U+10FFFF. NUL bytes are
// refused too: no string of the frameworks above us can hold one.
// Stateless and callable from any thread; never allocates.
bool isWellFormedUtf8 (std::string_view bytes) noexcept;
} // namespace zel::saferead
