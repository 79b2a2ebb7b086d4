/*
 * Swaps the logger's writer for one that appends to a static list under a static mutex, and puts
 * the earlier writer and switch back on destruction. The lines outlive the object: they stay until
 * the next one is constructed or clear() runs.
 */
#pragma once

// Collects the module logger's lines in memory for the length of a test, with
// the logging switch on so that every level is written.

#include "module/core/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace zel::test
{
class CapturedLog
{
public:
    CapturedLog()
    {
        clear();
        // Both settings are read before they are replaced, so the destructor restores what was
        // there.
        previousWriter = logging::getWriter();
        previousEnabled = logging::isEnabled();
        logging::setWriter (&write);
        logging::setEnabled (true);
    }

    ~CapturedLog()
    {
        logging::setWriter (previousWriter);
        logging::setEnabled (previousEnabled);
    }

    static std::vector<std::string> lines()
    {
        const std::lock_guard<std::mutex> lock (mutex());
        return store();
    }

    // Counts lines, not occurrences: a line that holds the text twice adds one. It searches a
    // copy, so the lock is not held meanwhile.
    static int count (const std::string& text)
    {
        const auto all = lines();
        return (int) std::count_if (all.begin(), all.end(),
                                    [&] (const std::string& line) { return line.find (text) != std::string::npos; });
    }

    static void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex());
        store().clear();
    }

private:
    static void write (int, const char* line)
    {
        const std::lock_guard<std::mutex> lock (mutex());
        store().emplace_back (line);
    }

    static std::mutex& mutex()                    { static std::mutex m; return m; }
    static std::vector<std::string>& store()      { static std::vector<std::string> s; return s; }

    logging::Writer previousWriter = nullptr;
    bool previousEnabled = false;
};
} // namespace zel::test
