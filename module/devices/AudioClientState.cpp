#include "module/devices/AudioClientState.h"

#include "saferead/SafeText.h"

namespace zel
{
namespace
{
    juce::String entryToken (const ChannelSubscription& sub)
    {
        juce::String token;
        // A name holding "|" gets an empty type in front, or the reader
        // would take the part before the "|" for a type.
        if (sub.deviceType.isNotEmpty() || sub.deviceName.containsChar ('|'))
            token << sub.deviceType << "|";
        token << sub.deviceName << ":" << juce::String (sub.channel) << ":" << (sub.isInput ? "in" : "out");
        return token;
    }

    // Leading white space, an optional sign, then decimal digits up to the
    // first other character; no digits gives 0. Saturates instead of wrapping.
    int parseLeadingInt (const juce::String& text)
    {
        auto p = text.getCharPointer();
        while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
            ++p;

        bool negative = false;
        if (*p == '-' || *p == '+')
        {
            negative = (*p == '-');
            ++p;
        }

        juce::int64 value = 0;
        while (! p.isEmpty() && juce::CharacterFunctions::isDigit (*p))
        {
            value = value * 10 + (juce::int64) (*p - '0');
            if (value > (juce::int64) std::numeric_limits<int>::max() + 1)
                value = (juce::int64) std::numeric_limits<int>::max() + 1;
            ++p;
        }

        if (negative)
            return (int) juce::jmax ((juce::int64) std::numeric_limits<int>::min(), -value);
        return (int) juce::jmin ((juce::int64) std::numeric_limits<int>::max(), value);
    }

    // Splits at every separator, keeping empty pieces; an empty text gives none.
    juce::StringArray splitKeepingEmpty (const juce::String& text, juce::juce_wchar separator)
    {
        juce::StringArray pieces;
        if (text.isEmpty())
            return pieces;

        int start = 0;
        for (;;)
        {
            const int next = text.indexOfChar (start, separator);
            if (next < 0)
            {
                pieces.add (text.substring (start));
                return pieces;
            }
            pieces.add (text.substring (start, next));
            start = next + 1;
        }
    }
    ChannelSubscription parseEntry (const juce::String& token)
    {
        ChannelSubscription sub;
        juce::String rest = token;

        const int bar = token.indexOfChar ('|');
        if (bar >= 0)
        {
            sub.deviceType = token.substring (0, bar);
            rest = token.substring (bar + 1);
        }

        const auto fields = splitKeepingEmpty (rest, ':');
        if (fields.size() >= 3)
        {
            sub.deviceName = fields[0];
            sub.channel = parseLeadingInt (fields[1]);
            sub.isInput = fields[2] == "in";
        }
        return sub;
    }

} // namespace

juce::String AudioClientState::serialize() const
{
    juce::StringArray tokens;
    tokens.add ("IN:" + juce::String ((int) inputs.size()));
    for (const auto& sub : inputs)
        tokens.add (entryToken (sub));
    tokens.add ("OUT:" + juce::String ((int) outputs.size()));
    for (const auto& sub : outputs)
        tokens.add (entryToken (sub));
    return tokens.joinIntoString (";");
}

void AudioClientState::deserialize (const juce::String& text)
{
    inputs.clear();
    outputs.clear();

    // Malformed UTF-8 (a string made from unchecked bytes) is not read: the
    // string functions below would misjudge its length.
    if (! saferead::isSafeString (text))
        return;

    const auto tokens = splitKeepingEmpty (text, ';');
    int index = 0;
    while (index < tokens.size())
    {
        const auto& token = tokens.getReference (index++);
        std::vector<ChannelSubscription>* target = nullptr;
        if (token.startsWith ("IN:"))
            target = &inputs;
        else if (token.startsWith ("OUT:"))
            target = &outputs;
        else
            continue;

        const int count = parseLeadingInt (token.fromFirstOccurrenceOf (":", false, false));
        for (int i = 0; i < count; ++i)
        {
            if (index >= tokens.size())
                return;
            target->push_back (parseEntry (tokens.getReference (index++)));
        }
    }
}
} // namespace zel
