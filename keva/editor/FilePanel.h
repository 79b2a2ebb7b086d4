#pragma once

#include "keva/processor/FileAnalysis.h"
#include "keva/processor/FileJobs.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <memory>
#include <thread>

class KevaProcessor;

namespace kevaui
{
// File mode in the standalone build: a panel over the editor's display
// where one recording is opened (or dropped), measured, given suggested
// settings, processed as a whole, compared with the original by listening
// and by waveform, and exported.
//
// Threading: the panel lives on the message thread (construction, callbacks,
// the 33 ms timer, destruction). One worker thread at a time runs a job of
// keva/processor/FileJobs.h; the two sides share only `state`, the job
// signals (atomics) and the job's result, which the message thread reads
// only after it has seen `workerDone` and joined the thread. The audio
// thread reads the preview buffers through the processor's preview fields:
// the panel swaps those pointers only under `previewLock` and frees a buffer
// only after its pointer has been cleared under the lock. The panel owns
// the recording, the processed recording and the worker; the processor
// outlives the panel.
class FilePanel : public juce::Component, public juce::FileDragAndDropTarget, private juce::Timer
{
public:
    enum State { idle = 0, loading = 1, processing = 3, exporting = 4 };

    explicit FilePanel (KevaProcessor&);
    ~FilePanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void setActive (bool on);
    void loadFile (const juce::File&);
    void showOpenDialog();
    void startProcessing();
    void applySuggestedSettings();
    void showExportMenu();
    void chooseExportTarget (int itemId);
    void startExport (const juce::File& target, int row, int bits);

    // The file an export of format row id `itemId` proposes beside the source.
    juce::File proposedExportFile (int itemId) const;
    // The chooser's result with the row's extension (replacing any other).
    static juce::File withExportExtension (const juce::File& chosen, int itemId);
    // Whether the export must ask before it replaces `target`, the chooser's
    // result `chosen` with the row's extension.
    static bool mustAskBeforeReplacing (const juce::File& chosen, const juce::File& target);

    // Whether the preview can be heard: in the standalone program, whether
    // its audio device plays to an output. Tests put their own in.
    std::function<bool()> hasOutput;

    juce::Rectangle<int> getLanesArea() const;
    juce::Rectangle<int> getLaneBounds (bool secondLane) const;

    static juce::String formatTime (double seconds);
    static juce::String formatLoudness (double value, const juce::String& suffix);
    static juce::String formatNoise (double value);

    // For the editor's tests and the status a user reads.
    int getState() const noexcept { return state.load(); }
    const juce::String& getStatusText() const noexcept { return statusText; }
    const juce::String& getNoticeText() const noexcept { return noticeText; }
    const juce::String& getInfoLine() const noexcept { return infoLine; }
    const juce::StringArray& getSuggestionLines() const noexcept { return suggestionLines; }
    const FileAnalysis& getOriginalAnalysis() const noexcept { return originalAnalysis; }
    const FileAnalysis& getProcessedAnalysis() const noexcept { return processedAnalysis; }
    const juce::AudioBuffer<float>* getRecording() const noexcept { return recording.get(); }
    const juce::AudioBuffer<float>* getProcessedRecording() const noexcept { return processedRecording.get(); }
    juce::TextButton& buttonNamed (const juce::String& text);

private:
    // Space kept clear below the last line of the suggestion block.
    static constexpr int suggestionMargin = 8;

    void timerCallback() override;
    void togglePlay();
    void updateButtons();
    void pushPreviewSources();
    void clearPreviewPointers (bool processedOnly);
    void joinWorker();
    void seekTo (int x);
    void installFinishedJob (int finishedState);
    void drawLane (juce::Graphics&, juce::Rectangle<int>, juce::AudioThumbnail&, bool dataPresent,
                   juce::Colour, const juce::String& label, bool active);
    void drawTable (juce::Graphics&, int y0, int x0);
    bool listeningProcessed() const;
    // The file's name and format, without its length.
    juce::String describeFile (const keva::LoadPlan&, const juce::File&) const;

    KevaProcessor& processor;

    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbnailCache { 4 };
    juce::AudioThumbnail originalThumbnail { 512, formatManager, thumbnailCache };
    juce::AudioThumbnail processedThumbnail { 512, formatManager, thumbnailCache };

    std::unique_ptr<juce::AudioBuffer<float>> recording;
    std::unique_ptr<juce::AudioBuffer<float>> processedRecording;
    keva::LoadResult loadResult;
    keva::ProcessResult processResult;
    keva::ExportResult exportResult;

    double sampleRate = 48000.0;
    int bitsPerSample = 24;
    int channelCount = 1;
    juce::String sourceFile;
    juce::String infoLine;
    juce::String installedInfoLine; // the installed recording's line, shown again after a failed load

    // What a running load will install with its recording.
    juce::String pendingFile, pendingInfoLine, pendingDescription;
    double pendingRate = 48000.0;
    int pendingBits = 24, pendingChannels = 1;

    juce::String statusText { "Open a recording to start." };
    juce::String noticeText;
    juce::String outputNotice; // set while Play found no output
    juce::StringArray suggestionLines;

    FileAnalysis originalAnalysis { 0, -70, -120, -120, -120, 0, 0, 0, 0 };
    FileAnalysis processedAnalysis { 0, -70, -120, -120, -120, 0, 0, 0, 0 };
    bool hasProcessedAnalysis = false;
    EngineSettings processedSettings;
    Suggestion suggestion;
    bool hasSuggestion = false;

    std::thread worker;
    std::atomic<int> state { idle };
    keva::FileJobSignals signals;
    juce::String workerMessage;
    juce::Point<int> dragStart;

    std::unique_ptr<juce::FileChooser> chooser;

    juce::TextButton openButton { "Open..." };
    juce::TextButton suggestButton { "Suggest settings" };
    juce::TextButton processButton { "Process" };
    juce::TextButton playButton { "Play" };
    juce::TextButton originalButton { "Original" };
    juce::TextButton kevaButton { "KEVA" };
    juce::TextButton exportButton { "Export..." };
    juce::TextButton cancelButton { "Cancel" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilePanel)
};
} // namespace kevaui
