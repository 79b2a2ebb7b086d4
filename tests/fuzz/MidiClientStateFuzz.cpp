/*
 * Loads the text into one state and that state's serialized form into another; both must match,
 * even for malformed text.
 */
#include "FuzzSupport.h"

#include "module/devices/MidiClientState.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zel::MidiClientState state, again;
    const auto text = zel::fuzz::textOf (data, size);
    if (! text.has_value())
        return 0;
    state.deserialize (*text);
    again.deserialize (state.serialize());
    FUZZ_CHECK (again == state);
    return 0;
}
