/*
 * Asks the user about a newer build in a modal window and acts on the answer. showPrompt() opens
 * the window and returns at once; the number of the pressed button later travels through
 * PromptAnswer to UpdateCheck::modalStateFinished(), which opens the download, records the build
 * as skipped or only logs. The window deletes itself on dismissal and the check is held by a weak
 * reference, so neither relies on the other still being there.
 */
#include "UpdateCheck.h"
#include "UpdateCheckVersionFile.h"

#include "module/core/Log.h"

namespace zel
{
namespace
{
    constexpr const char* answerCategory = "UpdateCheck::modalStateFinished";

    juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

    // The alert window owns the release-notes box it shows.
    class UpdatePromptWindow final : public juce::AlertWindow
    {
    public:
        UpdatePromptWindow (const juce::String& message, const juce::String& notes)
            : juce::AlertWindow ("Mirovane Plugin", message, juce::MessageBoxIconType::InfoIcon, nullptr)
        {
            // These numbers are the results modalStateFinished() tests. JUCE also reports 0 when a
            // modal window is cancelled without a button, so that counts as Later.
            addButton ("Download", 1, juce::KeyPress (juce::KeyPress::returnKey));
            addButton ("Skip this build", 2);
            addButton ("Later", 0, juce::KeyPress (juce::KeyPress::escapeKey));

            // Without notes no component is added, which is why the destructor asks for the count
            // before it removes one.
            if (notes.isEmpty())
                return;

            notesBox.setMultiLine (true, true);
            notesBox.setReadOnly (true);
            notesBox.setScrollbarsShown (true);
            notesBox.setCaretVisible (false);
            notesBox.setPopupMenuEnabled (true);
            notesBox.setOpaque (false);
            notesBox.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
            notesBox.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
            notesBox.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
            notesBox.setColour (juce::TextEditor::textColourId,
                                findColour (juce::AlertWindow::backgroundColourId).contrasting (1.0f));
            notesBox.setText (notes, false);
            // The size has to be set before the box is added, because the alert window lays itself
            // out around it.
            notesBox.setSize (640, 400);
            addCustomComponent (&notesBox);
        }

        ~UpdatePromptWindow() override
        {
            // Members are destroyed before the base class, so the box leaves the alert window's
            // list while both still exist.
            if (getNumCustomComponents() > 0)
                removeCustomComponent (0);
        }

    private:
        juce::TextEditor notesBox;
    };

    // Hands the prompt's answer to the check and then deletes it. The check is
    // also a deleted-at-shutdown object, so the modal manager must not own it:
    // whichever of the two JUCE deletes first at shut-down, the other then
    // finds nothing to delete twice.
    class PromptAnswer final : public juce::ModalComponentManager::Callback
    {
    public:
        explicit PromptAnswer (UpdateCheck& checkToAnswer) : check (&checkToAnswer) {}

        void modalStateFinished (int result) override
        {
            // Null when the check was deleted while the prompt was open; the answer is then
            // dropped.
            if (auto* target = check.get())
            {
                target->modalStateFinished (result);
                delete target;
            }
        }

    private:
        juce::WeakReference<UpdateCheck> check;
    };
} // namespace

void UpdateCheck::showPrompt()
{
    const auto message = "A new build is available: " + remoteVersion
                       + "\nBuild: " + remoteBuildTimestamp + " UTC";

    auto* window = new UpdatePromptWindow (message, releaseNotes);
    window->setAlwaysOnTop (true);
    // The modal manager takes over the callback, and the last argument deletes the window on
    // dismissal, so nothing here may delete either.
    window->enterModalState (true, new PromptAnswer (*this), true);
    window->toFront (true);

    // Once the window manager has mapped the window, lift it again and give
    // the buttons room below the notes box.
    juce::MessageManager::callAsync ([safeWindow = juce::Component::SafePointer<juce::AlertWindow> (window)]
    {
        // The user may have closed the window before this queued call runs.
        auto* shown = safeWindow.getComponent();
        if (shown == nullptr)
            return;

        shown->setAlwaysOnTop (true);
        shown->toFront (true);

        for (auto* child : shown->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                button->setTopLeftPosition (button->getX(), button->getY() + 10);
    });
}

void UpdateCheck::modalStateFinished (int result)
{
    if (result == 1)
    {
        logInfo (answerCategory, "user selected Download for remoteVersion=" + quoted (remoteVersion));
        const auto archive = releaseArchiveAddress();
        // Calling an empty std::function would throw, so a missing browser function just means
        // nothing opens.
        if (settings.openInBrowser)
            settings.openInBrowser (archive);
        return;
    }

    if (result == 2)
    {
        const auto versionFile = locateVersionFile();
        // An empty timestamp is not written, since it would wipe the one already stored.
        if (ensureVersionFileExists (versionFile) && remoteBuildTimestamp.isNotEmpty())
        {
            // The write also renews the file's last-change time, from which the quiet period is
            // counted.
            if (versionfile::replaceContent (versionFile, remoteBuildTimestamp))
                logInfo (answerCategory, "user skipped remoteBuildTimestamp=" + quoted (remoteBuildTimestamp)
                                             + " savedTo=" + quoted (versionFile.getFullPathName()));
            else
                logWarning (answerCategory, "unable to save skipped build timestamp");
        }
        return;
    }

    logInfo (answerCategory, "user chose Later on update prompt for remoteVersion=" + quoted (remoteVersion));
}
} // namespace zel
