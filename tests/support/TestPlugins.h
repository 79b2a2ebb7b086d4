#pragma once

// Paths of the scanner program and of the test plug-in bundles
// (tests/fixtures/plugins/README.md), for tests that run them. A test
// program using it gets STAGELINK_SCANNER, STAGELINK_TEST_PLUGINS_DIR and
// KEVA_VST3_BINARY as definitions (see tests/module/pluginhost/scanning.cmake).

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace zel::test
{
inline juce::File scannerProgram() { return juce::File (STAGELINK_SCANNER); }
inline juce::File testPlugins() { return juce::File (STAGELINK_TEST_PLUGINS_DIR); }
inline juce::File gainBundle() { return testPlugins().getChildFile ("StagelinkTestGain.vst3"); }
inline juce::File midiFxBundle() { return testPlugins().getChildFile ("StagelinkTestMidiFx.vst3"); }
inline juce::File emptyBundle() { return testPlugins().getChildFile ("Empty.vst3"); }
inline juce::File quotedPathBundle()
{
    return testPlugins().getChildFile ("with space \"and quotes\"").getChildFile ("StagelinkTestGain.vst3");
}
inline juce::File kevaBundle()
{
    // .../KEVA.vst3/Contents/x86_64-linux/KEVA.so
    return juce::File (KEVA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

// The bundle's "PLUGIN" element as the scanner program reports it, on one
// line; empty when the scanner cannot be started or reports none.
inline juce::String scannedPluginElement (const juce::File& bundle)
{
    juce::ChildProcess scan;
    if (! scan.start (juce::StringArray { scannerProgram().getFullPathName(), bundle.getFullPathName() }))
        return {};
    const auto output = scan.readAllProcessOutput();
    const auto at = output.indexOf ("<SCANRESULT");
    auto document = at >= 0 ? juce::parseXML (output.substring (at)) : nullptr;
    auto* plugin = document != nullptr ? document->getChildByName ("PLUGIN") : nullptr;
    return plugin != nullptr ? plugin->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()) : juce::String();
}

// Sets an environment variable for the length of a scope (the child
// processes started meanwhile inherit it), and gives it back its earlier
// value (or none) at the end. A null value leaves it as it is.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* n, const char* value) : name (n)
    {
        if (const auto* before = std::getenv (name))
            earlier = before;
        if (value != nullptr)
            ::setenv (name, value, 1);
    }
    ~ScopedEnvironment()
    {
        if (earlier)
            ::setenv (name, earlier->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> earlier;
};

// Whether a process that is not a zombie matches (given its pid, parent,
// process group and executable path). Killed processes take a moment to
// die, so this looks again for up to two seconds before it says yes.
// Zombies are left out: a grandchild's zombie is its new parent's (the
// system's reaper) to collect, not ours.
inline bool liveProcessExists (const std::function<bool (int pid, int parent, int group, const std::string& exe)>& matches)
{
    const auto once = [&]
    {
        bool found = false;
        if (auto* proc = ::opendir ("/proc"))
        {
            while (auto* entry = ::readdir (proc))
            {
                const int pid = std::atoi (entry->d_name);
                if (pid <= 0)
                    continue;
                std::ifstream stat ("/proc/" + std::string (entry->d_name) + "/stat");
                std::string line;
                std::getline (stat, line);
                const auto close = line.rfind (')');
                if (close == std::string::npos)
                    continue;
                std::istringstream rest (line.substr (close + 2));
                char state = 0;
                int parent = 0, group = 0;
                rest >> state >> parent >> group;
                char exe[4096] = {};
                const auto n = ::readlink (("/proc/" + std::string (entry->d_name) + "/exe").c_str(), exe, sizeof (exe) - 1);
                if (state != 'Z' && matches (pid, parent, group, n > 0 ? std::string (exe, (size_t) n) : std::string()))
                    found = true;
            }
            ::closedir (proc);
        }
        return found;
    };
    for (int i = 0; i < 40; ++i)
    {
        if (! once())
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

// Children of this process, zombies included (those would be ours to reap).
inline int childrenOfThisProcess()
{
    int count = 0;
    if (auto* proc = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (proc))
        {
            std::ifstream stat ("/proc/" + std::string (entry->d_name) + "/stat");
            std::string line;
            std::getline (stat, line);
            const auto close = line.rfind (')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest (line.substr (close + 2));
            char state = 0;
            int parent = 0;
            rest >> state >> parent;
            if (parent == ::getpid())
                ++count;
        }
        ::closedir (proc);
    }
    return count;
}
} // namespace zel::test
