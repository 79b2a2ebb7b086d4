#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace zel
{
// The custom scanner the plug-in list windows install in their
// juce::KnownPluginList: each file is scanned by the scanner program
// (mirovane-stagelink_scanner beside the module's library) in a child
// process of its own, bounded at 30000 ms, so a plug-in that crashes or
// hangs while it is scanned takes down only that process. Files whose scan
// failed are offered for a retry in this process when the run ends. Without
// the scanner program, files are scanned in process (with a warning once).
//
// Ownership: the creator makes it, calls setRetryTargets with its own format
// manager and known-plug-in list, and hands it to that list, which owns it.
// The creator keeps both targets alive as long as that list.
//
// Threading: findPluginTypesFor runs on JUCE's scanning thread of the list
// and blocks it while the child runs; calls on one scanner never overlap,
// nor with scanFinished. The destructor (on the list owner's thread) stops a
// scan still calling in. The warning, the retry dialog and the in-process
// retry run on the message thread; the retry only touches its targets while
// this scanner still exists (a retry offered by a list that is gone does
// nothing).
class SandboxedScanner : public juce::KnownPluginList::CustomScanner
{
public:
    SandboxedScanner();
    // With a scanner program of the caller's choice (the tests' and the
    // benchmark's; the hosts use the default).
    explicit SandboxedScanner (const juce::File& scannerProgram);
    ~SandboxedScanner() override;

    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;
    void scanFinished() override;

    void setRetryTargets (juce::AudioPluginFormatManager* formats, juce::KnownPluginList* list);

    // mirovane-stagelink_scanner in the folder of the file that holds this code.
    static juce::File getScannerExecutable();

    using FailedScan = std::pair<juce::String, juce::String>; // file or identifier, format name

    // The retry offer's text for these failures.
    static juce::String fallbackMessage (const std::vector<FailedScan>& failures);

    // Failures of the run so far (handed to the retry offer at its end).
    const std::vector<FailedScan>& getFailedScans() const { return failedScans; }

    // Tests shorten the bound of one scan; the hosts keep 30000 ms.
    void setTimeoutMs (int milliseconds) { timeoutMs = milliseconds; }
    // A scan still running ends (its child killed) soon after *flag turns
    // true; the caller keeps the flag alive while this scanner scans.
    void setCancelFlag (const std::atomic<bool>* flag) { cancel = flag; }

private:
    struct RetryTargets
    {
        juce::AudioPluginFormatManager* formats = nullptr;
        juce::KnownPluginList* list = nullptr;
    };

    static void showMissingScannerWarning();
    void offerFallbackScan();
    static void showFallbackDialog (std::vector<FailedScan> failures, juce::String message,
                                    std::weak_ptr<RetryTargets> targets);
    static void rescanInProcess (const std::vector<FailedScan>& failures, const RetryTargets& targets);
    void recordFailure (const juce::String& file, const juce::String& formatName, const juce::String& logText);

    const juce::File scannerExecutable;
    std::atomic<bool> skipScanning { false };
    int timeoutMs = 30000;
    const std::atomic<bool>* cancel = nullptr;
    std::vector<FailedScan> failedScans;
    std::shared_ptr<RetryTargets> retryTargets = std::make_shared<RetryTargets>();

    JUCE_DECLARE_NON_COPYABLE (SandboxedScanner)
};
} // namespace zel
