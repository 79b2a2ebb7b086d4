#include "tests/fuzz/ClapFuzzPlugin.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstring>
#include <string>

// A host's parameter text through KEVA's CLAP text-to-value: the first byte
// picks the parameter, the rest is the text, handed over NUL-terminated as
// CLAP passes it (bytes after a NUL are never seen). Promises: a value given
// is finite and inside the parameter's range, and a text is never read past
// its NUL (ASan). Round trip: the value the next eight bytes make, inside
// the range, written as text by value-to-text, reads back to a value near
// it (the text's own rounding), exactly for stepped parameters, and that
// value's text is the same text.
namespace
{
zel::fuzz::ClapFuzzPlugin* keva = nullptr;

bool textToValue (clap_id id, const std::string& text, double& value)
{
    return keva->params->text_to_value (keva->plugin, id, text.c_str(), &value);
}

std::string valueToText (clap_id id, double value)
{
    char text[256];
    std::memset (text, 0x7f, sizeof (text));
    FUZZ_CHECK (keva->params->value_to_text (keva->plugin, id, value, text, sizeof (text)));
    FUZZ_CHECK (std::memchr (text, 0, sizeof (text)) != nullptr);
    FUZZ_CHECK (zel::saferead::stringFromUtf8 (text).has_value());
    return text;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    keva = new zel::fuzz::ClapFuzzPlugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto count = keva->params->count (keva->plugin);
    clap_param_info_t info {};
    FUZZ_CHECK (keva->params->get_info (keva->plugin, data[0] % count, &info));

    // The text, up to its first NUL, in a buffer of exactly its own size.
    const auto* bytes = reinterpret_cast<const char*> (data + 1);
    const std::string text (bytes, strnlen (bytes, size - 1));
    double value = -1.0e300;
    if (textToValue (info.id, text, value))
    {
        FUZZ_CHECK (std::isfinite (value));
        FUZZ_CHECK (value >= info.min_value && value <= info.max_value);
    }
    else
        FUZZ_CHECK (value == -1.0e300);

    if (size < 9)
        return 0;
    std::uint64_t raw = 0;
    std::memcpy (&raw, data + 1, 8);
    const auto fraction = (double) (raw >> 11) / (double) (1ull << 53);
    const auto stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
    auto original = info.min_value + fraction * (info.max_value - info.min_value);
    if (stepped)
        original = std::round (original);

    const auto written = valueToText (info.id, original);
    double read = 0.0;
    FUZZ_CHECK (textToValue (info.id, written, read));
    // The coarsest text KEVA writes rounds to a whole unit; a range's snap
    // adds at most half its step (0.5 at most).
    FUZZ_CHECK (stepped ? read == original : std::abs (read - original) <= 0.75);
    FUZZ_CHECK (valueToText (info.id, read) == written);
    return 0;
}
