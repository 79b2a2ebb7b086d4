/*
 * Checks getSettingsFile against the real module record that the test main registers: a base name
 * becomes a ".settings" file in the module's folder, missing folders are created, and failures are
 * logged. The tests share that folder on disk and the global module handle. A test therefore
 * brings the folder into the state it needs first, and the handle is restored after use.
 */
#include "SettingsTestEnvironment.h"

#include "module/core/ModuleHandle.h"
#include "module/core/SettingsFile.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
    const auto& env() { return test::settingsEnvironment(); }
}

TEST (SettingsFile, BaseNameGetsExtensionInTheModuleFolderWhichIsCreated)
{
    ASSERT_TRUE (env().moduleDir.deleteRecursively());
    ASSERT_FALSE (env().moduleDir.exists());

    test::LogLines log;
    const auto file = getSettingsFile ("version");

    EXPECT_EQ (file, env().moduleDir.getChildFile ("version.settings"));
    EXPECT_TRUE (env().moduleDir.isDirectory());
    EXPECT_FALSE (file.exists());

    // Names with spaces are kept as they are; the second call finds the folder.
    EXPECT_EQ (getSettingsFile ("Mirovane Plugin for OBS").getFileName(), "Mirovane Plugin for OBS.settings");
    EXPECT_TRUE (log.lines().empty());
}

TEST (SettingsFile, MissingParentsAreCreatedToo)
{
    // configDir is the parent of moduleDir, so two levels are missing and have to be created in
    // one call.
    ASSERT_TRUE (env().configDir.deleteRecursively());

    const auto file = getSettingsFile ("Mirovane Shared");
    EXPECT_EQ (file, env().moduleDir.getChildFile ("Mirovane Shared.settings"));
    EXPECT_TRUE (env().moduleDir.isDirectory());
}

TEST (SettingsFile, WithoutModuleHandleTheResultIsEmptyAndAnErrorIsLogged)
{
    test::LogLines log;
    setModuleHandle (nullptr);
    const auto file = getSettingsFile ("version");
    // The handle goes back before any check, because a failing ASSERT returns at once and would
    // leave later tests without a module.
    setModuleHandle (env().module);

    EXPECT_EQ (file, juce::File());
    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].obsLevel, 100);
    EXPECT_EQ (lines[0].text, "[Mirovane][SETTINGS] Settings path resolution requires an OBS module context");
}

TEST (SettingsFile, AFolderThatCannotBeCreatedIsReportedButThePathReturned)
{
    // A plain file where the module's folder belongs.
    ASSERT_TRUE (env().moduleDir.deleteRecursively());
    ASSERT_TRUE (env().moduleDir.create().wasOk());

    test::LogLines log;
    const auto file = getSettingsFile ("version");

    EXPECT_EQ (file, env().moduleDir.getChildFile ("version.settings"));
    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].obsLevel, 100);
    EXPECT_EQ (lines[0].text, "[Mirovane][SETTINGS] failed to create settings directory for \"version\"; path=\""
                                  + env().moduleDir.getFullPathName().toStdString() + "\"");

    // Left in place, the plain file would block the folder for whatever runs next in this process.
    ASSERT_TRUE (env().moduleDir.deleteFile());
}
} // namespace zel
