/*
 * Drives the file panel through one long session on a real X display, with the processor and
 * editor that the fixture builds as a standalone. The steps depend on each other: the loaded
 * recording feeds Process, both versions feed the comparison and the export, and the later load
 * must clear what the earlier steps left. The panel and the processor share the preview state, so
 * most steps act on the panel and then check the processor's fields. Jobs are awaited by running
 * the message loop until the panel is idle, while notices and button texts are checked after
 * runTicks.
 */
#include "tests/support/TestDesktop.h"
#include "tests/keva/editor/EditorFixture.h"
#include "tests/keva/filemode/TestMaterial.h"

#include "keva/editor/FilePanel.h"
#include "keva/processor/KevaParameters.h"

// The standalone build's file mode under a display: the File button shows
// the panel; a dropped file loads; Process makes the KEVA version;
// Original/KEVA switch what the preview plays; Export writes the file.
// Screenshots go to <build>/artefacts/keva-filemode.
namespace
{
using keva::test::TestMaterial;

// The wrapper type is read when a processor is constructed, so it has to be set before the fixture
// makes one. Being the first base class of FilePanelFixture, this runs before EditorFixture;
// swapping the two bases would lose the standalone mode.
struct StandaloneWrapper
{
    StandaloneWrapper()
    {
        keva::test::prepareDisplayLikeADesktop();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    }
};

class FilePanelFixture : private StandaloneWrapper, public keva::test::EditorFixture
{
protected:
    // Runs once both bases are built, and puts the type back so that processors made later are not
    // taken for standalone ones.
    FilePanelFixture() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }

    // Throws instead of returning null because ASSERT cannot be used in a function that returns a
    // value; GoogleTest reports the exception as a failure of the test.
    kevaui::FilePanel& panel()
    {
        auto* p = content().getFilePanel();
        if (p == nullptr)
            throw std::runtime_error ("no file panel");
        return *p;
    }

    // A panel that is idle already satisfies this at once, so the job must have begun before the
    // call, or the wait ends before the work does.
    bool waitIdle (int timeoutMs = 60000)
    {
        return zel::test::runMessagesUntil ([this] { return panel().getState() == kevaui::FilePanel::idle; }, timeoutMs);
    }

    static void keepImage (const juce::Image& image, const juce::String& name)
    {
        juce::File folder (KEVA_FILEMODE_ARTEFACTS);
        folder.createDirectory();
        auto file = folder.getChildFile (name + ".png");
        // FileOutputStream would append to a picture left by an earlier run, so the old one goes
        // first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    void keep (const juce::String& name) { keepImage (snapshot(), name); }

    // The editor's window as the X server shows it.
    bool keepWindow (const juce::String& name)
    {
        // Finds the window by its title, so the editor must have been named and put on the desktop
        // before.
        const auto picture = keva::test::captureWindowNamed (editor->getName().toStdString());
        if (picture.width <= 0 || picture.height <= 0)
            return false;
        juce::Image image (juce::Image::RGB, picture.width, picture.height, false);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                image.setPixelAt (x, y, juce::Colour (picture.pixels[(size_t) (y * picture.width + x)]));
        keepImage (image, name);
        return true;
    }
};
} // namespace

TEST_F (FilePanelFixture, DropProcessCompareAndExport)
{
    ASSERT_EQ (processor.wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    auto& fileButton = button ("File");
    EXPECT_TRUE (fileButton.isVisible());
    EXPECT_FALSE (panel().isVisible());

    click (fileButton);
    EXPECT_TRUE (panel().isVisible());
    EXPECT_TRUE (processor.fileModeActive.load());
    // These checks pin the layout to exact pixels, so a change of the panel's layout has to be
    // made here too.
    EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (0, 36, 940, 352));
    EXPECT_EQ (panel().getLanesArea().getHeight(), 206);
    EXPECT_EQ (panel().getLaneBounds (false).getHeight(), 100);
    EXPECT_EQ (panel().getLaneBounds (true).getY(), 168);
    // Before is unavailable for as long as file mode is on; the end of the test checks that it
    // comes back.
    EXPECT_FALSE (button ("Before").isEnabled());
    runTicks();
    keep ("drop-zone");

    // Space without a recording is consumed but does nothing; Shift+space is not consumed.
    EXPECT_TRUE (panel().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (processor.previewPlaying.load());
    EXPECT_FALSE (panel().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)));

    auto source = TestMaterial::get().variant ("noisy", 20.0, 48000, true);
    const auto flac = TestMaterial::get().convert (source, "flac");
    const juce::StringArray dropped { flac.getFullPathName() };
    EXPECT_TRUE (panel().isInterestedInFileDrag (dropped));
    // A drag is taken only as a single audio file: two at once are refused even though each would
    // do alone.
    EXPECT_FALSE (panel().isInterestedInFileDrag ({ flac.getFullPathName(), source.getFullPathName() }));
    EXPECT_FALSE (panel().isInterestedInFileDrag ({ "/tmp/notes.txt" }));

    // Dropped through the window's peer on the display, as the X11 drag-and-drop
    // protocol hands a drop over: the peer finds the panel under the point.
    editor->setName ("KEVA file mode under test");
    // The editor has no peer until it is on the desktop, so this must come before getPeer.
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    juce::ComponentPeer::DragInfo drop;
    drop.files = dropped;
    // The peer wants the point in the editor's coordinates, not the panel's. With the panel's top
    // at 36, its point 400, 200 lies at 400, 236 in its parent.
    drop.position = editor->getLocalPoint (&panel(), juce::Point<int> (400, 200));
    EXPECT_TRUE (peer->handleDragMove (drop)) << "the panel takes the file";
    EXPECT_TRUE (peer->handleDragDrop (drop));
    // The peer delivers the drop later, through the message loop. Without waiting for loading
    // first, waitIdle could see the idle state from before the drop and return too soon.
    ASSERT_TRUE (zel::test::runMessagesUntil ([this] { return panel().getState() == kevaui::FilePanel::loading; }, 3000));
    ASSERT_TRUE (waitIdle());
    ASSERT_NE (panel().getRecording(), nullptr) << panel().getStatusText();
    EXPECT_EQ (panel().getStatusText(), "Loaded. Check the suggested settings, then press Process.");
    EXPECT_EQ (panel().getInfoLine(), flac.getFileName() + "   48.0 kHz  16-bit  2 ch   0:20");
    EXPECT_EQ (panel().getSuggestionLines().size(), 4);
    // The preview must hold the very recording the panel shows, not an equal copy.
    EXPECT_EQ (processor.previewOriginal, panel().getRecording());
    EXPECT_FALSE (panel().buttonNamed ("KEVA").isEnabled());
    EXPECT_TRUE (panel().buttonNamed ("Original").getToggleState());

    click (panel().buttonNamed ("Suggest settings"));
    EXPECT_EQ (panel().getStatusText(), "Suggested settings applied. Press Process to hear them.");

    click (panel().buttonNamed ("Process"));
    EXPECT_EQ (panel().getState(), kevaui::FilePanel::processing);
    runTicks();
    keep ("processing");
    ASSERT_TRUE (waitIdle());
    ASSERT_NE (panel().getProcessedRecording(), nullptr) << panel().getStatusText();
    EXPECT_EQ (panel().getStatusText(), "Done. Compare with Original / KEVA, then Export.");
    // The target is read from the processor, since Suggest settings may have moved it; the result
    // may be 1 LUFS off.
    EXPECT_NEAR (panel().getProcessedAnalysis().integratedLufs, processor.getEngineSettings().targetLufs, 1.0);

    // The comparison switch: what the preview plays and how the two parts show it.
    auto& keva = panel().buttonNamed ("KEVA");
    auto& original = panel().buttonNamed ("Original");
    // Nobody has clicked KEVA yet: a finished Process selects the new version by itself.
    EXPECT_TRUE (keva.getToggleState());
    EXPECT_TRUE (processor.previewUseProcessed.load());
    click (original);
    EXPECT_FALSE (processor.previewUseProcessed.load());
    EXPECT_TRUE (original.getToggleState());
    EXPECT_FALSE (keva.getToggleState());
    click (keva);
    EXPECT_TRUE (processor.previewUseProcessed.load());
    EXPECT_TRUE (keva.getToggleState());

    // What the audio callback plays follows the switch.
    processor.prepareToPlay (48000.0, 512);
    // Plays one block by hand, from 5 s in, and returns sample 100 of the second output channel.
    // The position is set again on each call, so both versions are read at the same place: 48000 *
    // 5 + 100 = 240100.
    const auto played = [this] (juce::TextButton& b) {
        click (b);
        processor.previewPlaying.store (true);
        processor.previewPosition.store (48000.0 * 5);
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        processor.previewPlaying.store (false);
        return block.getSample (1, 100);
    };
    EXPECT_EQ (played (original), panel().getRecording()->getSample (0, 48000 * 5 + 100));
    EXPECT_EQ (played (keva), panel().getProcessedRecording()->getSample (0, 48000 * 5 + 100));
    // Guards the two checks above: if both versions had the same sample here, they would pass even
    // with a switch that did nothing.
    EXPECT_NE (panel().getRecording()->getSample (0, 48000 * 5 + 100),
               panel().getProcessedRecording()->getSample (0, 48000 * 5 + 100));

    // With no output device, Play says so and does not start a preview
    // nobody hears; by the button or by space, and when the output goes
    // away while it plays.
    panel().hasOutput = [] { return false; };
    const auto noOutput = juce::String ("No audio output is set: choose one under Options > Audio/MIDI Settings, then press Play.");
    click (panel().buttonNamed ("Play"));
    runTicks();
    EXPECT_FALSE (processor.previewPlaying.load());
    EXPECT_EQ (panel().buttonNamed ("Play").getButtonText(), "Play");
    EXPECT_EQ (panel().getNoticeText(), noOutput);
    keep ("play-without-output");
    // Space is still consumed when there is no output, just as without a recording, although
    // nothing starts.
    EXPECT_TRUE (panel().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (processor.previewPlaying.load());
    bool output = true;
    // The callback reads the local variable by reference, so the lines below take the output away
    // and bring it back just by setting it.
    panel().hasOutput = [&output] { return output; };
    runTicks();
    EXPECT_TRUE (panel().getNoticeText().isEmpty());

    EXPECT_TRUE (panel().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (processor.previewPlaying.load());
    runTicks();
    EXPECT_EQ (panel().buttonNamed ("Stop").getButtonText(), "Stop");
    // Losing the output during playback is noticed on a tick, which stops the preview and turns
    // the button back to Play.
    output = false;
    runTicks();
    EXPECT_FALSE (processor.previewPlaying.load());
    EXPECT_EQ (panel().getNoticeText(), noOutput);
    EXPECT_EQ (panel().buttonNamed ("Play").getButtonText(), "Play");
    output = true;
    runTicks();

    // A knob moved after processing asks for another Process, until it is back.
    const auto amount = valueOf (KevaParameters::amount);
    set (KevaParameters::amount, amount + 10.0f);
    runTicks();
    EXPECT_EQ (panel().getNoticeText(), "Settings changed: press Process to hear them.");
    keep ("settings-changed");
    // The notice must follow from comparing the values with those that were processed, not from a
    // flag set by any edit, since going back to the old value clears it.
    set (KevaParameters::amount, amount);
    runTicks();
    EXPECT_TRUE (panel().getNoticeText().isEmpty());

    EXPECT_EQ (panel().proposedExportFile (1).getFileName(), flac.getFileNameWithoutExtension() + " (KEVA).wav");
    EXPECT_EQ (panel().proposedExportFile (1).getParentDirectory(), flac.getParentDirectory());
    EXPECT_EQ (kevaui::FilePanel::withExportExtension (juce::File ("/tmp/ep1"), 5).getFileName(), "ep1.flac");
    // An extension already there is replaced, not added to: ep1.wav becomes ep1.ogg rather than
    // ep1.wav.ogg.
    EXPECT_EQ (kevaui::FilePanel::withExportExtension (juce::File ("/tmp/ep1.wav"), 7).getFileName(), "ep1.ogg");

    // The chooser asked about the name it returned; a name the extension
    // completed to an existing file is asked about again.
    {
        const auto folder = TestMaterial::get().folder();
        folder.getChildFile ("take.wav").replaceWithText ("old");
        const auto bare = folder.getChildFile ("take"), named = folder.getChildFile ("take.wav");
        // The bare name take becomes take.wav, which exists and which the chooser never asked
        // about, so the question is due. The full name comes through unchanged and was asked about
        // already; fresh.wav does not exist, so nothing would be lost.
        EXPECT_TRUE (kevaui::FilePanel::mustAskBeforeReplacing (bare, kevaui::FilePanel::withExportExtension (bare, 1)));
        EXPECT_FALSE (kevaui::FilePanel::mustAskBeforeReplacing (named, kevaui::FilePanel::withExportExtension (named, 1)));
        const auto fresh = folder.getChildFile ("fresh");
        EXPECT_FALSE (kevaui::FilePanel::mustAskBeforeReplacing (fresh, kevaui::FilePanel::withExportExtension (fresh, 1)));
    }

    const auto target = panel().proposedExportFile (1);
    panel().startExport (target, 0, 24);
    EXPECT_EQ (panel().getState(), kevaui::FilePanel::exporting);
    ASSERT_TRUE (waitIdle());
    EXPECT_EQ (panel().getStatusText(), "Saved: " + target.getFullPathName());
    // The reader takes over the released stream, and the true has the stream deleted if opening
    // fails.
    std::unique_ptr<juce::AudioFormatReader> back (juce::WavAudioFormat().createReaderFor (target.createInputStream().release(), true));
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->numChannels, 2u);
    // The export must be exactly as long as the original, with no added delay or tail.
    EXPECT_EQ (back->lengthInSamples, (juce::int64) panel().getRecording()->getNumSamples());
    runTicks();
    keep ("exported");
    // The capture reads what the display shows, so the window is repainted and given a few ticks
    // to draw first.
    editor->repaint();
    runTicks (5);
    EXPECT_TRUE (keepWindow ("window-exported")) << "the editor's window is on the display";

    // A second file replaces the recording and drops the KEVA version.
    panel().filesDropped ({ source.getFullPathName() }, 400, 200);
    ASSERT_TRUE (waitIdle());
    EXPECT_EQ (panel().getProcessedRecording(), nullptr);
    EXPECT_EQ (processor.previewProcessed, nullptr);
    // Position and switch go back to the start along with the dropped version; otherwise the
    // preview would begin in the middle of the new file or ask for a version that is gone.
    EXPECT_EQ (processor.previewPosition.load(), 0.0);
    EXPECT_FALSE (processor.previewUseProcessed.load());

    // A refused file keeps the recording.
    auto text = TestMaterial::get().folder().getChildFile ("broken.wav");
    // The name says WAV but the content is plain text, so the refusal has to come from looking
    // inside the file. It is reported within loadFile itself, without a job to wait for.
    text.replaceWithText ("nothing");
    panel().loadFile (text);
    EXPECT_EQ (panel().getStatusText(), "Can't open broken.wav: unsupported or damaged file.");
    EXPECT_NE (panel().getRecording(), nullptr);

    click (fileButton);
    EXPECT_FALSE (panel().isVisible());
    EXPECT_FALSE (processor.fileModeActive.load());
    EXPECT_TRUE (button ("Before").isEnabled());
    // Checked last so that it covers the drop, the drawing and the window capture.
    EXPECT_EQ (keva::test::xErrorCount(), 0);
}
