#pragma once

#include <juce_core/juce_core.h>

class QDockWidget;
class QWidget;

namespace zel::obsx
{
// Docks by identifier on libobs 29's front end, which only takes ready-made
// dock widgets: the identifier becomes the QDockWidget's object name, which
// is also what OBS saves the dock layout under.
//
// Threading: Qt main thread only.

// Adds a dock holding `content`, which the dock then owns. Null, with
// `content` left to the caller, when the identifier is empty or a dock with it
// is already there.
QDockWidget* addDock (const juce::String& identifier, const juce::String& title, QWidget* content);

QDockWidget* findDock (const juce::String& identifier);

// Removes and deletes the dock and its content; true when there was one.
bool removeDock (const juce::String& identifier);
} // namespace zel::obsx
