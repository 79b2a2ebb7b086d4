/*
 * Links one module object to the MIDI server through two queues that are made here and shared with
 * the server. Received messages are popped from the incoming queue; sent ones are pushed onto the
 * outgoing queue, after which the server's sender is woken. The subscription itself is not stored
 * here: setState and getState pass it through to the server under this client's address.
 */
#include "module/devices/MidiClient.h"

#include "module/devices/MidiServer.h"

namespace zel
{
MidiClient::MidiClient (int capacity)
    : identity (this)
{
    // Both queues must be in their slots before the registration below, which hands them to the
    // server.
    incoming.store (std::make_shared<MidiMessageQueue> (capacity));
    outgoing.store (std::make_shared<MidiOutputQueue> (capacity));

    // A server that is not initialised ignores the registration: such a client
    // receives nothing and its output is never sent.
    if (auto* server = MidiServer::getInstance())
        server->registerClient (identity, MidiClientState(), incoming.load(), outgoing.load());
}

MidiClient::~MidiClient()
{
    // Looks the server up without creating it, so that a client that outlives the server does not
    // bring up a new one.
    if (auto* server = MidiServer::getInstanceWithoutCreating())
        server->unregisterClient (identity);
}

void MidiClient::receiveMidi (juce::MidiBuffer& dest, int numSamples, double)
{
    if (auto queue = incoming.load())
        queue->popInto (dest, numSamples);
}

void MidiClient::receiveMessages (std::vector<MidiMessageQueue::Entry>& out, int maxCount, double)
{
    // maxCount serves as the message limit and as the block length: with 4, ten arrivals at 0 to 9
    // yield the first four, at 0 to 3.
    if (auto queue = incoming.load())
        queue->popUpTo (out, maxCount, maxCount);
}

void MidiClient::queueOutput (const juce::MidiBuffer& buffer, const juce::String& target)
{
    // Most blocks carry no MIDI: they return before the queue is looked up.
    if (buffer.isEmpty())
        return;
    auto queue = outgoing.load();
    if (queue == nullptr)
        return;

    int queued = 0;
    const int total = buffer.getNumEvents();
    for (const auto metadata : buffer)
    {
        // With 10 events and room for 6, the seventh push fails and counts itself, and noteDropped
        // (10 - 6 - 1) adds the other 3, so 4 are counted as lost.
        if (! queue->push (metadata.getMessage(), target))
        {
            // The failed push counted itself; the rest of the buffer is lost with it.
            queue->noteDropped (total - queued - 1);
            break;
        }
        ++queued;
    }

    // One wake-up serves the whole buffer, and it is also due when only part of the buffer fitted.
    if (queued > 0)
        if (auto* server = MidiServer::getInstanceWithoutCreating())
            server->wakeSender();
}

void MidiClient::sendMidi (const juce::MidiBuffer& buffer)
{
    queueOutput (buffer, {});
}

void MidiClient::sendMidiTo (const juce::MidiBuffer& buffer, const juce::String& deviceName)
{
    // For queueOutput an empty target means all outputs, so an empty name has to stop here.
    if (deviceName.isNotEmpty())
        queueOutput (buffer, deviceName);
}

void MidiClient::injectMidi (const juce::MidiBuffer& buffer)
{
    auto queue = incoming.load();
    if (queue == nullptr)
        return;

    int injected = 0;
    for (const auto metadata : buffer)
    {
        // Injected events carry an empty device name and identifier. Losses are counted as in
        // queueOutput.
        if (! queue->push (metadata.getMessage(), metadata.samplePosition, {}, {}))
        {
            queue->noteDropped (buffer.getNumEvents() - injected - 1);
            break;
        }
        ++injected;
    }
}

void MidiClient::setState (const MidiClientState& state)
{
    if (auto* server = MidiServer::getInstanceWithoutCreating())
        server->setClientState (identity, state);
}

MidiClientState MidiClient::getState() const
{
    if (auto* server = MidiServer::getInstanceWithoutCreating())
        return server->getClientState (identity);
    return {};
}

std::uint64_t MidiClient::getDroppedIncomingCount() const noexcept
{
    auto queue = incoming.load();
    return queue != nullptr ? queue->getDroppedCount() : 0;
}

std::uint64_t MidiClient::getDroppedOutgoingCount() const noexcept
{
    auto queue = outgoing.load();
    return queue != nullptr ? queue->getDroppedCount() : 0;
}
} // namespace zel
