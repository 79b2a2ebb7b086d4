/*
 * Carries audio between an owner's blocks and the buffers shared with devices, following a plan
 * that the server publishes. Subscriptions go out to the server by the client's address; what
 * comes back through setBufferSnapshot is a plan whose groups each name one device buffer and the
 * channel pairs to move. pullInputs reads whole device blocks into the plan's scratch and picks
 * channels out of them, and pushOutputs assembles device blocks in scratch and writes them. A call
 * to ensureCapacity affects only plans published after it.
 */
#include "module/devices/AudioClient.h"

#include "module/devices/AudioServer.h"
#include "module/devices/SyncBuffer.h"

namespace zel
{
namespace
{
    double nowSeconds() noexcept { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

    int widestGroup (const std::vector<AudioClient::BufferGroup>& groups)
    {
        int widest = 0;
        // highestChannel is 0-based, so a group whose highest is 5 needs 6 scratch channels.
        for (const auto& group : groups)
            widest = juce::jmax (widest, group.highestChannel + 1);
        return widest;
    }
} // namespace

AudioClient::AudioClient (int size) : id (this), bufferSize (size)
{
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->registerClient (id, {}, bufferSize);
}

AudioClient::~AudioClient()
{
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->unregisterClient (id);
}

void AudioClient::setReportName (const juce::String& name)
{
    const std::lock_guard<std::mutex> lock (reportNameLock);
    reportName = name;
}

juce::String AudioClient::getReportName() const
{
    const std::lock_guard<std::mutex> lock (reportNameLock);
    return reportName;
}

void AudioClient::setSubscriptions (const AudioClientState& state)
{
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->updateClientSubscriptions (id, state);
}

AudioClientState AudioClient::getSubscriptions() const
{
    // This is the state in the published plan, so a request the server has not yet turned into a
    // plan does not show here.
    if (auto current = plan.load())
        return current->state;
    return {};
}

int AudioClient::getNumInputSubscriptions() const
{
    auto current = plan.load();
    return current != nullptr ? (int) current->inputs.size() : 0;
}

int AudioClient::getNumOutputSubscriptions() const
{
    auto current = plan.load();
    return current != nullptr ? (int) current->outputs.size() : 0;
}

void AudioClient::pullInputs (juce::AudioBuffer<float>& dest, int numSamples, double sampleRate)
{
    auto current = plan.load();
    numSamples = juce::jmin (numSamples, dest.getNumSamples());

    // Clearing comes before the checks, so each early return and each skipped group leaves silence
    // instead of the caller's old samples.
    dest.clear();
    if (current == nullptr || current->inputGroups.empty()
        || dest.getNumChannels() < (int) current->inputs.size() || numSamples <= 0)
        return;

    auto& scratch = current->inputScratch;
    const auto now = nowSeconds();
    for (const auto& group : current->inputGroups)
    {
        if (group.buffer == nullptr)
            continue;

        // A device buffer is read from channel 0 up to the group's highest channel, not only at
        // the subscribed ones. With the single pair (0, 5), n is 6: six channels land in scratch
        // and only channel 5 is copied, to channel 0 of dest.
        const int n = group.highestChannel + 1;
        // The plan was sized for its widest group and the longest block the
        // server allows for; anything beyond stays silent rather than allocating here.
        if (n > scratch.audio.getNumChannels() || numSamples > scratch.audio.getNumSamples()
            || n > (int) scratch.pointers.size())
            continue;

        // The pointers are set again for each group because the groups of a direction share one
        // scratch.
        for (int ch = 0; ch < n; ++ch)
            scratch.pointers[(size_t) ch] = scratch.audio.getWritePointer (ch);

        if (! group.buffer->read (scratch.pointers.data(), n, numSamples, sampleRate, now))
            continue;

        for (const auto& [clientChannel, deviceChannel] : group.channelPairs)
            if (deviceChannel >= 0 && deviceChannel < n && clientChannel < dest.getNumChannels())
                dest.copyFrom (clientChannel, 0, scratch.audio, deviceChannel, 0, numSamples);
    }
}

void AudioClient::pushOutputs (const juce::AudioBuffer<float>& src, int numSamples, double sampleRate)
{
    auto current = plan.load();
    numSamples = juce::jmin (numSamples, src.getNumSamples());

    if (current == nullptr || current->outputGroups.empty()
        || src.getNumChannels() < (int) current->outputs.size() || numSamples <= 0)
        return;

    auto& scratch = current->outputScratch;
    const auto now = nowSeconds();
    for (const auto& group : current->outputGroups)
    {
        if (group.buffer == nullptr)
            continue;

        const int n = group.highestChannel + 1;
        if (n > scratch.audio.getNumChannels() || numSamples > scratch.audio.getNumSamples()
            || n > (int) scratch.pointers.size())
            continue;

        // The scratch still holds the previous group or block. Device channels below n that no
        // pair names must go out as silence, so they are all cleared first.
        for (int ch = 0; ch < n; ++ch)
            juce::FloatVectorOperations::clear (scratch.audio.getWritePointer (ch), numSamples);

        for (const auto& [clientChannel, deviceChannel] : group.channelPairs)
        {
            // For the pairs (0, 1) and (1, 3), n is 4: client channels 0 and 1 land on device
            // channels 1 and 3, while 0 and 2 stay silent.
            if (clientChannel >= src.getNumChannels() || deviceChannel < 0 || deviceChannel >= n)
                continue;
            if (src.hasBeenCleared())
                juce::FloatVectorOperations::clear (scratch.audio.getWritePointer (deviceChannel), numSamples);
            else
                juce::FloatVectorOperations::copy (scratch.audio.getWritePointer (deviceChannel),
                                                   src.getReadPointer (clientChannel), numSamples);
        }

        for (int ch = 0; ch < n; ++ch)
            scratch.pointers[(size_t) ch] = scratch.audio.getWritePointer (ch);

        group.buffer->write (const_cast<const float* const*> (scratch.pointers.data()), n, numSamples, sampleRate, now);
    }
}

void AudioClient::sizeScratch (Scratch& scratch, int numChannels, int numSamples)
{
    // Old contents are not kept, and JUCE may reuse an allocation that is already large enough.
    scratch.audio.setSize (numChannels, numSamples, false, true, true);
    scratch.audio.clear();
    scratch.pointers.assign ((size_t) numChannels, nullptr);
}

void AudioClient::setBufferSnapshot (std::shared_ptr<BufferSnapshot> newPlan)
{
    // All allocation for a plan happens here, before the store makes it visible to the audio
    // thread. The width is the larger of the agreed capacity and the widest group, so a group
    // reaching channel 11 gets 12 channels even while the capacity is 8.
    if (newPlan != nullptr)
    {
        sizeScratch (newPlan->inputScratch,
                     juce::jmax (capacityChannels, widestGroup (newPlan->inputGroups)), capacitySamples);
        sizeScratch (newPlan->outputScratch,
                     juce::jmax (capacityChannels, widestGroup (newPlan->outputGroups)), capacitySamples);
    }
    plan.store (std::move (newPlan));
}

void AudioClient::ensureCapacity (int numChannels, int numSamples)
{
    // Capacities only grow. From the initial 8 channels and 1024 samples, a call with 2 and 4096
    // gives 8 and 4096. The plan already published keeps its scratch size.
    capacityChannels = juce::jmax (capacityChannels, numChannels);
    capacitySamples = juce::jmax (capacitySamples, numSamples);
}
} // namespace zel
