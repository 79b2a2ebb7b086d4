/*
 * Filters a message by level and switch, builds one prefixed line and hands it to the current
 * writer, standard error by default. The switch and the writer are separate atomics, so either can
 * change while other threads log.
 */
#include "Log.h"

#include <atomic>
#include <cstdio>

namespace zel
{
namespace
{
    std::atomic<bool> enabledSwitch { false };

    void writeToStandardError (int, const char* line)
    {
        std::fprintf (stderr, "%s\n", line);
    }

    std::atomic<logging::Writer> currentWriter { &writeToStandardError };
} // namespace

namespace logging
{
    void setEnabled (bool enabled) noexcept { enabledSwitch.store (enabled, std::memory_order_relaxed); }
    bool isEnabled() noexcept               { return enabledSwitch.load (std::memory_order_relaxed); }

    int toObsLevel (LogLevel level) noexcept
    {
        switch (level)
        {
            case 0:  return 400;
            case 2:  return 200;
            case 3:  return 100;
            default: return 300;
        }
    }

    // Null restores the standard error writer, so the stored pointer can be called unchecked.
    void setWriter (Writer writer) noexcept { currentWriter.store (writer != nullptr ? writer : &writeToStandardError); }
    Writer getWriter() noexcept             { return currentWriter.load(); }
} // namespace logging

void log (LogLevel level, const char* category, const juce::String& message)
{
    // Errors pass even with the switch off. An unknown level such as 7 is dropped here like info,
    // and otherwise maps to 300.
    if (level != 3 && ! logging::isEnabled())
        return;

    if (category == nullptr || *category == '\0')
        category = "GENERAL";

    const auto line = "[Mirovane][" + juce::String::fromUTF8 (category) + "] " + message;
    // The text pointer lives only as long as the local line, so a writer that keeps it must copy
    // it.
    logging::getWriter() (logging::toObsLevel (level), line.toRawUTF8());
}

void logDebug   (const char* category, const juce::String& message) { log (0, category, message); }
void logInfo    (const char* category, const juce::String& message) { log (1, category, message); }
void logWarning (const char* category, const juce::String& message) { log (2, category, message); }
void logError   (const char* category, const juce::String& message) { log (3, category, message); }
} // namespace zel
