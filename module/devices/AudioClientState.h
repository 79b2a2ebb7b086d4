#pragma once

#include <algorithm>

#include <juce_core/juce_core.h>

#include <vector>

namespace zel
{
// One subscribed device channel. The list that holds it decides its direction;
// isInput is carried along for the text form.
struct ChannelSubscription
{
    juce::String deviceName;
    juce::String deviceType; // empty: whichever single backend offers the name
    int channel = -1;        // 0-based device channel
    bool isInput = true;

    bool operator== (const ChannelSubscription& other) const
    {
        return deviceName == other.deviceName && deviceType == other.deviceType
            && channel == other.channel && isInput == other.isInput;
    }
    bool operator!= (const ChannelSubscription& other) const { return ! operator== (other); }
};

// One more than the highest device channel of the subscriptions (0 for none):
// how many channels a buffer between a device and its client carries.
inline int highestChannelCount (const std::vector<ChannelSubscription>& subs)
{
    int highest = -1;
    for (const auto& sub : subs)
        highest = std::max (highest, sub.channel);
    return highest + 1;
}

// A client's wanted device channels. Position i of a list is client channel i.
// Plain value type; not shared between threads except by copy.
struct AudioClientState
{
    std::vector<ChannelSubscription> inputs;
    std::vector<ChannelSubscription> outputs;

    bool operator== (const AudioClientState& other) const
    {
        return inputs == other.inputs && outputs == other.outputs;
    }
    bool operator!= (const AudioClientState& other) const { return ! operator== (other); }

    // One line: "IN:<n>;<entries>;OUT:<n>;<entries>", entries "[type|]name:channel:in|out";
    // a name holding "|" is written with the "|" of an empty type before it.
    juce::String serialize() const;

    // Replaces both lists from the text form. Malformed text never fails; the
    // rules of the reader decide what each token yields. Text that is not
    // well-formed UTF-8 gives two empty lists.
    void deserialize (const juce::String& text);
};
} // namespace zel
