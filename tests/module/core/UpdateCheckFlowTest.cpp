#include "LoopbackHttpServer.h"
#include "tests/support/QuietXErrors.h"

#include "tests/support/JuceMessageLoop.h"
#include "module/core/Log.h"
#include "module/core/ModuleIdentity.h"
#include "module/core/UpdateCheck.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace zel
{
namespace
{
constexpr juce::int64 dayMs = 86'400'000;
// Both stamps use the same 15-character layout, and newerBuild has to be the later one, or no
// prompt would be offered.
constexpr const char* localBuild = "20261023-135607";
constexpr const char* newerBuild = "20270101-120000";
constexpr const char* manifestPath = "/mirovane/mirovane-stagelink/releases/latest/download/manifest.json";
constexpr const char* releasePath = "/api/repos/mirovane/mirovane-stagelink/releases/latest";

struct LogLine { int obsLevel; juce::String text; };
std::mutex logMutex;
std::vector<LogLine> logLines;

void captureLine (int obsLevel, const char* line)
{
    const std::lock_guard<std::mutex> lock (logMutex);
    logLines.push_back ({ obsLevel, juce::String::fromUTF8 (line) });
}

juce::String manifestJson (const juce::String& buildTimestamp, const juce::String& version = "1.2.3")
{
    return R"({"id":"mirovane-stagelink","version":")" + version + R"(","build_timestamp":")" + buildTimestamp
         + R"(","manifest_url":"https://code.mirovane.com/m.json"})";
}

// Goes through juce::JSON, unlike the manifest, because release notes contain line breaks that
// need escaping. The var takes over the released object.
juce::String releaseJson (const juce::String& tag, const juce::String& body)
{
    auto record = std::make_unique<juce::DynamicObject>();
    record->setProperty ("tag_name", tag);
    record->setProperty ("body", body);
    return juce::JSON::toString (juce::var (record.release()), true);
}

class UpdateCheckFlow : public ::testing::Test
{
protected:
    // JUCE's GUI side is started once for the whole suite, since the prompts are real windows that
    // need a message loop.
    static void SetUpTestSuite()
    {
        test::ignoreXErrors();
        juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    }
    static void TearDownTestSuite() { delete juceInitialiser; juceInitialiser = nullptr; }

    void SetUp() override
    {
        directory = juce::File::createTempFile ("update-check");
        ASSERT_TRUE (directory.createDirectory().wasOk());
        // The "config" folder is left uncreated, so a check that stores its state has to create
        // the parent folder as well.
        versionFile = directory.getChildFile ("config").getChildFile ("version.settings");
        // Starts at real time because the file system stamps the version file with real time;
        // tests then move the clock relative to that.
        clock = juce::Time::currentTimeMillis();

        {
            const std::lock_guard<std::mutex> lock (logMutex);
            logLines.clear();
        }
        logging::setEnabled (true);
        logging::setWriter (&captureLine);
    }

    void TearDown() override
    {
        // Answer any prompt still up, so that it takes its check with it.
        if (auto* prompt = findPrompt())
        {
            // 0 is also the command ID of the Later button, so this ends the prompt without
            // opening or skipping anything.
            prompt->exitModalState (0);
            test::runMessagesUntil ([this] { return findPrompt() == nullptr; }, 5000);
        }
        // The reference is null if the prompt took the check with it, and deleting null does
        // nothing. The check goes before the writer and the folder, because its callbacks capture
        // this fixture.
        delete check.get();

        logging::setWriter (nullptr);
        logging::setEnabled (false);
        directory.deleteRecursively();
    }

    UpdateCheckSettings settingsFor (const juce::String& baseAddress)
    {
        UpdateCheckSettings settings;
        // The web address ends in a slash and the API address does not; manifestPath and
        // releasePath are the paths the server must see after the check has joined its own parts
        // to them.
        settings.webAddress = baseAddress + "/";
        settings.apiAddress = baseAddress + "/api";
        settings.moduleVersion = zel::moduleVersion;
        settings.buildTimestamp = localBuild;
        settings.requestTimeLimitMs = 10000;
        // The callbacks read the fixture's members when called, so a test may move the clock or
        // swap the file after the settings are made.
        settings.locateVersionFile = [this] { return versionFile; };
        settings.currentTimeMillis = [this] { return clock; };
        settings.openInBrowser = [this] (const juce::URL& address) { opened.add (address.toString (true)); };
        return settings;
    }

    // Runs one check to its end (the prompt may then be up).
    void runCheck (UpdateCheckSettings settings)
    {
        auto* created = new UpdateCheck (std::move (settings));
        // A weak reference, as the check goes away once its prompt is answered. Without a prompt
        // it stays alive until the test or TearDown deletes it.
        check = created;
        created->checkForUpdate();
        // Null is tested first, because the check may disappear while messages are being run.
        ASSERT_TRUE (test::runMessagesUntil ([this] { return check == nullptr || ! check->isBusy(); }, 20000));
        ASSERT_TRUE (test::runMessagesPostedSoFar (5000)); // what the check's end queued (its prompt)
    }

    void runCheck() { runCheck (settingsFor (server.getBaseAddress())); }

    static juce::AlertWindow* findPrompt()
    {
        for (int i = 0; i < juce::Component::getNumCurrentlyModalComponents(); ++i)
            if (auto* window = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent (i)))
                return window;
        return nullptr;
    }

    // Keeps the window's child order, which the prompt test relies on when it addresses buttons by
    // index.
    static std::vector<juce::TextButton*> buttonsOf (juce::AlertWindow& window)
    {
        std::vector<juce::TextButton*> buttons;
        for (auto* child : window.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                buttons.push_back (button);
        return buttons;
    }

    // Clicks a prompt button and waits until the answer has been handled.
    void answerPrompt (const juce::String& buttonText)
    {
        auto* prompt = findPrompt();
        ASSERT_NE (prompt, nullptr);
        prompt->triggerButtonClick (buttonText);
        // The check is deleted after it has dealt with the answer, so a null reference marks the
        // point where files and log lines can be examined.
        ASSERT_TRUE (test::runMessagesUntil ([this] { return check == nullptr; }, 5000));
    }

    // Returns copies, so callers can inspect the lines after the lock is released.
    static std::vector<LogLine> linesContaining (const juce::String& text)
    {
        const std::lock_guard<std::mutex> lock (logMutex);
        std::vector<LogLine> found;
        for (const auto& line : logLines)
            if (line.text.contains (text))
                found.push_back (line);
        return found;
    }

    static std::vector<LogLine> warnings()
    {
        const std::lock_guard<std::mutex> lock (logMutex);
        std::vector<LogLine> found;
        // Compares for equality, so a line at a more severe level is not counted here.
        for (const auto& line : logLines)
            if (line.obsLevel == logging::toObsLevel (2))
                found.push_back (line);
        return found;
    }

    void serveNewerBuild (const juce::String& tag = "v1.2.3", const juce::String& notes = "Fixes.\nMore fixes.")
    {
        server.setReply (manifestPath, { 200, manifestJson (newerBuild) });
        server.setReply (releasePath, { 200, releaseJson (tag, notes) });
    }

    // modifiedAgoMs counts back from the test clock, not from real time. The stamp is set last
    // because writing the content would reset it.
    void writeVersionFile (const juce::String& content, juce::int64 modifiedAgoMs)
    {
        ASSERT_TRUE (versionFile.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (versionFile.replaceWithText (content, false, false, nullptr));
        ASSERT_TRUE (versionFile.setLastModificationTime (juce::Time (clock - modifiedAgoMs)));
    }

    static inline juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;

    // A fresh server for each test, so request counts start at zero.
    test::LoopbackHttpServer server;
    juce::File directory, versionFile;
    juce::int64 clock = 0;
    juce::StringArray opened;
    juce::WeakReference<UpdateCheck> check;
};

TEST_F (UpdateCheckFlow, NewerBuildShowsThePrompt)
{
    serveNewerBuild();
    runCheck();

    auto* prompt = findPrompt();
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getName(), "Mirovane Plugin");
    EXPECT_EQ (prompt->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (prompt->getDescription(),
               juce::String ("Mirovane Plugin. A new build is available: 1.2.3\nBuild: ") + newerBuild + " UTC");
    EXPECT_TRUE (prompt->isAlwaysOnTop());

    const auto buttons = buttonsOf (*prompt);
    ASSERT_EQ (buttons.size(), 3u);
    const juce::KeyPress returnKey (juce::KeyPress::returnKey), escapeKey (juce::KeyPress::escapeKey);
    EXPECT_EQ (buttons[0]->getButtonText(), "Download");
    // The command IDs are the results the window's modal state ends with: 1 for Download, 2 for
    // Skip, 0 for Later.
    EXPECT_EQ (buttons[0]->getCommandID(), 1);
    EXPECT_TRUE (buttons[0]->isRegisteredForShortcut (returnKey));
    EXPECT_EQ (buttons[1]->getButtonText(), "Skip this build");
    EXPECT_EQ (buttons[1]->getCommandID(), 2);
    // Neither Return nor Escape may reach Skip, since that answer is remembered in the version
    // file.
    EXPECT_FALSE (buttons[1]->isRegisteredForShortcut (returnKey) || buttons[1]->isRegisteredForShortcut (escapeKey));
    EXPECT_EQ (buttons[2]->getButtonText(), "Later");
    EXPECT_EQ (buttons[2]->getCommandID(), 0);
    EXPECT_TRUE (buttons[2]->isRegisteredForShortcut (escapeKey));

    ASSERT_EQ (prompt->getNumCustomComponents(), 1);
    auto* notes = dynamic_cast<juce::TextEditor*> (prompt->getCustomComponent (0));
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->getText(), "Fixes.\nMore fixes.");
    EXPECT_TRUE (notes->isMultiLine());
    EXPECT_TRUE (notes->isReadOnly());
    EXPECT_FALSE (notes->isCaretVisible());
    EXPECT_EQ (notes->getWidth(), 640);
    EXPECT_EQ (notes->getHeight(), 400);
    // A contrast of 1.0 yields plain black or white, whichever stands out from the prompt's
    // background.
    EXPECT_EQ (notes->findColour (juce::TextEditor::textColourId),
               prompt->findColour (juce::AlertWindow::backgroundColourId).contrasting (1.0f));

    EXPECT_EQ (linesContaining ("displayed update prompt for remoteVersion=\"1.2.3\"").size(), 1u);
    EXPECT_EQ (linesContaining (juce::String ("parsed builds; local=\"") + localBuild + "\" remote=\"" + newerBuild
                                + "\" localVersion=\"" + zel::moduleVersion + "\" remoteVersion=\"1.2.3\"").size(), 1u);
    EXPECT_TRUE (warnings().empty());

    // The accepted manifest touched the (new, empty) version file.
    EXPECT_TRUE (versionFile.existsAsFile());
    // Empty means that no build has been skipped; the file then matters only for its time stamps.
    EXPECT_EQ (versionFile.getSize(), 0);
}

TEST_F (UpdateCheckFlow, DownloadOpensTheReleaseArchive)
{
    serveNewerBuild();
    runCheck();
    answerPrompt ("Download");

    ASSERT_EQ (opened.size(), 1);
    // The archive's address is built from the web address and a fixed path, not from the
    // manifest_url in the manifest.
    EXPECT_EQ (opened[0], server.getBaseAddress()
                              + "/mirovane/mirovane-stagelink/releases/latest/download/mirovane-stagelink.zip");
    EXPECT_EQ (linesContaining ("user selected Download for remoteVersion=\"1.2.3\"").size(), 1u);
    EXPECT_EQ (findPrompt(), nullptr);
}

TEST_F (UpdateCheckFlow, LaterChangesNothing)
{
    serveNewerBuild();
    runCheck();
    answerPrompt ("Later");

    EXPECT_TRUE (opened.isEmpty());
    EXPECT_EQ (versionFile.loadFileAsString(), "");
    EXPECT_EQ (linesContaining ("user chose Later on update prompt for remoteVersion=\"1.2.3\"").size(), 1u);
}

TEST_F (UpdateCheckFlow, SkipRemembersExactlyTheRemoteBuild)
{
    serveNewerBuild();
    runCheck();
    answerPrompt ("Skip this build");

    EXPECT_EQ (versionFile.loadFileAsString(), newerBuild);
    // Eight digits, a hyphen and six digits: 15 bytes, so no line end or byte order mark was
    // written.
    EXPECT_EQ (versionFile.getSize(), 15);
    EXPECT_EQ (linesContaining (juce::String ("user skipped remoteBuildTimestamp=\"") + newerBuild + "\" savedTo=\""
                                + versionFile.getFullPathName() + "\"").size(), 1u);

    // A week and a day later the same manifest is asked for again, and offers nothing.
    clock += 8 * dayMs;
    runCheck();
    EXPECT_EQ (server.getRequestCount (manifestPath), 2);
    // Still the one request from the first run: a skipped build ends the check before release
    // notes are fetched.
    EXPECT_EQ (server.getRequestCount (releasePath), 1);
    EXPECT_EQ (findPrompt(), nullptr);
    EXPECT_EQ (versionFile.loadFileAsString(), newerBuild);
}

TEST_F (UpdateCheckFlow, SameBuildOnlyTouchesTheVersionFile)
{
    server.setReply (manifestPath, { 200, manifestJson (localBuild) });
    // Older than the quiet period, as otherwise the check would stop before asking for the
    // manifest.
    writeVersionFile ("", 8 * dayMs);

    runCheck();

    EXPECT_EQ (findPrompt(), nullptr);
    EXPECT_EQ (server.getRequestCount (releasePath), 0);
    // Two seconds of leeway cover the gap between SetUp reading the clock and the file being
    // touched.
    EXPECT_NEAR ((double) versionFile.getLastModificationTime().toMilliseconds(), (double) clock, 2000.0);
    EXPECT_EQ (versionFile.loadFileAsString(), "");
    EXPECT_TRUE (warnings().empty());
}

TEST_F (UpdateCheckFlow, SkippedBuildGivesNoPrompt)
{
    serveNewerBuild();
    // The trailing newline must not keep the stored build from matching the remote one.
    writeVersionFile (juce::String (newerBuild) + "\n", 8 * dayMs);

    runCheck();

    EXPECT_EQ (server.getRequestCount (manifestPath), 1);
    EXPECT_EQ (server.getRequestCount (releasePath), 0);
    EXPECT_EQ (findPrompt(), nullptr);
}

// The version file's two periods: quiet for 7 days after a change, and thrown
// away (forgetting a skipped build) 90 days after its creation.
TEST_F (UpdateCheckFlow, VersionFilePeriods)
{
    struct Case
    {
        const char* name;
        // The file is really created just now, so its age is simulated by moving the clock forward
        // instead.
        juce::int64 clockAheadMs;  // how far the clock is ahead of the file's creation
        juce::int64 modifiedAgoMs; // last change, before the clock
        int manifestRequests;
        bool prompt;
    };
    // The third case was changed only an hour before the clock (dayMs / 24 is 3,600,000 ms), which
    // alone would keep the check quiet. At 91 days the file is discarded first, so the manifest is
    // requested and the forgotten build is offered again. At 89 days the file survives: 8 days
    // without change allow the request, but the build stays skipped.
    const Case cases[] = {
        { "modified 6 days ago", 0, 6 * dayMs, 0, false },
        { "modified 8 days ago", 0, 8 * dayMs, 1, false },
        { "created 91 days ago", 91 * dayMs, dayMs / 24, 1, true },
        { "created 89 days ago", 89 * dayMs, 8 * dayMs, 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Writing to an existing file would keep its old creation time, so each case starts with a
        // new file.
        versionFile.deleteFile();
        serveNewerBuild();
        const auto requestsBefore = server.getRequestCount (manifestPath);

        // The file holds the skipped remote build, so only a deleted file lets the prompt up.
        clock = juce::Time::currentTimeMillis();
        writeVersionFile (newerBuild, 0);
        clock += c.clockAheadMs;
        // Stamped again because the clock has moved since writeVersionFile used it.
        ASSERT_TRUE (versionFile.setLastModificationTime (juce::Time (clock - c.modifiedAgoMs)));

        runCheck();

        EXPECT_EQ (server.getRequestCount (manifestPath) - requestsBefore, c.manifestRequests);
        EXPECT_EQ (findPrompt() != nullptr, c.prompt);
        if (c.prompt)
        {
            EXPECT_EQ (versionFile.loadFileAsString(), "");  // created anew

        if (findPrompt() != nullptr)
            answerPrompt ("Later");
        }
        // A check that showed no prompt is still alive here, and the next runCheck would overwrite
        // the only reference to it.
        delete check.get();
    }
}

TEST_F (UpdateCheckFlow, ReleaseNotesNeedTheMatchingTag)
{
    struct Case { const char* tag; int status; bool notes; bool warning; };
    // A tag matches with or without a lower-case "v", but not with "V" or another version. A
    // mismatch drops the notes silently; only a failed request, here the 404, also warns. The
    // prompt appears in all five cases.
    const Case cases[] = {
        { "v1.2.3", 200, true, false },
        { "1.2.3", 200, true, false },
        { "v1.2.4", 200, false, false },
        { "V1.2.3", 200, false, false },
        { "v1.2.3", 404, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.tag) + " " + juce::String (c.status));
        // The previous case's accepted manifest touched this file, and the quiet period would
        // suppress the next request.
        versionFile.deleteFile();
        {
            const std::lock_guard<std::mutex> lock (logMutex);
            logLines.clear();
        }
        server.setReply (manifestPath, { 200, manifestJson (newerBuild) });
        server.setReply (releasePath, { c.status, releaseJson (c.tag, "Notes") });

        runCheck();

        auto* prompt = findPrompt();
        ASSERT_NE (prompt, nullptr);
        EXPECT_EQ (prompt->getNumCustomComponents(), c.notes ? 1 : 0);
        EXPECT_EQ (warnings().size(), c.warning ? 1u : 0u);
        if (c.warning)
        {
            EXPECT_EQ (warnings()[0].text,
                       "[Mirovane][UpdateCheck::fetchReleaseNotes] release notes unavailable; showing update without notes");
        }
        answerPrompt ("Later");
    }
}

TEST_F (UpdateCheckFlow, BadManifestWarnsAndLeavesTheVersionFile)
{
    server.setReply (manifestPath, { 200, manifestJson (newerBuild).replace ("https://", "http://") });
    writeVersionFile ("", 8 * dayMs);
    const auto modified = versionFile.getLastModificationTime();

    runCheck();

    ASSERT_EQ (warnings().size(), 1u);
    EXPECT_EQ (warnings()[0].text, "[Mirovane][UpdateCheck::checkForUpdate] manifest_url must be an HTTPS URL");
    // An untouched stamp means that a rejected manifest does not start a new quiet period.
    EXPECT_EQ (versionFile.getLastModificationTime(), modified);
    EXPECT_EQ (findPrompt(), nullptr);
}

TEST_F (UpdateCheckFlow, NoServerGivesOneWarning)
{
    // Nothing listens on this port, so no HTTP reply arrives and the status code is reported as 0.
    runCheck (settingsFor ("http://127.0.0.1:" + juce::String (test::LoopbackHttpServer::findClosedPort())));

    const auto found = warnings();
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].text, "[Mirovane][UpdateCheck::checkForUpdate] manifest request failed; statusCode=0");
    EXPECT_EQ (findPrompt(), nullptr);
    EXPECT_FALSE (versionFile.exists());
}

TEST_F (UpdateCheckFlow, InvalidOwnBuildTimestampAsksNothing)
{
    serveNewerBuild();
    auto settings = settingsFor (server.getBaseAddress());
    // A space stands where the hyphen belongs. The check has to notice this before it sends
    // anything, hence the total of zero requests below.
    settings.buildTimestamp = "20261023 135607";
    runCheck (settings);

    EXPECT_EQ (server.getTotalRequestCount(), 0);
    ASSERT_EQ (warnings().size(), 1u);
    EXPECT_EQ (warnings()[0].text, "[Mirovane][UpdateCheck::checkForUpdate] invalid compiled build timestamp");
}

TEST_F (UpdateCheckFlow, NoVersionFileLocationStillOffersTheBuild)
{
    serveNewerBuild();
    auto settings = settingsFor (server.getBaseAddress());
    // An empty File means there is nowhere to remember a skipped build or the last check, which
    // must not hold back the prompt.
    settings.locateVersionFile = [] { return juce::File(); };
    runCheck (settings);

    EXPECT_NE (findPrompt(), nullptr);
    EXPECT_EQ (linesContaining ("settings file path is empty; unable to persist version state").size(), 1u);
}

// The message thread is never held up: a server that accepts but never answers
// leaves the check running in the background until its time limit.
TEST_F (UpdateCheckFlow, StalledServerIsAbandoned)
{
    server.setReply (manifestPath, { 200, {}, {}, true });
    auto settings = settingsFor (server.getBaseAddress());
    settings.requestTimeLimitMs = 1000;

    // Done by hand instead of through runCheck, because isBusy() has to be seen true right after
    // checkForUpdate() returns, while the request is still open.
    auto* created = new UpdateCheck (settings);
    check = created;
    created->checkForUpdate();
    EXPECT_TRUE (created->isBusy());

    ASSERT_TRUE (test::runMessagesUntil ([this] { return ! check->isBusy(); }, 15000));
    EXPECT_EQ (linesContaining ("manifest request failed; statusCode=0").size(), 1u);
    EXPECT_EQ (linesContaining ("request abandoned after 1000 ms").size(), 1u);
    EXPECT_EQ (findPrompt(), nullptr);
}

// Deleting the check with a request in flight cancels it and returns.
TEST_F (UpdateCheckFlow, DeletionCancelsARequestInFlight)
{
    server.setReply (manifestPath, { 200, {}, {}, true });
    // Not stored in the fixture's reference, since this test deletes the check itself and TearDown
    // should find nothing.
    auto* created = new UpdateCheck (settingsFor (server.getBaseAddress()));
    created->checkForUpdate();
    // Waits until the server has counted the request, so the deletion really falls in the middle
    // of it.
    ASSERT_TRUE (test::runMessagesUntil ([this] { return server.getRequestCount (manifestPath) == 1; }, 5000));

    delete created;
    test::runMessagesFor (50); // no warning may follow
    EXPECT_TRUE (warnings().empty());
}

TEST_F (UpdateCheckFlow, Redirects)
{
    const juce::String target = "/cdn/manifest.json";
    struct Case { const char* name; juce::String location; juce::String expectedWarning; };
    // Relative and absolute locations are followed to the target. The loop and the ftp address end
    // with the last reply's status, 302, in the warning.
    const Case cases[] = {
        { "relative", target, {} },
        { "absolute", server.getBaseAddress() + target, {} },
        { "loop", manifestPath, "manifest request failed; statusCode=302" },
        { "other scheme", "ftp://127.0.0.1/manifest.json", "manifest request failed; statusCode=302" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        versionFile.deleteFile();
        {
            const std::lock_guard<std::mutex> lock (logMutex);
            logLines.clear();
        }
        server.setReply (manifestPath, { 302, {}, c.location });
        // Offers the local build, so a redirect that works ends without a prompt and shows only in
        // the touched version file.
        server.setReply (target, { 200, manifestJson (localBuild) });
        const auto before = server.getRequestCount (manifestPath);

        runCheck();

        if (c.expectedWarning.isEmpty())
        {
            EXPECT_TRUE (warnings().empty());
            EXPECT_TRUE (versionFile.existsAsFile());
        }
        else
        {
            EXPECT_EQ (linesContaining (c.expectedWarning).size(), 1u);
            EXPECT_FALSE (versionFile.exists());
        }

        if (c.location == juce::String (manifestPath))
        {
            EXPECT_EQ (server.getRequestCount (manifestPath) - before, 6);  // the first and five redirects
        delete check.get();
        }
    }
}

// The once-only state belongs to the process, not to the fixture. Other tests here create
// UpdateCheck directly; one that called startUpdateCheck earlier in the same process would use up
// the single start.
TEST_F (UpdateCheckFlow, StartsOncePerProcess)
{
    server.setReply (manifestPath, { 200, manifestJson (localBuild) });
    const auto settings = settingsFor (server.getBaseAddress());

    startUpdateCheck (settings);
    startUpdateCheck (settings);
    // The file appears once the manifest has been accepted, which shows that the first start ran
    // through.
    ASSERT_TRUE (test::runMessagesUntil ([this] { return versionFile.existsAsFile(); }, 10000));
    test::runMessagesFor (100); // no second request may follow
    startUpdateCheck (settings);
    test::runMessagesFor (100); // nor one for a later start

    EXPECT_EQ (server.getRequestCount (manifestPath), 1);
}
} // namespace
} // namespace zel
