#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace zel
{
class AudioProcessorGraphMT;
class MidiClient;

// Runs a graph host's graph on whatever device its device manager has
// selected: "OBS Audio" (then on the OBS audio thread, inside the filter's
// block) or a server device (on that device's callback thread).
//
// Threading contract: the audio callback runs on the selected device's
// thread and only tries the lock: a busy lock, or an unprepared graph, gives
// silence. Device start and stop, the MIDI output following and destruction
// run on the message thread under the lock. The current MIDI output is
// published under the lock and read by the audio callback only while it holds
// it; the device manager owns that output, and it stops this callback before
// it deletes one, so a stopped callback drops its pointer. The load read-out
// (getLoadWithPeakHold) belongs to the message thread.
// Ownership: the graph, the device manager and the MIDI client are not owned
// and outlive the callback.
class PluginHost2RuntimeAudioCallback final : public juce::AudioIODeviceCallback,
                                              private juce::ChangeListener
{
public:
    PluginHost2RuntimeAudioCallback (AudioProcessorGraphMT& graph, juce::AudioDeviceManager& deviceManager, MidiClient& midiClient);
    ~PluginHost2RuntimeAudioCallback() override;

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    void updateMidiOutput();

    // The load of the recent past: the highest seen, until it is more than
    // 3 s old. 1.0 means the whole block period.
    float getLoadWithPeakHold();

    bool isPrepared() const;
    // For tests: holds the callback's lock as device start and stop do.
    juce::CriticalSection& getLock() noexcept { return lock; }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { updateMidiOutput(); }

    AudioProcessorGraphMT& graph;
    juce::AudioDeviceManager& deviceManager;
    MidiClient& midiClient;
    juce::CriticalSection lock;
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool prepared = false;
    juce::AudioProcessLoadMeasurer loadMeasurer;
    juce::MidiBuffer midi;
    juce::MidiOutput* midiOutput = nullptr; // under the lock
    float peakLoad = 0.0f;
    double peakTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE (PluginHost2RuntimeAudioCallback)
};
} // namespace zel
