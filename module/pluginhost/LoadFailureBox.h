#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{
// The "Plugin Load Failed" box of one host: showing a new one closes the one
// shown before, so failures never stack up boxes.
//
// Threading: message thread only. The box deletes itself when dismissed; the
// holder only keeps a safe pointer to it.
class LoadFailureBox
{
public:
    LoadFailureBox() = default;
    ~LoadFailureBox() { close(); }

    void show (const juce::String& title, const juce::String& message);
    void close();

    // The box now shown, if any (for tests).
    juce::AlertWindow* getCurrent() const { return current.getComponent(); }

private:
    juce::Component::SafePointer<juce::AlertWindow> current;

    JUCE_DECLARE_NON_COPYABLE (LoadFailureBox)
};
} // namespace zel
