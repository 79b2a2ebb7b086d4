#pragma once

#include "keva/processor/KevaProcessor.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <vector>

// A processor with JUCE initialised, plus helpers to set parameters in
// their own units and to run whole signals through it block by block.
class KevaProcessorFixture : public ::testing::Test
{
protected:
    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    float valueOf (const juce::String& id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }

    void set (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    // Runs `input` (one vector per channel) through the processor in blocks
    // of `blockSize` samples, as a host with the given sample type would.
    template <typename Sample>
    std::vector<std::vector<double>> run (KevaProcessor& target, const std::vector<std::vector<double>>& input, int blockSize)
    {
        const auto channels = (int) input.size();
        const auto length = (int) input[0].size();
        std::vector<std::vector<double>> output ((size_t) channels, std::vector<double> ((size_t) length));
        juce::AudioBuffer<Sample> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += blockSize)
        {
            const auto count = std::min (blockSize, length - start);
            buffer.setSize (channels, count, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < count; ++i)
                    buffer.setSample (c, i, (Sample) input[(size_t) c][(size_t) (start + i)]);
            target.processBlock (buffer, midi);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < count; ++i)
                    output[(size_t) c][(size_t) (start + i)] = (double) buffer.getSample (c, i);
        }
        return output;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    KevaProcessor processor;
};
