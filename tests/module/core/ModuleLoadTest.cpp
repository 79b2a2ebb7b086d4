// The built module in a headless libobs, loaded as OBS loads it: start-up log
// order, JUCE messages delivered through Qt's event loop, the refusal of a
// second installation, and the unload lines.

#include "harness/ObsHarness.h"
#include "module/core/ModuleIdentity.h"
#include "tests/support/ExpectLinesInOrder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using zel::test::ObsHarness;

namespace
{
std::string copyModuleTo (const std::string& dir)
{
    fs::create_directories (dir);
    const auto target = fs::path (dir) / "mirovane-stagelink.so";
    fs::copy_file (zel::test::builtModulePath(), target, fs::copy_options::overwrite_existing);
    return target.string();
}

// Closes every "Mirovane Plugin Load Error" box that opens, remembering its text.
struct MessageBoxWatcher
{
    MessageBoxWatcher()
    {
        QObject::connect (&timer, &QTimer::timeout, [this]
        {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*> (widget); box != nullptr && box->isVisible())
                {
                    if (box->windowTitle() == "Mirovane Plugin Load Error")
                    {
                        ++shown;
                        text = box->text().toStdString();
                    }
                    box->done (QMessageBox::Ok);
                }
        });
        timer.start (20);
    }

    QTimer timer;
    int shown = 0;
    std::string text;
};
} // namespace

TEST (ModuleLoad, StartsRefusesDuplicatesAndUnloads)
{
    const auto work = zel::test::makeTempDir ("module-load");
    ASSERT_FALSE (work.empty());

    ObsHarness obs (work);
    ASSERT_TRUE (obs.started());
    zel::test::writeModuleLoggingSetting (obs.moduleConfigDir(), true);

    obs_module_t* module = nullptr;
    ASSERT_TRUE (obs.openAndInitModule (zel::test::builtModulePath(), zel::test::moduleDataDir(), &module));

    // Start-up lines, in their order.
    zel::test::expectLinesInOrder (obs.log.lines(), {
        "[Mirovane][OBS_API] obs_module_load called",
        std::string ("[mirovane-stagelink] plugin loaded successfully (version ") + zel::moduleVersion + ")",
        "[Mirovane][LIFECYCLE] zel::create begin",
        "[Mirovane][LIFECYCLE] zel::create completed",
        "[Mirovane][LIFECYCLE] zel::startMessagePump completed",
        "[Mirovane][OBS_API] Registered tools menu item for global Mirovane settings",
        "[Mirovane][OBS_API] obs_module_load completed",
    });

    // The module's JUCE message is delivered by Qt's event loop, nothing else.
    EXPECT_TRUE (zel::test::processEventsUntil ([&] {
        return obs.log.find ("[Mirovane][LIFECYCLE] JUCE messages are delivered on the Qt main thread") >= 0;
    }, 5000));
    EXPECT_EQ (obs.log.find ("delivered off the Qt main thread"), -1);

    // A second installation is refused with one message box; a third without one.
    MessageBoxWatcher boxes;
    const auto secondPath = copyModuleTo (work + "/second");
    const auto thirdPath = copyModuleTo (work + "/third");
    const auto errorsBefore = obs.log.count ("obs_module_load failed due duplicate Mirovane installation detection");

    EXPECT_FALSE (obs.openAndInitModule (secondPath, zel::test::moduleDataDir()));
    EXPECT_EQ (boxes.shown, 1);
    EXPECT_NE (boxes.text.find ("Another Stagelink installation is already loaded in this OBS session."), std::string::npos);
    EXPECT_NE (boxes.text.find ("Attempted module path: " + secondPath), std::string::npos);
    EXPECT_NE (boxes.text.find ("Loaded module path: " + zel::test::builtModulePath()), std::string::npos);
    EXPECT_GE (obs.log.find (std::string ("Refusing to load Stagelink version ") + zel::moduleVersion + " to prevent duplicate installations."), 0);

    // The third copy reads the settings anew, now with logging off: only the
    // error line is written, not the refusal's own line.
    zel::test::writeModuleLoggingSetting (obs.moduleConfigDir(), false);
    const auto refusalsBefore = obs.log.count ("Refusing to load Stagelink version");
    EXPECT_FALSE (obs.openAndInitModule (thirdPath, zel::test::moduleDataDir()));
    EXPECT_EQ (boxes.shown, 1);
    EXPECT_EQ (obs.log.count ("Refusing to load Stagelink version"), refusalsBefore);
    EXPECT_EQ (obs.log.count ("[Mirovane][OBS_API] obs_module_load called"), 2);
    EXPECT_EQ (obs.log.count ("obs_module_load failed due duplicate Mirovane installation detection"), errorsBefore + 2);

    // The first copy is still the one that is running.
    EXPECT_EQ (obs.log.count ("[Mirovane][OBS_API] obs_module_load completed"), 1);

    // Unloading (libobs unloads every module at shut-down).
    obs.log.clear();
    obs.shutdown();
    zel::test::expectLinesInOrder (obs.log.lines(), {
        "[Mirovane][OBS_API] obs_module_unload called",
        "[Mirovane][LIFECYCLE] zel::destroy begin",
        "[Mirovane][LIFECYCLE] zel::destroy completed",
        "[mirovane-stagelink] plugin unloaded",
    });

    fs::remove_all (work);
}
