/*
 * Brings up one shared harness before the program's tests and takes it down after them. The
 * harness lives in a file-level pointer, so obs() is valid only between SetUp and TearDown.
 */
#include "ObsModuleEnvironment.h"

#include <filesystem>

namespace zel::test
{
namespace
{
    std::unique_ptr<ObsHarness> harness;
}

ObsHarness& ObsModuleEnvironment::obs() { return *harness; }

void ObsModuleEnvironment::SetUp()
{
    work = makeTempDir ("obs-env");
    harness = std::make_unique<ObsHarness> (work);
    ASSERT_TRUE (harness->started());
    ASSERT_TRUE (harness->resetVideo());
    ASSERT_TRUE (harness->resetAudio());
    if (logging)
        writeModuleLoggingSetting (harness->moduleConfigDir(), true);
    ASSERT_TRUE (harness->openAndInitModule (builtModulePath(), moduleDataDir()));
}

void ObsModuleEnvironment::TearDown()
{
    // Shuts libobs down before its config folder is deleted.
    harness.reset();
    std::filesystem::remove_all (work);
}
} // namespace zel::test
