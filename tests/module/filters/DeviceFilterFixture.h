#pragma once

// The device filters' modules over an audio server whose only backend is a
// fake "ALSA" of the test's own devices (each feeds input c a constant
// 0.1 * (c + 1) and remembers what it was last given on outputs 0 and 1).

#include "tests/support/AudioServerFixture.h"
#include "tests/support/FakeAudioDevices.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace zel::test
{
class FakeDeviceServer : public ServerFixture
{
protected:
    void startWith (std::vector<std::pair<juce::String, FakeDeviceSpec>> devices)
    {
        world = std::make_shared<FakeWorld>();
        for (auto& [name, spec] : devices)
            world->add (name, spec);
        auto type = std::make_unique<FakeDeviceType> ("ALSA", world);
        fakeType = type.get();
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        types.push_back (std::move (type));
        startServer (std::move (types));
    }

    void replug (const juce::String& name, bool plugged)
    {
        world->setPlugged (name, plugged);
        fakeType->announceChange();
    }

    std::shared_ptr<FakeWorld> world;
    FakeDeviceType* fakeType = nullptr;
};

// An OBS block of constant channels.
struct ObsBlock
{
    ObsBlock (std::vector<float> levels, int frames) : audio ((int) levels.size(), frames)
    {
        fill (levels);
    }

    void fill (const std::vector<float>& levels)
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (audio.getWritePointer (ch), levels[(size_t) ch], audio.getNumSamples());
    }

    float** planes() { return const_cast<float**> (audio.getArrayOfWritePointers()); }
    int channels() const { return audio.getNumChannels(); }
    int frames() const { return audio.getNumSamples(); }
    float last (int ch) const { return audio.getSample (ch, audio.getNumSamples() - 1); }
    float first (int ch) const { return audio.getSample (ch, 0); }

    juce::AudioBuffer<float> audio;
};
} // namespace zel::test
