#include "LogSink.h"

#include "Log.h"

#include <obs-module.h>

namespace zel
{
namespace
{
    void writeToObs (int obsLevel, const char* line)
    {
        // The line goes in as an argument, never as the format.
        blog (obsLevel, "%s", line);
    }
} // namespace

void installObsLogWriter() noexcept
{
    logging::setWriter (&writeToObs);
}
} // namespace zel
