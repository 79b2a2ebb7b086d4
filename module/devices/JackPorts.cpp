/*
 * Splits each full port name of the server at its first colon: the part before it is the client,
 * the rest the port. Both public functions filter the same list, so a null client gives an empty
 * result from either.
 */
#include "module/devices/JackPorts.h"

#include <memory>

namespace zel
{
namespace
{
    // Full port names ("client:port") of the server's audio ports with those flags.
    juce::StringArray audioPorts (jack_client_t* client, unsigned long flags)
    {
        juce::StringArray names;
        if (client == nullptr)
            return names;
        // The array belongs to the caller and goes back through jack_free; it is null when no port
        // matches and otherwise ends with a null entry.
        const std::unique_ptr<const char*, void (*) (const char**)> ports (
            jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags),
            [] (const char** p) { if (p != nullptr) jack_free (p); });
        for (auto** p = ports.get(); p != nullptr && *p != nullptr; ++p)
            names.add (juce::CharPointer_UTF8 (*p));
        return names;
    }
} // namespace

juce::StringArray jackPortsOf (jack_client_t* client, const juce::String& clientName, unsigned long flags)
{
    juce::StringArray names;
    // For clientName "system", "system:capture_1" gives "capture_1", while "system2:capture_1" is
    // skipped: the whole client part is compared.
    for (const auto& port : audioPorts (client, flags))
        if (port.upToFirstOccurrenceOf (":", false, false) == clientName)
            names.add (port.fromFirstOccurrenceOf (":", false, false));
    return names;
}

juce::StringArray jackClientsWithPorts (jack_client_t* client, unsigned long flags)
{
    juce::StringArray names;
    for (const auto& port : audioPorts (client, flags))
        names.addIfNotAlreadyThere (port.upToFirstOccurrenceOf (":", false, false));
    return names;
}
} // namespace zel
