/*
 * Converts the saved state of the two device filters between XML text and checked values. Each
 * parser reads the root and the delay through shared helpers, then checks its own parts:
 * subscriptions and channel mappings for one, a JUCE device setup for the other. Small defects
 * such as an unreadable delay fall back to a default, while a part that does not hold together
 * refuses the whole text with a reason. The writers produce the same elements that the parsers
 * look for.
 */
#include "module/filters/DeviceIoStateText.h"

#include "saferead/SafeSettingsFile.h"

#include "saferead/Numbers.h"
#include "saferead/SafeText.h"
#include "saferead/SafeXml.h"

#include <cmath>
#include <tuple>

namespace zel
{
namespace
{
    // Returns null for empty text as well as for text that is not XML. The reasons are sentence
    // endings such as "is empty", so the caller can put its own subject in front; whyNot may be
    // null.
    std::unique_ptr<juce::XmlElement> parseRoot (const std::string& text, std::string* whyNot)
    {
        std::unique_ptr<juce::XmlElement> root;
        if (text.empty())
        {
            if (whyNot != nullptr)
                *whyNot = "is empty";
            return nullptr;
        }
        const auto read = saferead::parseXml (std::string_view (text), root);
        if (read.failed() || root == nullptr)
        {
            if (whyNot != nullptr)
                *whyNot = "is not a document: " + read.getErrorMessage().toStdString();
            return nullptr;
        }
        return root;
    }

    // Returns nullopt so that a caller can record the reason and leave in one statement.
    std::nullopt_t refuse (std::string* whyNot, const std::string& reason)
    {
        if (whyNot != nullptr)
            *whyNot = reason;
        return std::nullopt;
    }

    std::optional<float> readDelay (const juce::XmlElement& root)
    {
        // A missing attribute is told apart from a bad one: absent gives nullopt, "250" gives 250,
        // "abc" gives 0 and "20000" is limited to 10000.
        if (! root.hasAttribute ("outputDelayMs"))
            return std::nullopt;
        const auto value = saferead::parseFiniteDouble (saferead::bytesOf (root.getStringAttribute ("outputDelayMs").trim()));
        return clampSavedDelayMs (value.value_or (0.0));
    }

    std::string toText (const juce::XmlElement& root)
    {
        return root.toString().toStdString();
    }
} // namespace

float clampSavedDelayMs (double ms) noexcept
{
    // Tested before the limit because NaN fails every comparison and would pass through jlimit
    // unchanged. Infinity becomes 0 too, not 10000.
    if (! std::isfinite (ms))
        return 0.0f;
    return (float) juce::jlimit (0.0, 10000.0, ms);
}

namespace DeviceIo2StateText
{
    // Reads delay, subscriptions and mappings, and checks at the end that they fit together. With
    // 2 subscribed inputs an input mapping of 2 rows is refused, because 2 <= 2 leaves none for
    // OBS, while 3 rows pass. A direction without subscriptions needs no mapping.
    std::optional<Parsed> parse (const std::string& text, std::string* whyNot)
    {
        const auto root = parseRoot (text, whyNot);
        if (root == nullptr)
            return std::nullopt;

        Parsed parsed;
        parsed.outputDelayMs = readDelay (*root);

        // Without this element subscriptions stays unset; an empty element gives a state with two
        // empty lists, which is a different result.
        if (auto* subs = root->getChildByName ("Subscriptions"))
        {
            AudioClientState state;
            for (auto* e : subs->getChildIterator())
            {
                const bool isInput = e->hasTagName ("InputSub");
                if (! isInput && ! e->hasTagName ("OutputSub"))
                    continue;
                ChannelSubscription sub;
                sub.deviceName = e->getStringAttribute ("device");
                sub.deviceType = e->getStringAttribute ("deviceType");
                // Text that does not parse becomes channel 0 and does not refuse the state.
                sub.channel = (int) saferead::parseInteger (saferead::bytesOf (e->getStringAttribute ("channel").trim()), 0, 65535).value_or (0);
                sub.isInput = isInput;
                auto& list = isInput ? state.inputs : state.outputs;
                // Checked before adding, so a list may hold exactly the maximum and the next entry
                // refuses the text. Equality is enough because the list grows by one at a time.
                if ((int) list.size() == maxSubscriptionsPerDirection)
                    return refuse (whyNot, "has more than " + std::to_string (maxSubscriptionsPerDirection) + " "
                                               + (isInput ? "input" : "output") + " subscriptions");
                list.push_back (sub);
            }
            parsed.subscriptions = std::move (state);
        }

        for (auto [name, target] : { std::pair { "InputMapping", &parsed.inputMapping },
                                     std::pair { "OutputMapping", &parsed.outputMapping } })
            if (auto* e = root->getChildByName (name); e != nullptr && e->getNumChildElements() > 0)
            {
                // An element without children never gets here and counts as no mapping. For the
                // others, an empty result means that the reason is in why.
                juce::String why;
                *target = ChannelMappingState::matrixFromXmlChecked (*e, why);
                if (! *target)
                    return refuse (whyNot, std::string ("has an ") + name + " that " + why.toStdString());
            }

        // The last rows of a mapping are the subscribed channels, the rows
        // before them OBS's: a mapping with no row left for OBS plays nothing.
        if (parsed.subscriptions)
            for (auto [name, mapping, count] : { std::tuple { "input", &parsed.inputMapping, parsed.subscriptions->inputs.size() },
                                                 std::tuple { "output", &parsed.outputMapping, parsed.subscriptions->outputs.size() } })
                if (count > 0 && (! *mapping || (*mapping)->size() <= count))
                    return refuse (whyNot, "has " + std::to_string (count) + " " + name + " subscriptions but no " + name
                                               + " mapping with rows for OBS's channels besides them");

        return parsed;
    }

    std::string write (float outputDelayMs, const AudioClientState& subscriptions,
                       const ChannelMappingState::Matrix& inputMapping, const ChannelMappingState::Matrix& outputMapping)
    {
        juce::XmlElement root ("DeviceIo2State");
        root.setAttribute ("outputDelayMs", (double) outputDelayMs);
        // An empty mapping is left out, which parse reads back as none. addChildElement takes
        // ownership of the raw pointer, hence the release.
        if (! inputMapping.empty())
            root.addChildElement (ChannelMappingState::matrixToXml (inputMapping, "InputMapping").release());
        if (! outputMapping.empty())
            root.addChildElement (ChannelMappingState::matrixToXml (outputMapping, "OutputMapping").release());

        // Written even with nothing subscribed, so that parse finds a state with empty lists and
        // not a missing one.
        auto* subs = root.createNewChildElement ("Subscriptions");
        for (const auto* list : { &subscriptions.inputs, &subscriptions.outputs })
            for (const auto& sub : *list)
            {
                // Both lists share this loop, and the list's address decides the tag from which
                // parse later tells the direction.
                auto* e = subs->createNewChildElement (list == &subscriptions.inputs ? "InputSub" : "OutputSub");
                e->setAttribute ("device", sub.deviceName);
                e->setAttribute ("deviceType", sub.deviceType);
                e->setAttribute ("channel", sub.channel);
            }
        return toText (root);
    }
} // namespace DeviceIo2StateText

namespace DeviceIoStateText
{
    // Keeps the device setup as text for a later restore and names the device it belongs to.
    // Without a DEVICESETUP both stay empty and the delay is still returned.
    std::optional<Parsed> parse (const std::string& text, std::string* whyNot)
    {
        const auto root = parseRoot (text, whyNot);
        if (root == nullptr)
            return std::nullopt;

        Parsed parsed;
        parsed.outputDelayMs = readDelay (*root);

        if (auto* setup = root->getChildByName ("DEVICESETUP"))
        {
            // JUCE reads the channel sets as binary digits and opens every channel set.
            for (const char* name : { "audioDeviceInChans", "audioDeviceOutChans" })
            {
                // "0011" passes and "0021" does not. A missing attribute reads as an empty string
                // and passes as well.
                const auto bits = setup->getStringAttribute (name);
                if (bits.length() > maxDeviceChannels || ! bits.containsOnly ("01"))
                    return refuse (whyNot, std::string ("has a DEVICESETUP whose ") + name + " is not a set of at most "
                                               + std::to_string (maxDeviceChannels) + " channels");
            }
            // JUCE's device manager reads the rate and block size with its own
            // number readers, which overflow on long digit runs.
            if (const auto numbers = saferead::checkNumberAttributes (*setup, { "audioDeviceRate" }, { "audioDeviceBufferSize" });
                numbers.failed())
                return refuse (whyNot, "has a DEVICESETUP where " + numbers.getErrorMessage().toStdString());
            juce::XmlElement wrapper ("AUDIODEVICEMANAGERSTATE");
            // The setup belongs to root, which goes at the end of this function, so the wrapper
            // gets a copy that it can own.
            wrapper.addChildElement (new juce::XmlElement (*setup));
            parsed.deviceState = wrapper.toString();
            // The output name comes first; a setup with only an input device is known by its input
            // name.
            parsed.deviceName = setup->getStringAttribute ("audioOutputDeviceName");
            if (parsed.deviceName.isEmpty())
                parsed.deviceName = setup->getStringAttribute ("audioInputDeviceName");
        }
        return parsed;
    }

    std::string write (float outputDelayMs, const juce::XmlElement& deviceSetup)
    {
        juce::XmlElement root ("DEVICEIO_STATE");
        root.setAttribute ("outputDelayMs", (double) outputDelayMs);
        // Copied because root deletes its children, while deviceSetup stays with the caller.
        root.addChildElement (new juce::XmlElement (deviceSetup));
        return toText (root);
    }
} // namespace DeviceIoStateText
} // namespace zel
