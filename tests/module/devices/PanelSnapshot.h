#pragma once

#include "tests/support/QuietXErrors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace zel::test
{
// Keeps a picture of a panel as an artefact of the run, for a reviewer to look at.
inline void savePanelSnapshot (juce::Component& component, const juce::String& name)
{
    const juce::File folder (STAGELINK_PANEL_ARTEFACTS);
    folder.createDirectory();
    const auto image = component.createComponentSnapshot (component.getLocalBounds());
    juce::FileOutputStream out (folder.getChildFile (name + ".png"));
    if (out.openedOk())
    {
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

// The panels open message boxes and dialogs on a display without a window manager.
struct QuietXEnvironment : ::testing::Environment
{
    void SetUp() override { ignoreXErrors(); }
};
inline ::testing::Environment* const quietX = ::testing::AddGlobalTestEnvironment (new QuietXEnvironment);
} // namespace zel::test
