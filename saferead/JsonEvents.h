#pragma once

#include "saferead/Limits.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::saferead
{
// What a JSON document holds, reported value by value in document order.
// A call returning false stops the reading (the reader then fails with the
// sink's message). Strings and keys are well-formed UTF-8 without NUL;
// surrogate-pair escapes arrive combined.
class JsonSink
{
public:
    virtual ~JsonSink() = default;

    virtual bool null() = 0;
    virtual bool boolean (bool value) = 0;
    virtual bool integer (std::int64_t value) = 0;
    virtual bool number (double value) = 0; // always finite
    virtual bool string (std::string_view value) = 0;
    virtual bool key (std::string_view name) = 0; // never empty
    virtual bool startObject() = 0;
    virtual bool endObject() = 0;
    virtual bool startArray() = 0;
    virtual bool endArray() = 0;

    std::string failure; // set by a sink that refuses something
};

// Reads one JSON document (RFC 8259; also the "\a" escape that JUCE's writer
// puts out for U+0007) within `limits`. Returns an empty text on success,
// otherwise the reason it was refused. Integers beyond 64 bits arrive as
// numbers; numbers beyond double's range are refused. Callable from any
// thread; the sink is called on the calling thread.
std::string readJson (std::string_view text, JsonSink& sink, const Limits& limits = {});
} // namespace zel::saferead
