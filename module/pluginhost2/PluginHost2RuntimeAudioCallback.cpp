/*
 * Renders the graph in place on the device's output buffers, one block per device callback.
 * Starting a device prepares the graph and sets prepared; stopping it releases the graph and
 * clears the flag, and blocks in between go through MIDI input, graph and MIDI output in that
 * order. The same lock covers the flag, the graph's preparation and the MIDI output pointer, so a
 * block sees them all from before a change or all from after it.
 */
#include "PluginHost2RuntimeAudioCallback.h"

#include "module/core/Log.h"
#include "module/devices/MidiClient.h"
#include "module/graph/AudioProcessorGraphMT.h"
#include "module/core/RuntimeCounters.h"

namespace zel
{
PluginHost2RuntimeAudioCallback::PluginHost2RuntimeAudioCallback (AudioProcessorGraphMT& g, juce::AudioDeviceManager& manager, MidiClient& client)
    : graph (g), deviceManager (manager), midiClient (client)
{
    logDebug ("PluginHost2RuntimeAudioCallback::ctor", "begin");
    // Fetches the current output directly, since the listener added next reports only later
    // changes.
    updateMidiOutput();
    deviceManager.addChangeListener (this);
    logDebug ("PluginHost2RuntimeAudioCallback::ctor", "ready");
}

PluginHost2RuntimeAudioCallback::~PluginHost2RuntimeAudioCallback()
{
    logDebug ("PluginHost2RuntimeAudioCallback::dtor", "begin");
    // Comes before the pointer is cleared, so no change message can set it again during teardown.
    deviceManager.removeChangeListener (this);
    {
        const juce::ScopedLock sl (lock);
        if (prepared)
            graph.releaseResources();
        prepared = false;
        midiOutput = nullptr;
    }
    logDebug ("PluginHost2RuntimeAudioCallback::dtor", "completed");
}

void PluginHost2RuntimeAudioCallback::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                                        int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedTryLock sl (lock);
    if (! sl.isLocked() || ! prepared)
    {
        if (! sl.isLocked())
            RuntimeCounters::noteSkippedLock();
        // Both causes count as a silent block, but only a busy lock counts as a skipped one. The
        // outputs must be cleared because the device may hand them over with old data in them.
        RuntimeCounters::noteSilentBlock();
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear (outputs[c], numSamples);
        return;
    }

    const juce::AudioProcessLoadMeasurer::ScopedTimer timer (loadMeasurer, numSamples);
    midi.clear();
    midiClient.receiveMidi (midi, numSamples, sampleRate);

    // The graph works in place, so its input is first laid into the outputs. With 2 inputs and 4
    // outputs, outputs 0 and 1 get copies and 2 and 3 are cleared; inputs beyond the last output
    // are dropped.
    for (int c = 0; c < numOutputs; ++c)
    {
        if (outputs[c] == nullptr)
            continue;
        if (c < numInputs && inputs[c] != nullptr)
            juce::FloatVectorOperations::copy (outputs[c], inputs[c], numSamples);
        else
            juce::FloatVectorOperations::clear (outputs[c], numSamples);
    }

    juce::AudioBuffer<float> buffer (outputs, numOutputs, numSamples);
    graph.processBlock (buffer, midi);

    midiClient.sendMidi (midi);
    if (midiOutput != nullptr && ! midi.isEmpty())
        midiOutput->sendBlockOfMessagesNow (midi);
}

void PluginHost2RuntimeAudioCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const juce::ScopedLock sl (lock);
    int inputs = 0, outputs = 0;
    // A null device leaves the previous rate and block size in force and prepares the graph with
    // no channels.
    if (device != nullptr)
    {
        sampleRate = device->getCurrentSampleRate();
        blockSize = device->getCurrentBufferSizeSamples();
        inputs = device->getActiveInputChannels().countNumberOfSetBits();
        outputs = device->getActiveOutputChannels().countNumberOfSetBits();
    }
    graph.setPlayConfigDetails (inputs, outputs, sampleRate, blockSize);
    graph.prepareToPlay (sampleRate, blockSize);
    // Reserves room up front, so that collecting a usual block's MIDI need not allocate on the
    // audio thread.
    midi.ensureSize (4096);
    prepared = true;
    loadMeasurer.reset (sampleRate, blockSize);
    // The manager restarts its callbacks after replacing its default MIDI output.
    midiOutput = deviceManager.getDefaultMidiOutput();
}

void PluginHost2RuntimeAudioCallback::audioDeviceStopped()
{
    const juce::ScopedLock sl (lock);
    if (prepared)
        graph.releaseResources();
    prepared = false;
    // The manager may delete its MIDI output while its callbacks are stopped.
    midiOutput = nullptr;
}

void PluginHost2RuntimeAudioCallback::updateMidiOutput()
{
    auto* wanted = deviceManager.getDefaultMidiOutput();
    {
        const juce::ScopedLock sl (lock);
        if (wanted == midiOutput)
            return;
        // The previous output may already be gone: it is never touched again.
        midiOutput = wanted;
    }
    // Done outside the lock, so that starting a thread cannot cost the audio callback its try and
    // silence a block.
    if (wanted != nullptr)
        wanted->startBackgroundThread();
}

float PluginHost2RuntimeAudioCallback::getLoadWithPeakHold()
{
    const auto load = (float) loadMeasurer.getLoadAsProportion();
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // A load of 0.6 at 0 ms is still returned at 1000 ms when the load is 0.2; at 3500 ms the peak
    // is older than 3000 ms and 0.2 replaces it. An equal load renews the time.
    if (load >= peakLoad || now - peakTime > 3000.0)
    {
        peakLoad = load;
        peakTime = now;
    }
    return peakLoad;
}

bool PluginHost2RuntimeAudioCallback::isPrepared() const
{
    const juce::ScopedLock sl (lock);
    return prepared;
}
} // namespace zel
