#pragma once

#include "module/devices/JackClientLink.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <vector>

namespace zel
{
class JackAudioIODeviceType;

// Where a JACK device tells its type that the server's devices may have
// changed. The type clears `type` when it goes (message thread), so a device
// that outlives its type tells nobody.
struct JackDeviceListRelay
{
    JackAudioIODeviceType* type = nullptr;
};

// One JACK client of the module, named "JUCEJack" (what patchbays and saved
// connections know), with a port "in_N" for every port of the input device
// (a JACK client such as "system") and "out_N" for every port of the output
// device; opening it connects the chosen channels to those devices' ports.
// Its active channels are the ones opened (not the ones someone connected),
// so a channel keeps its index whatever the patchbay does.
//
// Threading contract:
// - Construction, open, close, start, stop, the getters and destruction: the
//   message thread (the audio server makes, opens and frees its devices there).
// - The process callback runs on libjack's real-time thread: it loads the
//   started callback and the ports' buffers and runs the callback; no lock,
//   no allocation, no logging. The active port lists it reads are written
//   only while the client is deactivated. stop() withdraws the callback and
//   waits (yielding) until the process thread has left it.
// - libjack's other callbacks reach the client's link (JackClientLink), which
//   outlives them; its notice runs handleNotices here on the message thread.
// - Once the server has gone no libjack call reaches the client (libjack
//   asserts on a dead server's graph, and frees the client itself): the
//   device reports itself closed and stopped, and tells the type's listeners.
class JackAudioIODevice : public juce::AudioIODevice
{
public:
    // Opens the client; getLastError() says why when there is none.
    JackAudioIODevice (const juce::String& inputDeviceName, const juce::String& outputDeviceName,
                       std::shared_ptr<JackDeviceListRelay> relay);
    ~JackAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override { return outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return inputChannelNames; }
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return deviceIsOpen; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return callback.load() != nullptr; }
    juce::String getLastError() override { return lastError; }

    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return latencyOf (outputPorts, JackPlaybackLatency); }
    int getInputLatencyInSamples() override { return latencyOf (inputPorts, JackCaptureLatency); }
    int getXRunCount() const noexcept override;

    const juce::String inputDeviceName, outputDeviceName;

private:
    static int processCallback (jack_nframes_t frames, void* arg);

    void process (int frames) noexcept;
    void handleNotices();
    bool clientUsable() const noexcept;
    void connectChannels (const juce::BigInteger& channels, bool isInput);
    int latencyOf (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode) const;

    std::shared_ptr<JackDeviceListRelay> relay;
    std::shared_ptr<JackClientLink> link;
    juce::StringArray inputChannelNames, outputChannelNames;
    std::vector<jack_port_t*> inputPorts, outputPorts;

    // Written while the client is deactivated, read by the process thread.
    std::vector<int> activeInputIndices, activeOutputIndices;
    std::vector<const float*> inputBuffers;
    std::vector<float*> outputBuffers;

    juce::BigInteger activeInputs, activeOutputs;
    double sampleRate = 0.0;
    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<int> inProcess { 0 };
    bool deviceIsOpen = false, activated = false, serverLossSeen = false;
    juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackAudioIODevice)
};
} // namespace zel
