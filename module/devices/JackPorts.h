#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

namespace zel
{
// What a JACK server's audio ports say about its clients. Non-real-time
// threads only (libjack lists the ports under its graph lock); `client` is an
// open client of a running server, owned by the caller.

// The short names of `clientName`'s audio ports whose flags include `flags`
// (JackPortIsOutput: what it captures, JackPortIsInput: what it plays), in the
// server's order.
juce::StringArray jackPortsOf (jack_client_t* client, const juce::String& clientName, unsigned long flags);

// The clients that have audio ports with those flags, each once, in the
// server's order.
juce::StringArray jackClientsWithPorts (jack_client_t* client, unsigned long flags);
} // namespace zel
