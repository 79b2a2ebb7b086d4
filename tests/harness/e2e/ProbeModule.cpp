// A test-only OBS module, installed beside mirovane-stagelink in the
// end-to-end profile. Once OBS has finished loading it looks through the main
// window's menus for the module's entry and writes what it found to the log,
// and it logs the program scene then and at every change; then it opens the
// MIDI control window from its Tools-menu entry, logs what the Target editor
// of its first mapping offers (read from OBS by the module) and, from the
// window's buttons, opens the two docks (it logs which of them were there
// before it clicked). With
// STAGELINK_E2E_OPEN_FILTER_GRAPH naming a filter, it then presses that
// filter's "open_filter_graph" button, as a user does in the filter's properties.
// With STAGELINK_E2E_WATCH_AUDIO naming a source, it also reports once a second
// what leaves that source's filters: the frames seen, the RMS level of the
// last second and the count of non-finite samples; with STAGELINK_E2E_CAPTURE
// naming a file as well, it appends that source's first channel to the file
// (raw 32-bit floats, written once a second from the main thread).
// With STAGELINK_E2E_PROBE_COMMANDS naming a file, it also runs the lines
// appended to that file, one at a time on OBS's main thread, as a user's clicks
// would act (see runCommand), and logs "[stagelink-e2e-probe] done <n>: <result>";
// the same line (without the prefix) is appended to "<that file>.done", as is
// each program scene, as OBS's log file can lose a line when two threads log at once.
// It also registers the packet clock filter (PacketClock.cpp).

#include "PacketClock.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <malloc.h>

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// Opens the Target cell's editor (column 10) of the first mapping in the MIDI
// control window, logs "<selected> of <item>|<item>|...", and closes it
// again without committing.
void logTargetEditorOfFirstMapping()
{
    QTableView* table = nullptr;
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->windowTitle() == "Mirovane MIDI Control" && table == nullptr)
            table = widget->findChild<QTableView*>();
    if (table == nullptr || table->model() == nullptr || table->model()->rowCount() == 0)
    {
        blog (LOG_INFO, "[stagelink-e2e-probe] target editor: no mapping");
        return;
    }
    table->edit (table->model()->index (0, 10));
    auto* combo = table->viewport()->findChild<QComboBox*>();
    if (combo == nullptr)
    {
        blog (LOG_INFO, "[stagelink-e2e-probe] target editor: none opened");
        return;
    }
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText (i);
    blog (LOG_INFO, "[stagelink-e2e-probe] target editor: %s of %s", combo->currentText().toUtf8().constData(),
          items.join ("|").toUtf8().constData());
    Q_EMIT table->itemDelegate()->closeEditor (combo, QAbstractItemDelegate::RevertModelCache);
}

// "<count> visible=<0|1>" for the module's docks of that object name.
QString describeModuleDock (const char* id)
{
    auto* main = static_cast<QMainWindow*> (obs_frontend_get_main_window());
    const auto docks = main != nullptr ? main->findChildren<QDockWidget*> (id) : QList<QDockWidget*>();
    auto text = QString ("%1 visible=%2").arg (docks.size()).arg (docks.size() == 1 && docks.front()->isVisible() ? 1 : 0);
    if (docks.size() == 1)
    {
        const auto g = docks.front()->geometry();
        text += QString (" geometry=%1,%2,%3,%4").arg (g.x()).arg (g.y()).arg (g.width()).arg (g.height());
    }
    return text;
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

        // Its "Open" and "Open Last Touched" buttons, twice each, bring up
        // the active bank/preset dock and the last-touched dock once each.
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->windowTitle() == "Mirovane MIDI Control")
                for (auto* button : widget->findChildren<QPushButton*>())
                    if (button->text() == "Open" || button->text() == "Open Last Touched")
                    {
                        button->click();
                        button->click();
                    }
        QTimer::singleShot (500, [] {
            for (const char* id : { "mirovane_midiobs_active_context_dock", "mirovane_midiobs_last_touched_dock" })
                blog (LOG_INFO, "[stagelink-e2e-probe] dock '%s': %s", id, describeModuleDock (id).toUtf8().constData());
            logTargetEditorOfFirstMapping();
        });
    });
}

// A line for the run beside OBS's log (which can lose a line when two threads
// log at once): appended to "<STAGELINK_E2E_PROBE_COMMANDS>.done".
void reply (const QString& line)
{
    const char* path = std::getenv ("STAGELINK_E2E_PROBE_COMMANDS");
    if (path == nullptr || *path == '\0')
        return;
    QFile replies (QString::fromUtf8 (path) + ".done");
    if (replies.open (QIODevice::Append | QIODevice::Text))
        replies.write ((line + "\n").toUtf8());
}

void logProgramScene()
{
    obs_source_t* scene = obs_frontend_get_current_scene();
    const char* name = scene != nullptr ? obs_source_get_name (scene) : "(none)";
    blog (LOG_INFO, "[stagelink-e2e-probe] program scene: %s", name);
    reply (QString ("program scene: %1").arg (QString::fromUtf8 (name)));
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

// What the watched source's filters put out, gathered on OBS's audio
// threads and reported from a timer on the main thread.
struct AudioWatch
{
    std::mutex mutex;
    std::uint64_t frames = 0, nonFinite = 0;
    double sumOfSquares = 0.0;
    std::uint64_t windowSamples = 0;
    obs_source_t* source = nullptr;
    QTimer* timer = nullptr;
    // The captured first channel, handed to the file once a second; reserved
    // ahead so that the audio callback does not allocate in the usual case.
    std::vector<float> captured;
    std::FILE* capture = nullptr;
    std::uint64_t capturedTotal = 0;
} watch;

void onAudio (void*, obs_source_t*, const audio_data* audio, bool)
{
    const std::lock_guard<std::mutex> lock (watch.mutex);
    watch.frames += audio->frames;
    if (watch.capture != nullptr && audio->data[0] != nullptr)
    {
        auto* first = reinterpret_cast<const float*> (audio->data[0]);
        watch.captured.insert (watch.captured.end(), first, first + audio->frames);
    }
    for (int c = 0; c < 2; ++c)
    {
        auto* samples = reinterpret_cast<const float*> (audio->data[c]);
        if (samples == nullptr)
            continue;
        for (uint32_t i = 0; i < audio->frames; ++i)
        {
            if (! std::isfinite (samples[i]))
            {
                ++watch.nonFinite;
                continue;
            }
            watch.sumOfSquares += (double) samples[i] * samples[i];
            ++watch.windowSamples;
        }
    }
}

void reportAudio()
{
    std::unique_lock<std::mutex> lock (watch.mutex);
    const double rms = watch.windowSamples > 0 ? std::sqrt (watch.sumOfSquares / (double) watch.windowSamples) : 0.0;
    blog (LOG_INFO, "[stagelink-e2e-probe] audio of '%s': frames=%llu rms=%.2f dBFS nonfinite=%llu",
          obs_source_get_name (watch.source), (unsigned long long) watch.frames,
          rms > 0.0 ? 20.0 * std::log10 (rms) : -200.0, (unsigned long long) watch.nonFinite);
    watch.sumOfSquares = 0.0;
    watch.windowSamples = 0;
    if (watch.capture != nullptr && ! watch.captured.empty())
    {
        // Written outside the lock, so the audio thread never waits on the disk.
        std::vector<float> full;
        full.reserve (watch.captured.capacity());
        full.swap (watch.captured);
        watch.capturedTotal += full.size();
        lock.unlock();
        std::fwrite (full.data(), sizeof (float), full.size(), watch.capture);
        std::fflush (watch.capture);
    }
}

void startWatchingAudio (QMainWindow* window)
{
    const char* name = std::getenv ("STAGELINK_E2E_WATCH_AUDIO");
    if (name == nullptr || *name == 0 || watch.source != nullptr)
        return;
    watch.source = obs_get_source_by_name (name);
    if (watch.source == nullptr)
    {
        blog (LOG_WARNING, "[stagelink-e2e-probe] no source '%s' to watch", name);
        return;
    }
    if (const char* capture = std::getenv ("STAGELINK_E2E_CAPTURE"); capture != nullptr && *capture != 0)
    {
        watch.captured.reserve (48000 * 4);
        watch.capture = std::fopen (capture, "ab");
        // Where this stretch of the capture begins: the tone is not continuous
        // across a stop and a start of the watch (a scene collection change).
        blog (LOG_INFO, "[stagelink-e2e-probe] capture starts at sample %llu", (unsigned long long) watch.capturedTotal);
    }
    obs_source_add_audio_capture_callback (watch.source, &onAudio, nullptr);
    if (watch.timer == nullptr)
    {
        watch.timer = new QTimer (window);
        QObject::connect (watch.timer, &QTimer::timeout, [] { reportAudio(); });
    }
    watch.timer->start (1000);
}

void stopWatchingAudio()
{
    if (watch.source == nullptr)
        return;
    if (watch.timer != nullptr)
        watch.timer->stop();
    obs_source_remove_audio_capture_callback (watch.source, &onAudio, nullptr);
    reportAudio();
    obs_source_release (watch.source);
    watch.source = nullptr;
    if (watch.capture != nullptr)
        std::fclose (watch.capture);
    watch.capture = nullptr;
}

// A dock by its title, or by the start of its object name.
QDockWidget* findDock (const QString& name)
{
    auto* window = static_cast<QMainWindow*> (obs_frontend_get_main_window());
    if (window == nullptr)
        return nullptr;
    for (auto* dock : window->findChildren<QDockWidget*>())
        if (dock->windowTitle() == name || dock->objectName().startsWith (name))
            return dock;
    return nullptr;
}

QString describeDock (QDockWidget* dock)
{
    if (dock == nullptr)
        return "no dock";
    const auto g = dock->geometry();
    return QString ("visible=%1 floating=%2 geometry=%3,%4,%5,%6")
        .arg (dock->isVisible() ? 1 : 0).arg (dock->isFloating() ? 1 : 0)
        .arg (g.x()).arg (g.y()).arg (g.width()).arg (g.height());
}

// The commands, words split by "|" (names may hold blanks):
//   button <source> <filter> <property>  presses a button of the filter's properties
//   float <dock> <0|1>                   floats or docks the dock (title or id prefix)
//   move <dock> <x> <y>                  moves the (floating) dock
//   dock <dock>                          logs the dock's state
//   close <window title>                 closes the top-level windows of that title
//   shot <dock> <png> <rrggbb> [rows]    saves what the screen shows in the dock's
//                                        content, counts its pixels of that colour
//                                        and gives a hash of the content's pixels
//                                        (both in its top rows only, if given)
//   save                                 saves the current scene collection
//   collection <name>                    switches to that scene collection
//   addfilter <source> <id> <name> <json settings>   adds a new filter at the end
//   removefilter <source> <name>         removes the filter of that name
//   quit                                 closes OBS's main window, as File -> Exit does
//   mallocinfo <file>                    writes glibc's malloc_info (every arena's
//                                        sizes, as XML) to the file: where heap
//                                        memory that does not come back sits
QString runCommand (const QStringList& words)
{
    const auto& verb = words.value (0);
    if (verb == "quit" && words.size() == 1)
    {
        // After this command's own log line, from OBS's event loop (not from
        // inside a signal handler, as a SIGINT's close is).
        auto* main = static_cast<QMainWindow*> (obs_frontend_get_main_window());
        if (main == nullptr)
            return "no main window";
        QMetaObject::invokeMethod (main, "close", Qt::QueuedConnection);
        return "closing";
    }
    if (verb == "save" && words.size() == 1)
    {
        obs_frontend_save();
        return "saved";
    }
    if (verb == "collection" && words.size() == 2)
    {
        obs_frontend_set_current_scene_collection (words[1].toUtf8().constData());
        char* current = obs_frontend_get_current_scene_collection();
        const QString result = QString ("current %1").arg (current != nullptr ? current : "(none)");
        bfree (current);
        return result;
    }
    if (verb == "addfilter" && words.size() == 5)
    {
        obs_source_t* parent = obs_get_source_by_name (words[1].toUtf8().constData());
        if (parent == nullptr)
            return "no such source";
        obs_data_t* settings = obs_data_create_from_json (words[4].toUtf8().constData());
        obs_source_t* filter = obs_source_create (words[2].toUtf8().constData(), words[3].toUtf8().constData(), settings, nullptr);
        if (filter != nullptr)
            obs_source_filter_add (parent, filter);
        obs_source_release (filter);
        obs_data_release (settings);
        obs_source_release (parent);
        return filter != nullptr ? "added" : "not created";
    }
    if (verb == "removefilter" && words.size() == 3)
    {
        obs_source_t* parent = obs_get_source_by_name (words[1].toUtf8().constData());
        obs_source_t* filter = parent != nullptr ? obs_source_get_filter_by_name (parent, words[2].toUtf8().constData()) : nullptr;
        if (filter != nullptr)
            obs_source_filter_remove (parent, filter);
        obs_source_release (filter);
        obs_source_release (parent);
        return filter != nullptr ? "removed" : "no such filter";
    }
    if (verb == "button" && words.size() == 4)
    {
        obs_source_t* parent = obs_get_source_by_name (words[1].toUtf8().constData());
        obs_source_t* filter = parent != nullptr ? obs_source_get_filter_by_name (parent, words[2].toUtf8().constData()) : nullptr;
        QString result = "no such filter";
        if (filter != nullptr)
        {
            obs_properties_t* props = obs_source_properties (filter);
            obs_property_t* button = obs_properties_get (props, words[3].toUtf8().constData());
            result = button != nullptr ? (obs_property_button_clicked (button, filter), QString ("pressed")) : QString ("no such button");
            obs_properties_destroy (props);
            obs_source_release (filter);
        }
        obs_source_release (parent);
        return result;
    }
    if (verb == "float" && words.size() == 3)
    {
        auto* dock = findDock (words[1]);
        if (dock == nullptr)
            return "no dock";
        dock->setFloating (words[2] == "1");
        return "ok";
    }
    if (verb == "move" && words.size() == 4)
    {
        auto* dock = findDock (words[1]);
        if (dock == nullptr)
            return "no dock";
        dock->move (words[2].toInt(), words[3].toInt());
        return "ok";
    }
    if (verb == "close" && words.size() == 2)
    {
        int closed = 0;
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowTitle() == words[1] && widget->close())
                ++closed;
        return QString ("closed %1").arg (closed);
    }
    if (verb == "mallocinfo" && words.size() == 2)
    {
        FILE* file = std::fopen (words[1].toUtf8().constData(), "w");
        if (file == nullptr)
            return "cannot write";
        const int result = malloc_info (0, file);
        std::fclose (file);
        return result == 0 ? "written" : "failed";
    }
    if (verb == "dock" && words.size() == 2)
        return describeDock (findDock (words[1]));
    if (verb == "shot" && (words.size() == 4 || words.size() == 5))
    {
        auto* dock = findDock (words[1]);
        if (dock == nullptr || dock->widget() == nullptr)
            return "no dock";
        // A floating dock comes to the front first (another window, one of
        // the module's docks, may lie over it): a retried shot sees it there.
        if (dock->isFloating())
            dock->raise();
        auto* content = dock->widget();
        QRect area (content->mapToGlobal (QPoint (0, 0)), content->size());
        if (words.size() == 5)
            area.setHeight (qMin (area.height(), words[4].toInt()));
        // The whole screen, as X shows it: the JUCE windows inside the dock included.
        const auto screen = QGuiApplication::primaryScreen()->grabWindow (0).toImage();
        screen.save (words[2]);
        const auto colour = QColor ("#" + words[3]).rgb() & 0xFFFFFF;
        long matching = 0, total = 0;
        // FNV-1a over the content's pixels: two shots differ where it drew in between.
        quint64 hash = 14695981039346656037ull;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (screen.valid (x, y))
                {
                    ++total;
                    const auto pixel = screen.pixel (x, y) & 0xFFFFFF;
                    matching += pixel == colour ? 1 : 0;
                    hash = (hash ^ pixel) * 1099511628211ull;
                }
        return QString ("colour=%1 of %2 content=%3x%4 %5 hash=%6").arg (matching).arg (total)
            .arg (content->width()).arg (content->height()).arg (describeDock (dock)).arg (hash, 16, 16, QChar ('0'));
    }
    return "unknown command";
}

void startCommands()
{
    const char* path = std::getenv ("STAGELINK_E2E_PROBE_COMMANDS");
    if (path == nullptr || *path == '\0')
        return;
    auto* timer = new QTimer (static_cast<QMainWindow*> (obs_frontend_get_main_window()));
    auto done = std::make_shared<int> (0);
    QObject::connect (timer, &QTimer::timeout, [file = QString::fromUtf8 (path), done] {
        QFile in (file);
        if (! in.open (QIODevice::ReadOnly | QIODevice::Text))
            return;
        const auto lines = QString::fromUtf8 (in.readAll()).split ('\n', Qt::SkipEmptyParts);
        if (*done >= lines.size())
            return;
        const auto line = lines[*done];
        const auto result = runCommand (line.split ('|'));
        ++*done;
        blog (LOG_INFO, "[stagelink-e2e-probe] done %d: %s -> %s", *done, line.toUtf8().constData(), result.toUtf8().constData());
        reply (QString ("done %1: %2 -> %3").arg (*done).arg (line, result));
    });
    timer->start (100);
}

void onEvent (enum obs_frontend_event event, void*)
{
    // Before OBS clears its scenes at exit.
    if (event == OBS_FRONTEND_EVENT_EXIT || event == OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP)
        stopWatchingAudio();
    if (event == OBS_FRONTEND_EVENT_SCENE_CHANGED)
        logProgramScene();
    if (event == OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED)
        startWatchingAudio (static_cast<QMainWindow*> (obs_frontend_get_main_window()));
    if (event != OBS_FRONTEND_EVENT_FINISHED_LOADING)
        return;

    logProgramScene();

    auto* window = static_cast<QMainWindow*> (obs_frontend_get_main_window());
    const bool found = findMenuAction (window, "Mirovane Plugin") != nullptr;

    blog (LOG_INFO, "[stagelink-e2e-probe] tools menu entry 'Mirovane Plugin': %s", found ? "present" : "missing");
    // What the module put back by itself, before anything is clicked.
    for (const char* id : { "mirovane_midiobs_active_context_dock", "mirovane_midiobs_last_touched_dock" })
        blog (LOG_INFO, "[stagelink-e2e-probe] dock '%s' at start: %s", id, describeModuleDock (id).toUtf8().constData());
    startWatchingAudio (window);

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
    startCommands();
}
} // namespace

bool obs_module_load (void)
{
    registerPacketClockFilter();
    obs_frontend_add_event_callback (&onEvent, nullptr);
    return true;
}

void obs_module_unload (void)
{
    obs_frontend_remove_event_callback (&onEvent, nullptr);
}
