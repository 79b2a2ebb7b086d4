#pragma once

#include "module/graph/AudioProcessorGraphMT.h"
#include "module/graph/ChainBufferPool.h"
#include "module/graph/DelayLine.h"
#include "module/graph/LockingAsyncUpdater.h"
#include "module/graph/RenderSequenceExchange.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace zel
{
// What a render sequence was built from; a rebuild with an equal signature
// keeps the sequence the audio thread already has.
struct RenderSequenceSignature
{
    struct NodeAttributes
    {
        juce::AudioProcessor::BusesLayout layout;
        int latencySamples = 0;

        bool operator== (const NodeAttributes& other) const
        {
            return layout == other.layout && latencySamples == other.latencySamples;
        }
    };

    PrepareSettings settings;
    AudioProcessorGraphMT::ConnectionMap connections;
    std::map<AudioProcessorGraphMT::NodeID, NodeAttributes> nodes;

    bool operator== (const RenderSequenceSignature& other) const
    {
        return settings == other.settings && connections == other.connections && nodes == other.nodes;
    }
    bool operator!= (const RenderSequenceSignature& other) const { return ! operator== (other); }
};

// The preparation state. current and next are guarded by the mutex; next is
// also published through a sequence lock, so that the audio thread can read
// a consistent copy without waiting.
struct NodeStates
{
    std::mutex mutex;
    std::set<AudioProcessorGraphMT::NodeID> preparedNodes;
    std::optional<PrepareSettings> current;
    std::optional<PrepareSettings> next;

    // Under the mutex.
    void setNext (std::optional<PrepareSettings> settings) noexcept;
    // Any thread, lock-free: the published next, or nothing when there is
    // none or a write was under way.
    std::optional<PrepareSettings> readNext() const noexcept;

private:
    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<bool> nextPresent { false };
    std::atomic<double> nextRate { 0.0 };
    std::atomic<int> nextBlock { 0 };
};

// Threading contract: see AudioProcessorGraphMT. Everything but the node
// states' next and the exchange's audio side belongs to the message thread.
class AudioProcessorGraphMT::Pimpl
{
public:
    explicit Pimpl (AudioProcessorGraphMT& owner);
    ~Pimpl();

    void topologyChanged (UpdateKind kind);
    void handleAsyncUpdate();
    std::optional<PrepareSettings> applySettings();
    RenderSequenceSignature buildSignature (const PrepareSettings& settings) const;

    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead) noexcept;

    AudioProcessorGraphMT* owner;
    NodeList nodes;
    ConnectionMap connections;
    NodeStates nodeStates;
    ChainBufferPool pool;
    DelayLineMap delayLines;
    RenderSequenceExchange exchange;
    juce::uint32 lastNodeID = 0;
    std::optional<RenderSequenceSignature> lastBuiltSequence;
    LockingAsyncUpdater updater;
};
} // namespace zel
