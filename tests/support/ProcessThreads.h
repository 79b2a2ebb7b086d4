#pragma once

// How many threads this process has now, as the kernel counts them (-1 when
// it cannot be read): for tests and benchmarks that bound the threads a
// piece of the module starts.

#include <fstream>
#include <string>

namespace zel::test
{
inline int threadsOfThisProcess()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("Threads:", 0) == 0)
            return std::stoi (line.substr (8));
    return -1;
}
} // namespace zel::test
