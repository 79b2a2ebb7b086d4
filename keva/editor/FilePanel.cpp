/*
 * Runs the editor's file mode: it loads a recording, processes it, lets the user compare both
 * versions and exports the result. Each job runs on one worker thread and leaves its outcome in a
 * result member; the timer on the message thread sees the done flag, joins the thread and installs
 * the outcome. The state value admits one job at a time, so the recordings a worker reads are not
 * replaced under it. The processor gets raw pointers to recordings the panel owns, so these are
 * cleared under the preview lock before a recording is replaced or destroyed.
 */
#include "keva/editor/FilePanel.h"

#include "keva/editor/KevaStyle.h"
#include "keva/processor/KevaProcessor.h"

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cmath>

namespace kevaui
{
namespace
{
const juce::String openPatterns = "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a;*.wma";

// Compares the current settings with those the processed version was made with. The numeric fields
// count as equal below a difference of 0.001, so rounding in a stored value does not trigger the
// notice: -16.0 against -16.0004 is the same, -16.0 against -16.1 is not.
bool settingsDiffer (const EngineSettings& a, const EngineSettings& b)
{
    auto apart = [] (double x, double y) { return std::abs (x - y) >= 0.001; };
    return apart (a.amount, b.amount) || apart (a.brightness, b.brightness) || apart (a.targetLufs, b.targetLufs)
           || apart (a.lowCutHz, b.lowCutHz) || apart (a.ceilingDb, b.ceilingDb) || a.noiseCleanup != b.noiseCleanup;
}
const juce::String noOutputText = "No audio output is set: choose one under Options > Audio/MIDI Settings, then press Play.";

// Whether the standalone program's audio device plays anything; true where
// there is no standalone window (a host owns the output).
bool standaloneHasOutput()
{
    auto* holder = juce::StandalonePluginHolder::getInstance();
    if (holder == nullptr)
        return true;
    // A device can be open and running for input alone, so a playing device counts only if at
    // least one output channel is active.
    auto* device = holder->deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isPlaying() && device->getActiveOutputChannels().countNumberOfSetBits() > 0;
}
} // namespace

// Wires the buttons to their actions and starts the timer that finishes jobs. The first
// updateButtons has to follow the loop, which makes every button visible, because it hides Cancel
// again while no job runs.
FilePanel::FilePanel (KevaProcessor& p) : processor (p)
{
    hasOutput = standaloneHasOutput;
    formatManager.registerBasicFormats();

    struct Setup
    {
        juce::TextButton& button;
        const char* tooltip;
    };
    for (auto& [button, tooltip] : { Setup { openButton, "Open an audio file (WAV, AIFF, FLAC, MP3, OGG). You can also drop a file here." },
                                     Setup { suggestButton, "Set the knobs to the settings KEVA suggests for this file" },
                                     Setup { processButton, "Process the whole file with the current settings" },
                                     Setup { playButton, "Play / stop (space)" },
                                     Setup { originalButton, "Listen to the original file" },
                                     Setup { kevaButton, "Listen to the KEVA version" },
                                     Setup { exportButton, "Save the KEVA version as WAV, AIFF, FLAC or OGG" },
                                     Setup { cancelButton, nullptr } })
    {
        button.getProperties().set ("framed", true);
        if (tooltip != nullptr)
            button.setTooltip (tooltip);
        addAndMakeVisible (button);
    }
    processButton.setColour (juce::TextButton::textColourOffId, Palette::accent);
    originalButton.setColour (juce::TextButton::textColourOnId, Palette::text);
    kevaButton.setColour (juce::TextButton::textColourOnId, Palette::accent);
    originalButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    kevaButton.setConnectedEdges (juce::Button::ConnectedOnLeft);

    openButton.onClick = [this] { showOpenDialog(); };
    suggestButton.onClick = [this] { applySuggestedSettings(); };
    processButton.onClick = [this] { startProcessing(); };
    playButton.onClick = [this] { togglePlay(); };
    originalButton.onClick = [this] {
        processor.previewUseProcessed.store (false);
        updateButtons();
        repaint();
    };
    kevaButton.onClick = [this] {
        processor.previewUseProcessed.store (true);
        updateButtons();
        repaint();
    };
    exportButton.onClick = [this] { showExportMenu(); };
    // Only raises the flag. The state stays busy until the worker ends and the timer collects it,
    // so no new job can start while the old one winds down.
    cancelButton.onClick = [this] { signals.cancelRequested.store (true); };

    setWantsKeyboardFocus (true);
    updateButtons();
    // About 30 ticks a second; a finished job waits at most roughly one tick to be installed.
    startTimer (33);
}

// The order matters. The worker's lambda uses this panel's members, so it is told to cancel and
// joined before they go; without the cancel request the join would wait for the whole job. The
// processor's pointers are cleared while the recordings they refer to still exist.
FilePanel::~FilePanel()
{
    stopTimer();
    signals.cancelRequested.store (true);
    if (worker.joinable())
        worker.join();
    clearPreviewPointers (false);
    processor.previewPlaying.store (false);
    processor.fileModeActive.store (false);
}

juce::TextButton& FilePanel::buttonNamed (const juce::String& text)
{
    // The play button changes its own text, so it answers to both "Play" and "Stop" whichever it
    // shows at the moment.
    for (auto* b : { &openButton, &suggestButton, &processButton, &playButton, &originalButton, &kevaButton,
                     &exportButton, &cancelButton })
        if (b->getButtonText() == text || (b == &playButton && (text == "Play" || text == "Stop")))
            return *b;
    jassertfalse;
    // A reference has to be returned even for an unknown name; debug builds stop at the assertion
    // first.
    return cancelButton;
}

void FilePanel::resized()
{
    // Positions are fixed, except that Cancel keeps 14 pixels from the right edge. Original ends
    // at 384 + 70 = 454, exactly where KEVA begins, so their connected edges meet as one switch.
    openButton.setBounds (14, 9, 74, 24);
    suggestButton.setBounds (96, 9, 124, 24);
    processButton.setBounds (228, 9, 74, 24);
    playButton.setBounds (320, 9, 56, 24);
    originalButton.setBounds (384, 9, 70, 24);
    kevaButton.setBounds (454, 9, 54, 24);
    exportButton.setBounds (526, 9, 78, 24);
    cancelButton.setBounds (getWidth() - 78, 9, 64, 24);
}

// Stops the preview both on entering and on leaving file mode, so playback never carries over from
// one mode to the other.
void FilePanel::setActive (bool on)
{
    processor.previewPlaying.exchange (false);
    processor.fileModeActive.exchange (on);
    // JUCE expects a component to be on screen when it takes the focus. With the focus here, the
    // space key reaches keyPressed.
    if (on && isShowing())
        grabKeyboardFocus();
    updateButtons();
}

// The flag alone is not enough: while no processed version exists, the original counts as the one
// being heard, whatever the flag says.
bool FilePanel::listeningProcessed() const
{
    return processor.previewUseProcessed.load() && processedRecording != nullptr;
}

// Derives every button's look from the job state, the recordings and the preview flags, so it has
// to be called after a change to one of them. Play, Original and KEVA do not depend on the job
// state: the user can go on listening while a job runs.
void FilePanel::updateButtons()
{
    const auto busy = state.load() != idle;
    const auto has = recording != nullptr;
    const auto hasProc = processedRecording != nullptr;

    openButton.setEnabled (! busy);
    suggestButton.setEnabled (! busy && hasSuggestion);
    processButton.setEnabled (! busy && has);
    playButton.setEnabled (has);
    originalButton.setEnabled (has);
    kevaButton.setEnabled (has && hasProc);
    exportButton.setEnabled (! busy && hasProc);
    cancelButton.setVisible (busy);

    const auto processed = listeningProcessed();
    // dontSendNotification keeps this from acting like a click, which would run onClick and come
    // back here.
    kevaButton.setToggleState (processed, juce::dontSendNotification);
    originalButton.setToggleState (has && ! processed, juce::dontSendNotification);
    playButton.setButtonText (processor.previewPlaying.load() ? "Stop" : "Play");
}

// Assigning a new thread to a std::thread that is still joinable ends the program, so each start
// calls this first. With no thread to wait for it returns at once.
void FilePanel::joinWorker()
{
    if (worker.joinable())
        worker.join();
}

// Has to run before the recordings behind the pointers are freed. The processed pointer goes in
// either case; processedOnly leaves the original in place, so it stays available while a new
// processed version is installed.
void FilePanel::clearPreviewPointers (bool processedOnly)
{
    const juce::SpinLock::ScopedLockType lock (processor.previewLock);
    if (! processedOnly)
        processor.previewOriginal = nullptr;
    processor.previewProcessed = nullptr;
}

// Both pointers and the rate change under one lock, so a reader holding it cannot pair a new
// recording with the old rate. sampleRate must therefore be up to date before this is called.
void FilePanel::pushPreviewSources()
{
    const juce::SpinLock::ScopedLockType lock (processor.previewLock);
    processor.previewOriginal = recording.get();
    processor.previewProcessed = processedRecording.get();
    processor.previewSourceRate = sampleRate;
}

// Builds a line such as "take.wav   44.1 kHz  16-bit  mono" for 44100 Hz, 16 bits and one channel.
// It uses the channel count of the file, while the channel count kept for export comes from
// plan.channels.
juce::String FilePanel::describeFile (const keva::LoadPlan& plan, const juce::File& file) const
{
    return file.getFileName() + "   " + juce::String (plan.sampleRate / 1000.0, 1) + " kHz  "
           + (plan.floatingPoint ? juce::String ("32-bit float") : juce::String (plan.bitsPerSample) + "-bit") + "  "
           + (plan.fileChannels == 1 ? juce::String ("mono") : juce::String (plan.fileChannels) + " ch");
}

void FilePanel::loadFile (const juce::File& file)
{
    if (state.load() != idle)
        return;
    joinWorker();

    // Checked before anything is changed: a refused file only sets the status text and leaves the
    // current recording, its info line and the playback as they were.
    auto plan = keva::checkFileForLoading (formatManager, file);
    if (! plan.accepted())
    {
        statusText = plan.message;
        repaint();
        return;
    }

    processor.previewPlaying.store (false);
    // The new file's details wait in the pending members until the load succeeds. Were they
    // written straight to sampleRate and the others, a failed load would leave the old recording
    // with the wrong rate.
    pendingFile = file.getFullPathName();
    pendingRate = plan.sampleRate;
    pendingBits = plan.bitsPerSample;
    pendingChannels = plan.channels;
    pendingDescription = describeFile (plan, file);
    // While loading, a compressed file shows the length its header claims.
    pendingInfoLine = pendingDescription + "   " + formatTime ((double) plan.frames / plan.sampleRate);
    infoLine = pendingInfoLine;
    statusText = "Loading...";
    hasSuggestion = false;
    hasProcessedAnalysis = false;
    suggestionLines.clear();

    // The signals are reset and the state is set before the thread exists, since the job may use
    // the signals as soon as it starts.
    signals.clearForNewJob();
    state.store (loading);
    updateButtons();

    // Settings and name are copied here, on the message thread, so later knob changes do not reach
    // the running job. The plan is moved into the thread, but the name is still needed for the
    // error text below.
    const auto settings = processor.getEngineSettings();
    const auto name = file.getFileName();
    try
    {
        worker = std::thread ([this, plan = std::move (plan), name, settings]() mutable {
            loadResult = keva::runLoadJob (std::move (plan), name, settings.targetLufs, settings.ceilingDb, signals);
        });
    }
    catch (const std::system_error&)
    {
        // Without a thread nothing would ever report this job as done, so the state has to return
        // to idle here or the panel would refuse every later job.
        state.store (idle);
        statusText = "Can't open " + name + ": no thread to load it.";
        infoLine = installedInfoLine;
        updateButtons();
    }
    repaint();
}

void FilePanel::showOpenDialog()
{
    if (state.load() != idle)
        return;
    const juce::File previous (sourceFile);
    const auto start = sourceFile.isNotEmpty() && previous.existsAsFile()
                           ? previous.getParentDirectory()
                           : juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    // The chooser is a member because it has to outlive this call: launchAsync returns at once and
    // the callback comes later. The state may have changed by then, which loadFile checks again.
    chooser = std::make_unique<juce::FileChooser> ("Open a recording", start, openPatterns);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc) {
                              const auto file = fc.getResult();
                              if (file != juce::File() && file.existsAsFile())
                                  loadFile (file);
                          });
}

void FilePanel::startProcessing()
{
    // The worker reads the recording by reference without a lock. That holds because loadFile
    // refuses to start while the state is not idle, so the recording cannot be replaced during the
    // job.
    if (recording == nullptr || state.load() != idle)
        return;
    joinWorker();
    const auto settings = processor.getEngineSettings();
    signals.clearForNewJob();
    state.store (processing);
    statusText = "Processing...";
    updateButtons();
    try
    {
        worker = std::thread ([this, settings] {
            processResult = keva::runProcessJob (*recording, sampleRate, settings, signals);
        });
    }
    catch (const std::system_error&)
    {
        state.store (idle);
        statusText = "Processing failed.";
        updateButtons();
    }
    repaint();
}

void FilePanel::applySuggestedSettings()
{
    if (! hasSuggestion)
        return;
    auto settings = suggestion.settings;
    const auto current = processor.getEngineSettings();
    // Target and ceiling stay as the user has them; the other values come from the suggestion.
    // Nothing is processed yet, so the panel asks for a press on Process.
    settings.targetLufs = current.targetLufs;
    settings.ceilingDb = current.ceilingDb;
    processor.applySuggestion (settings);
    statusText = "Suggested settings applied. Press Process to hear them.";
    repaint();
}

void FilePanel::showExportMenu()
{
    if (processedRecording == nullptr)
        return;
    juce::PopupMenu menu;
    for (const auto& format : keva::exportFormats())
        menu.addItem (format.id, format.label);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&exportButton), [this] (int id) {
        // JUCE reports 0 when the menu is dismissed without a choice, so the format ids have to
        // start above 0.
        if (id > 0)
            chooseExportTarget (id);
    });
}

// Menu ids count from 1 and list rows from 0, so id 3 picks row 2; ids outside 1 to 7 are clamped
// to the nearest end. For "song.wav" and a ".flac" format it proposes "song (KEVA).flac" beside
// the source, a name that differs from the source's own.
juce::File FilePanel::proposedExportFile (int itemId) const
{
    const auto& format = keva::exportFormats()[(size_t) juce::jlimit (1, 7, itemId) - 1];
    const juce::File source (sourceFile);
    return source.getParentDirectory().getChildFile (source.getFileNameWithoutExtension() + " (KEVA)"
                                                     + format.extension);
}

// A name that already has the format's extension is kept as typed. Otherwise the extension is
// added or takes the place of another: "mix" and "mix.mp3" both become "mix.wav" for a ".wav"
// format.
juce::File FilePanel::withExportExtension (const juce::File& chosen, int itemId)
{
    const auto& format = keva::exportFormats()[(size_t) juce::jlimit (1, 7, itemId) - 1];
    return chosen.hasFileExtension (format.extension) ? chosen : chosen.withFileExtension (format.extension);
}

// If the user types "mix" and "mix.wav" exists, the chooser saw no clash, but the completed name
// has one, so this returns true. If "mix.wav" itself was chosen, it returns false and the user is
// not asked twice.
bool FilePanel::mustAskBeforeReplacing (const juce::File& chosen, const juce::File& target)
{
    // The chooser asked about the name it returned; a name the extension
    // completed is asked about here.
    return target != chosen && target.exists();
}

void FilePanel::chooseExportTarget (int itemId)
{
    const auto& format = keva::exportFormats()[(size_t) juce::jlimit (1, 7, itemId) - 1];
    chooser = std::make_unique<juce::FileChooser> ("Export the KEVA version", proposedExportFile (itemId),
                                                   juce::String ("*") + format.extension);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this, itemId, bits = format.bits] (const juce::FileChooser& fc) {
                              const auto chosen = fc.getResult();
                              if (chosen == juce::File())
                                  return;
                              const auto target = withExportExtension (chosen, itemId);
                              if (mustAskBeforeReplacing (chosen, target))
                              {
                                  // With a callback the box returns at once and the export starts
                                  // from its answer. The panel may be closed while the box is
                                  // open; the SafePointer is then null and the answer is dropped.
                                  // A result of 0 means Cancel.
                                  juce::AlertWindow::showOkCancelBox (
                                      juce::MessageBoxIconType::WarningIcon, "Export the KEVA version",
                                      target.getFileName() + " already exists. Do you want to replace it?", "Replace",
                                      "Cancel", this,
                                      juce::ModalCallbackFunction::create (
                                          [panel = juce::Component::SafePointer<FilePanel> (this), target, itemId,
                                           bits] (int result) {
                                              if (result != 0 && panel != nullptr)
                                                  panel->startExport (target, itemId - 1, bits);
                                          }));
                                  return;
                              }
                              startExport (target, itemId - 1, bits);
                          });
}

void FilePanel::startExport (const juce::File& target, int row, int bits)
{
    juce::ignoreUnused (bits); // the row carries its bit depth
    // Checked again here because the menu, chooser and warning are all asynchronous: another job
    // may have started since the Export button was pressed.
    if (processedRecording == nullptr || state.load() != idle)
        return;
    joinWorker();
    signals.clearForNewJob();
    state.store (exporting);
    statusText = "Exporting...";
    updateButtons();
    // The channel count follows the loaded source, limited to one or two, so a mono source asks
    // for a mono file.
    const auto channels = juce::jlimit (1, 2, channelCount);
    try
    {
        worker = std::thread ([this, target, row, channels] {
            exportResult = keva::runExportJob (*processedRecording, sampleRate, target, row, channels, signals);
        });
    }
    catch (const std::system_error&)
    {
        state.store (idle);
        statusText = "Could not write " + target.getFileName();
        updateButtons();
    }
    repaint();
}

// Takes over the result of the job named by `finished`. The caller must have joined the worker
// first, since the result members are read here without a lock. Each branch ends by resetting its
// result, which also frees what was not taken over.
void FilePanel::installFinishedJob (int finished)
{
    const auto succeeded = signals.workerSucceeded.load();
    if (finished == loading)
    {
        workerMessage = loadResult.message;
        if (succeeded && loadResult.recording != nullptr)
        {
            // The move below frees the previous recording, so the processor has to let go of it
            // first. The old processed version belongs to that recording and is dropped with it.
            clearPreviewPointers (false);
            recording = std::move (loadResult.recording);
            processedRecording.reset();
            sourceFile = pendingFile;
            // The length now comes from the samples actually decoded instead of the header: 441000
            // samples at 44100 Hz show as 0:10.
            pendingInfoLine = pendingDescription + "   " + formatTime ((double) recording->getNumSamples() / pendingRate);
            infoLine = pendingInfoLine;
            installedInfoLine = pendingInfoLine;
            sampleRate = pendingRate;
            bitsPerSample = pendingBits;
            channelCount = pendingChannels;
            // The old position counts samples of the previous recording and could lie beyond the
            // end of this one.
            processor.previewPosition.store (0.0);
            processor.previewUseProcessed.store (false);
            pushPreviewSources();
            originalThumbnail.reset (recording->getNumChannels(), sampleRate, recording->getNumSamples());
            originalThumbnail.addBlock (0, *recording, 0, recording->getNumSamples());
            processedThumbnail.clear();
            originalAnalysis = loadResult.analysis;
            suggestion = loadResult.suggestion;
            hasSuggestion = true;
            // Trimmed first, so a line break at the end of the text does not become an empty last
            // line.
            suggestionLines = juce::StringArray::fromLines (juce::String (suggestion.explanation).trimEnd());
            statusText = "Loaded. Check the suggested settings, then press Process.";
        }
        else
        {
            // A job that ends without success and without a message is taken as cancelled.
            statusText = workerMessage.isNotEmpty() ? workerMessage : juce::String ("Loading cancelled.");
            if (recording == nullptr)
            {
                sourceFile = {};
                infoLine = {};
            }
            else
            {
                infoLine = installedInfoLine; // the previous recording stays, with its own line
            }
        }
        loadResult = {};
    }
    else if (finished == processing)
    {
        if (succeeded && processResult.processed != nullptr)
        {
            // Only the processed pointer is withdrawn, because only that recording is replaced.
            // The preview position is left alone, so the comparison goes on at the same place in
            // the music.
            clearPreviewPointers (true);
            processedRecording = std::move (processResult.processed);
            processedAnalysis = processResult.analysis;
            // These are the settings reported with the result; the timer compares them with the
            // current ones to tell when the processed version is out of date.
            processedSettings = processResult.settings;
            hasProcessedAnalysis = true;
            processor.previewUseProcessed.store (true);
            pushPreviewSources();
            processedThumbnail.reset (processedRecording->getNumChannels(), sampleRate,
                                      processedRecording->getNumSamples());
            processedThumbnail.addBlock (0, *processedRecording, 0, processedRecording->getNumSamples());
            statusText = "Done. Compare with Original / KEVA, then Export.";
        }
        else
        {
            statusText = processResult.message.isNotEmpty() ? processResult.message : juce::String ("Processing cancelled.");
        }
        processResult = {};
    }
    else if (finished == exporting)
    {
        statusText = succeeded ? "Saved: " + exportResult.writtenPath : exportResult.message;
        exportResult = {};
    }
    workerMessage = {};
}

void FilePanel::timerCallback()
{
    // exchange clears the flag as it reads it, so each finished job is handled once.
    if (signals.workerDone.exchange (false))
    {
        // The join has to come before the result is read: the thread's lambda stores it only after
        // the job function has returned, so the done flag alone does not show that it is complete.
        joinWorker();
        // The exchange hands over which job it was and makes the panel idle in one step;
        // updateButtons below then sees the idle state.
        installFinishedJob (state.exchange (idle));
        updateButtons();
        repaint();
    }

    // The output can disappear during playback. The preview is then stopped and the notice shown;
    // when an output returns the notice goes, but playing again is left to the user.
    if (processor.previewPlaying.load() && ! hasOutput())
    {
        processor.previewPlaying.store (false);
        outputNotice = noOutputText;
    }
    else if (outputNotice.isNotEmpty() && hasOutput())
    {
        outputNotice = {};
    }

    // The missing output takes precedence over the hint about changed settings, which appears only
    // while no job runs.
    noticeText = outputNotice;
    if (noticeText.isEmpty() && processedRecording != nullptr && state.load() == idle
        && settingsDiffer (processor.getEngineSettings(), processedSettings))
        noticeText = "Settings changed: press Process to hear them.";

    // previewPlaying can change without passing through updateButtons, as it does just above, so
    // the button's text is compared with it on each tick.
    const auto playText = processor.previewPlaying.load() ? "Stop" : "Play";
    if (playButton.getButtonText() != playText)
        updateButtons();

    // A running job or preview repaints the whole panel. Otherwise only the 22 pixels between y =
    // 40 and the lanes at 62 are repainted, or fewer if the panel is lower than that.
    if (state.load() != idle || processor.previewPlaying.load())
        repaint();
    else
        repaint (0, 40, getWidth(), std::max (0, std::min (22, getHeight() - 40)));
}

// Maps x to a sample position, with 14 pixels of margin on each side. In a panel 628 wide the span
// is 600, so x = 314 gives (314 - 14) / 600 = 0.5, the middle. Positions outside are clamped to
// the first or last sample.
void FilePanel::seekTo (int x)
{
    if (recording == nullptr)
        return;
    const auto span = std::max (1, getWidth() - 28);
    const auto position = juce::jlimit (0.0, 1.0, (double) (x - 14) / span);
    processor.previewPosition.store ((double) (recording->getNumSamples() - 1) * position);
    repaint();
}

// Leaves 62 pixels above the lanes and 84 below: a height of 400 gives lanes 254 high, from y = 62
// to 316. A panel too low for them gives 0, not a negative height.
juce::Rectangle<int> FilePanel::getLanesArea() const
{
    return { 14, 62, getWidth() - 28, std::max (0, getHeight() - 146) };
}

// Splits the lanes area in two with a 6-pixel gap. For 254 pixels the first lane is (254 - 6) / 2
// = 124 high and the second starts at 192 with 124; for 255 the second takes the odd pixel and
// gets 125.
juce::Rectangle<int> FilePanel::getLaneBounds (bool secondLane) const
{
    const auto l = std::max (0, getHeight() - 146);
    const auto c = std::max (0, (l - 6) / 2);
    if (! secondLane)
        return { 14, 62, getWidth() - 28, c };
    const auto h = l - c - 6;
    return { 14, 68 + c, getWidth() - 28, h < 1 ? 0 : h };
}

// With a recording, a click seeks only inside the lanes. Without one, a click anywhere on the
// panel's own surface opens the file dialog, unless a job is running.
void FilePanel::mouseDown (const juce::MouseEvent& e)
{
    const auto l = getLanesArea().getHeight();
    if (recording != nullptr)
    {
        if (e.x >= 14 && e.x < getWidth() - 14 && e.y >= 62 && e.y < 62 + l)
            seekTo (e.x);
    }
    else if (state.load() == idle)
    {
        showOpenDialog();
    }
}

void FilePanel::mouseDrag (const juce::MouseEvent& e)
{
    if (recording == nullptr)
        return;
    // The start of the drag decides, not the current point, so a drag may leave the area and go on
    // seeking; seekTo clamps it at the ends.
    const auto start = e.getMouseDownPosition();
    const auto l = getLanesArea().getHeight();
    if (start.x >= 14 && start.x < getWidth() - 14 && start.y >= 22 && start.y < l + 102)
        seekTo (e.x);
}

bool FilePanel::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() != juce::KeyPress::spaceKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    if (recording != nullptr)
        togglePlay();
    // A plain space counts as handled even with no recording loaded, so it is not passed on to a
    // parent component. With Shift, Ctrl or Alt it is.
    return true;
}

void FilePanel::togglePlay()
{
    if (recording != nullptr)
    {
        // Without an output the preview's position would never move: say so
        // instead of showing "Stop" over a player that does not play.
        const auto play = ! processor.previewPlaying.load();
        // Only starting needs an output; stopping always goes through.
        if (play && ! hasOutput())
        {
            outputNotice = noOutputText;
            repaint();
        }
        else
        {
            outputNotice = {};
            processor.previewPlaying.store (play);
        }
    }
    updateButtons();
}

// Accepts a single file whose extension is in the open list, ignoring case: "Take.WAV" becomes
// "*.wav", which matches an entry exactly. Whether a job is running is checked only on the drop.
bool FilePanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (files.size() != 1)
        return false;
    const auto name = juce::File (files[0]).getFileName();
    const auto dot = name.lastIndexOfChar ('.');
    if (dot < 0)
        return false;
    const auto pattern = "*" + name.substring (dot).toLowerCase();
    return juce::StringArray::fromTokens (openPatterns, ";", {}).contains (pattern);
}

void FilePanel::filesDropped (const juce::StringArray& files, int, int)
{
    if (! files.isEmpty() && state.load() == idle)
        loadFile (juce::File (files[0]));
}

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60". From one hour on
// the hours are added: 3725 seconds give "1:02:05". Negative times show as "0:00".
juce::String FilePanel::formatTime (double seconds)
{
    const auto total = (long long) std::llround (std::max (0.0, seconds));
    const auto h = (int) (total / 3600), m = (int) ((total / 60) % 60), s = (int) (total % 60);
    if (total < 3600)
        return juce::String::formatted ("%d:%02d", (int) (total / 60), s);
    return juce::String::formatted ("%d:%02d:%02d", h, m, s);
}

// Values at or below -69 show as a bare dash without the suffix; above that one decimal is kept.
juce::String FilePanel::formatLoudness (double value, const juce::String& suffix)
{
    return value <= -69.0 ? juce::String ("-") : juce::String (value, 1) + suffix;
}

// At or below -119 the word "silent" replaces the number.
juce::String FilePanel::formatNoise (double value)
{
    return value <= -119.0 ? juce::String ("silent") : juce::String (value, 1) + " dB";
}
} // namespace kevaui
