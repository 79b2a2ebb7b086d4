#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
// Levels of the module's logger: 0 debug, 1 info, 2 warning, 3 error; any other
// value is written as info.
using LogLevel = int;

// Writes "[Mirovane][category] message" to the log. Lines below error level are
// written only while the logging switch is on.
//
// Threading: callable from any thread. The switch is an atomic copy of the
// global setting, so no caller ever waits on the settings lock. The writer may
// take libobs's log lock; real-time code logs only on its error paths.
void log (LogLevel level, const char* category, const juce::String& message);

void logDebug   (const char* category, const juce::String& message);
void logInfo    (const char* category, const juce::String& message);
void logWarning (const char* category, const juce::String& message);
void logError   (const char* category, const juce::String& message);

namespace logging
{
    // The switch mirrored from the global setting "global.logging.enabled".
    void setEnabled (bool enabled) noexcept;
    bool isEnabled() noexcept;

    // libobs's numeric level for one of ours (LOG_DEBUG 400 ... LOG_ERROR 100).
    int toObsLevel (LogLevel level) noexcept;

    // Where finished lines go. The module installs libobs's writer at start-up;
    // until then (and in programs without libobs) lines go to standard error.
    using Writer = void (*) (int obsLevel, const char* line);
    void setWriter (Writer writer) noexcept;
    Writer getWriter() noexcept;
} // namespace logging
} // namespace zel
