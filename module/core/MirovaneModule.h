#pragma once

#include "module/core/RefusedStateText.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <string>

namespace juce { class Component; }

namespace zel
{
// The one interface between the OBS source glue and a filter module.
//
// Threading: process runs on the OBS audio thread and must not block;
// getState / setState run on the thread OBS creates, loads and saves the
// filter on; setVisible may be called from any thread and moves itself to the
// message thread; the destructor may run on any thread and hands all JUCE
// teardown to the message thread (destroyOnMessageThread).
class MirovaneModule
{
public:
    virtual ~MirovaneModule() = default;

    virtual void process (float** channels, int numChannels, int numFrames, double sampleRate) = 0;
    virtual void getState (std::string& state) = 0;
    virtual void setState (const std::string& state) = 0;

    // Shows (placing it on the desktop when needed) or hides getWindowComponent.
    // Off the message thread the change is posted; the caller keeps the module
    // alive until that posted call has run.
    virtual void setVisible (bool visible);

    virtual juce::Component* getWindowComponent() = 0;

    // Where the module tells what of a saved state it refused (key: the part
    // of the state; what: why and what the filter does instead) or, with an
    // empty what, that the part was read soundly. Set by the glue before the
    // first setState; called on the thread setState runs on or the message
    // thread.
    using RefusalReporter = std::function<void (const std::string& key, const std::string& what)>;
    void setRefusalReporter (RefusalReporter reporter) { refusals = std::move (reporter); }

    // Runs the teardown on the message thread: at once when called there (or
    // when JUCE is gone), otherwise posted, waiting at most waitMs for it.
    static void destroyOnMessageThread (std::function<void()> teardown, int waitMs);

protected:
    void reportRefused (const std::string& key, const std::string& what) const
    {
        if (refusals)
            refusals (key, what);
    }
    void reportAccepted (const std::string& key) const { reportRefused (key, {}); }

    // A state text refused as a whole (whyNot says why): the module runs as
    // without it, and kept holds it for saving against the module's own
    // state now (read with getState); reported under key.
    void keepRefusedState (RefusedStateText& kept, const std::string& key, const std::string& text, const std::string& whyNot);

private:
    void applyVisibility (bool visible);
    RefusalReporter refusals;
};
} // namespace zel
