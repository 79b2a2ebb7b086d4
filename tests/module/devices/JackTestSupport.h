#pragma once

// What the tests on a JACK dummy server of their own share: the server's
// period, the key the audio server gives its "system" device, and client
// subscriptions made from their stored text.

#include "module/devices/AudioClientState.h"

namespace zel::test
{
constexpr int jackPeriod = 256;
constexpr const char* jackKey = "JACK|system";

inline AudioClientState stateFrom (const char* text)
{
    AudioClientState state;
    state.deserialize (text);
    return state;
}
} // namespace zel::test
