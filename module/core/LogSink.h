#pragma once

namespace zel
{
// Routes the module's log lines into libobs's log (blog). Idempotent; called at
// the start of the module's start-up and by the test harnesses.
void installObsLogWriter() noexcept;
} // namespace zel
