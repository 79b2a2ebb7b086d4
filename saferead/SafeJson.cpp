/*
 * Turns JSON text into a juce::var tree and such a tree back into text. For reading, readJson
 * drives VarBuilder through the sink calls, and the builder keeps the containers that are still
 * open on a stack; the finished tree reaches the caller only if the whole text was accepted. For
 * writing, write walks the tree recursively and hands arrays and objects to writeList, which calls
 * back for each item. intOf stands apart and narrows a parsed value to int.
 */
#include "saferead/SafeJson.h"

#include "saferead/JsonEvents.h"
#include "saferead/Numbers.h"
#include "saferead/SafeText.h"

#include <cmath>
#include <limits>
#include <vector>

namespace zel::saferead
{
namespace
{
    juce::String toJuce (std::string_view text)
    {
        // The end is passed explicitly because a view need not be followed by a NUL.
        return juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
    }

    class VarBuilder final : public JsonSink
    {
    public:
        bool null() override { return add (juce::var()); }
        bool boolean (bool value) override { return add (value); }

        bool integer (std::int64_t value) override
        {
            if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                return add ((int) value);
            return add ((juce::int64) value);
        }

        bool number (double value) override { return add (value); }
        bool string (std::string_view value) override { return add (toJuce (value)); }

        bool key (std::string_view name) override
        {
            // Kept with the open object until its value arrives. For a nested container that is
            // only when it closes, so each level needs its own key. An object must be open here:
            // back() on an empty stack is undefined.
            stack.back().key = juce::Identifier (toJuce (name));
            return true;
        }

        bool startObject() override
        {
            // Not attached to its parent yet; close does that once the container is complete.
            stack.push_back ({ juce::var (new juce::DynamicObject()), {} });
            return true;
        }

        bool startArray() override
        {
            stack.push_back ({ juce::var (juce::Array<juce::var>()), {} });
            return true;
        }

        bool endObject() override { return close(); }
        bool endArray() override { return close(); }

        juce::var root;

    private:
        struct Open
        {
            juce::var container;
            juce::Identifier key;
        };

        // Ends the innermost container and adds it to the one around it like any other value. The
        // pop has to come before add, or the container would be added to itself. For [[1]], the
        // inner close finds the outer array on top and appends [1] to it; the outer close finds
        // the stack empty and sets root.
        bool close()
        {
            auto finished = std::move (stack.back().container);
            stack.pop_back();
            return add (std::move (finished));
        }

        // Puts a value where the innermost open container takes it: at the end of an array, under
        // the latest key of an object, or in root when nothing is open. It returns true in every
        // case, so the builder itself never stops the reader.
        bool add (juce::var value)
        {
            if (stack.empty())
                root = std::move (value);
            else if (auto* array = stack.back().container.getArray())
                array->add (std::move (value));
            else
                stack.back().container.getDynamicObject()->setProperty (stack.back().key, std::move (value));
            return true;
        }

        std::vector<Open> stack;
    };

    void writeEscapedChar (juce::MemoryOutputStream& out, unsigned value)
    {
        out << "\\u" << juce::String::toHexString ((int) value).paddedLeft ('0', 4);
    }

    // Writes the text without its surrounding quotes, which write adds for values and names alike.
    // Whatever is not printable ASCII is escaped, so the output stays plain ASCII.
    void writeString (juce::MemoryOutputStream& out, const juce::String& text)
    {
        for (auto t = text.getCharPointer();;)
        {
            const auto c = (juce::uint32) t.getAndAdvance();
            switch (c)
            {
                case 0:    return;
                case '"':  out << "\\\""; break;
                case '\\': out << "\\\\"; break;
                case '\b': out << "\\b";  break;
                case '\f': out << "\\f";  break;
                case '\t': out << "\\t";  break;
                case '\r': out << "\\r";  break;
                case '\n': out << "\\n";  break;
                default:
                    if (c >= 32 && c < 127)
                        out << (char) c;
                    else if (c > 0xffff)
                    {
                        // A surrogate pair, which the reader joins again.
                        const auto v = c - 0x10000;
                        writeEscapedChar (out, 0xd800 + (v >> 10));
                        writeEscapedChar (out, 0xdc00 + (v & 0x3ff));
                    }
                    else
                        writeEscapedChar (out, c);
                    break;
            }
        }
    }

    // JUCE's form where it reads back exactly (most values it writes are
    // short already), the shortest exact one otherwise.
    juce::String doubleText (double value)
    {
        auto text = juce::var (value).toString();
        const auto exact = [value] (const juce::String& t)
        {
            const auto bytes = bytesOf (t);
            const auto read = parseFiniteDouble (bytes);
            // Compares the doubles, not the digits: any spelling that parses back to the same
            // value will do.
            return read.has_value() && *read == value;
        };
        if (exact (text))
            return text;
        // Not empty here, because write calls doubleText for finite values only.
        return juce::String (formatDouble (value));
    }

    constexpr int indentSize = 2;

    void write (juce::MemoryOutputStream& out, const juce::var& v, int indent, bool oneLine);

    // JUCE's layout: an empty array stays "[]", an empty object still
    // breaks its line.
    template <typename Items, typename WriteItem>
    void writeList (juce::MemoryOutputStream& out, char open, char close, const Items& items, int count,
                    int indent, bool oneLine, WriteItem writeItem)
    {
        // No indentation goes before the opening bracket, since the caller has already written
        // what stands in front of it. The indent argument is the closing bracket's column, and
        // items stand two columns further in.
        out << open;
        if (count > 0 || close == '}')
        {
            if (! oneLine)
                out << juce::newLine;
            for (int i = 0; i < count; ++i)
            {
                if (! oneLine)
                    out.writeRepeatedByte (' ', (size_t) (indent + indentSize));
                writeItem (items, i);
                // JSON allows no comma after the last item.
                if (i < count - 1)
                {
                    if (oneLine)
                        out << ", ";
                    else
                        out << ',' << juce::newLine;
                }
                else if (! oneLine)
                    out << juce::newLine;
            }
            if (! oneLine)
                out.writeRepeatedByte (' ', (size_t) indent);
        }
        out << close;
    }

    // Writes one value, calling itself through writeList for nested ones with the indent raised by
    // one step. On one line, an object whose member a holds the array 1, 2 comes out as {"a": [1,
    // 2]}.
    void write (juce::MemoryOutputStream& out, const juce::var& v, int indent, bool oneLine)
    {
        if (v.isString())
        {
            out << '"';
            writeString (out, v.toString());
            out << '"';
        }
        else if (v.isBool())
            out << ((bool) v ? "true" : "false");
        else if (v.isInt() || v.isInt64())
            out << v.toString();
        else if (v.isDouble())
            out << (std::isfinite ((double) v) ? doubleText ((double) v) : juce::String ("null"));
        else if (const auto* array = v.getArray())
            writeList (out, '[', ']', *array, array->size(), indent, oneLine,
                       [&] (const juce::Array<juce::var>& a, int i) { write (out, a.getReference (i), indent + indentSize, oneLine); });
        else if (auto* object = v.getDynamicObject())
        {
            const auto& properties = object->getProperties();
            writeList (out, '{', '}', properties, properties.size(), indent, oneLine,
                       [&] (const juce::NamedValueSet& p, int i)
                       {
                           out << '"';
                           writeString (out, p.getName (i).toString());
                           out << "\": ";
                           write (out, *p.getVarPointerAt (i), indent + indentSize, oneLine);
                       });
        }
        else
            out << "null";
    }
} // namespace

juce::Result parseJson (std::string_view utf8, juce::var& result, const Limits& limits)
{
    // Cleared before reading, so that a failure cannot leave an earlier document in it.
    result = juce::var();
    VarBuilder builder;
    const auto error = readJson (utf8, builder, limits);
    if (! error.empty())
        return juce::Result::fail (juce::String (error));
    result = std::move (builder.root);
    return juce::Result::ok();
}

juce::Result parseJson (const juce::String& text, juce::var& result, const Limits& limits)
{
    return parseJson (bytesOf (text), result, limits);
}

std::optional<int> intOf (const juce::var& value) noexcept
{
    if (value.isVoid() || value.isBool() || value.isInt())
        return (int) value;

    if (value.isInt64() || value.isDouble())
    {
        // The bounds lie one beyond int's range and are exclusive, because the cast drops the
        // fraction: 2147483647.9 still gives 2147483647, while 2147483648.0 is refused.
        const auto number = (double) value;
        if (std::isfinite (number) && number > (double) std::numeric_limits<int>::min() - 1.0
            && number < (double) std::numeric_limits<int>::max() + 1.0)
            return (int) number;
    }
    return std::nullopt;
}

juce::String toJson (const juce::var& value, bool allOnOneLine)
{
    juce::MemoryOutputStream out (1024);
    write (out, value, 0, allOnOneLine);
    return out.toUTF8();
}
} // namespace zel::saferead
