#pragma once

#include "module/core/UpdateCheckRequest.h"
#include "module/core/UpdateCheckSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zel
{
// The four members of a release manifest, filled only from a manifest that
// passed every rule of UpdateCheck::parseManifest.
struct UpdateManifest
{
    juce::String id;
    juce::String version;
    juce::String buildTimestamp;
    juce::String manifestUrl;
};

// Asks the release service once whether a newer build has been published and,
// when one has, offers it in a prompt ("Download", "Skip this build", "Later").
// The "version" settings file limits the question to once in 7 days, keeps the
// skipped build, and is thrown away 90 days after it was created.
//
// Threading: every operation runs on the message thread. The two web requests
// run on threads of their own (UpdateCheckRequest) and report back to the
// message thread; the prompt is non-blocking and reports through
// modalStateFinished. Once the prompt is up, it deletes this object right after
// modalStateFinished; otherwise JUCE deletes it at shut-down. Deletion cancels
// a request in flight and waits for its thread.
class UpdateCheck : public juce::ModalComponentManager::Callback,
                    public juce::DeletedAtShutdown
{
public:
    explicit UpdateCheck (UpdateCheckSettings settings);
    ~UpdateCheck() override;

    // The prompt's answer: 1 Download, 2 Skip this build, anything else Later.
    void modalStateFinished (int result) override;

    // Runs the whole check; returns once the version-file rules have been
    // applied, with the manifest request (if any) under way.
    void checkForUpdate();

    // Starts the request for the latest release's notes; the prompt follows
    // when it has answered (or failed).
    void fetchReleaseNotes();

    // True while a request is under way or its answer is still to be handled.
    bool isBusy() const noexcept;

    static bool ensureVersionFileExists (const juce::File& versionFile);
    static bool isValidBuildTimestamp (const juce::String& text);
    static juce::Result parseManifest (const juce::String& responseText,
                                       const juce::String& expectedIdentifier,
                                       UpdateManifest& manifest);
    static bool isRemoteBuildNewer (const UpdateManifest& manifest,
                                    const juce::String& localBuildTimestamp,
                                    const juce::String& skippedBuildTimestamp);
    static juce::String readJsonString (const juce::String& responseText, const juce::String& memberName);

private:
    friend void startUpdateCheck (UpdateCheckSettings);

    void manifestArrived (const UpdateCheckRequest::Response& response);
    void releaseNotesArrived (const UpdateCheckRequest::Response& response);
    void showPrompt();
    juce::File locateVersionFile() const;
    juce::int64 now() const;
    UpdateCheckRequest::Options requestOptions() const;

    juce::String repositoryWebAddress() const;
    juce::URL manifestAddress() const;
    juce::URL releaseRecordAddress() const;
    juce::URL releaseArchiveAddress() const;

    const UpdateCheckSettings settings;

    juce::String owner;
    juce::String repository;
    juce::String remoteVersion;
    juce::String remoteBuildTimestamp;
    juce::String releaseNotes;
    bool started = false;

    std::unique_ptr<UpdateCheckRequest> manifestRequest;
    std::unique_ptr<UpdateCheckRequest> releaseNotesRequest;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateCheck)
    JUCE_DECLARE_NON_COPYABLE (UpdateCheck)
};

// Creates the process's one update check on the first call and runs it if it
// has not run yet; later calls do nothing. Message thread only.
void startUpdateCheck();
void startUpdateCheck (UpdateCheckSettings settings);
} // namespace zel
