// scripts/install as a user runs it, into a home folder of the test's own:
// OBS finds the module, its scanner program and its data in the user's
// plug-in folder and loads the module from there; --uninstall takes back
// every file it put there.

#include "harness/ObsHarness.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zel::test::ObsHarness;

namespace
{
// HOME is set for this one command only, so the test process keeps its own. The shell opens
// install.log before the script starts, so the home folder must already exist, and the single
// quotes hold only for paths without a quote of their own. The result is the raw std::system
// status, of which the callers use only zero for success.
int runInstall (const std::string& home, const std::string& argument)
{
    const auto command = "HOME='" + home + "' STAGELINK_BUILD_DIR='" STAGELINK_TEST_BUILD_DIR "' '"
                         STAGELINK_TEST_SOURCE_DIR "/scripts/install' " + argument + " >'" + home + "/install.log' 2>&1";
    return std::system (command.c_str());
}

// Folders are not listed, and a missing root gives an empty list, so an emptied folder and a
// removed one compare equal.
std::vector<std::string> filesBelow (const fs::path& folder)
{
    std::vector<std::string> files;
    if (fs::exists (folder))
        for (const auto& entry : fs::recursive_directory_iterator (folder))
            if (entry.is_regular_file())
                files.push_back (fs::relative (entry.path(), folder).string());
    return files;
}
} // namespace

TEST (InstalledModule, LoadsFromTheUsersPluginFolderAndUninstallsCleanly)
{
    const auto home = zel::test::makeTempDir ("install-home");
    ASSERT_FALSE (home.empty());
    ASSERT_EQ (runInstall (home, "--no-build"), 0) << "see " << home << "/install.log";

    const auto plugin = fs::path (home) / ".config/obs-studio/plugins/mirovane-stagelink";
    const auto binary = plugin / "bin/64bit/mirovane-stagelink.so";
    EXPECT_TRUE (fs::exists (binary));
    EXPECT_TRUE (fs::exists (plugin / "bin/64bit/mirovane-stagelink_scanner"));
    EXPECT_TRUE (fs::exists (plugin / "data/locale/en-US.ini"));
    EXPECT_TRUE (fs::exists (fs::path (home) / ".vst3/KEVA.vst3/Contents/x86_64-linux/KEVA.so"));
    EXPECT_TRUE (fs::exists (fs::path (home) / ".clap/KEVA.clap"));
    EXPECT_TRUE (fs::exists (fs::path (home) / ".local/bin/KEVA"));

    {
        // The inner block destroys the harness before the uninstall takes the module's files away.
        ObsHarness obs ((fs::path (home) / "obs").string());
        ASSERT_TRUE (obs.started());
        obs_module_t* module = nullptr;
        EXPECT_TRUE (obs.openAndInitModule (binary.string(), (plugin / "data").string(), &module));
        EXPECT_NE (module, nullptr);
        obs.shutdown();
    }

    ASSERT_EQ (runInstall (home, "--uninstall"), 0) << "see " << home << "/install.log";
    EXPECT_FALSE (fs::exists (plugin));
    // Only leftover files count here, so empty folders may stay, whereas the plug-in folder itself
    // has to be gone.
    for (const auto* root : { ".vst3", ".clap", ".local/bin" })
        EXPECT_EQ (filesBelow (fs::path (home) / root), std::vector<std::string> {}) << root;
    // A failed ASSERT returns before this line, which keeps the home folder and its install.log
    // for reading.
    fs::remove_all (home);
}
