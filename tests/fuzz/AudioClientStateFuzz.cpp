/*
 * Feeds arbitrary UTF-8 text to AudioClientState and checks that the resulting state survives
 * being serialized and read again.
 */
#include "FuzzSupport.h"

#include "module/devices/AudioClientState.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zel::AudioClientState state, again;
    const auto text = zel::fuzz::textOf (data, size);
    if (! text.has_value())
        return 0;
    state.deserialize (*text);
    again.deserialize (state.serialize());
    FUZZ_CHECK (again == state);
    return 0;
}
