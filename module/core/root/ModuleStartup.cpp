/*
 * Brings the module up and takes it down in a fixed order. load() sets up logging and settings,
 * refuses to run beside another installed copy, then starts the subsystems and the message pump
 * before it hooks into the OBS front end and registers the sources. A failure on the way shuts the
 * settings down again and returns false. unload() first cuts off events and closes windows, then
 * ends the controller, the settings and the subsystems.
 */
#include "module/core/root/ModuleStartup.h"

#include "module/core/DuplicateGuard.h"
#include "module/core/GlobalSettings.h"
#include "module/core/GlobalSettingsDialog.h"
#include "module/core/Lifecycle.h"
#include "module/core/Log.h"
#include "module/core/LogSink.h"
#include "module/core/ModuleHandle.h"
#include "module/core/ModuleIdentity.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/core/root/FrontendEvents.h"
#include "module/core/root/SourceRegistry.h"
#include "module/core/root/Subsystems.h"

#include "module/midicontrol/MidiControlActiveContextDock.h"
#include "module/midicontrol/MidiControlController.h"
#include "module/midicontrol/MidiControlDialog.h"
#include "module/midicontrol/MidiControlLastTouchedHelperDialog.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <QWidget>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace zel::startup
{
namespace
{
    // "[mirovane-stagelink] <format>" to the OBS log, only while logging is on.
    void printMessage (int level, const char* format, ...)
    {
        if (! GlobalSettings::isLoggingEnabled())
            return;

        // The prefix becomes part of the format string, so moduleName must not contain a percent
        // sign.
        const auto prefixed = juce::String ("[") + moduleName + "] " + format;

        va_list args;
        va_start (args, format);
        blogva (level, prefixed.toRawUTF8(), args);
        va_end (args);
    }

    // Converts the OBS enum to the plain int that onFrontendEvent() takes, which keeps OBS types
    // out of its header.
    void frontendEventThunk (enum obs_frontend_event event, void* data)
    {
        frontend::onFrontendEvent (static_cast<int> (event), data);
    }
} // namespace

bool load()
{
    installObsLogWriter();
    GlobalSettings::initialize();
    logInfo ("OBS_API", "obs_module_load called");

    // Checked before create(), so a refused copy has not started any device servers.
    if (const auto duplicate = findDuplicateModule (moduleName, getModuleHandle()))
    {
        printMessage (LOG_ERROR,
                      "Detected existing loaded module for plugin name '%s' (file='%s', path='%s'). "
                      "Refusing to load Stagelink version %s to prevent duplicate installations.",
                      moduleName, duplicate->fileName.toRawUTF8(), duplicate->binaryPath.toRawUTF8(), moduleVersion);
        showDuplicateModuleError (*duplicate);
        logError ("OBS_API", "obs_module_load failed due duplicate Mirovane installation detection");
        GlobalSettings::shutdown();
        return false;
    }

    printMessage (LOG_INFO, "plugin loaded successfully (version %s)", moduleVersion);

    // No destroy() on this path: create() fails only when the lifecycle does not initialize,
    // before it has built any server.
    if (! create())
    {
        printMessage (LOG_ERROR, "Failed to initialize OBS JUCE plugin format lifecycle");
        logError ("OBS_API", "obs_module_load failed while initializing lifecycle");
        GlobalSettings::shutdown();
        return false;
    }

    // The pump needs the Qt main window, which OBS hands out as an untyped pointer. Since create()
    // has succeeded by now, a failure here must also call destroy().
    if (! startMessagePump (static_cast<QWidget*> (obs_frontend_get_main_window())))
    {
        printMessage (LOG_ERROR, "Failed to start OBS JUCE plugin format message pump");
        GlobalSettings::shutdown();
        destroy();
        logError ("OBS_API", "obs_module_load failed while starting message pump");
        return false;
    }

    // The flags are cleared before the callback is added, so the first event already sees a fresh
    // state.
    frontend::resetForLoad();
    obs_frontend_add_event_callback (&frontendEventThunk, nullptr);

    // The controller is initialized before the docks below are restored.
    if (auto* midiControl = MidiControlController::getInstance())
        midiControl->initialize();
    // Added before OBS restores its window layout, so the docks come back where they were.
    MidiControlActiveContextDock::restoreIfWanted();
    MidiControlLastTouchedHelperDialog::restoreIfWanted();

    obs_frontend_add_tools_menu_item ("Mirovane Plugin", [] (void*) { showGlobalSettingsDialog(); }, nullptr);
    logInfo ("OBS_API", "Registered tools menu item for global Mirovane settings");
    obs_frontend_add_tools_menu_item ("Mirovane MIDI Control", [] (void*) { showMidiControlDialog(); }, nullptr);

    // From here on OBS can create the module's filters, so this comes after the servers and the
    // controller have been set up.
    registerSources();

    logInfo ("OBS_API", "obs_module_load completed");
    return true;
}

void unload()
{
    logInfo ("OBS_API", "obs_module_unload called");
    // Needs the same function and data pointer as in load(), or OBS finds nothing to remove. It
    // goes first so that no event arrives during the teardown.
    obs_frontend_remove_event_callback (&frontendEventThunk, nullptr);
    closeGlobalSettingsDialog();
    closeMidiControlDialog();
    MidiControlActiveContextDock::removeDock();
    MidiControlLastTouchedHelperDialog::removeDock();

    // Asks without creating, so that unloading does not build a controller just to shut it down.
    if (auto* midiControl = MidiControlController::getInstanceWithoutCreating())
    {
        midiControl->shutdown();
        MidiControlController::deleteInstance();
    }

    GlobalSettings::shutdown();
    destroy();
    obsx::clearSourceIdentifierRegistry();
    printMessage (LOG_INFO, "plugin unloaded");
}
} // namespace zel::startup
