#pragma once

#include "module/devices/AudioClientState.h"
#include "module/devices/ChannelMappingState.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>

namespace zel
{
// The saved state texts of the two device filters, read from scene
// collections (outside input) and written back. Every part is optional on
// reading: what a text does not name stays as the filter has it.
// Stateless; any thread.
namespace DeviceIo2StateText
{
    struct Parsed
    {
        std::optional<float> outputDelayMs;
        std::optional<AudioClientState> subscriptions;
        std::optional<ChannelMappingState::Matrix> inputMapping, outputMapping;
    };

    // More subscriptions than this in one direction are refused: each output
    // takes a delay line of the longest delay.
    constexpr int maxSubscriptionsPerDirection = 128;

    // Nothing for an empty text, one that does not parse, a mapping no writer
    // makes or too many subscriptions; whyNot then says why.
    std::optional<Parsed> parse (const std::string& text, std::string* whyNot = nullptr);

    std::string write (float outputDelayMs, const AudioClientState& subscriptions,
                       const ChannelMappingState::Matrix& inputMapping, const ChannelMappingState::Matrix& outputMapping);
} // namespace DeviceIo2StateText

namespace DeviceIoStateText
{
    struct Parsed
    {
        std::optional<float> outputDelayMs;
        // The saved device setup, wrapped as "AUDIODEVICEMANAGERSTATE" text, and
        // the device it waits for (the output device, else the input device).
        juce::String deviceState;
        juce::String deviceName;
    };

    // A device setup's channel sets ("audioDeviceInChans", "audioDeviceOutChans")
    // must be binary digits, at most this many.
    constexpr int maxDeviceChannels = 1024;

    // Nothing for an empty text, one that does not parse or a device setup
    // no writer makes; whyNot then says why.
    std::optional<Parsed> parse (const std::string& text, std::string* whyNot = nullptr);

    // deviceSetup: a "DEVICESETUP" element (written as given).
    std::string write (float outputDelayMs, const juce::XmlElement& deviceSetup);
} // namespace DeviceIoStateText

// The delay a saved text may ask for: [0, 10000] ms, 0 for anything not finite.
float clampSavedDelayMs (double ms) noexcept;
} // namespace zel
