// The plug-in binaries share processes with other JUCE code (the OBS
// module's hosts among them), so they must export their entry points only.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace
{
// Names of the defined dynamic symbols of a shared object, as nm lists them.
std::set<std::string> exportedSymbols (const std::string& file)
{
    std::set<std::string> names;
    auto* pipe = popen (("nm -D --defined-only '" + file + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return names;
    std::string listing;
    char chunk[4096];
    while (auto n = fread (chunk, 1, sizeof (chunk), pipe))
        listing.append (chunk, n);
    pclose (pipe);

    std::istringstream lines (listing);
    std::string address, type, name;
    while (lines >> address >> type >> name)
        names.insert (name);
    return names;
}
} // namespace

TEST (KevaExports, EachBinaryExportsOnlyItsEntryPoints)
{
    struct Case
    {
        const char* file;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        { KEVA_VST3_BINARY, { "GetPluginFactory", "ModuleEntry", "ModuleExit" } },
        { KEVA_CLAP_BINARY, { "clap_entry" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (exportedSymbols (c.file), c.expected) << c.file;
}
