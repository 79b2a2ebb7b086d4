/*
 * Presents the OBS audio block as a JUCE device, running the user callback inside processObsAudio
 * with a packed list of active channels. Opening trims the requested channels to what OBS carries,
 * and starting claims the coordinator, sizes the buffers and prepares the callback before
 * publishing it. Each block then either writes into the caller's outputs directly or goes through
 * spare buffers that are spread back to the right channels. Stopping runs in reverse: the claim is
 * released first, then the callback is withdrawn under the device lock and told it has stopped.
 */
#include "module/devices/ModuleOBSAudioDevice.h"
#include "module/core/RuntimeCounters.h"

#include <media-io/audio-io.h>
#include <obs.h>

namespace zel
{
namespace
{
    void clearOutputs (float* const* outputs, int numOutputs, int numSamples)
    {
        if (outputs == nullptr)
            return;
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outputs[ch], numSamples);
    }

    // Numbering starts at one, so a count of 2 with prefix "Input " gives "Input 1" and "Input 2".
    juce::StringArray numberedNames (const juce::String& prefix, int count)
    {
        juce::StringArray names;
        for (int i = 1; i <= count; ++i)
            names.add (prefix + juce::String (i));
        return names;
    }

    uint64_t hostTimeNs()
    {
        const auto ticks = juce::Time::getHighResolutionTicks();
        const auto perSecond = juce::Time::getHighResolutionTicksPerSecond();
        // Scaling in floating point avoids overflowing a 64-bit product of ticks and a billion. At
        // 10,000,000 ticks per second the factor is 100, so 5 ticks become 500 ns.
        return (uint64_t) ((double) ticks * (1.0e9 / (double) perSecond));
    }
} // namespace

ModuleOBSAudioDevice::ModuleOBSAudioDevice (const juce::String& displayName,
                                            std::shared_ptr<ModuleDeviceCoordinator> sharedCoordinator,
                                            const juce::String& deviceTypeName)
    : juce::AudioIODevice (displayName, deviceTypeName), coordinator (std::move (sharedCoordinator))
{
    // libobs must be up before its audio output can be asked about.
    if (obs_initialized())
    {
        // Channel count and rate are sampled once, here; when OBS has no audio output, the
        // header's defaults of 2 channels and 48000 Hz stay in place.
        if (auto* audio = obs_get_audio())
        {
            const auto channels = (int) audio_output_get_channels (audio);
            const auto rate = audio_output_get_sample_rate (audio);
            if (channels > 0)
                channelCount = channels;
            if (rate > 0)
                sampleRate = (double) rate;
        }
    }
}

ModuleOBSAudioDevice::~ModuleOBSAudioDevice()
{
    stop();
    close();
    // The wait must follow stop: once the claim is released, new blocks see this device as not
    // current, so only blocks already under way have to drain.
    coordinator->waitForBlocks();
}

juce::StringArray ModuleOBSAudioDevice::getOutputChannelNames() { return numberedNames ("Output ", channelCount); }
juce::StringArray ModuleOBSAudioDevice::getInputChannelNames() { return numberedNames ("Input ", channelCount); }

// The requested rate and buffer size are ignored, since OBS dictates both. An already open device
// is closed first, which also stops its callback.
juce::String ModuleOBSAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                         double, int)
{
    close();
    const juce::ScopedLock lock (deviceLock);
    const juce::ScopedLock query (queryLock);
    activeInputs = inputChannels;
    // Clears the bits at and above channelCount. With 2 channels and bits 0 to 3 requested, the
    // highest bit is 3, so 2 bits from index 2 are cleared and 0 and 1 remain. An empty request
    // has highest bit -1, and jmax turns the negative length into 0.
    activeInputs.setRange (channelCount, juce::jmax (0, inputChannels.getHighestBit() + 1 - channelCount), false);
    activeOutputs = outputChannels;
    activeOutputs.setRange (channelCount, juce::jmax (0, outputChannels.getHighestBit() + 1 - channelCount), false);
    deviceOpen = true;
    return {};
}

void ModuleOBSAudioDevice::close()
{
    {
        const juce::ScopedLock lock (deviceLock);
        if (! deviceOpen)
            return;
    }
    // The device lock is dropped before this call because stop takes the coordinator's lock, which
    // must not be taken inside the device lock, and also runs user code.
    stop();
    const juce::ScopedLock lock (deviceLock);
    const juce::ScopedLock query (queryLock);
    activeInputs.clear();
    activeOutputs.clear();
    deviceOpen = false;
}

bool ModuleOBSAudioDevice::isOpen()
{
    const juce::ScopedLock lock (deviceLock);
    return deviceOpen;
}

bool ModuleOBSAudioDevice::isPlaying()
{
    const juce::ScopedLock lock (deviceLock);
    return playing;
}

juce::BigInteger ModuleOBSAudioDevice::getActiveOutputChannels() const
{
    const juce::ScopedLock lock (queryLock);
    return activeOutputs;
}

juce::BigInteger ModuleOBSAudioDevice::getActiveInputChannels() const
{
    const juce::ScopedLock lock (queryLock);
    return activeInputs;
}

void ModuleOBSAudioDevice::start (juce::AudioIODeviceCallback* callback)
{
    {
        const juce::ScopedLock lock (deviceLock);
        if (! deviceOpen || callback == nullptr)
            return;
    }
    stop();
    // When another device holds the claim, start returns without touching the callback, and
    // isPlaying stays false.
    if (! coordinator->claim (this))
        return;

    {
        const juce::ScopedLock lock (deviceLock);
        const int outs = activeOutputs.countNumberOfSetBits();
        const int ins = activeInputs.countNumberOfSetBits();
        // At least one entry is allocated even with no active channels in a direction, so the
        // pointer lists handed to the callback have storage behind them.
        spareOutputs.setSize (juce::jmax (outs, 1), maxBlockSize);
        spareOutputs.clear();
        silentInput.setSize (1, maxBlockSize);
        silentInput.clear();
        compactInputs.assign ((size_t) juce::jmax (ins, 1), nullptr);
        compactOutputs.assign ((size_t) juce::jmax (outs, 1), nullptr);
    }

    callback->audioDeviceAboutToStart (this);

    // Publishing comes after preparation. Blocks arriving in between find playing false and return
    // silence, so the callback gets no audio before audioDeviceAboutToStart has finished.
    const juce::ScopedLock lock (deviceLock);
    userCallback = callback;
    playing = true;
}

void ModuleOBSAudioDevice::stop()
{
    {
        const juce::ScopedLock lock (deviceLock);
        if (! playing)
            return;
    }
    coordinator->release (this);
    juce::AudioIODeviceCallback* previous = nullptr;
    {
        // processObsAudio holds this lock while the user callback runs, so acquiring it waits out
        // a block in progress. After this scope no block can reach the callback, and
        // audioDeviceStopped can follow outside the lock.
        const juce::ScopedLock lock (deviceLock);
        previous = userCallback;
        userCallback = nullptr;
        playing = false;
    }
    if (previous != nullptr)
        previous->audioDeviceStopped();
}

void ModuleOBSAudioDevice::processObsAudio (const float* const* inputs, int numInputs, float* const* outputs,
                                            int numOutputs, int numSamples, double)
{
    if (! coordinator->isCurrent (this) || numSamples <= 0)
    {
        clearOutputs (outputs, numOutputs, juce::jmax (0, numSamples));
        return;
    }

    // The channel sets belong to the lock: open may be rewriting them.
    const juce::ScopedTryLock lock (deviceLock);
    if (! lock.isLocked())
    {
        RuntimeCounters::noteSkippedLock();
        RuntimeCounters::noteSilentBlock();
        clearOutputs (outputs, numOutputs, numSamples);
        return;
    }

    const int activeIns = activeInputs.countNumberOfSetBits();
    const int activeOuts = activeOutputs.countNumberOfSetBits();
    // The size checks keep the packing loops below inside the storage that start allocated, as
    // nothing may be resized on this thread.
    if (! deviceOpen || ! playing || userCallback == nullptr || (activeIns == 0 && activeOuts == 0)
        || numSamples > maxBlockSize || (int) compactInputs.size() < activeIns || (int) compactOutputs.size() < activeOuts
        || spareOutputs.getNumChannels() < activeOuts)
    {
        clearOutputs (outputs, numOutputs, numSamples);
        return;
    }

    // Active channels the block does not carry read as silence, so the callback
    // always sees the channel counts it was prepared for.
    int nIn = 0;
    // Packs active inputs without gaps. With channels 0 and 2 active and a two-channel block,
    // entry 0 is inputs[0] and entry 1 is the silent buffer, because channel 2 is not carried.
    for (int ch = activeInputs.findNextSetBit (0); ch >= 0; ch = activeInputs.findNextSetBit (ch + 1))
        compactInputs[(size_t) nIn++] = (inputs != nullptr && ch < numInputs && inputs[ch] != nullptr)
                                          ? inputs[ch] : silentInput.getReadPointer (0);

    // Direct output needs matching counts and a usable pointer for each active channel. Active
    // channels 0 and 1 in a two-channel block qualify; channels 0 and 2 match in count, but 2 is
    // out of range, so the spare buffers are used.
    bool direct = numOutputs == activeOuts && outputs != nullptr;
    if (direct)
        for (int ch = activeOutputs.findNextSetBit (0); ch >= 0; ch = activeOutputs.findNextSetBit (ch + 1))
            direct = direct && ch < numOutputs && outputs[ch] != nullptr;

    int nOut = 0;
    for (int ch = activeOutputs.findNextSetBit (0); ch >= 0; ch = activeOutputs.findNextSetBit (ch + 1))
    {
        compactOutputs[(size_t) nOut] = direct ? outputs[ch] : spareOutputs.getWritePointer (nOut);
        ++nOut;
    }

    const auto now = hostTimeNs();
    juce::AudioIODeviceCallbackContext context;
    // The context keeps only a pointer, so the timestamp must be a local that outlives the
    // callback.
    context.hostTimeNs = &now;
    userCallback->audioDeviceIOCallbackWithContext (compactInputs.data(), nIn, compactOutputs.data(), nOut,
                                                    numSamples, context);

    if (direct)
    {
        for (int ch = 0; ch < numOutputs; ++ch)
            if (! activeOutputs[ch] && outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outputs[ch], numSamples);
        return;
    }

    if (outputs == nullptr)
        return;
    // Spare buffers are indexed by position among the active channels, not by channel number. With
    // only channel 1 active in a two-channel block, channel 0 is cleared and channel 1 receives
    // spare buffer 0.
    int next = 0;
    for (int ch = 0; ch < numOutputs; ++ch)
    {
        if (outputs[ch] == nullptr)
            continue;
        if (activeOutputs[ch] && next < nOut)
            juce::FloatVectorOperations::copy (outputs[ch], spareOutputs.getReadPointer (next++), numSamples);
        else
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
    }
}
} // namespace zel
