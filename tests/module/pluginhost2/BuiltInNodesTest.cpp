/*
 * Runs samples through the built-in gain, delay, reverb and sine synth nodes and checks what comes
 * out, mostly at chosen sample positions. A Node creates and prepares one plugin, its set and get
 * reach the parameters in plain units, and run feeds it constant input block by block. Each table
 * entry builds its own Node, so entries share no plugin state. Within an entry the order matters,
 * because a run continues from the gain, ramp or delay the previous one left behind. One test
 * walks the table and names the entry in any failure.
 */
#include "module/pluginhost2/DelayLinePlugin.h"
#include "module/pluginhost2/GainPlugin.h"
#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/InternalPluginFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr double rate = 48000.0;
// 480 frames at 48000 Hz are 10 ms, so 4800 frames, a common run length below, are ten whole
// blocks or 0.1 s.
constexpr int block = 480;

// A built-in node made the way a graph makes it: by name through the format.
struct Node
{
    explicit Node (const char* name) : plugin (zel::InternalPluginFormat().createByName (name))
    {
        // Buses, rate and block size are set before prepareToPlay, so the plugin prepares for the
        // layout and sizes it will then be run with.
        plugin->enableAllBuses();
        plugin->setRateAndBufferSizeDetails (rate, block);
        plugin->prepareToPlay (rate, block);
    }
    // The destructor body runs before the member is destroyed, so the resources are released while
    // the plugin still exists.
    ~Node() { plugin->releaseResources(); }

    // Unwraps the InternalPlugin and casts to the concrete type. Both are reference casts, so
    // asking for the wrong type throws std::bad_cast instead of giving a null.
    template <typename P>
    P& as() { return dynamic_cast<P&> (dynamic_cast<zel::InternalPlugin&> (*plugin).getWrapped()); }

    juce::AudioProcessorParameter& parameter (const char* id)
    {
        // Tries the gain plugin first and takes anything else for a delay line, so set, get and
        // parameter work for these two nodes; on the reverb or the synth the reference cast
        // throws. The id must exist, because the pointer that getParameter returns is dereferenced
        // unchecked.
        auto* wrapped = &dynamic_cast<zel::InternalPlugin&> (*plugin).getWrapped();
        if (auto* gain = dynamic_cast<zel::GainPlugin*> (wrapped))
            return *gain->getParameterState().getParameter (id);
        return *dynamic_cast<zel::DelayLinePlugin&> (*wrapped).getParameterState().getParameter (id);
    }

    void set (const char* id, float plainValue)
    {
        auto& p = dynamic_cast<juce::RangedAudioParameter&> (parameter (id));
        // The host-facing setter takes a normalised value from 0 to 1, so the plain value, such as
        // -30 dB or 500 ms, is converted through the parameter's own range first.
        p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    }
    float get (const char* id) { return dynamic_cast<juce::RangedAudioParameter&> (parameter (id)).convertFrom0to1 (parameter (id).getValue()); }

    // Runs `frames` of constant `value` on every channel, in blocks; the MIDI
    // goes with the first block. Returns everything that came out.
    juce::AudioBuffer<float> run (int frames, float value, juce::MidiBuffer midi = {}, int channels = 2)
    {
        juce::AudioBuffer<float> out (channels, frames);
        for (int start = 0; start < frames; start += block)
        {
            // The last block is shorter when frames is not a multiple of 480: 1000 frames would
            // run as 480, 480 and 40.
            const int n = juce::jmin (block, frames - start);
            juce::AudioBuffer<float> buffer (channels, n);
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, n);
            plugin->processBlock (buffer, midi);
            // Without this the same events would be played again in the next block. It also drops
            // whatever the plugin itself left in the buffer.
            midi.clear();
            for (int c = 0; c < channels; ++c)
                out.copyFrom (c, start, buffer, c, 0, n);
        }
        return out;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

juce::MidiBuffer controller (int channel, int number, int value)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, value), 0);
    return midi;
}

// Index of the first sample of channel 0 above the threshold, or -1.
int firstAbove (const juce::AudioBuffer<float>& b, float threshold)
{
    // Compares magnitudes, so a negative peak counts too, and a sample exactly at the threshold
    // does not.
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > threshold)
            return i;
    return -1;
}

struct DspCase
{
    const char* what;
    std::function<void()> check;
};

// The lambdas capture nothing, so a case depends on nothing but the constants and helpers above.
// Frame counts in the expectations follow from the 48000 Hz rate.
const DspCase dspCases[] = {
    { "MIDI drives the gain on any channel when the channel is 0; the parameter follows at the next tick", []
      {
          Node n ("Gain Plugin");
          n.set ("gain", 0.0f);
          n.set ("midi", 1.0f);
          n.set ("ch", 0.0f);
          n.set ("cc", 7.0f);
          // Preparing again makes the gain of 0 the starting point; otherwise the ramp would still
          // begin at the gain the constructor prepared with.
          n.plugin->prepareToPlay (rate, block); // starts at the gain of 0
          auto out = n.run (block, 1.0f, controller (9, 7, 127));
          EXPECT_LT (out.getSample (0, 0), 0.01f); // ramps from 0 ...
          // The controller already acts on the sound inside processBlock, but the parameter is not
          // updated until this call, so get has to come after it.
          n.as<zel::GainPlugin>().applyMidiResults();
          EXPECT_NEAR (n.get ("gain"), 1.0f, 1.0e-4f);
          out = n.run (4800, 1.0f);
          // The ramp takes 0.05 x 48000 = 2400 frames and the first run has used up 480 of them,
          // so it ends at index 1920 of this second run.
          EXPECT_NEAR (out.getSample (0, 2400 - block), 1.0f, 1.0e-4f); // ... over 0.05 s

          out = n.run (block, 1.0f, controller (3, 7, 64));
          n.as<zel::GainPlugin>().applyMidiResults();
          out = n.run (4800, 1.0f);
          // The controller value maps to gain by a cube: 64 / 127 is about 0.504, which gives a
          // gain of about 0.128.
          const float expected = std::pow (64.0f / 127.0f, 3.0f);
          EXPECT_NEAR (out.getSample (1, 4799), expected, 1.0e-3f);
          EXPECT_EQ (out.getSample (0, 1000), out.getSample (1, 1000)); // both channels of a frame alike
      } },
    { "a controller on another channel than the bound one is ignored", []
      {
          Node n ("Gain Plugin");
          n.set ("gain", 0.5f);
          n.set ("midi", 1.0f);
          n.set ("ch", 3.0f);
          n.set ("cc", 7.0f);
          auto out = n.run (4800, 1.0f, controller (2, 7, 0));
          // The message carries the bound controller number 7 with value 0, so if the channel were
          // not compared the gain would have ramped to 0 by the last sample.
          EXPECT_NEAR (out.getSample (0, 4799), 0.5f, 1.0e-4f);
      } },
    { "learn binds the first controller seen with its channel, switches MIDI on and learning off", []
      {
          Node n ("Gain Plugin");
          n.set ("learn", 1.0f);
          auto midi = controller (5, 11, 20);
          // A second controller later in the same block, on another channel and with another
          // number, must not replace the binding made by the first.
          midi.addEvent (juce::MidiMessage::controllerEvent (6, 12, 20), 10);
          n.run (block, 1.0f, midi);
          n.as<zel::GainPlugin>().applyMidiResults();
          EXPECT_EQ (n.get ("cc"), 11.0f);
          EXPECT_EQ (n.get ("ch"), 5.0f);
          EXPECT_EQ (n.get ("midi"), 1.0f);
          EXPECT_EQ (n.get ("learn"), 0.0f);
      } },
    { "-30 dB of the second gain scales by about 0.0316, phase invert flips the sign", []
      {
          Node n ("Gain Plugin");
          n.set ("gain2", -30.0f);
          auto out = n.run (4800, 1.0f);
          // 10 to the power of -30 / 20 is 0.031623. The last sample is read so that the ramp from
          // the initial gain is over.
          EXPECT_NEAR (out.getSample (0, 4799), 0.031623f, 1.0e-4f);
          n.set ("invert", 1.0f);
          out = n.run (block, 1.0f);
          // The sign is already fully flipped at sample 10, far inside the 2400 frames a gain ramp
          // would take, so the inversion is not smoothed like the gain.
          EXPECT_NEAR (out.getSample (1, 10), -0.031623f, 1.0e-4f);
      } },
    { "a step of the gain from 1 to 0 ramps over 0.05 s of frames", []
      {
          Node n ("Gain Plugin");
          n.run (block, 1.0f);
          n.set ("gain", 0.0f);
          auto out = n.run (4800, 1.0f);
          // Index 1199 is the 1200th of 2400 ramp frames, hence half the gain. Near index 2390 a
          // little is still left, and from index 2400 the output is exactly 0, not merely close to
          // it.
          EXPECT_NEAR (out.getSample (0, 1199), 0.5f, 0.01f);
          EXPECT_GT (out.getSample (0, 2390), 0.0f);
          EXPECT_EQ (out.getSample (0, 2400), 0.0f);
      } },
    { "the delay line delays by 48000 samples at 1000 ms and glides to 500 ms over 0.4 s", []
      {
          Node n ("Delay Line");
          n.set ("delay", 1000.0f);
          n.plugin->prepareToPlay (rate, block); // the target is taken at once when prepared
          // One block longer than the delay, 101 blocks in total, so the delayed impulse at index
          // 48000 falls into the last block.
          juce::AudioBuffer<float> impulse (2, 48000 + block);
          impulse.clear();
          impulse.setSample (0, 0, 1.0f);
          for (int start = 0; start < impulse.getNumSamples(); start += block)
          {
              // This buffer refers to the memory of the impulse buffer instead of copying it, so
              // the plugin overwrites the input in place and the result can be searched
              // afterwards. It needs a length that is a whole number of blocks.
              juce::AudioBuffer<float> part (impulse.getArrayOfWritePointers(), 2, start, block);
              juce::MidiBuffer none;
              n.plugin->processBlock (part, none);
          }
          // The first loud sample would be at index 0 if the undelayed impulse were also passed
          // through.
          EXPECT_EQ (firstAbove (impulse, 0.5f), 48000);

          n.set ("delay", 500.0f);
          // 0.4 s are 19200 frames; the extra block makes sure the delay has settled before the
          // second impulse is timed.
          n.run (19200 + block, 0.0f); // the glide, and a little more
          juce::AudioBuffer<float> again (2, 24000 + block);
          again.clear();
          again.setSample (0, 0, 1.0f);
          for (int start = 0; start < again.getNumSamples(); start += block)
          {
              juce::AudioBuffer<float> part (again.getArrayOfWritePointers(), 2, start, block);
              juce::MidiBuffer none;
              n.plugin->processBlock (part, none);
          }
          EXPECT_EQ (firstAbove (again, 0.5f), 24000);
          // 480000 samples at 48000 Hz are 10 s, the longest delay the line has room for at this
          // rate.
          EXPECT_EQ (n.as<zel::DelayLinePlugin>().getMaximumDelaySamples(), 480000);
      } },
    { "the delay's text entry takes the value with or without its unit", []
      {
          Node n ("Delay Line");
          auto& p = n.parameter ("delay");
          for (const char* text : { "250 ms", "250ms", "250" })
              EXPECT_NEAR (dynamic_cast<juce::RangedAudioParameter&> (p).convertFrom0to1 (p.getValueForText (text)), 250.0f, 0.05f) << text;
          // The 16 is the maximum text length, ample for the value with one decimal and its unit.
          EXPECT_EQ (p.getText (dynamic_cast<juce::RangedAudioParameter&> (p).convertTo0to1 (12.5f), 16), "12.5 ms");
      } },
    { "the reverb leaves channels beyond its first two silent and runs a mono buffer as mono", []
      {
          Node n ("Reverb");
          auto out = n.run (4800, 0.25f, {}, 4);
          EXPECT_GT (out.getMagnitude (0, 0, 4800), 0.0f);
          EXPECT_EQ (out.getMagnitude (2, 0, 4800), 0.0f);
          EXPECT_EQ (out.getMagnitude (3, 0, 4800), 0.0f);
          // The same node now gets one channel after four, so the change of channel count between
          // blocks has to work without preparing again.
          auto mono = n.run (4800, 0.25f, {}, 1);
          EXPECT_GT (mono.getMagnitude (0, 0, 4800), 0.0f);
      } },
    { "the sine synth plays 440 Hz at 0.15 x 0.8 on both channels and decays after note-off", []
      {
          Node n ("Sine Wave Synth");
          juce::MidiBuffer on;
          on.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
          auto out = n.run (4800, 0.0f, on);
          EXPECT_NEAR (out.getMagnitude (0, 0, 4800), 0.12f, 1.0e-3f);
          EXPECT_EQ (out.getSample (0, 1000), out.getSample (1, 1000));
          // A sine crosses zero twice a period, so 440 Hz over 0.1 s gives 440 x 2 x 0.1 = 88
          // crossings. One more or less is allowed for the ends of the stretch.
          int crossings = 0;
          for (int i = 1; i < 4800; ++i)
              crossings += (out.getSample (0, i - 1) < 0.0f) != (out.getSample (0, i) < 0.0f);
          EXPECT_NEAR (crossings, 88, 1); // 440 Hz over 0.1 s

          juce::MidiBuffer off;
          off.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
          out = n.run (2 * block, 0.0f, off);
          // 0.99 per sample: below 0.005 after 528 samples, then silent.
          EXPECT_LT (out.getMagnitude (0, 400, 80), 0.12f * 0.02f);
          // The voice stops in the second block, so the decay has to carry on across the block
          // boundary at 480. In the check before, 0.99 to the power of 400 is about 0.018, just
          // under the limit of 0.02.
          EXPECT_EQ (out.getMagnitude (0, 530, 2 * block - 530), 0.0f);
          out = n.run (block, 0.0f);
          EXPECT_EQ (out.getMagnitude (0, 0, block), 0.0f);
      } },
};

TEST (BuiltInNodes, DspTable)
{
    for (const auto& c : dspCases)
    {
        // The entries share one test, so this trace is what tells which of them a failed
        // expectation belongs to.
        SCOPED_TRACE (c.what);
        c.check();
    }
}
} // namespace
