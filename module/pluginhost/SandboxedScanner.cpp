/*
 * Scans plug-in files in a child process and collects the ones that fail for a later retry in this
 * process. During a run, findPluginTypesFor either adds the descriptions read from the child's
 * output or records a failure; scanFinished then moves the failures into a delayed dialog. The
 * dialog and the retry hold a weak pointer to the retry targets, which the destructor releases, so
 * an offer that outlives its scanner has no effect. setRetryTargets has to be called before a
 * retry can add anything.
 */
#include "SandboxedScanner.h"

#include "module/core/Log.h"
#include "module/pluginhost/ChildProcessRunner.h"
#include "module/pluginhost/OutsideXml.h"

namespace zel
{
namespace
{
constexpr const char* scanCategory = "SandboxedScanner::findPluginTypesFor";

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

SandboxedScanner::SandboxedScanner() : SandboxedScanner (getScannerExecutable()) {}

SandboxedScanner::SandboxedScanner (const juce::File& scannerProgram) : scannerExecutable (scannerProgram)
{
    if (! scannerExecutable.existsAsFile())
    {
        log (2, "SandboxedScanner::ctor",
             "scanner executable not found at " + quoted (scannerExecutable.getFullPathName())
                 + "; falling back to in-process scanning");
        showMissingScannerWarning();
    }
}

SandboxedScanner::~SandboxedScanner()
{
    // Calls to findPluginTypesFor that begin after this return at once with nothing found.
    skipScanning = true;
    // A retry still pending or on screen finds its targets gone.
    retryTargets.reset();
}

juce::File SandboxedScanner::getScannerExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile ("mirovane-stagelink_scanner");
}

void SandboxedScanner::setRetryTargets (juce::AudioPluginFormatManager* formats, juce::KnownPluginList* list)
{
    // Fills the existing shared object instead of replacing it, so weak pointers already handed to
    // a pending offer see the new targets.
    retryTargets->formats = formats;
    retryTargets->list = list;
}

void SandboxedScanner::showMissingScannerWarning()
{
    // The flag is shared by all scanners in the process, and exchange lets exactly one caller
    // through even when two threads construct scanners at once.
    static std::atomic<bool> shown { false };
    if (shown.exchange (true))
        return;
    // Posting the box lets the constructor return without waiting for it and moves the window work
    // to the message thread.
    juce::MessageManager::callAsync ([]
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle ("Warning")
                                          .withMessage ("Plugin scanner not found. Falling back to in-process scanning.")
                                          .withButton ("OK"),
                                      nullptr);
    });
}

void SandboxedScanner::recordFailure (const juce::String& file, const juce::String& formatName, const juce::String& logText)
{
    failedScans.emplace_back (file, formatName);
    log (2, scanCategory, logText);
}

// Every path returns true, because KnownPluginList puts a file on its blacklist when a custom
// scanner returns false. A failed file is recorded for the retry instead and stays eligible for
// later scans.
bool SandboxedScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                           juce::OwnedArray<juce::PluginDescription>& result,
                                           const juce::String& file)
{
    // A file the format rules out counts as done, not failed, and costs no child process.
    if (skipScanning || ! format.fileMightContainThisPluginType (file))
        return true;

    // Checked for each file, so a scanner program that appears or disappears between files takes
    // effect at the next one.
    if (! scannerExecutable.existsAsFile())
    {
        format.findAllTypesForFile (result, file);
        return true;
    }

    const auto formatName = format.getName();
    const auto what = quoted (file) + " (" + formatName + ")";
    // Each argument reaches the program as itself, whatever it contains:
    // no command line is built and split again.
    const auto run = ChildProcessRunner::run ({ scannerExecutable.getFullPathName().toStdString(), file.toStdString() },
                                              timeoutMs, std::size_t (16) << 20, cancel);
    // The outcomes are tested from the earliest to the latest, so the log names the real cause: an
    // exit code means something only for a child that started and was neither cancelled nor timed
    // out.
    if (! run.started)
    {
        recordFailure (file, formatName, "failed to start scanner process for " + what);
        return true;
    }
    if (run.cancelled)
    {
        recordFailure (file, formatName, "scan cancelled for " + what);
        return true;
    }
    if (run.timedOut)
    {
        recordFailure (file, formatName, "scanner timeout after " + juce::String (timeoutMs) + " ms for " + what);
        return true;
    }
    if (run.exitCode != 0)
    {
        recordFailure (file, formatName, "scanner exited with code " + juce::String (run.exitCode) + " for " + what);
        return true;
    }

    // Results are read into a separate array, so a document that fails partway leaves result
    // untouched.
    juce::OwnedArray<juce::PluginDescription> found;
    // Output cut off at the limit of 16 << 20 = 16777216 bytes counts as a failure even if the
    // child exited with 0.
    if (run.outputTruncated || ! readScanResult (run.output, formatName, found))
    {
        recordFailure (file, formatName, "scanner produced invalid XML or failure for " + what);
        return true;
    }
    result.addArray (found);
    // addArray copied the pointers and result now owns the descriptions. Clearing without deleting
    // keeps found's destructor from freeing them again.
    found.clearQuick (false);
    return true;
}

void SandboxedScanner::scanFinished()
{
    // Makes the scanner ready for another run of the same list.
    skipScanning = false;
    if (! failedScans.empty())
        offerFallbackScan();
}

// Names at most five files. Seven failures give five names and "...and 2 more". An identifier
// without a slash is shown whole.
juce::String SandboxedScanner::fallbackMessage (const std::vector<FailedScan>& failures)
{
    const auto count = (int) failures.size();
    juce::String list;
    for (int i = 0; i < count && i < 5; ++i)
        list << failures[(size_t) i].first.fromLastOccurrenceOf ("/", false, false) << "\n";
    if (count > 5)
        list << "...and " << (count - 5) << " more\n";
    return juce::String (count) + " plugin(s) failed scan:\n\n" + list
         + "\nRetry scan in-process? May succeed or crash/hang.";
}

void SandboxedScanner::offerFallbackScan()
{
    auto failures = std::move (failedScans);
    // A moved-from vector has no guaranteed content; clearing it makes the next run start without
    // old failures.
    failedScans.clear();
    auto message = fallbackMessage (failures);
    // The delayed callback may fire after this scanner is gone, so it captures the weak pointer
    // and not this.
    std::weak_ptr<RetryTargets> targets = retryTargets;
    juce::Timer::callAfterDelay (1000, [failures = std::move (failures), message, targets]() mutable
    {
        showFallbackDialog (std::move (failures), message, targets);
    });
}

void SandboxedScanner::showFallbackDialog (std::vector<FailedScan> failures, juce::String message,
                                           std::weak_ptr<RetryTargets> targets)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle ("Out-of-process scan failed")
                                      .withMessage (message)
                                      .withButton ("Retry")
                                      .withButton ("Skip"),
                                  [failures = std::move (failures), targets] (int result)
                                  {
                                      // The first button, "Retry", gives 1; "Skip" or closing the
                                      // box gives another value and drops the failures.
                                      if (result != 1)
                                          return;
                                      // The list (and with it this scanner) may be gone by now.
                                      if (const auto live = targets.lock())
                                          rescanInProcess (failures, *live);
                                  });
}

void SandboxedScanner::rescanInProcess (const std::vector<FailedScan>& failures, const RetryTargets& targets)
{
    // Both stay null until setRetryTargets is called.
    if (targets.formats == nullptr || targets.list == nullptr)
        return;

    // JUCE's scan-finished box would sit on top of what the retry shows.
    auto& modal = *juce::ModalComponentManager::getInstance();
    // Counting down keeps the indices still to be visited valid if a box leaves the stack.
    // Matching on the name leaves other alert windows open.
    for (int i = modal.getNumModalComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            if (box->getName() == "Scan complete")
                box->exitModalState (0);

    for (const auto& [file, formatName] : failures)
    {
        // Failures carry the format's name, not a pointer, so the format is looked up again here.
        // One that is no longer registered is skipped along with its file.
        juce::AudioPluginFormat* format = nullptr;
        for (auto* candidate : targets.formats->getFormats())
            if (candidate->getName() == formatName)
            {
                format = candidate;
                break;
            }
        if (format == nullptr)
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        // Asks the format directly. Going through the list's own scan would call its custom
        // scanner and start the child process again.
        format->findAllTypesForFile (found, file);
        for (auto* description : found)
            targets.list->addType (*description);
    }
}
} // namespace zel
