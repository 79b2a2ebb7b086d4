#include "module/devices/AudioClientState.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
    ChannelSubscription sub (const char* name, const char* type, int channel, bool isInput)
    {
        return { name, type, channel, isInput };
    }

    TEST (AudioClientStateText, WritesTheDocumentedForm)
    {
        struct Case
        {
            AudioClientState state;
            const char* text;
        };
        const Case cases[] = {
            { {}, "IN:0;OUT:0" },
            { { { sub ("Mic", "ASIO", 0, true) }, {} }, "IN:1;ASIO|Mic:0:in;OUT:0" },
            { { { sub ("Mic", "", 3, true) }, { sub ("Out", "JACK", -1, false), sub ("Out", "JACK", 1, false) } },
              "IN:1;Mic:3:in;OUT:2;JACK|Out:-1:out;JACK|Out:1:out" },
        };
        for (const auto& c : cases)
        {
            EXPECT_EQ (c.state.serialize(), juce::String (c.text));
            AudioClientState back;
            back.deserialize (c.text);
            EXPECT_EQ (back, c.state) << c.text;
        }
    }

    TEST (AudioClientStateText, ReadsMalformedTextByTheReaderRules)
    {
        struct Case
        {
            const char* text;
            std::vector<ChannelSubscription> inputs;
            std::vector<ChannelSubscription> outputs;
        };
        const ChannelSubscription defaults;
        const Case cases[] = {
            // A count larger than the entries swallows the next header as an entry.
            { "IN:3;Mic:0:in;OUT:0", { sub ("Mic", "", 0, true), defaults }, {} },
            // Surplus entries are skipped like any other token.
            { "IN:1;Mic:0:in;Extra:1:in;OUT:0", { sub ("Mic", "", 0, true) }, {} },
            // Two fields keep the defaults; a type before "|" stays.
            { "IN:2;Mic:0;ASIO|Mic:0;OUT:0", { defaults, sub ("", "ASIO", -1, true) }, {} },
            // The direction reads "in" exactly.
            { "IN:2;Mic:0:IN;Mic:0:input;OUT:0", { sub ("Mic", "", 0, false), sub ("Mic", "", 0, false) }, {} },
            // A name with ":" does not survive.
            { "IN:1;Dev:1:0:in;OUT:0", { sub ("Dev", "", 1, false) }, {} },
            // Counts with white space and signs; a later header appends.
            { "IN: 1;A:2:in;OUT:1;B:x:out;IN:+1;C:-7:in", { sub ("A", "", 2, true), sub ("C", "", -7, true) },
              { sub ("B", "", 0, false) } },
            // Empty pieces count as tokens; a trailing separator yields one.
            { "IN:2;;A:1:in;OUT:1;", { defaults, sub ("A", "", 1, true) }, { defaults } },
            { "", {}, {} },
            // Huge counts and channels neither wrap nor read past the tokens.
            { "IN:99999999999;A:99999999999:in", { sub ("A", "", std::numeric_limits<int>::max(), true) }, {} },
        };
        for (const auto& c : cases)
        {
            AudioClientState state;
            state.inputs.push_back (sub ("stale", "", 1, true));
            state.deserialize (c.text);
            EXPECT_EQ (state.inputs, c.inputs) << c.text;
            EXPECT_EQ (state.outputs, c.outputs) << c.text;
        }
    }
} // namespace
} // namespace zel
