#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <string>
#include <vector>

struct obs_module;

namespace zel::test
{
struct SettingsEnvironment
{
    juce::File root;
    juce::File configDir;   // what libobs was started with
    juce::File moduleDir;   // the test module's own configuration folder
    obs_module* module = nullptr;
};

const SettingsEnvironment& settingsEnvironment();

// Collects the module logger's lines while alive.
class LogLines
{
public:
    LogLines();
    ~LogLines();

    struct Line
    {
        int obsLevel;
        std::string text;
    };

    std::vector<Line> lines() const;
    bool contains (const std::string& text) const;
    void clear();

private:
    static void write (int obsLevel, const char* line);
};
} // namespace zel::test
