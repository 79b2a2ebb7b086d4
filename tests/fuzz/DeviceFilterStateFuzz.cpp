/*
 * Offers the same input to both state parsers in turn, and an input that either refuses simply
 * skips that half. An accepted text is written again from its parsed parts, with defaults standing
 * in for absent ones, and the second parse is compared with the first.
 */
#include "FuzzSupport.h"

#include "module/filters/DeviceIoStateText.h"
#include "saferead/SafeXml.h"

// The two device filters' saved state texts, as a scene collection hands them
// in: read without a fault; what was read, written back, reads back the same.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);

    if (const auto parsed = zel::DeviceIo2StateText::parse (text))
    {
        const auto subscriptions = parsed->subscriptions.value_or (zel::AudioClientState {});
        const auto input = parsed->inputMapping.value_or (zel::ChannelMappingState::Matrix {});
        const auto output = parsed->outputMapping.value_or (zel::ChannelMappingState::Matrix {});
        const auto delay = parsed->outputDelayMs.value_or (0.0f);
        FUZZ_CHECK (delay >= 0.0f && delay <= 10000.0f);

        const auto again = zel::DeviceIo2StateText::parse (zel::DeviceIo2StateText::write (delay, subscriptions, input, output));
        FUZZ_CHECK (again.has_value());
        // The delay must be present in the second parse even if the input had none, since 0 was
        // then written.
        FUZZ_CHECK (again->outputDelayMs == delay);
        FUZZ_CHECK (again->subscriptions == subscriptions);
        // An absent mapping counts as equal to an empty one, which is what the writer was given
        // for it.
        FUZZ_CHECK (again->inputMapping.value_or (zel::ChannelMappingState::Matrix {}) == input);
        FUZZ_CHECK (again->outputMapping.value_or (zel::ChannelMappingState::Matrix {}) == output);
    }

    // Without a device state there is no DEVICESETUP element to hand to the writer, so such a text
    // is not round-tripped.
    if (const auto parsed = zel::DeviceIoStateText::parse (text); parsed && parsed->deviceState.isNotEmpty())
    {
        std::unique_ptr<juce::XmlElement> wrapper;
        FUZZ_CHECK (zel::saferead::parseXml (parsed->deviceState, wrapper).wasOk() && wrapper != nullptr);
        auto* setup = wrapper->getChildByName ("DEVICESETUP");
        FUZZ_CHECK (setup != nullptr);

        const auto delay = parsed->outputDelayMs.value_or (0.0f);
        const auto again = zel::DeviceIoStateText::parse (zel::DeviceIoStateText::write (delay, *setup));
        FUZZ_CHECK (again.has_value());
        FUZZ_CHECK (again->outputDelayMs == delay);
        FUZZ_CHECK (again->deviceName == parsed->deviceName);
        // The writer received only the inner element, so it has to rebuild the wrapper's text
        // exactly.
        FUZZ_CHECK (again->deviceState == parsed->deviceState);
    }
    return 0;
}
