/*
 * Decides whether a text is a real calendar time in the build-stamp form. The shape is checked
 * first, then the digits become numbers, then the ranges are tested; the helpers do no checks of
 * their own and rely on that order.
 */
#include "UpdateCheck.h"

namespace zel
{
namespace
{
    int digitsToInt (const juce::String& text, int start, int count)
    {
        int value = 0;
        for (int i = start; i < start + count; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    }

    bool isLeapYear (int year) noexcept
    {
        return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    }

    // February has 29 days in 2000 but 28 in 1900. The month must be 1 to 12.
    int daysInMonth (int year, int month) noexcept
    {
        static constexpr int lengths[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        return month == 2 && isLeapYear (year) ? 29 : lengths[month - 1];
    }
} // namespace

// yyyymmdd-hhmmss, UTC. Fixed width keeps text order equal to time order.
bool UpdateCheck::isValidBuildTimestamp (const juce::String& text)
{
    if (text.length() != 15 || text[8] != '-')
        return false;

    for (int i = 0; i < 15; ++i)
        if (i != 8 && ! (text[i] >= '0' && text[i] <= '9'))
            return false;

    const auto year   = digitsToInt (text, 0, 4);
    const auto month  = digitsToInt (text, 4, 2);
    const auto day    = digitsToInt (text, 6, 2);
    const auto hour   = digitsToInt (text, 9, 2);
    const auto minute = digitsToInt (text, 11, 2);
    const auto second = digitsToInt (text, 13, 2);

    // Tested before the day, because month 0 or 13 would make daysInMonth() read outside its
    // table.
    if (year == 0 || month < 1 || month > 12)
        return false;

    return day >= 1 && day <= daysInMonth (year, month)
        && hour <= 23 && minute <= 59 && second <= 59;
}
} // namespace zel
