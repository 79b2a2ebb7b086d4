/*
 * Collects logger output in one process-wide list under a mutex, because the writer is a static
 * function without an object, so two LogLines must not overlap: the second would empty the list
 * and the first to go would remove the writer.
 */
#include "SettingsTestEnvironment.h"

#include "module/core/Log.h"

namespace zel::test
{
namespace
{
    std::mutex linesMutex;
    std::vector<LogLines::Line> captured;
} // namespace

LogLines::LogLines()
{
    clear();
    logging::setWriter (&LogLines::write);
}

LogLines::~LogLines()
{
    logging::setWriter (nullptr);
}

void LogLines::write (int obsLevel, const char* line)
{
    const std::lock_guard<std::mutex> lock (linesMutex);
    captured.push_back ({ obsLevel, line });
}

std::vector<LogLines::Line> LogLines::lines() const
{
    const std::lock_guard<std::mutex> lock (linesMutex);
    return captured;
}

bool LogLines::contains (const std::string& text) const
{
    for (const auto& line : lines())
        if (line.text.find (text) != std::string::npos)
            return true;
    return false;
}

void LogLines::clear()
{
    const std::lock_guard<std::mutex> lock (linesMutex);
    captured.clear();
}
} // namespace zel::test
