#include "module/filters/DeviceIoStateText.h"

#include "saferead/Numbers.h"
#include "saferead/SafeText.h"
#include "saferead/SafeXml.h"

#include <cmath>

namespace zel
{
namespace
{
    std::unique_ptr<juce::XmlElement> parseRoot (const std::string& text)
    {
        std::unique_ptr<juce::XmlElement> root;
        if (text.empty() || saferead::parseXml (std::string_view (text), root).failed())
            return nullptr;
        return root;
    }

    std::optional<float> readDelay (const juce::XmlElement& root)
    {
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
    if (! std::isfinite (ms))
        return 0.0f;
    return (float) juce::jlimit (0.0, 10000.0, ms);
}

namespace DeviceIo2StateText
{
    std::optional<Parsed> parse (const std::string& text)
    {
        const auto root = parseRoot (text);
        if (root == nullptr)
            return std::nullopt;

        Parsed parsed;
        parsed.outputDelayMs = readDelay (*root);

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
                sub.channel = (int) saferead::parseInteger (saferead::bytesOf (e->getStringAttribute ("channel").trim()), 0, 65535).value_or (0);
                sub.isInput = isInput;
                (isInput ? state.inputs : state.outputs).push_back (sub);
            }
            parsed.subscriptions = std::move (state);
        }

        for (auto [name, target] : { std::pair { "InputMapping", &parsed.inputMapping },
                                     std::pair { "OutputMapping", &parsed.outputMapping } })
            if (auto* e = root->getChildByName (name); e != nullptr && e->getNumChildElements() > 0)
                *target = ChannelMappingState::matrixFromXml (*e);

        return parsed;
    }

    std::string write (float outputDelayMs, const AudioClientState& subscriptions,
                       const ChannelMappingState::Matrix& inputMapping, const ChannelMappingState::Matrix& outputMapping)
    {
        juce::XmlElement root ("DeviceIo2State");
        root.setAttribute ("outputDelayMs", (double) outputDelayMs);
        if (! inputMapping.empty())
            root.addChildElement (ChannelMappingState::matrixToXml (inputMapping, "InputMapping").release());
        if (! outputMapping.empty())
            root.addChildElement (ChannelMappingState::matrixToXml (outputMapping, "OutputMapping").release());

        auto* subs = root.createNewChildElement ("Subscriptions");
        for (const auto* list : { &subscriptions.inputs, &subscriptions.outputs })
            for (const auto& sub : *list)
            {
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
    std::optional<Parsed> parse (const std::string& text)
    {
        const auto root = parseRoot (text);
        if (root == nullptr)
            return std::nullopt;

        Parsed parsed;
        parsed.outputDelayMs = readDelay (*root);

        if (auto* setup = root->getChildByName ("DEVICESETUP"))
        {
            juce::XmlElement wrapper ("AUDIODEVICEMANAGERSTATE");
            wrapper.addChildElement (new juce::XmlElement (*setup));
            parsed.deviceState = wrapper.toString();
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
        root.addChildElement (new juce::XmlElement (deviceSetup));
        return toText (root);
    }
} // namespace DeviceIoStateText
} // namespace zel
