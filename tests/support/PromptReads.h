#pragma once

// For the tables of outside inputs: a text nested `depth` deep, and a check
// that a read comes back promptly (the inputs that hung JUCE's readers would
// hold a test thread for ever, so a slow case names itself).

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zel::test
{
inline std::string nested (const char* open, const char* close, int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

template <typename Read>
void expectPrompt (const std::string& name, Read read, int seconds = 5)
{
    const auto start = std::chrono::steady_clock::now();
    read();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (seconds)) << name;
}
} // namespace zel::test
