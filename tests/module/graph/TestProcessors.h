/*
 * Counts a host's calls in one shared base, so that a graph test can check both the calls and the
 * sound. A processed block raises its counter, stores the buffer's size and then goes to the
 * virtual render, whose default leaves audio and MIDI as they came. Derived types mostly override
 * render and work in place on the host's buffer; one acts in prepareToPlay instead. A bypassed
 * block is counted but does not reach render. The channel counts given at construction become the
 * buses, and the derived types rely on the buffer having those channels.
 */
#pragma once

// Small processors with exactly known output, for graph tests and benches.

#include "module/core/ProcessorDefaults.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

namespace zel::test
{
class TestProcessor : public ProcessorDefaults<>
{
public:
    TestProcessor (int ins, int outs, juce::String processorName = "Test")
        : ProcessorDefaults (makeBuses (ins, outs)), name (std::move (processorName)) {}

    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override { ++prepareCount; }
    void releaseResources() override { ++releaseCount; }
    bool acceptsMidi() const override { return midiIn; }
    bool producesMidi() const override { return midiOut; }

    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
    {
        // Counted before render runs, so a thread that sees the new count cannot conclude that
        // this block's output is finished.
        ++processCount;
        lastNumChannels = audio.getNumChannels();
        lastNumSamples = audio.getNumSamples();
        render (audio, midi);
    }

    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override { ++bypassedCount; }

    bool midiIn = false;
    bool midiOut = false;
    // Atomic, so a test thread can poll the counts while another thread renders. The two sizes
    // below are plain ints; -1 there means no block has been processed.
    std::atomic<int> prepareCount { 0 }, releaseCount { 0 }, processCount { 0 }, bypassedCount { 0 };
    int lastNumChannels = -1, lastNumSamples = -1;

protected:
    virtual void render (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

private:
    static BusesProperties makeBuses (int ins, int outs)
    {
        BusesProperties buses;
        // A count of 0 adds no bus at all rather than an empty one, so (0, 0) gives a processor
        // without audio, as the MIDI type below uses.
        if (ins > 0)
            buses = buses.withInput ("In", juce::AudioChannelSet::discreteChannels (ins), true);
        if (outs > 0)
            buses = buses.withOutput ("Out", juce::AudioChannelSet::discreteChannels (outs), true);
        return buses;
    }

    juce::String name;
};

// Output k = gain * input (k mod inputs), or silence without inputs.
class GainProcessor : public TestProcessor
{
public:
    GainProcessor (int ins, int outs, float g) : TestProcessor (ins, outs, "Gain"), gain (g) {}

protected:
    void render (juce::AudioBuffer<float>& audio, juce::MidiBuffer&) override
    {
        // With 2 inputs, 4 outputs and gain 0.5, k = 3 copies from input 1 and k = 2 from input 0;
        // only then are channels 1 and 0 scaled. Counting upwards would apply the gain twice to
        // outputs 2 and 3.
        const auto ins = getTotalNumInputChannels();
        const auto outs = getTotalNumOutputChannels();
        const auto n = audio.getNumSamples();
        // Outputs beyond the inputs are derived first, before the in-place
        // scaling touches the channels they read.
        for (int k = outs - 1; k >= 0; --k)
        {
            auto* out = audio.getWritePointer (k);
            if (ins == 0)
            {
                juce::FloatVectorOperations::clear (out, n);
                continue;
            }
            const auto* in = audio.getReadPointer (k % ins);
            if (k < ins)
                juce::FloatVectorOperations::multiply (out, gain, n);
            else
                juce::FloatVectorOperations::copyWithMultiply (out, in, gain, n);
        }
    }

    float gain;
};

// Delays every channel by a fixed number of samples and reports it as latency.
class DelayProcessor : public TestProcessor
{
public:
    DelayProcessor (int channels, int delaySamples) : TestProcessor (channels, channels, "Delay"), delay (delaySamples)
    {
        setLatencySamples (delaySamples);
        history.resize ((size_t) channels, std::vector<float> ((size_t) delaySamples + 1, 0.0f));
    }

    // Clears the stored samples and write positions along with the length, since an old position
    // could lie outside a shorter ring. It reallocates what render uses and takes no lock, so call
    // it between blocks.
    void setDelay (int samples)
    {
        delay = samples;
        for (auto& h : history)
            h.assign ((size_t) samples + 1, 0.0f);
        positions.assign (history.size(), 0);
        setLatencySamples (samples);
    }

protected:
    void render (juce::AudioBuffer<float>& audio, juce::MidiBuffer&) override
    {
        // The constructor sizes only history, so the first block creates the positions here, all
        // at 0.
        if (positions.size() != history.size())
            positions.assign (history.size(), 0);
        for (int ch = 0; ch < audio.getNumChannels() && ch < (int) history.size(); ++ch)
        {
            auto& ring = history[(size_t) ch];
            auto& pos = positions[(size_t) ch];
            auto* data = audio.getWritePointer (ch);
            const auto size = (int) ring.size();
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                // Written before the read, which makes a delay of 0 work: the ring has one slot
                // and the sample comes straight back. With delay 2 the ring has 3 slots, and the
                // sample written to slot 0 is read when pos is 2, two samples later.
                ring[(size_t) pos] = data[i];
                data[i] = ring[(size_t) ((pos + 1) % size)];
                pos = (pos + 1) % size;
            }
        }
    }

    int delay;
    std::vector<std::vector<float>> history;
    std::vector<int> positions;
};

// Two in, two out: sum and difference.
class MixProcessor : public TestProcessor
{
public:
    MixProcessor() : TestProcessor (2, 2, "Mix") {}

protected:
    void render (juce::AudioBuffer<float>& audio, juce::MidiBuffer&) override
    {
        auto* a = audio.getWritePointer (0);
        auto* b = audio.getWritePointer (1);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // Both results are taken before either channel is written, because a[i] is an input to
            // the difference too. Inputs 3 and 1 give 4 and 2.
            const auto s = a[i] + b[i];
            const auto d = a[i] - b[i];
            a[i] = s;
            b[i] = d;
        }
    }
};

// Passes MIDI through and adds a note-on of its own at sample 0 each block.
class MidiTagProcessor : public TestProcessor
{
public:
    explicit MidiTagProcessor (int noteNumber) : TestProcessor (0, 0, "MidiTag"), note (noteNumber)
    {
        midiIn = midiOut = true;
    }

protected:
    void render (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) override
    {
        // MidiBuffer puts a new event after those already at the same position, so incoming events
        // at sample 0 stay ahead of this one.
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    }

    int note;
};

// Named like the graph host's output processor: records what reaches it.
class ObsOutputProbe : public TestProcessor
{
public:
    explicit ObsOutputProbe (int channels) : TestProcessor (channels, channels, "OBS Output") {}

    std::vector<std::vector<float>> received;

protected:
    void render (juce::AudioBuffer<float>& audio, juce::MidiBuffer&) override
    {
        // Only the latest block is kept; a test that needs several must copy received between
        // blocks.
        received.clear();
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            received.emplace_back (audio.getReadPointer (ch), audio.getReadPointer (ch) + audio.getNumSamples());
    }
};

// Runs a hook from inside its processBlock (tests that need to act while
// the audio thread is rendering).
class HookProcessor : public TestProcessor
{
public:
    HookProcessor (int channels, std::function<void()> onPrepare)
        : TestProcessor (channels, channels, "Hook"), hook (std::move (onPrepare)) {}

    void prepareToPlay (double rate, int block) override
    {
        // The base counts first, so the hook already sees this call in prepareCount. An empty hook
        // is skipped, as calling an empty std::function throws.
        TestProcessor::prepareToPlay (rate, block);
        if (hook)
            hook();
    }

private:
    std::function<void()> hook;
};
} // namespace zel::test
