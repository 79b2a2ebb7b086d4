// A test-only OBS module, installed beside mirovane-stagelink in the
// end-to-end profile. Once OBS has finished loading it looks through the main
// window's menus for the module's entry and writes what it found to the log,
// and it logs the program scene then and at every change; then it opens the
// MIDI control window from its Tools-menu entry. With
// STAGELINK_E2E_OPEN_FILTER_GRAPH naming a filter, it then presses that
// filter's "open_filter_graph" button, as a user does in the filter's properties.

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QPushButton>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <cstdlib>
#include <cstring>

OBS_DECLARE_MODULE()

namespace
{
QAction* findAction (QMenu* menu, const QString& text)
{
    for (auto* action : menu->actions())
    {
        if (action->text() == text)
            return action;
        if (action->menu() != nullptr)
            if (auto* found = findAction (action->menu(), text))
                return found;
    }
    return nullptr;
}

QAction* findMenuAction (QMainWindow* window, const QString& text)
{
    if (window != nullptr && window->menuBar() != nullptr)
        for (auto* top : window->menuBar()->actions())
            if (top->menu() != nullptr)
                if (auto* found = findAction (top->menu(), text))
                    return found;
    return nullptr;
}

// Opens the MIDI control window from its menu entry, as a user would, and
// reports whether it is shown (the run quits OBS with it open).
void openMidiControl (QMainWindow* window)
{
    QAction* entry = findMenuAction (window, "Mirovane MIDI Control");
    blog (LOG_INFO, "[stagelink-e2e-probe] tools menu entry 'Mirovane MIDI Control': %s", entry != nullptr ? "present" : "missing");
    if (entry == nullptr)
        return;
    entry->trigger();
    entry->trigger();   // a second click shows the same window
    QTimer::singleShot (500, [] {
        int shown = 0;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*> (widget); dialog != nullptr && dialog->isVisible()
                && dialog->windowTitle() == "Mirovane MIDI Control")
                ++shown;
        blog (LOG_INFO, "[stagelink-e2e-probe] window 'Mirovane MIDI Control' shown: %d", shown);

        // Its "Open" button, twice, brings up the active bank/preset dock once.
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->windowTitle() == "Mirovane MIDI Control")
                for (auto* button : widget->findChildren<QPushButton*>())
                    if (button->text() == "Open")
                    {
                        button->click();
                        button->click();
                    }
        QTimer::singleShot (500, [] {
            auto* main = static_cast<QMainWindow*> (obs_frontend_get_main_window());
            const auto docks = main != nullptr ? main->findChildren<QDockWidget*> ("mirovane_midiobs_active_context_dock")
                                               : QList<QDockWidget*>();
            blog (LOG_INFO, "[stagelink-e2e-probe] dock 'mirovane_midiobs_active_context_dock': %d", (int) docks.size());
        });
    });
}

void logProgramScene()
{
    obs_source_t* scene = obs_frontend_get_current_scene();
    blog (LOG_INFO, "[stagelink-e2e-probe] program scene: %s", scene != nullptr ? obs_source_get_name (scene) : "(none)");
    obs_source_release (scene);
}

// Presses the button on the first filter of that name on any source.
void pressOpenFilterGraph (const char* filterName)
{
    struct Search
    {
        const char* name;
        obs_source_t* filter = nullptr;
    } search { filterName };

    obs_enum_sources ([] (void* data, obs_source_t* source) {
        auto* s = static_cast<Search*> (data);
        s->filter = obs_source_get_filter_by_name (source, s->name);
        return s->filter == nullptr;
    }, &search);

    bool pressed = false;
    if (search.filter != nullptr)
    {
        obs_properties_t* props = obs_source_properties (search.filter);
        if (obs_property_t* button = obs_properties_get (props, "open_filter_graph"))
        {
            obs_property_button_clicked (button, search.filter);
            pressed = true;
        }
        obs_properties_destroy (props);
        obs_source_release (search.filter);
    }
    blog (LOG_INFO, "[stagelink-e2e-probe] open_filter_graph on '%s': %s", filterName, pressed ? "pressed" : "missing");
}

void onEvent (enum obs_frontend_event event, void*)
{
    if (event == OBS_FRONTEND_EVENT_SCENE_CHANGED)
        logProgramScene();
    if (event != OBS_FRONTEND_EVENT_FINISHED_LOADING)
        return;

    logProgramScene();

    auto* window = static_cast<QMainWindow*> (obs_frontend_get_main_window());
    const bool found = findMenuAction (window, "Mirovane Plugin") != nullptr;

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
    openMidiControl (window);

    if (const char* filterName = std::getenv ("STAGELINK_E2E_OPEN_FILTER_GRAPH"))
        pressOpenFilterGraph (filterName);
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
