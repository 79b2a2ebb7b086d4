// A test-only OBS module, installed beside mirovane-stagelink in the
// end-to-end profile. Once OBS has finished loading it looks through the main
// window's menus for the module's entry and writes what it found to the log,
// and it logs the program scene then and at every change.

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <cstring>

OBS_DECLARE_MODULE()

namespace
{
bool menuHasAction (QMenu* menu, const QString& text)
{
    for (auto* action : menu->actions())
    {
        if (action->text() == text)
            return true;
        if (action->menu() != nullptr && menuHasAction (action->menu(), text))
            return true;
    }
    return false;
}

void logProgramScene()
{
    obs_source_t* scene = obs_frontend_get_current_scene();
    blog (LOG_INFO, "[stagelink-e2e-probe] program scene: %s", scene != nullptr ? obs_source_get_name (scene) : "(none)");
    obs_source_release (scene);
}

void onEvent (enum obs_frontend_event event, void*)
{
    if (event == OBS_FRONTEND_EVENT_SCENE_CHANGED)
        logProgramScene();
    if (event != OBS_FRONTEND_EVENT_FINISHED_LOADING)
        return;

    logProgramScene();

    auto* window = static_cast<QMainWindow*> (obs_frontend_get_main_window());
    bool found = false;

    if (window != nullptr && window->menuBar() != nullptr)
        for (auto* top : window->menuBar()->actions())
            if (top->menu() != nullptr && menuHasAction (top->menu(), "Mirovane Plugin"))
                found = true;

    blog (LOG_INFO, "[stagelink-e2e-probe] tools menu entry 'Mirovane Plugin': %s", found ? "present" : "missing");

    // The module's sources as OBS's Add Source menu and filter list see them.
    for (const char* id : { "mirovane_delay", "mirovane_source_mixer" })
    {
        bool listed = false;
        const char* type = nullptr;
        for (size_t i = 0; obs_enum_filter_types (i, &type); ++i)
            listed = listed || std::strcmp (type, id) == 0;
        for (size_t i = 0; obs_enum_input_types (i, &type); ++i)
            listed = listed || std::strcmp (type, id) == 0;
        const bool hidden = (obs_get_source_output_flags (id) & OBS_SOURCE_CAP_DISABLED) != 0;
        blog (LOG_INFO, "[stagelink-e2e-probe] source type %s: %s", id, listed && ! hidden ? "listed" : "missing");
    }
}
} // namespace

bool obs_module_load (void)
{
    obs_frontend_add_event_callback (&onEvent, nullptr);
    return true;
}

void obs_module_unload (void)
{
    obs_frontend_remove_event_callback (&onEvent, nullptr);
}
