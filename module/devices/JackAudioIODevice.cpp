/*
 * Runs one JACK client whose ports mirror those of the chosen input and output devices.
 * Construction registers the ports and sets the callbacks, open picks the active channels,
 * activates the client and wires its ports, and start publishes the callback that process runs on
 * libjack's thread. The message thread and the process thread meet in the atomics callback and
 * inProcess. Server loss and port changes arrive through handleNotices, which marks the device
 * closed if need be and tells the type.
 */
#include "module/devices/JackAudioIODevice.h"

#include "module/core/Log.h"
#include "module/devices/JackAudioIODeviceType.h"
#include "module/devices/JackPorts.h"
#include "module/devices/JackRequestBound.h"

#include <thread>

namespace zel
{
namespace
{
    constexpr const char* clientBaseName = "JUCEJack";
    constexpr const char* noServer = "The JACK server is not running";
} // namespace

JackAudioIODevice::JackAudioIODevice (const juce::String& inputName, const juce::String& outputName,
                                      std::shared_ptr<JackDeviceListRelay> listRelay)
    : juce::AudioIODevice (outputName.isNotEmpty() ? outputName : inputName, "JACK"),
      inputDeviceName (inputName), outputDeviceName (outputName), relay (std::move (listRelay)),
      link (JackClientLink::open (clientBaseName))
{
    // Without a link the object still exists, with no ports, no channel names and a sample rate of
    // 0, so the other methods have to cope with a null link.
    if (link == nullptr)
    {
        lastError = noServer;
        return;
    }
    auto* client = link->client();

    // A device's inputs are its client's outputs and the other way round.
    if (inputDeviceName.isNotEmpty())
        inputChannelNames = jackPortsOf (client, inputDeviceName, JackPortIsOutput);
    if (outputDeviceName.isNotEmpty())
        outputChannelNames = jackPortsOf (client, outputDeviceName, JackPortIsInput);

    // Ports are numbered from 1, so index 0 becomes "in_1". A refused registration leaves a null
    // in its slot, which keeps port i paired with channel name i; open skips such slots.
    for (int i = 0; i < inputChannelNames.size(); ++i)
        inputPorts.push_back (jack_port_register (client, ("in_" + juce::String (i + 1)).toRawUTF8(),
                                                  JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    for (int i = 0; i < outputChannelNames.size(); ++i)
        outputPorts.push_back (jack_port_register (client, ("out_" + juce::String (i + 1)).toRawUTF8(),
                                                   JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

    // Room for every port is taken here, so open can fill the index lists without reallocating and
    // process finds a buffer slot for each active channel.
    activeInputIndices.reserve (inputPorts.size());
    activeOutputIndices.reserve (outputPorts.size());
    inputBuffers.assign (inputPorts.size(), nullptr);
    outputBuffers.assign (outputPorts.size(), nullptr);
    sampleRate = (double) jack_get_sample_rate (client);

    // Callbacks may only be set on an inactive client; they stay for its life.
    jack_set_process_callback (client, processCallback, this);
    link->listen();
    link->setOnNotice ([this] { handleNotices(); });
}

JackAudioIODevice::~JackAudioIODevice()
{
    // The client must be out of its process callback before the link is released, since libjack
    // calls that callback with a raw pointer to this object.
    close();
    JackClientLink::release (std::move (link));
}

juce::Array<double> JackAudioIODevice::getAvailableSampleRates()
{
    juce::Array<double> rates;
    if (link != nullptr)
        rates.add (sampleRate);
    return rates;
}

juce::Array<int> JackAudioIODevice::getAvailableBufferSizes()
{
    juce::Array<int> sizes;
    // Read from the link each time because its buffer size callback can change the value, whereas
    // the sample rate is read once, at construction.
    if (link != nullptr)
        sizes.add (link->bufferSize.load());
    return sizes;
}

int JackAudioIODevice::getCurrentBufferSizeSamples()
{
    return link != nullptr ? link->bufferSize.load() : 0;
}

int JackAudioIODevice::getXRunCount() const noexcept
{
    return link != nullptr ? link->xruns.load (std::memory_order_relaxed) : 0;
}

// The link stays non-null after the server has gone, so both conditions are needed before the
// message thread calls into libjack.
bool JackAudioIODevice::clientUsable() const noexcept
{
    return link != nullptr && ! link->serverGone();
}

juce::String JackAudioIODevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                      double, int)
{
    // Closing first deactivates a client that is still active, so no process cycle reads the index
    // lists while they are rebuilt below.
    close();
    if (! clientUsable())
    {
        lastError = noServer;
        return lastError;
    }
    lastError.clear();

    // The server sets rate and period; a request for others is answered with
    // the server's, which the caller reads back.
    activeInputs.clear();
    activeOutputs.clear();
    activeInputIndices.clear();
    activeOutputIndices.clear();
    // The index lists pack the chosen ports together: with three ports and bits 0 and 2 set, the
    // list is {0, 2}, so the callback's channel 0 is in_1 and its channel 1 is in_3. Bits beyond
    // the last port are ignored.
    for (int i = 0; i < (int) inputPorts.size(); ++i)
        if (inputChannels[i] && inputPorts[(size_t) i] != nullptr)
        {
            activeInputs.setBit (i);
            activeInputIndices.push_back (i);
        }
    for (int i = 0; i < (int) outputPorts.size(); ++i)
        if (outputChannels[i] && outputPorts[(size_t) i] != nullptr)
        {
            activeOutputs.setBit (i);
            activeOutputIndices.push_back (i);
        }

    const bool activatedNow = [this]
    {
        const JackRequestBound bound;
        return jack_activate (link->client()) == 0;
    }();
    if (! activatedNow)
    {
        lastError = "The JACK client could not be activated";
        return lastError;
    }
    activated = true;
    deviceIsOpen = true;
    // Connecting comes after activation because JACK refuses to connect the ports of an inactive
    // client.
    connectChannels (activeInputs, true);
    connectChannels (activeOutputs, false);
    return {};
}

// JACK connects from an output port to an input port, so the two names swap with the direction:
// "system:capture_1" to our "in_1" when recording, our "out_1" to "system:playback_1" when
// playing.
void JackAudioIODevice::connectChannels (const juce::BigInteger& channels, bool isInput)
{
    const auto& names = isInput ? inputChannelNames : outputChannelNames;
    const auto& ports = isInput ? inputPorts : outputPorts;
    const auto& device = isInput ? inputDeviceName : outputDeviceName;
    for (int i = 0; i < names.size() && i < (int) ports.size(); ++i)
    {
        if (! channels[i] || ! clientUsable())
            continue;
        const auto theirs = device + ":" + names[i];
        const juce::String ours (juce::CharPointer_UTF8 (jack_port_name (ports[(size_t) i])));
        const auto& from = isInput ? theirs : ours;
        const auto& to = isInput ? ours : theirs;
        const int error = jack_connect (link->client(), from.toRawUTF8(), to.toRawUTF8());
        // EEXIST means the connection is already there, which is the wanted result. Another
        // failure is only logged: the channel stays active and the remaining ones are still tried.
        if (error != 0 && error != EEXIST)
            logWarning ("JackAudioIODevice::open", "cannot connect " + from + " to " + to + " (" + juce::String (error) + ")");
    }
}

void JackAudioIODevice::close()
{
    // The callback is withdrawn first, so it gets audioDeviceStopped before the client is
    // deactivated. The activated flag makes a repeated close skip the deactivation.
    stop();
    // A dead server's client is not deactivated: libjack frees it itself.
    if (activated && clientUsable())
    {
        const JackRequestBound bound;
        jack_deactivate (link->client());
    }
    activated = false;
    deviceIsOpen = false;
}

// Also serves stop, with null as the new callback. Passing the callback already in place does
// nothing, so a repeated stop sends no second audioDeviceStopped; a new callback on a closed
// device is ignored.
void JackAudioIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (newCallback == callback.load() || (newCallback != nullptr && ! deviceIsOpen))
        return;

    // Called before the exchange, so the callback is prepared before the process thread can reach
    // it.
    if (newCallback != nullptr)
        newCallback->audioDeviceAboutToStart (this);

    // After the exchange a new cycle can only load the new callback, so once inProcess reads 0 no
    // cycle still holds the old one. Only then may the old one hear that it has stopped, as its
    // owner may free it afterwards.
    auto* old = callback.exchange (newCallback);
    while (inProcess.load() != 0)
        std::this_thread::yield();

    if (old != nullptr)
        old->audioDeviceStopped();
}

void JackAudioIODevice::stop()
{
    start (nullptr);
}

// The slowest port decides: ranges ending at 256 and 512 frames give 512. Inactive ports count
// too.
int JackAudioIODevice::latencyOf (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode) const
{
    if (! clientUsable())
        return 0;
    int latency = 0;
    for (auto* port : ports)
    {
        jack_latency_range_t range {};
        jack_port_get_latency_range (port, mode, &range);
        latency = juce::jmax (latency, (int) range.max);
    }
    return latency;
}

void JackAudioIODevice::handleNotices()
{
    // The flag is cleared before the work, so a change that arrives meanwhile sets it again and
    // brings another notice.
    bool changed = link->portsChanged.exchange (false);
    // serverLossSeen lets the loss be handled once, however many notices follow. Clearing
    // activated keeps a later close from deactivating the dead client.
    if (link->serverGone() && ! serverLossSeen)
    {
        serverLossSeen = true;
        logWarning ("JackAudioIODevice", "the JACK server of \"" + getName() + "\" went away");
        stop();
        activated = false;
        deviceIsOpen = false;
        changed = true;
    }
    if (changed && relay != nullptr && relay->type != nullptr)
        relay->type->serverDevicesChanged();
}

int JackAudioIODevice::processCallback (jack_nframes_t frames, void* arg)
{
    static_cast<JackAudioIODevice*> (arg)->process ((int) frames);
    return 0;
}

void JackAudioIODevice::process (int frames) noexcept
{
    // Must come before the load of callback: start swaps the pointer and then waits for this
    // count, so a cycle that loaded the old pointer has to be counted already.
    inProcess.fetch_add (1);
    auto* started = callback.load();

    const int numInputs = (int) activeInputIndices.size();
    const int numOutputs = (int) activeOutputIndices.size();
    // The buffers are fetched anew in every cycle, since JACK does not promise the same addresses
    // in the next one.
    for (int i = 0; i < numInputs; ++i)
        inputBuffers[(size_t) i] = static_cast<const float*> (
            jack_port_get_buffer (inputPorts[(size_t) activeInputIndices[(size_t) i]], (jack_nframes_t) frames));
    for (int i = 0; i < numOutputs; ++i)
        outputBuffers[(size_t) i] = static_cast<float*> (
            jack_port_get_buffer (outputPorts[(size_t) activeOutputIndices[(size_t) i]], (jack_nframes_t) frames));

    // With no callback started, the outputs are zeroed, as JACK would otherwise pass on whatever
    // the buffers held.
    if (started != nullptr && numInputs + numOutputs > 0)
        started->audioDeviceIOCallbackWithContext (inputBuffers.data(), numInputs, outputBuffers.data(), numOutputs,
                                                   frames, {});
    else
        for (int i = 0; i < numOutputs; ++i)
            if (outputBuffers[(size_t) i] != nullptr)
                juce::FloatVectorOperations::clear (outputBuffers[(size_t) i], frames);

    inProcess.fetch_sub (1);
}
} // namespace zel
