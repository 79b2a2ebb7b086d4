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

// For a dock just added whose content was given its size: the floating dock
// takes that size and sits over the main window, instead of Qt's smallest
// wherever the window system drops it. A layout OBS restores later still
// puts it where the user left it.
void startAtContentSize (const juce::String& identifier);

// Removes and deletes the dock and its content; true when there was one.
bool removeDock (const juce::String& identifier);

// addDock for a dock kind that keeps its one content widget: true when the
// dock holds `content`; otherwise `content` is deleted here.
bool addDockOrDelete (const juce::String& identifier, const juce::String& title, QWidget* content);

// Deletes `content` now (and with it every connection it holds into the
// module), then its dock, whose empty frame may go later.
void removeDockAndContent (const juce::String& identifier, QWidget* content);

// Shows, raises and activates the dock holding `content` (or `content` when
// no dock holds it) once the event loop runs again; nothing when it is gone by then.
void bringDockForward (QWidget* content);
} // namespace zel::obsx
