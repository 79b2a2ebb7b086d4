/*
 * Carries the update check from the version file's age rules to the prompt. startUpdateCheck
 * creates the check and runs checkForUpdate, which requests the manifest; manifestArrived compares
 * the builds and, for a newer one, calls fetchReleaseNotes, whose answer makes releaseNotesArrived
 * show the prompt. The steps hand their results on in members such as remoteVersion and
 * releaseNotes, which have no lock, so the whole chain must stay on the message thread.
 */
#include "UpdateCheck.h"
#include "UpdateCheckBuildInfo.h"
#include "UpdateCheckVersionFile.h"

#include "module/core/Log.h"
#include "saferead/SafeText.h"

namespace zel
{
namespace
{
    constexpr const char* checkCategory = "UpdateCheck::checkForUpdate";
    constexpr const char* notesCategory = "UpdateCheck::fetchReleaseNotes";

    juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

    // The process's one update check; cleared when it is deleted, so that
    // nothing ever reaches a deleted check through it.
    UpdateCheck* instance = nullptr;
    // Stays true after the check is deleted, so that a later call creates no second one.
    bool instanceCreated = false;
} // namespace

UpdateCheck::UpdateCheck (UpdateCheckSettings checkSettings)
    : settings (std::move (checkSettings)),
      owner (settings.owner),
      repository (settings.repository)
{
}

UpdateCheck::~UpdateCheck()
{
    // Requests first: their threads must be gone before anything they report to.
    manifestRequest.reset();
    releaseNotesRequest.reset();

    if (instance == this)
        instance = nullptr;
}

bool UpdateCheck::isBusy() const noexcept
{
    const auto pending = [] (const std::unique_ptr<UpdateCheckRequest>& request)
    {
        return request != nullptr && ! request->isFinished();
    };

    return pending (manifestRequest) || pending (releaseNotesRequest);
}

juce::File UpdateCheck::locateVersionFile() const
{
    // Without a locator the result is an empty File, which never exists as a file: checkForUpdate
    // then passes over both age rules and sends the request.
    return settings.locateVersionFile ? settings.locateVersionFile() : juce::File();
}

juce::int64 UpdateCheck::now() const
{
    return settings.currentTimeMillis ? settings.currentTimeMillis() : juce::Time::currentTimeMillis();
}

UpdateCheckRequest::Options UpdateCheck::requestOptions() const
{
    UpdateCheckRequest::Options options;
    options.connectionTimeoutMs = settings.connectionTimeoutMs;
    options.timeLimitMs = settings.requestTimeLimitMs;
    options.maxRedirects = 5;
    return options;
}

juce::String UpdateCheck::repositoryWebAddress() const
{
    return settings.webAddress + owner + "/" + repository;
}

juce::URL UpdateCheck::manifestAddress() const
{
    return juce::URL (repositoryWebAddress() + "/releases/latest/download/manifest.json");
}

juce::URL UpdateCheck::releaseRecordAddress() const
{
    return juce::URL (settings.apiAddress + "/repos/" + owner + "/" + repository + "/releases/latest");
}

juce::URL UpdateCheck::releaseArchiveAddress() const
{
    return juce::URL (repositoryWebAddress() + "/releases/latest/download/"
                      + buildinfo::moduleIdentifier + ".zip");
}

void UpdateCheck::checkForUpdate()
{
    if (isBusy())
        return;

    if (! isValidBuildTimestamp (settings.buildTimestamp))
    {
        logWarning (checkCategory, "invalid compiled build timestamp");
        return;
    }

    const auto versionFile = locateVersionFile();
    const auto currentTime = now();

    // Expiry goes by creation time, the quiet period below by modification time. Expiry has to
    // come first: a file created 91 days ago but touched yesterday is deleted, along with its
    // skipped build, and no longer holds the request back.
    if (versionFile.existsAsFile()
        && currentTime - versionfile::getCreationTimeMs (versionFile) > versionfile::maximumAgeMs)
        versionFile.deleteFile();

    if (versionFile.existsAsFile()
        && currentTime - versionFile.getLastModificationTime().toMilliseconds() < versionfile::quietPeriodMs)
        return;

    manifestRequest = std::make_unique<UpdateCheckRequest> (
        manifestAddress(), requestOptions(),
        [this] (const UpdateCheckRequest::Response& response) { manifestArrived (response); });
    manifestRequest->start();
}

void UpdateCheck::manifestArrived (const UpdateCheckRequest::Response& response)
{
    // Returning here, or on a parse failure below, leaves the version file untouched, so a failed
    // check starts no new quiet period.
    if (! response.succeeded)
    {
        logWarning (checkCategory, "manifest request failed; statusCode=" + juce::String (response.statusCode));
        return;
    }

    UpdateManifest manifest;
    const auto parsed = parseManifest (response.body, buildinfo::moduleIdentifier, manifest);
    if (parsed.failed())
    {
        logWarning (checkCategory, parsed.getErrorMessage());
        return;
    }

    remoteVersion = manifest.version;
    remoteBuildTimestamp = manifest.buildTimestamp;

    logInfo (checkCategory, "parsed builds; local=" + quoted (settings.buildTimestamp)
                                + " remote=" + quoted (remoteBuildTimestamp)
                                + " localVersion=" + quoted (settings.moduleVersion)
                                + " remoteVersion=" + quoted (remoteVersion));

    juce::String skippedBuildTimestamp;
    const auto versionFile = locateVersionFile();
    if (ensureVersionFileExists (versionFile))
    {
        // The quiet period counts from here, whether or not the build turns out to be newer. The
        // text is trimmed because isRemoteBuildNewer compares it exactly; a file that cannot be
        // read skips no build.
        versionFile.setLastModificationTime (juce::Time (now()));
        skippedBuildTimestamp = saferead::readTextFile (versionFile, 4096).value_or (juce::String()).trim();
    }

    if (! isRemoteBuildNewer (manifest, settings.buildTimestamp, skippedBuildTimestamp))
        return;

    fetchReleaseNotes();
}

void UpdateCheck::fetchReleaseNotes()
{
    // Tests its own request rather than isBusy, because this is called from the manifest request's
    // callback, when that request may still count as pending.
    if (releaseNotesRequest != nullptr && ! releaseNotesRequest->isFinished())
        return;

    releaseNotes = {};
    releaseNotesRequest = std::make_unique<UpdateCheckRequest> (
        releaseRecordAddress(), requestOptions(),
        [this] (const UpdateCheckRequest::Response& response) { releaseNotesArrived (response); });
    releaseNotesRequest->start();
}

void UpdateCheck::releaseNotesArrived (const UpdateCheckRequest::Response& response)
{
    if (! response.succeeded)
    {
        logWarning (notesCategory, "release notes unavailable; showing update without notes");
    }
    else
    {
        const auto tag = readJsonString (response.body, "tag_name");
        // The latest release can change between the two requests, so the notes are kept only if
        // the tag names the manifest's version: for 1.4.0, the tags 1.4.0 and v1.4.0 match. With
        // another tag the prompt appears without notes.
        if (tag == remoteVersion || tag == "v" + remoteVersion)
            releaseNotes = readJsonString (response.body, "body");
    }

    showPrompt();
    logInfo (checkCategory, "displayed update prompt for remoteVersion=" + quoted (remoteVersion));
}

void startUpdateCheck (UpdateCheckSettings settings)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        logError ("UpdateCheck", "the update check requires the message thread");
        return;
    }

    if (! instanceCreated)
    {
        instanceCreated = true;
        instance = new UpdateCheck (std::move (settings));
    }

    // The pointer is null again once the check has been deleted. The flag is set before the run,
    // so a check that ended early, in the quiet period or on a failure, is not repeated in this
    // process.
    if (instance != nullptr && ! instance->started)
    {
        instance->started = true;
        instance->checkForUpdate();
    }
}
} // namespace zel
