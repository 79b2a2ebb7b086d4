#pragma once

#include "module/devices/ModuleDeviceCoordinator.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

namespace zel
{
// "OBS Audio": a device whose audio is the OBS filter block. Its callback runs
// synchronously on the OBS audio thread inside processObsAudio.
//
// Threading contract:
// - open, close, start, stop and the queries: message thread.
// - processObsAudio: the OBS audio thread. It only try-locks the device lock
//   (a busy lock gives a silent block) and allocates nothing: the compacted
//   pointer lists and the spare output buffer are sized in start. The user
//   callback is prepared (audioDeviceAboutToStart) outside the device lock, so
//   preparing a graph or plug-in never holds up the OBS audio thread. The
//   active channel sets a callback asks for while it is prepared come from
//   the query lock, not the device lock: the JUCE manager holds its callback
//   lock then, which the OBS audio thread takes inside the device lock.
class ModuleOBSAudioDevice : public juce::AudioIODevice
{
public:
    // Longest OBS block served; longer blocks come back silent.
    static constexpr int maxBlockSize = 8192;

    ModuleOBSAudioDevice (const juce::String& displayName, std::shared_ptr<ModuleDeviceCoordinator> coordinator,
                          const juce::String& deviceTypeName);
    ~ModuleOBSAudioDevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 1024 }; }
    int getDefaultBufferSize() override { return 1024; }
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 1024; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    void processObsAudio (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                          int numSamples, double sampleRate);

    int getNumChannels() const noexcept { return channelCount; }

private:
    std::shared_ptr<ModuleDeviceCoordinator> coordinator;
    juce::CriticalSection deviceLock;
    juce::CriticalSection queryLock; // activeInputs and activeOutputs for the getters; taken inside deviceLock
    juce::AudioIODeviceCallback* userCallback = nullptr;
    int channelCount = 2;
    double sampleRate = 48000.0;
    juce::BigInteger activeInputs, activeOutputs;
    bool deviceOpen = false, playing = false;

    juce::AudioBuffer<float> spareOutputs; // active outputs by maxBlockSize
    juce::AudioBuffer<float> silentInput;  // one channel of zeros for inputs the block lacks
    std::vector<const float*> compactInputs;
    std::vector<float*> compactOutputs;
};
} // namespace zel
