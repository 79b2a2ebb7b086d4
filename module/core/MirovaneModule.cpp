/*
 * Routes window changes and teardown to JUCE's message thread: both run inline when the caller is
 * already there and are posted otherwise. A refused state text is stored beside the state the
 * module has now, then reported. Showing a window places it on the desktop first, then makes it
 * visible and brings it to the front.
 */
#include "MirovaneModule.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zel
{
void MirovaneModule::setVisible (bool visible)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        applyVisibility (visible);
        return;
    }

    juce::MessageManager::callAsync ([this, visible] { applyVisibility (visible); });
}

void MirovaneModule::keepRefusedState (RefusedStateText& kept, const std::string& key, const std::string& text, const std::string& whyNot)
{
    // The module's own state, not an earlier refused text it would save.
    kept.clear();
    std::string own;
    getState (own);
    kept.refuse (text, own);
    reportRefused (key, whyNot + refusedStateOutcome);
}

void MirovaneModule::applyVisibility (bool visible)
{
    auto* component = getWindowComponent();

    if (component == nullptr)
        return;

    if (! visible)
    {
        component->setVisible (false);
        return;
    }

    if (! component->isOnDesktop())
    {
        // A TopLevelWindow supplies its own desktop style flags; a plain component is added with
        // none.
        if (auto* window = dynamic_cast<juce::TopLevelWindow*> (component))
            window->addToDesktop();
        else
            component->addToDesktop (0, nullptr);
    }

    component->setVisible (true);
    component->toFront (true);

    if (auto* document = dynamic_cast<juce::DocumentWindow*> (component))
        if (document->isMinimised())
            document->setMinimised (false);
}

void MirovaneModule::destroyOnMessageThread (std::function<void()> teardown, int waitMs)
{
    // Asked for without creating, so a teardown after JUCE has shut down does not bring a new
    // MessageManager to life.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        teardown();
        return;
    }

    // Shared, so a wait that timed out does not leave the posted call with a dead event.
    auto done = std::make_shared<juce::WaitableEvent> (true);

    juce::MessageManager::callAsync ([fn = std::move (teardown), done]
    {
        fn();
        done->signal();
    });

    // With waitMs at 0 the caller returns at once. After a timeout the teardown still runs later,
    // so whatever it touches must live until then.
    if (waitMs > 0)
        done->wait (waitMs);
}
} // namespace zel
