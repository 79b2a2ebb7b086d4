/*
 * Reads JSON text with nlohmann's SAX parser and passes each value on to a JsonSink. readJson
 * checks the size, rewrites JUCE's bell escape where needed and runs the parser on an Adapter,
 * which applies the depth, member and text checks before the sink sees the event. A false from the
 * adapter or the sink stops the parse, and readJson then picks the message to return. Events
 * already delivered are not taken back, so a caller should use what its sink gathered only after
 * an empty result.
 */
#include "saferead/JsonEvents.h"

#include "saferead/Utf8.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <vector>

namespace zel::saferead
{
namespace
{
    using Json = nlohmann::json;

    // nlohmann's SAX reader works without recursion; this adapter bounds the
    // depth, the members per object and the strings it hands on.
    class Adapter final : public nlohmann::json_sax<Json>
    {
    public:
        Adapter (JsonSink& s, const Limits& l) : sink (s), limits (l) {}

        bool null() override { return sink.null(); }
        bool boolean (bool value) override { return sink.boolean (value); }
        bool number_integer (number_integer_t value) override { return sink.integer (value); }

        bool number_unsigned (number_unsigned_t value) override
        {
            // nlohmann reports integers without a minus sign as unsigned. 9223372036854775807
            // still fits the signed type; 9223372036854775808 goes on as a double, which may round
            // larger values.
            if (value <= (number_unsigned_t) std::numeric_limits<std::int64_t>::max())
                return sink.integer ((std::int64_t) value);
            return sink.number ((double) value);
        }

        bool number_float (number_float_t value, const string_t&) override { return sink.number (value); }

        bool string (string_t& value) override
        {
            return checkText (value, "string") && sink.string (value);
        }

        bool binary (binary_t&) override { return fail ("binary values are not JSON"); }

        bool key (string_t& name) override
        {
            if (name.empty())
                return fail ("empty object key");
            // The count rises before the test, so with a limit of 10000 the 10001st key is
            // refused. Repeated names count each time.
            if (! members.empty() && ++members.back() > limits.maxMembers)
                return fail ("too many members in one object");
            return checkText (name, "key") && sink.key (name);
        }

        bool start_object (std::size_t) override
        {
            members.push_back (0);
            return enter() && sink.startObject();
        }

        bool end_object() override
        {
            members.pop_back();
            --depth;
            return sink.endObject();
        }

        bool start_array (std::size_t) override
        {
            // Arrays push a counter too, so that end_array has one to pop and back() is again the
            // enclosing object's count afterwards.
            members.push_back (0);
            return enter() && sink.startArray();
        }

        bool end_array() override
        {
            members.pop_back();
            --depth;
            return sink.endArray();
        }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception& e) override
        {
            return fail (e.what());
        }

        std::string error;

    private:
        bool enter()
        {
            // With a limit of 128 the 128th nested container is accepted and the 129th refused,
            // before the sink hears of it.
            if (++depth > limits.maxDepth)
                return fail ("nested too deeply");
            return true;
        }

        // nlohmann checks the raw bytes; an escape can still produce NUL or
        // (from a lone surrogate it refuses anyway) something else.
        bool checkText (const std::string& text, const char* what)
        {
            if (! isWellFormedUtf8 (text))
                return fail (std::string (what) + " is not well-formed UTF-8 or holds NUL");
            return true;
        }

        bool fail (std::string message)
        {
            // The first reason is kept; a later failure does not replace it.
            if (error.empty())
                error = std::move (message);
            return false;
        }

        // Both references must outlive the adapter, which readJson ensures by keeping it local to
        // the call.
        JsonSink& sink;
        const Limits& limits;
        int depth = 0;
        std::vector<int> members; // per open container; arrays keep it unused
    };

    // JUCE's writer escapes U+0007 as "\a", which JSON has not. Replaces it
    // inside strings with "\u0007"; returns false when there is none.
    bool rewriteBellEscapes (std::string_view text, std::string& rewritten)
    {
        // Most texts need no copy. This test also matches an escaped backslash followed by an a,
        // which the loop below then copies unchanged.
        if (text.find ("\\a") == std::string_view::npos)
            return false;

        rewritten.clear();
        rewritten.reserve (text.size() + 16);
        bool inString = false;

        for (std::size_t i = 0; i < text.size(); ++i)
        {
            const char c = text[i];
            // An escape is consumed as a pair, so an escaped quote does not end the string, and
            // the second of two backslashes cannot pair with a following a.
            if (inString && c == '\\' && i + 1 < text.size())
            {
                if (text[i + 1] == 'a')
                    rewritten += "\\u0007";
                else
                    rewritten.append (text.data() + i, 2);
                ++i;
                continue;
            }
            if (c == '"')
                inString = ! inString;
            rewritten += c;
        }
        return true;
    }
} // namespace

std::string readJson (std::string_view text, JsonSink& sink, const Limits& limits)
{
    if (text.size() > limits.maxBytes)
        return "the text is longer than " + std::to_string (limits.maxBytes) + " bytes";

    // Declared out here because `text` may view it until the parse ends. The size limit applies to
    // the text as given; each replacement then adds four characters.
    std::string rewritten;
    if (rewriteBellEscapes (text, rewritten))
        text = rewritten;

    Adapter adapter (sink, limits);
    // The last two arguments make the parser refuse anything but whitespace after the document,
    // and refuse comments.
    const auto accepted = Json::sax_parse (text.begin(), text.end(), &adapter,
                                           Json::input_format_t::json, true, false);
    if (accepted)
        return {};
    // The sink's own message comes first; the generic text below covers a sink that returned false
    // without setting one.
    if (! sink.failure.empty())
        return sink.failure;
    return adapter.error.empty() ? std::string ("the text is not JSON") : adapter.error;
}
} // namespace zel::saferead
