/*
 * Shows a modal warning box without blocking the caller, holding at most one at a time through a
 * safe pointer.
 */
#include "LoadFailureBox.h"

namespace zel
{
void LoadFailureBox::show (const juce::String& title, const juce::String& message)
{
    close();
    auto* box = new juce::AlertWindow (title, message, juce::MessageBoxIconType::WarningIcon);
    box->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    current = box;
    box->enterModalState (true, nullptr, true);
}

void LoadFailureBox::close()
{
    // exitModalState deletes the box: it was entered with deleteWhenDismissed.
    if (auto* box = current.getComponent())
    {
        // Cleared first, so a nested close() finds nothing left to dismiss.
        current = nullptr;
        box->exitModalState (0);
    }
}
} // namespace zel
