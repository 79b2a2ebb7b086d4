#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel::saferead
{
// Numbers read from outside text: the whole text must be the number (no
// white space, no trailing characters), and a value out of range or not
// finite is refused instead of wrapped, saturated or passed on.
// Stateless and callable from any thread.

// An optional '-' or '+' and decimal digits, within [min, max].
std::optional<std::int64_t> parseInteger (std::string_view text,
                                          std::int64_t min, std::int64_t max) noexcept;

// A decimal floating-point number (as strtod reads it in the "C" locale, but
// no hexadecimal form, "inf" or "nan"), finite.
std::optional<double> parseFiniteDouble (std::string_view text) noexcept;

// A finite decimal number (as parseFiniteDouble reads it) of at most 24
// characters with an exponent of at most three digits: a text JUCE's own
// number reader (String::getDoubleValue) takes without overflowing its
// exponent, which it does on "1e9999999999" or "0e9999999999".
bool isShortDecimal (std::string_view text) noexcept;

// The shortest text that reads back as exactly this value (at most 17
// significant digits). Empty for a value that is not finite: no number the
// readers above accept stands for one.
std::string formatDouble (double value);
} // namespace zel::saferead
