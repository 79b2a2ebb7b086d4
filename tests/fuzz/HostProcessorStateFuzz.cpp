#include "FuzzSupport.h"

#include "module/pluginhost/HostProcessorState.h"

#include <cstring>

// The hosting processor's state document, as a scene collection hands it in:
// read without a fault; what was read, written back, reads back the same.
namespace
{
// juce::MemoryBlock's operator== hands memcmp a null pointer for an empty
// block, which the sanitizers rightly refuse.
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize()
        && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace state = zel::HostProcessorState;
    const auto parsed = state::parse (data, (int) std::min<std::size_t> (size, 1u << 24));
    if (! parsed)
        return 0;

    state::ToWrite w;
    w.audioClientState = parsed->audioClientState.value_or (zel::AudioClientState {});
    w.midiClientState = parsed->midiClientState.value_or (zel::MidiClientState {});
    w.inputMapping = parsed->inputMapping.value_or (zel::ChannelMappingState::Matrix {});
    w.outputMapping = parsed->outputMapping.value_or (zel::ChannelMappingState::Matrix {});
    if (parsed->plugin)
    {
        w.keptElement = parsed->plugin->element.get();
        w.keptInnerStateText = &parsed->plugin->innerStateText;
        w.editorStyle = parsed->plugin->editorStyle;
    }
    const auto bytes = state::write (w);
    const auto again = state::parse (bytes.getData(), (int) bytes.getSize());
    FUZZ_CHECK (again.has_value());
    FUZZ_CHECK (again->inputMapping.value_or (zel::ChannelMappingState::Matrix {}) == w.inputMapping);
    FUZZ_CHECK (again->outputMapping.value_or (zel::ChannelMappingState::Matrix {}) == w.outputMapping);
    FUZZ_CHECK (again->plugin.has_value() == parsed->plugin.has_value());
    if (parsed->plugin)
    {
        FUZZ_CHECK (again->plugin->innerStateText == parsed->plugin->innerStateText);
        FUZZ_CHECK (sameBytes (again->plugin->innerState, parsed->plugin->innerState));
        FUZZ_CHECK (again->plugin->description.fileOrIdentifier == parsed->plugin->description.fileOrIdentifier);
        FUZZ_CHECK (again->plugin->editorStyle == parsed->plugin->editorStyle);
    }
    return 0;
}
