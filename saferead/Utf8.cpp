#include "saferead/Utf8.h"

namespace zel::saferead
{
bool isWellFormedUtf8 (std::string_view bytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* const end = p + bytes.size();

    while (p < end)
    {
        const unsigned c = *p;

        if (c >= 0x01 && c < 0x80)
        {
            ++p;
            continue;
        }

        // The ranges of the second byte exclude overlong forms (E0, F0),
        // surrogates (ED) and code points beyond U+10FFFF (F4).
        int length = 0;
        unsigned low = 0x80, high = 0xbf;

        if (c >= 0xc2 && c <= 0xdf)      length = 2;
        else if (c == 0xe0)              { length = 3; low = 0xa0; }
        else if (c == 0xed)              { length = 3; high = 0x9f; }
        else if (c >= 0xe1 && c <= 0xef) length = 3;
        else if (c == 0xf0)              { length = 4; low = 0x90; }
        else if (c >= 0xf1 && c <= 0xf3) length = 4;
        else if (c == 0xf4)              { length = 4; high = 0x8f; }
        else
            return false; // NUL, a stray continuation byte, C0, C1 or F5..FF

        if (end - p < length || p[1] < low || p[1] > high)
            return false;

        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;

        p += length;
    }

    return true;
}
} // namespace zel::saferead
