// KEVA's standalone window (JUCE's standalone holder and window, as the
// program runs them, in this process) on a JACK dummy server: JACK is among
// its device types beside ALSA and lists the server's ports; file mode plays
// a recording through it, and a JACK client of the test reads each channel
// back from KEVA's ports. With the device closed, Play says that no output
// is set and plays nothing.

#include "tests/support/TestDesktop.h"
#include "tests/keva/editor/EditorFixture.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/JackLevelProbe.h"

#include "keva/editor/FilePanel.h"

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// A recording whose channels hold known constant levels, so what JACK
// carries can be compared with it sample for sample.
juce::File writeLevels (float left, float right)
{
    const auto file = juce::File::createTempFile (".wav");
    juce::AudioBuffer<float> buffer (2, 48000 * 3);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), left, buffer.getNumSamples());
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), right, buffer.getNumSamples());
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (out.get(), 48000.0, 2, 16, {}, 0));
    if (writer == nullptr)
        return {};
    out.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}
} // namespace

TEST (KevaStandaloneJack, PlaysAFileThroughJackAndSaysWhenNoOutputIsSet)
{
    keva::test::prepareDisplayLikeADesktop();
    zel::test::JackDummyServer server;
    ASSERT_TRUE (server.isReady());

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    keva::test::pinFont();
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    auto settings = std::make_unique<juce::PropertySet>();
    auto window = std::make_unique<juce::StandaloneFilterWindow> ("KEVA", juce::Colours::black, settings.get(), false);
    window->setVisible (true);
    // From the window: the test's own code is not compiled as the plug-in's,
    // so it leaves finding the window to the panel.
    auto* holder = window->getPluginHolder();
    ASSERT_NE (holder, nullptr);
    auto& devices = holder->deviceManager;

    juce::StringArray types;
    for (auto* type : devices.getAvailableDeviceTypes())
        types.add (type->getTypeName());
    EXPECT_TRUE (types.contains ("JACK")) << types.joinIntoString (", ").toStdString();
    EXPECT_TRUE (types.contains ("ALSA")) << types.joinIntoString (", ").toStdString();

    devices.setCurrentAudioDeviceType ("JACK", true);
    auto* jack = devices.getCurrentDeviceTypeObject();
    ASSERT_NE (jack, nullptr);
    jack->scanForDevices();
    const auto outputs = jack->getDeviceNames (false);
    ASSERT_TRUE (outputs.contains ("system")) << outputs.joinIntoString (", ").toStdString();
    auto setup = devices.getAudioDeviceSetup();
    setup.outputDeviceName = "system";
    setup.inputDeviceName = "system";
    setup.useDefaultOutputChannels = setup.useDefaultInputChannels = true;
    ASSERT_EQ (devices.setAudioDeviceSetup (setup, true), juce::String());
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);

    zel::test::JackLevelProbe probe;
    ASSERT_TRUE (probe.isOpen());
    ASSERT_TRUE (probe.connect ("KEVA:out_1", probe.recordPort (0)));
    ASSERT_TRUE (probe.connect ("KEVA:out_2", probe.recordPort (1)));

    auto* editor = dynamic_cast<KevaEditor*> (holder->processor->getActiveEditor());
    ASSERT_NE (editor, nullptr);
    auto& content = editor->getContent();
    auto* fileButton = keva::test::findChild<juce::TextButton> (content, [] (juce::TextButton& b) { return b.getButtonText() == "File"; });
    ASSERT_NE (fileButton, nullptr);
    fileButton->triggerClick();
    ASSERT_TRUE (zel::test::runMessagesPostedSoFar (5000)); // a click is delivered in a queued message
    auto* panel = content.getFilePanel();
    ASSERT_NE (panel, nullptr);
    ASSERT_TRUE (panel->isVisible());

    const auto recording = writeLevels (0.25f, -0.125f);
    ASSERT_TRUE (recording.existsAsFile());
    panel->loadFile (recording);
    ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return panel->getState() == kevaui::FilePanel::idle && panel->getRecording() != nullptr; }, 20000))
        << panel->getStatusText();
    panel->buttonNamed ("Original").triggerClick();
    ASSERT_TRUE (zel::test::runMessagesPostedSoFar (5000));

    // Nothing plays before Play.
    auto& processor = dynamic_cast<KevaProcessor&> (*holder->processor);
    const auto periods = probe.getPeriods();
    ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return probe.getPeriods() > periods + 4; }, 5000));
    EXPECT_EQ (probe.getReceived (0), 0.0f);

    panel->buttonNamed ("Play").triggerClick();
    const auto heard = [&] {
        return std::abs (probe.getReceived (0) - 0.25f) < 1.0e-4f && std::abs (probe.getReceived (1) + 0.125f) < 1.0e-4f;
    };
    EXPECT_TRUE (zel::test::runMessagesUntil (heard, 5000))
        << "received " << probe.getReceived (0) << " and " << probe.getReceived (1);
    EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return processor.previewPosition.load() > 4800.0; }, 5000));
    EXPECT_EQ (panel->buttonNamed ("Stop").getButtonText(), "Stop");
    EXPECT_TRUE (panel->getNoticeText().isEmpty());
    panel->buttonNamed ("Stop").triggerClick();
    EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return probe.getReceived (0) == 0.0f; }, 5000));

    // The device closed, as when no output is chosen: Play says so and the
    // preview stays stopped.
    devices.closeAudioDevice();
    panel->buttonNamed ("Play").triggerClick();
    // The click or, should the device still be closing then, the panel's next tick says so.
    EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return ! processor.previewPlaying.load() && panel->getNoticeText().isNotEmpty(); }, 5000));
    EXPECT_FALSE (processor.previewPlaying.load());
    EXPECT_EQ (panel->buttonNamed ("Play").getButtonText(), "Play");
    EXPECT_TRUE (panel->getNoticeText().startsWith ("No audio output is set")) << panel->getNoticeText();
    keva::test::keepArtefact (window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f), "standalone-no-output");

    window.reset();
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    recording.deleteFile();
}
