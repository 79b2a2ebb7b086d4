/*
 * Presents one device of the audio server as a JUCE device that plays through a direct callback.
 * open() registers this object with the server, and start() claims the coordinator and installs
 * the user callback. Hardware start and stop notices only update state and post an asynchronous
 * update, in which the user callback is prepared or stopped. Each hardware block then goes through
 * compact channel lists and a scratch buffer, or is silenced when it cannot be served. deviceLock
 * guards the state shared between these paths, and user callbacks for start and stop run outside
 * it.
 */
#include "module/devices/ModuleAudioServerDevice.h"

#include "module/devices/AudioServer.h"
#include "module/core/RuntimeCounters.h"

#include <thread>

namespace zel
{
namespace
{
    // Keeps the wanted channels below the available count. With channels 0 to 7 wanted and 2
    // available, setRange (2, 6, false) clears bits 2 to 7 and leaves 0 and 1. A count of 0 or
    // less is taken as unknown and leaves the request whole; audioDeviceAboutToStart() narrows it
    // later.
    juce::BigInteger firstChannels (const juce::BigInteger& wanted, int available)
    {
        if (available <= 0)
            return wanted;
        auto limited = wanted;
        limited.setRange (available, juce::jmax (0, wanted.getHighestBit() + 1 - available), false);
        return limited;
    }

    void clearAll (float* const* outputs, int numOutputs, int numSamples)
    {
        if (outputs == nullptr)
            return;
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outputs[ch], numSamples);
    }
} // namespace

ModuleAudioServerDevice::ModuleAudioServerDevice (const juce::String& displayName, const juce::String& deviceName,
                                                  const juce::String& backendName,
                                                  std::shared_ptr<ModuleDeviceCoordinator> sharedCoordinator,
                                                  const juce::String& deviceTypeName)
    : juce::AudioIODevice (displayName, deviceTypeName),
      coordinator (std::move (sharedCoordinator)),
      serverDeviceName (deviceName),
      backendTypeName (backendName),
      serverKey (AudioServer::makeDeviceKey (backendName, deviceName))
{
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->prepareDevice (serverKey);
}

ModuleAudioServerDevice::~ModuleAudioServerDevice()
{
    // Set before anything else, so that hardware blocks arriving from now on return at once and a
    // late handleAsyncUpdate() does not call the user.
    closing = true;
    cancelPendingUpdate();
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->unregisterDirectCallback (serverKey, this);

    // Waits for the blocks counted in callbacksInFlight to finish before the state they use is
    // taken down.
    while (callbacksInFlight.load() != 0)
        std::this_thread::yield();

    if (deviceOpen)
    {
        stop();
        if (auto* server = AudioServer::getInstanceWithoutCreating())
            server->unregisterDirectCallback (serverKey, this);
        const juce::ScopedLock lock (deviceLock);
        deviceOpen = false;
    }
}

juce::StringArray ModuleAudioServerDevice::getOutputChannelNames()
{
    auto* server = AudioServer::getInstanceWithoutCreating();
    return server != nullptr ? server->getChannelNames (serverKey, false) : juce::StringArray();
}

juce::StringArray ModuleAudioServerDevice::getInputChannelNames()
{
    auto* server = AudioServer::getInstanceWithoutCreating();
    return server != nullptr ? server->getChannelNames (serverKey, true) : juce::StringArray();
}

juce::Array<double> ModuleAudioServerDevice::getAvailableSampleRates()
{
    auto* server = AudioServer::getInstanceWithoutCreating();
    return server != nullptr ? server->getAvailableSampleRates (serverKey) : juce::Array<double>();
}

juce::Array<int> ModuleAudioServerDevice::getAvailableBufferSizes()
{
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        return server->getAvailableBufferSizes (serverKey);
    return { 512 };
}

int ModuleAudioServerDevice::getDefaultBufferSize()
{
    auto* server = AudioServer::getInstanceWithoutCreating();
    return server != nullptr ? server->getDefaultBufferSize (serverKey) : 0;
}

juce::String ModuleAudioServerDevice::registerWithServer (double sampleRate, int bufferSize, bool reconfigure)
{
    // Creates the server when needed; a server that cannot be had, or that is
    // not running, is an open error rather than a device that opens silent.
    auto* server = AudioServer::getInstance();
    if (server == nullptr)
        return "Failed to register with AudioServer";

    juce::AudioDeviceManager::AudioDeviceSetup cached;
    const bool haveCached = server->getCachedDeviceInfo (serverKey, cached);

    juce::AudioDeviceManager::AudioDeviceSetup preferred;
    // Zero stands for no preference here and stays when the server has no cached setup.
    preferred.sampleRate = 0.0;
    preferred.bufferSize = 0;
    if (haveCached)
    {
        preferred.sampleRate = cached.sampleRate;
        preferred.bufferSize = cached.bufferSize;
    }
    // The caller's values count only when an open device is being changed. With 48000 Hz and 256
    // samples cached, a first open asking for 44100 and 512 still registers with 48000 and 256;
    // the same request on a device already open registers with 44100 and 512.
    if (reconfigure && sampleRate > 0.0)
        preferred.sampleRate = sampleRate;
    if (reconfigure && bufferSize > 0)
        preferred.bufferSize = bufferSize;

    if (! server->registerDirectCallback (serverKey, this, preferred))
        return "Failed to register with AudioServer";

    registered = true;
    return {};
}

juce::String ModuleAudioServerDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                            double sampleRate, int bufferSizeSamples)
{
    bool wasOpen = false;
    {
        const juce::ScopedLock lock (deviceLock);
        wasOpen = deviceOpen;
    }
    // Zero or an unchanged value does not count as a change. An open device at 48000 Hz that is
    // opened again with 48000 and 0 only gets new channel masks and keeps its registration.
    const bool reconfigure = wasOpen
                          && ((sampleRate > 0.0 && sampleRate != currentRate)
                              || (bufferSizeSamples > 0 && bufferSizeSamples != currentBlockSize));

    auto* server = AudioServer::getInstanceWithoutCreating();
    {
        const juce::ScopedLock lock (deviceLock);
        requestedInputs = inputChannels;
        requestedOutputs = outputChannels;
        // The active masks are written with both locks held, here and in
        // audioDeviceAboutToStart(), so holding either one is enough to read them. The order is
        // deviceLock first, then queryLock.
        const juce::ScopedLock query (queryLock);
        activeInputs = firstChannels (inputChannels, server != nullptr ? server->getNumChannels (serverKey, true) : 0);
        activeOutputs = firstChannels (outputChannels, server != nullptr ? server->getNumChannels (serverKey, false) : 0);
    }

    if (reconfigure || ! wasOpen)
    {
        // close() also stops and drops the user callback, so after a reconfiguration the caller
        // has to call start() again.
        if (reconfigure)
            close();

        // Runs with deviceLock free, because audioDeviceAboutToStart() takes that lock too. If it
        // fails, deviceOpen is still false and the error goes to the caller.
        const auto error = registerWithServer (sampleRate, bufferSizeSamples, reconfigure);
        if (error.isNotEmpty())
            return error;

        const juce::ScopedLock lock (deviceLock);
        deviceOpen = true;
    }
    return {};
}

void ModuleAudioServerDevice::close()
{
    {
        const juce::ScopedLock lock (deviceLock);
        if (! deviceOpen)
            return;
    }
    // Stopping first lets the user callback receive its audioDeviceStopped() before the device
    // leaves the server.
    stop();
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->unregisterDirectCallback (serverKey, this);
    registered = false;

    const juce::ScopedLock lock (deviceLock);
    deviceOpen = false;
}

bool ModuleAudioServerDevice::isOpen()
{
    const juce::ScopedLock lock (deviceLock);
    return deviceOpen;
}

bool ModuleAudioServerDevice::isPlaying()
{
    const juce::ScopedLock lock (deviceLock);
    return playing;
}

// Call with deviceLock held: the hardware callback reads these buffers under the same lock. The
// allocation happens here so that the audio path needs none.
void ModuleAudioServerDevice::sizeScratch()
{
    const int outs = activeOutputs.countNumberOfSetBits();
    const int ins = activeInputs.countNumberOfSetBits();
    scratch.setSize (outs, juce::jmax (0, currentBlockSize.load()), false, true, true);
    // At least one element, so data() is not null even with no active channel.
    compactInputs.assign ((size_t) juce::jmax (ins, 1), nullptr);
    compactOutputs.assign ((size_t) juce::jmax (outs, 1), nullptr);
}

void ModuleAudioServerDevice::start (juce::AudioIODeviceCallback* callback)
{
    {
        const juce::ScopedLock lock (deviceLock);
        if (! deviceOpen || callback == nullptr)
            return;
    }
    // Ends an earlier run first: its callback is told to stop and the claim is released before it
    // is requested again. If the claim is then refused, the device stays open but does not play.
    stop();
    if (! coordinator->claim (this))
        return;

    bool notifyNow = false;
    {
        const juce::ScopedLock lock (deviceLock);
        sizeScratch();
        // If the hardware is already running, its start notice has passed, so the callback must be
        // prepared here. Otherwise userStarted stays false, and handleAsyncUpdate() prepares the
        // callback once the hardware starts.
        notifyNow = hardwareRunning && currentRate > 0.0 && currentBlockSize > 0;
    }

    // The user callback prepares its processing here: outside the device lock,
    // so the hardware thread only ever finds the lock free or gets silence.
    if (notifyNow)
        callback->audioDeviceAboutToStart (this);

    // The callback is published only after it has been prepared, so no block can reach it earlier.
    const juce::ScopedLock lock (deviceLock);
    userCallback = callback;
    playing = true;
    userStarted = notifyNow;
}

void ModuleAudioServerDevice::stop()
{
    juce::AudioIODeviceCallback* previous = nullptr;
    {
        const juce::ScopedLock lock (deviceLock);
        if (! playing)
            return;
    }
    coordinator->release (this);
    {
        // The hardware callback holds this lock while the user callback renders, so taking it
        // waits for a block in progress. Once it is released, no new block can reach the previous
        // callback, and audioDeviceStopped() can be called without the lock.
        const juce::ScopedLock lock (deviceLock);
        previous = userCallback;
        userCallback = nullptr;
        playing = false;
        userStarted = false;
    }
    if (previous != nullptr)
        previous->audioDeviceStopped();
}

int ModuleAudioServerDevice::getCurrentBufferSizeSamples()
{
    // Without the device lock: see currentRate.
    if (const auto size = currentBlockSize.load(); size > 0)
        return size;
    auto* server = AudioServer::getInstanceWithoutCreating();
    return server != nullptr ? server->getCurrentBufferSize (serverKey) : 0;
}

double ModuleAudioServerDevice::getCurrentSampleRate()
{
    // Without the device lock: see currentRate.
    if (const auto rate = currentRate.load(); rate > 0.0)
        return rate;
    auto* server = AudioServer::getInstanceWithoutCreating();
    return server != nullptr ? server->getCurrentSampleRate (serverKey) : 0.0;
}

juce::BigInteger ModuleAudioServerDevice::getActiveOutputChannels() const
{
    // Uses the small lock instead of deviceLock, which the hardware callback holds for the whole
    // of a rendered block.
    const juce::ScopedLock lock (queryLock);
    return activeOutputs;
}

juce::BigInteger ModuleAudioServerDevice::getActiveInputChannels() const
{
    const juce::ScopedLock lock (queryLock);
    return activeInputs;
}

void ModuleAudioServerDevice::audioDeviceAboutToStart (juce::AudioIODevice* hardware)
{
    {
        const juce::ScopedLock lock (deviceLock);
        hardwareRunning = true;
        {
            const juce::ScopedLock query (queryLock);
            // Starts from the requested masks, not the active ones, so channels lost on one start
            // can return on the next. Requested 0 to 3 with hardware channels 0 and 1 active gives
            // 0 and 1.
            activeInputs = requestedInputs & hardware->getActiveInputChannels();
            activeOutputs = requestedOutputs & hardware->getActiveOutputChannels();
        }
        currentRate = hardware->getCurrentSampleRate();
        currentBlockSize = hardware->getCurrentBufferSizeSamples();
        sizeScratch();
    }
    // Moves the user callback's preparation to the message thread, away from whichever thread
    // reports the start.
    triggerAsyncUpdate();
}

void ModuleAudioServerDevice::audioDeviceStopped()
{
    {
        const juce::ScopedLock lock (deviceLock);
        hardwareRunning = false;
        // Cleared at once, so blocks stay silent until the callback has been prepared again, even
        // if the hardware restarts before the update is handled.
        userStarted = false;
    }
    triggerAsyncUpdate();
}

// Acts on the state found now, not on each notice: updates posted in quick succession are merged,
// so a stop followed at once by a start may reach the user as a single audioDeviceAboutToStart().
void ModuleAudioServerDevice::handleAsyncUpdate()
{
    juce::AudioIODeviceCallback* callback = nullptr;
    bool running = false;
    {
        const juce::ScopedLock lock (deviceLock);
        if (closing.load() || userCallback == nullptr)
            return;
        callback = userCallback;
        running = hardwareRunning;
    }

    if (running)
    {
        callback->audioDeviceAboutToStart (this);
        const juce::ScopedLock lock (deviceLock);
        // The lock was free during the call, so the callback may have been replaced or the
        // hardware stopped. Only the callback just prepared may be marked started, and only if the
        // hardware still runs.
        if (userCallback == callback)
            userStarted = hardwareRunning;
    }
    else
    {
        callback->audioDeviceStopped();
    }
}

void ModuleAudioServerDevice::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                                float* const* outputs, int numOutputs, int numSamples,
                                                                const juce::AudioIODeviceCallbackContext& context)
{
    if (closing.load())
        return;

    callbacksInFlight.fetch_add (1);

    bool served = false;
    // Only the device that holds the coordinator's claim renders; another registered one outputs
    // silence.
    if (coordinator->isCurrent (this))
    {
        // The audio thread must not wait, so a lock held elsewhere costs one silent block, which
        // is counted.
        const juce::ScopedTryLock lock (deviceLock);
        if (! lock.isLocked())
            RuntimeCounters::noteSkippedLock();
        if (lock.isLocked() && deviceOpen && playing && userStarted && userCallback != nullptr && numSamples >= 1)
        {
            const int activeOuts = activeOutputs.countNumberOfSetBits();
            // open() can widen the masks of an open device without resizing these buffers, and a
            // block can be longer than announced. Such blocks are silenced rather than written
            // past the end.
            if (scratch.getNumChannels() >= activeOuts && scratch.getNumSamples() >= numSamples
                && (int) compactOutputs.size() >= activeOuts
                && (int) compactInputs.size() >= activeInputs.countNumberOfSetBits())
            {
                int numIns = 0;
                bool missing = false;
                for (int ch = activeInputs.findNextSetBit (0); ch >= 0; ch = activeInputs.findNextSetBit (ch + 1))
                {
                    // An active channel the hardware did not deliver is left out, so numIns can be
                    // lower than the number of active bits.
                    if (ch >= numInputs)
                        continue;
                    // A null pointer for an active input makes the whole block silent instead of
                    // handing the callback a null or shifted channel.
                    if (inputs == nullptr || inputs[ch] == nullptr)
                    {
                        missing = true;
                        break;
                    }
                    compactInputs[(size_t) numIns++] = inputs[ch];
                }

                if (! missing)
                {
                    int numOuts = 0;
                    // The callback sees its channels packed without gaps and writes to scratch,
                    // not to the hardware buffers. With outputs 1 and 3 active out of 4, it gets
                    // two channels, scratch 0 and 1.
                    for (int ch = activeOutputs.findNextSetBit (0); ch >= 0 && ch < numOutputs;
                         ch = activeOutputs.findNextSetBit (ch + 1))
                        compactOutputs[(size_t) numOuts] = scratch.getWritePointer (numOuts), ++numOuts;

                    userCallback->audioDeviceIOCallbackWithContext (compactInputs.data(), numIns, compactOutputs.data(),
                                                                    numOuts, numSamples, context);

                    int next = 0;
                    // Spreads the packed channels out again: in that example scratch 0 goes to
                    // output 1 and scratch 1 to output 3, while outputs 0 and 2 are cleared.
                    for (int ch = 0; ch < numOutputs; ++ch)
                    {
                        if (outputs[ch] == nullptr)
                            continue;
                        if (activeOutputs[ch] && next < numOuts)
                            juce::FloatVectorOperations::copy (outputs[ch], compactOutputs[(size_t) next++], numSamples);
                        else
                            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
                    }
                    served = true;
                }
            }
        }
    }

    // Every path above that did not render ends here, so the hardware gets silence and not
    // whatever the buffers held.
    if (! served)
        clearAll (outputs, numOutputs, numSamples);

    callbacksInFlight.fetch_sub (1);
}
} // namespace zel
