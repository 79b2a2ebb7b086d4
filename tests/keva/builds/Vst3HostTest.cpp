// KEVA.vst3 loaded the way the module's plug-in hosts load it: through the
// module's own JUCE with VST3 hosting. Nothing of KEVA's code is linked in.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "tests/support/JuceMessageLoop.h"
#include "tests/support/NonFiniteBursts.h"
#include "tests/support/TestDesktop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int latencyAt48k = 1024 + 144;
constexpr int block = 512;

juce::File bundle()
{
    // .../KEVA.vst3/Contents/x86_64-linux/KEVA.so
    return juce::File (KEVA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

class Vst3HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
        format.findAllTypesForFile (types, bundle().getFullPathName());
        ASSERT_EQ (types.size(), 1);
        juce::String error;
        instance = format.createInstanceFromDescription (*types[0], 48000.0, block, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
    }

    juce::AudioProcessorParameter* parameterNamed (const juce::String& name)
    {
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
                return p;
        ADD_FAILURE() << "no parameter " << name;
        return nullptr;
    }

    // Runs `input` (stereo) through the instance in whole blocks.
    std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& input)
    {
        const auto length = (int) input[0].size();
        std::vector<std::vector<float>> output (2);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, start + i < length ? input[(size_t) c][(size_t) (start + i)] : 0.0f);
            instance->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block && start + i < length; ++i)
                    output[(size_t) c].push_back (buffer.getSample (c, i));
        }
        return output;
    }

    // Before JUCE (ours and the plug-in's) first looks at the display.
    struct PreparedDisplay
    {
        PreparedDisplay() { keva::test::prepareDisplayLikeADesktop(); }
    } preparedDisplay;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

std::vector<std::vector<float>> noise (int length)
{
    juce::Random random (3);
    std::vector<std::vector<float>> signal (2, std::vector<float> ((size_t) length));
    for (auto& channel : signal)
        for (auto& x : channel)
            x = 0.6f * (2.0f * random.nextFloat() - 1.0f);
    return signal;
}
} // namespace

TEST_F (Vst3HostTest, DescribesKeva)
{
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "KEVA");
    EXPECT_EQ (d.manufacturerName, "Ondrel Audio");
    EXPECT_EQ (d.version, KEVA_VERSION_STRING);
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_TRUE (d.category.contains ("Dynamics")) << d.category;
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_EQ (instance->getName(), "KEVA");
}

TEST_F (Vst3HostTest, ShowsTheParametersAndPrograms)
{
    const juce::StringArray names { "Amount", "Brightness", "Target Loudness", "Low Cut", "Ceiling", "Noise Cleanup", "Bypass" };
    const auto& parameters = instance->getParameters();
    ASSERT_GE (parameters.size(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (parameters[i]->getName (100), names[i]);

    EXPECT_EQ (parameterNamed ("Amount")->getCurrentValueAsText(), "50%");
    EXPECT_EQ (parameterNamed ("Target Loudness")->getCurrentValueAsText(), "-16.0 LUFS");
    EXPECT_EQ (parameterNamed ("Low Cut")->getCurrentValueAsText(), "80 Hz");
    EXPECT_EQ (parameterNamed ("Brightness")->getCurrentValueAsText(), "Neutral");

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");

    ASSERT_EQ (instance->getNumPrograms(), 9);
    EXPECT_EQ (instance->getProgramName (5), "Audiobook (ACX-style)");
}

TEST_F (Vst3HostTest, ReportsItsLatencyAndBypassesWithExactlyThatDelay)
{
    auto* bypass = parameterNamed ("Bypass");
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);
    instance->prepareToPlay (48000.0, block);
    // The plug-in learns its latency when it is activated and tells the host
    // through a component restart, which arrives as a message.
    EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return instance->getLatencySamples() == latencyAt48k; }, 5000))
        << instance->getLatencySamples();

    // Let the bypass settle on silence, then the delay is exact.
    run (std::vector<std::vector<float>> (2, std::vector<float> (4 * block, 0.0f)));
    const auto input = noise (latencyAt48k + 3 * block);
    const auto output = run (input);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < output[c].size(); ++i)
            ASSERT_EQ (output[c][i], i < (size_t) latencyAt48k ? 0.0f : input[c][i - latencyAt48k]) << c << " " << i;

    // Processing again: the output is the processed signal, not the dry one.
    bypass->setValueNotifyingHost (0.0f);
    const auto processed = run (noise (48000));
    double energy = 0.0, difference = 0.0;
    for (size_t i = (size_t) latencyAt48k; i < processed[0].size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (processed[0][i]));
        energy += processed[0][i] * processed[0][i];
    }
    const auto again = noise (48000);
    for (size_t i = (size_t) (2 * latencyAt48k); i < processed[0].size(); ++i)
        difference += std::abs (processed[0][i] - again[0][i - latencyAt48k]);
    EXPECT_GT (energy, 1.0);
    EXPECT_GT (difference, 1.0);
}

TEST_F (Vst3HostTest, StateRoundTrips)
{
    auto* amount = parameterNamed ("Amount");
    auto* lowCut = parameterNamed ("Low Cut");
    ASSERT_NE (amount, nullptr);
    ASSERT_NE (lowCut, nullptr);
    amount->setValueNotifyingHost (0.3f);
    lowCut->setValueNotifyingHost (1.0f);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);

    amount->setValueNotifyingHost (0.9f);
    lowCut->setValueNotifyingHost (0.0f);
    instance->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (amount->getValue(), 0.3f, 1e-6f);
    EXPECT_EQ (lowCut->getCurrentValueAsText(), "120 Hz");
}

// JUCE's own VST3 host reads the latency right after setupProcessing, before
// the plug-in is activated: it must already be right then.
TEST_F (Vst3HostTest, LatencyIsRightBeforeActivation)
{
    instance->prepareToPlay (48000.0, block);
    EXPECT_EQ (instance->getLatencySamples(), latencyAt48k);
}

namespace
{
juce::String storedEditorWidth (juce::AudioPluginInstance& instance)
{
    // The host keeps the plug-in's component state as base64 in its own
    // state; both are JUCE's binary XML (a small header, then the text).
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto hostXml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (hostXml == nullptr || hostXml->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    component.fromBase64Encoding (hostXml->getChildByName ("IComponent")->getAllSubText());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    return xml != nullptr && xml->hasTagName ("KEVA") ? xml->getStringAttribute ("uiWidth") : juce::String();
}
} // namespace

TEST_F (Vst3HostTest, EditorOpensResizesWithinItsLimitsAndCloses)
{
    const auto errorsBefore = keva::test::xErrorCount();
    ASSERT_TRUE (instance->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return editor->getWidth() == 940 && editor->getHeight() == 560; }, 5000))
        << editor->getWidth() << " x " << editor->getHeight();
    // Our editor (not a generic one) stores its width in the plug-in's state.
    EXPECT_EQ (storedEditorWidth (*instance), "940");

    struct Case { int askedWidth, askedHeight, width, height; };
    const Case cases[] { { 1410, 840, 1410, 840 }, { 600, 357, 705, 420 }, { 2500, 1489, 1880, 1120 } };
    for (const auto& c : cases)
    {
        editor->setSize (c.askedWidth, c.askedHeight);
        EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return storedEditorWidth (*instance) == juce::String (c.width); }, 5000))
            << c.askedWidth << ": " << storedEditorWidth (*instance);
        EXPECT_EQ (editor->getWidth(), c.width) << c.askedWidth;
        EXPECT_EQ (editor->getHeight(), c.height) << c.askedWidth;
    }

    editor.reset();
    zel::test::runMessagesFor (100); // X errors of the closing would arrive meanwhile
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
    EXPECT_EQ (keva::test::xErrorCount() - errorsBefore, 0);
}

// Speech with a NaN and an infinite burst, through a fresh instance per run:
// the bursts come out as the silence in their place would, everything is
// finite, and three seconds after the last burst the level is the clean run's.
TEST_F (Vst3HostTest, NonFiniteInputBurstsComeOutAsSilenceAndTheLevelRecovers)
{
    const auto material = zel::test::speechWithNonFiniteBursts (48000.0, 20.0);
    const std::vector<std::vector<float>>* inputs[] = { &material.clean, &material.bursts, &material.silenced };
    std::vector<std::vector<float>> outputs[3];
    for (int k = 0; k < 3; ++k)
    {
        instance.reset();
        juce::String error;
        instance = format.createInstanceFromDescription (*types[0], 48000.0, block, error);
        ASSERT_NE (instance, nullptr) << error;
        instance->prepareToPlay (48000.0, block);
        outputs[k] = run (*inputs[k]);
        instance->releaseResources();
    }

    EXPECT_EQ (zel::test::firstNonFinite (outputs[1]), -1);
    EXPECT_TRUE (outputs[1] == outputs[2]) << "the bursts did not come out as silence would";
    const auto from = (size_t) (15.0 * 48000.0), to = outputs[0][0].size();
    EXPECT_NEAR (zel::test::rmsDb (outputs[1], from, to), zel::test::rmsDb (outputs[0], from, to), 0.1);
}
