#pragma once

// Log checks that care about the order of events, not about what else was
// written in between.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::test
{
// Fails the current test for every text that no line contains after the line
// that held the text before it. Lines may stand between the expected ones.
inline void expectLinesInOrder (const std::vector<std::string>& lines, const std::vector<std::string>& texts)
{
    size_t next = 0;
    for (const auto& text : texts)
    {
        auto at = next;
        while (at < lines.size() && lines[at].find (text) == std::string::npos)
            ++at;

        if (at == lines.size())
        {
            ADD_FAILURE() << "missing or out of order: " << text;
            continue;
        }
        next = at + 1;
    }
}
} // namespace zel::test
