/*
 * Checks the strict text readers: isWellFormedUtf8, parseInteger, parseFiniteDouble with its
 * counterpart formatDouble, and isShortDecimal. Accepted and refused texts stand in lists, and a
 * failure prints the text concerned. The two number parsers take the whole text or nothing, so
 * white space around a number or characters behind it refuse it.
 */
#include "saferead/Numbers.h"
#include "saferead/Utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zel::saferead
{
namespace
{
TEST (Utf8, AcceptsShortestFormsAndRefusesTheRest)
{
    struct Case { const char* bytes; bool wellFormed; };
    // One literal is split before its "b" because a hexadecimal escape takes in the hex digits
    // that follow, and \x82b would be read as one character.
    const Case cases[] = {
        { "plain ASCII", true },
        { "\xc3\xa9", true },             // U+00E9
        { "\xe2\x82\xac", true },         // U+20AC
        { "\xf0\x9f\x8e\xa4", true },     // U+1F3A4, beyond U+FFFF
        { "\xf4\x8f\xbf\xbf", true },     // U+10FFFF
        { "\xe0\x9b\x9e", false },        // overlong U+06DE
        { "\xc0\xaf", false },            // overlong '/'
        { "\xc1\xbf", false },
        { "\xf0\x8f\xbf\xbf", false },    // overlong U+FFFF
        { "\xed\xa0\x80", false },        // surrogate U+D800
        { "\xf4\x90\x80\x80", false },    // beyond U+10FFFF
        { "\xf5\x80\x80\x80", false },
        { "\x80", false },                // stray continuation
        { "\xe2\x82", false },            // truncated
        { "a\xe2\x82" "b", false },
        { "\xff", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isWellFormedUtf8 (c.bytes), c.wellFormed) << c.bytes;

    // The length is given because a string_view made from the pointer alone would end at the NUL
    // and pass as "a".
    EXPECT_FALSE (isWellFormedUtf8 (std::string_view ("a\0b", 3))) << "NUL";
}

TEST (Numbers, IntegersAreWholeTextAndInRange)
{
    EXPECT_EQ (parseInteger ("42", 0, 100), 42);
    EXPECT_EQ (parseInteger ("-7", -10, 10), -7);
    EXPECT_EQ (parseInteger ("+7", -10, 10), 7);
    // The range is 0 to 100, so 101 is one too many, and the 20-digit numbers do not even fit 64
    // bits.
    for (const char* refused : { "", "+", "-", "++1", "4 2", " 42", "42 ", "42x", "101", "0x10",
                                 "99999999999999999999", "-99999999999999999999" })
        EXPECT_FALSE (parseInteger (refused, 0, 100).has_value()) << refused;
    EXPECT_EQ (parseInteger ("9223372036854775807", 0, std::numeric_limits<std::int64_t>::max()),
               std::numeric_limits<std::int64_t>::max());
}

TEST (Numbers, DoublesAreFiniteAndRoundTrip)
{
    EXPECT_EQ (parseFiniteDouble ("0.5"), 0.5);
    EXPECT_EQ (parseFiniteDouble ("-1e3"), -1000.0);
    for (const char* refused : { "", "nan", "inf", "-inf", "infinity", "1e999", "-1e99999999999", "0x1p3",
                                 "1.5.2", " 1", "1 " })
        EXPECT_FALSE (parseFiniteDouble (refused).has_value()) << refused;

    // 17 digits are enough to bring back a double exactly; 15 would already change 1/3.
    for (const double value : { 0.1, 1.0 / 3.0, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min(), -2.5e-300, 1e21 })
    {
        const auto text = formatDouble (value);
        EXPECT_EQ (parseFiniteDouble (text), value) << text;
    }
    // A value that is not finite gives the empty text, which parseFiniteDouble refuses.
    EXPECT_TRUE (formatDouble (std::nan ("")).empty());
    EXPECT_TRUE (formatDouble (HUGE_VAL).empty());
}

// What may go on to JUCE's own number reader, which overflows on a long exponent.
TEST (Numbers, ShortDecimalsAreWhatJuceReadsSafely)
{
    for (const char* accepted : { "0", "-1.5", "48000.0", "1e30", "2.5E-300", "1e+308" })
        EXPECT_TRUE (isShortDecimal (accepted)) << accepted;
    // The form counts, not the value: 1e0000 is 1 and 0e9999999999 is 0, yet both are refused,
    // while three exponent digits as in 1e+308 pass.
    for (const char* refused : { "1e9999999999", "0e9999999999", "1e0000", "0.0000000000000000000000001", "nan", "", "1x" })
        EXPECT_FALSE (isShortDecimal (refused)) << refused;
}
} // namespace
} // namespace zel::saferead
