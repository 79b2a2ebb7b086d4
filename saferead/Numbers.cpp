/*
 * Converts whole texts to numbers and back with std::from_chars and std::to_chars, which ignore
 * the locale. Both parsers strip a leading plus, which from_chars does not take, and accept a
 * number only if it ends exactly where the text does. isShortDecimal builds on parseFiniteDouble
 * and adds limits on length and exponent.
 */
#include "saferead/Numbers.h"

#include <charconv>
#include <cmath>

namespace zel::saferead
{
std::optional<std::int64_t> parseInteger (std::string_view text, std::int64_t min, std::int64_t max) noexcept
{
    if (! text.empty() && text.front() == '+')
        text.remove_prefix (1);

    if (text.empty() || text.front() == '+')
        return std::nullopt;

    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars (text.data(), end, value);
    // A ptr short of end means trailing characters, as in "42x"; a number beyond 64 bits comes
    // back as an error.
    if (error != std::errc() || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<double> parseFiniteDouble (std::string_view text) noexcept
{
    if (! text.empty() && text.front() == '+')
        text.remove_prefix (1);

    // from_chars' general format reads neither a sign of '+' nor hexadecimal
    // digits, but it does read "inf" and "nan": those start with a letter.
    if (text.empty() || ! (text.front() == '-' || text.front() == '.' || (text.front() >= '0' && text.front() <= '9')))
        return std::nullopt;

    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars (text.data(), end, value, std::chars_format::general);
    // "-inf" gets past the first-character test through its minus sign, so isfinite has to refuse
    // it here.
    if (error != std::errc() || ptr != end || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

bool isShortDecimal (std::string_view text) noexcept
{
    if (text.size() > 24 || ! parseFiniteDouble (text).has_value())
        return false;
    const auto exponent = text.find_first_of ("eE");
    if (exponent == std::string_view::npos)
        return true;
    auto digits = text.substr (exponent + 1);
    if (! digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix (1);
    // Leading zeros count too: "1e+005" passes, "1e0005" does not.
    return digits.size() <= 3;
}

std::string formatDouble (double value)
{
    if (! std::isfinite (value))
        return {};

    // Long shortest forms such as "-2.2250738585072014e-308" take 24 characters.
    char buffer[32];
    const auto [ptr, error] = std::to_chars (buffer, buffer + sizeof (buffer), value);
    return error == std::errc() ? std::string (buffer, ptr) : std::string();
}
} // namespace zel::saferead
