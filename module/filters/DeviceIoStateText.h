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

    // Nothing for an empty text or one that does not parse.
    std::optional<Parsed> parse (const std::string& text);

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

    std::optional<Parsed> parse (const std::string& text);

    // deviceSetup: a "DEVICESETUP" element (written as given).
    std::string write (float outputDelayMs, const juce::XmlElement& deviceSetup);
} // namespace DeviceIoStateText

// The delay a saved text may ask for: [0, 10000] ms, 0 for anything not finite.
float clampSavedDelayMs (double ms) noexcept;
} // namespace zel
