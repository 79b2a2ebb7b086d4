#pragma once

#include "module/devices/AudioClientState.h"
#include "module/devices/SnapshotSlot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zel
{
class SyncBuffer;

// A module's way to single channels of hardware devices through the audio server.
//
// Threading contract:
// - Construction, destruction, setSubscriptions and getSubscriptions run on
//   non-real-time threads and may block on the server's locks.
// - pullInputs and pushOutputs run on the owner's audio thread, one block at a
//   time; they take no lock and never allocate: they read the plan through a
//   snapshot slot and work in scratch memory that belongs to that plan.
// - setBufferSnapshot and ensureCapacity are the server's, called under its
//   handler registry lock (so never concurrently). Each published plan carries
//   its own scratch, sized here before publication, so growing it never touches
//   memory an audio thread may be using.
// The client is reached by the server through its address: never copied or moved.
class AudioClient
{
public:
    struct BoundSubscription
    {
        juce::String deviceName;
        juce::String deviceType;
        int channel = -1;
        bool isInput = true;
        std::shared_ptr<SyncBuffer> buffer; // keeps the device buffer alive for the plan's life
        int deviceChannel = -1;
    };

    struct BufferGroup
    {
        SyncBuffer* buffer = nullptr; // kept alive by the plan's bound subscriptions
        int highestChannel = 0;
        std::vector<std::pair<int, int>> channelPairs; // (client channel, device channel)
    };

    // Audio-thread working memory of one plan and one direction.
    struct Scratch
    {
        juce::AudioBuffer<float> audio;
        std::vector<float*> pointers;
    };

    // The real-time plan, built by the server; immutable once published except
    // for the scratch, which only the client's audio thread touches.
    struct BufferSnapshot
    {
        std::vector<BoundSubscription> inputs;
        std::vector<BoundSubscription> outputs;
        std::vector<BufferGroup> inputGroups;
        std::vector<BufferGroup> outputGroups;
        AudioClientState state;

        Scratch inputScratch;
        Scratch outputScratch;
    };

    explicit AudioClient (int bufferSize = 8192);
    ~AudioClient();

    AudioClient (const AudioClient&) = delete;
    AudioClient& operator= (const AudioClient&) = delete;

    // The owner's name for the device buffers made for it (their underruns
    // are counted under it with the device's name): any thread, before its
    // subscriptions are set.
    void setReportName (const juce::String& name);
    juce::String getReportName() const;

    void setSubscriptions (const AudioClientState& state);
    AudioClientState getSubscriptions() const;
    int getNumInputSubscriptions() const;
    int getNumOutputSubscriptions() const;

    // Audio thread. Channel i of dest carries input subscription i; what
    // nothing fills (all of dest when nothing arrives) is silent.
    void pullInputs (juce::AudioBuffer<float>& dest, int numSamples, double sampleRate);
    // Audio thread. Channel i of src goes to output subscription i.
    void pushOutputs (const juce::AudioBuffer<float>& src, int numSamples, double sampleRate);

    // Server side.
    void setBufferSnapshot (std::shared_ptr<BufferSnapshot> plan);
    void ensureCapacity (int numChannels, int numSamples);
    int getBufferSize() const noexcept { return bufferSize; }

private:
    static void sizeScratch (Scratch& scratch, int numChannels, int numSamples);

    AudioClient* const id;
    const int bufferSize;
    SnapshotSlot<BufferSnapshot> plan;
    int capacityChannels = 8;
    int capacitySamples = 1024;
    mutable std::mutex reportNameLock;
    juce::String reportName { "an audio client" };
};
} // namespace zel
