// Starts libobs with a private module-config folder and opens a tiny test
// module, so that the code under test has a real module record to resolve
// settings paths against, as inside OBS.

#include "SettingsTestEnvironment.h"

#include "module/core/ModuleHandle.h"

#include <obs.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace zel::test
{
namespace
{
    SettingsEnvironment environment;
}

const SettingsEnvironment& settingsEnvironment() { return environment; }
} // namespace zel::test

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    auto& env = zel::test::environment;
    env.root = juce::File::createTempFile ("stagelink-settings-test");
    env.configDir = env.root.getChildFile ("module-config");
    const auto dataDir = env.root.getChildFile ("data");
    if (env.configDir.createDirectory().failed() || dataDir.createDirectory().failed())
    {
        std::fprintf (stderr, "cannot create %s\n", env.root.getFullPathName().toRawUTF8());
        return 1;
    }

    if (! obs_startup ("en-US", env.configDir.getFullPathName().toRawUTF8(), nullptr))
    {
        std::fprintf (stderr, "obs_startup failed\n");
        return 1;
    }

    obs_module_t* module = nullptr;
    if (obs_open_module (&module, STAGELINK_SETTINGS_TEST_MODULE, dataDir.getFullPathName().toRawUTF8()) != MODULE_SUCCESS)
    {
        std::fprintf (stderr, "obs_open_module failed for %s\n", STAGELINK_SETTINGS_TEST_MODULE);
        obs_shutdown();
        return 1;
    }

    env.module = module;
    env.moduleDir = env.configDir.getChildFile (juce::File (STAGELINK_SETTINGS_TEST_MODULE).getFileNameWithoutExtension());
    zel::setModuleHandle (module);

    const int result = RUN_ALL_TESTS();

    zel::setModuleHandle (nullptr);
    obs_shutdown();
    env.root.deleteRecursively();
    return result;
}
