// What the module's own churn keeps of the heap, on a real libobs with the
// built module loaded (no OBS window): cycles of a PluginHost filter holding
// KEVA added, its editor opened and closed, the filter removed; and of a
// PluginHost2 graph filter whose KEVA node has its window open from the saved
// state, added and removed. After a warm-up, glibc's heap in use (mallinfo2:
// uordblks + hblkhd), its arenas and the threads are sampled after each batch
// of cycles; what a cycle keeps is the median growth of a batch over its
// cycles. The peers run
// the same cycles in the same process with the tree's gain test plug-in, and
// with a PluginHost filter that holds no plug-in.
//
//   churn_memory_bench [--cycles N] [--batches B] [--only KIND] [--names]
//     --cycles N   cycles per batch (default 10)
//     --batches B  batches after the warm-up batch (default 6)
//     --only KIND  one kind: keva-host, gain-host, empty-host, keva-graph, gain-graph
//     --names      prints the display's window names once an editor is open
//     --module SO  the module binary to load (default: this build's), e.g. a
//                  build of another revision, with its scanner program beside it
//     --exit-at-once  ends the process right after the cycles, without
//                  libobs's shutdown: under heaptrack every block still held
//                  is then a "leak", and two runs of different lengths
//                  (heaptrack_print --diff) show what grows with the cycles

#include "BenchRow.h"
#include "PrivateDisplay.h"
#include "ChurnWindows.h"

#include "harness/FilterInObs.h"
#include "harness/ObsHarness.h"
#include "harness/TestAudioSource.h"

#include <QApplication>
#include <QDockWidget>
#include <QPixmapCache>
#include <QWidget>

#include <obs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct HeapSample
{
    double inUse = 0.0;   // bytes: uordblks + hblkhd
    int arenas = 0;
    int threads = 0;
};

int threadCount()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("Threads:", 0) == 0)
            return std::atoi (line.c_str() + 8);
    return 0;
}

// The log capture of the harness keeps every line libobs logs, and Qt's pixmap
// cache keeps each icon's pixmaps (a dock's title-bar buttons, keyed by the
// icon, bounded by its cost limit of 10 MiB): both are emptied before a
// sample, so that what is left is what the cycles keep.
HeapSample sampleHeap (zel::test::ObsHarness& obs)
{
    obs.log.clear();
    QPixmapCache::clear();
    malloc_trim (0);
    const auto info = mallinfo2();
    HeapSample sample;
    sample.inUse = (double) info.uordblks + (double) info.hblkhd;
    char* text = nullptr;
    size_t size = 0;
    if (FILE* out = open_memstream (&text, &size))
    {
        malloc_info (0, out);
        std::fclose (out);
        for (const char* at = text; (at = std::strstr (at, "<heap nr=")) != nullptr; ++at)
            ++sample.arenas;
        std::free (text);
    }
    sample.threads = threadCount();
    return sample;
}

// The bundle's "PLUGIN" element as the scanner program beside the module reports it.
std::string scannedElement (const std::string& bundle)
{
    const std::string command = "'" STAGELINK_SCANNER "' '" + bundle + "' 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        char buffer[4096];
        for (size_t n; (n = std::fread (buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append (buffer, n);
        pclose (pipe);
    }
    const auto from = output.find ("<PLUGIN ");
    const auto to = from == std::string::npos ? from : output.find ("/>", from);
    return to == std::string::npos ? std::string() : output.substr (from, to + 2 - from);
}

void pump (int ms) { zel::test::processEventsUntil ([] { return false; }, ms); }

QDockWidget* dockTitled (const char* title)
{
    for (auto* widget : QApplication::allWidgets())
        if (auto* dock = qobject_cast<QDockWidget*> (widget); dock != nullptr && dock->objectName().startsWith ("mirovane_pluginhost_")
            && dock->windowTitle() == QString::fromUtf8 (title))
            return dock;
    return nullptr;
}

void pressButton (obs_source_t* filter, const char* name)
{
    auto* props = obs_source_properties (filter);
    if (auto* button = obs_properties_get (props, name))
        obs_property_button_clicked (button, filter);
    obs_properties_destroy (props);
}

// One kind of cycle: how to make the filter and how to know its editor is open.
struct Kind
{
    std::string name, label;
    const char* id;            // the filter's type
    std::string state;         // its saved state
    bool dockEditor;           // a PluginHost dock opened and closed by its buttons
    std::string windowName;    // else the graph node's window, open from the state
};

class Cycler
{
public:
    Cycler (const Kind& k, bool printNames) : kind (k), names (printNames), owner ("churn-owner-" + k.name) {}

    // Adds, opens, closes and removes once; false when a step was not seen in time.
    bool cycle()
    {
        const std::string filterName = "churn-" + kind.name;
        auto* filter = zel::test::createFilterWithState (kind.id, filterName.c_str(), kind.state);
        if (filter == nullptr)
            return false;
        obs_source_filter_add (owner.get(), filter);
        bool ok = kind.dockEditor ? openAndCloseDock (filter, filterName.c_str()) : waitForNodeWindow (1);
        obs_source_filter_remove (owner.get(), filter);
        obs_source_release (filter);
        // The filter's dock, or the node's window, goes with the filter.
        ok &= zel::test::processEventsUntil ([&]
        {
            return kind.dockEditor ? dockTitled (filterName.c_str()) == nullptr
                                   : zel::bench::countMappedWindowsNamed (kind.windowName) == 0;
        }, 20000);
        pump (50);
        return ok;
    }

private:
    bool openAndCloseDock (obs_source_t* filter, const char* title)
    {
        pressButton (filter, "open_plugin_settings");
        QDockWidget* dock = nullptr;
        if (! zel::test::processEventsUntil ([&] { dock = dockTitled (title); return dock != nullptr && dock->isVisible(); }, 20000))
            return false;
        // The plug-in's editor is in once the dock's window has the windows it
        // had at the first cycle's end of growing (the editor's own, from the
        // plug-in's JUCE); the first cycle learns how many that is.
        const auto winId = (unsigned long) dock->winId();
        if (editorWindows < 0)
        {
            int last = -1, steady = 0;
            zel::test::processEventsUntil ([&]
            {
                const int now = zel::bench::countWindowsUnder (winId);
                steady = now == last ? steady + 1 : 0;
                last = now;
                return steady >= 40;   // about a second unchanged
            }, 30000);
            editorWindows = last;
            std::printf ("%s: the dock's window holds %d windows with the editor open\n", kind.label.c_str(), last);
        }
        const bool shown = zel::test::processEventsUntil ([&] { return zel::bench::countWindowsUnder (winId) >= editorWindows; }, 20000);
        printNames();
        pressButton (filter, "close_plugin_settings");
        return zel::test::processEventsUntil ([&] { return ! dock->isVisible(); }, 20000) && shown;
    }

    bool waitForNodeWindow (int count)
    {
        const bool shown = zel::test::processEventsUntil ([&] { return zel::bench::countMappedWindowsNamed (kind.windowName) >= count; }, 30000);
        printNames();
        return shown;
    }

    void printNames()
    {
        if (! names)
            return;
        names = false;
        std::printf ("windows on the display with %s open:", kind.label.c_str());
        for (const auto& n : zel::bench::windowNames())
            std::printf (" '%s'", n.c_str());
        std::printf ("\n");
    }

    const Kind& kind;
    bool names;
    zel::test::TestAudioSource owner;
    int editorWindows = -1;
};

struct Result
{
    double bytesPerCycle = 0.0;
    int failures = 0;
    std::vector<HeapSample> samples;   // after the warm-up batch, then after each batch
};

// What a cycle keeps: the median of the batches' growths over the cycles of
// a batch. A median, not a fit: a sample now and then lands while another
// thread (the module's device polls, libobs's) holds a block for a moment,
// and one such batch would tilt a fit.
double keptPerCycle (const std::vector<HeapSample>& samples, int cyclesPerBatch)
{
    std::vector<double> growths;
    for (size_t i = 1; i < samples.size(); ++i)
        growths.push_back (samples[i].inUse - samples[i - 1].inUse);
    if (growths.empty())
        return 0.0;
    std::sort (growths.begin(), growths.end());
    const auto n = growths.size();
    const double median = n % 2 == 1 ? growths[n / 2] : 0.5 * (growths[n / 2 - 1] + growths[n / 2]);
    return median / cyclesPerBatch;
}

Result run (zel::test::ObsHarness& obs, const Kind& kind, int cycles, int batches, bool names)
{
    Result result;
    Cycler cycler (kind, names);
    for (int i = 0; i < cycles; ++i)   // the warm-up batch
        result.failures += cycler.cycle() ? 0 : 1;
    result.samples.push_back (sampleHeap (obs));
    for (int b = 0; b < batches; ++b)
    {
        for (int i = 0; i < cycles; ++i)
            result.failures += cycler.cycle() ? 0 : 1;
        result.samples.push_back (sampleHeap (obs));
    }
    result.bytesPerCycle = keptPerCycle (result.samples, cycles);
    std::printf ("%s: heap in use after each batch of %d cycles (KiB):", kind.label.c_str(), cycles);
    for (const auto& s : result.samples)
        std::printf (" %.0f", s.inUse / 1024.0);
    std::printf ("\n  arenas:");
    for (const auto& s : result.samples)
        std::printf (" %d", s.arenas);
    std::printf ("; threads:");
    for (const auto& s : result.samples)
        std::printf (" %d", s.threads);
    std::printf ("\n  kept per cycle: %.2f KiB%s\n", result.bytesPerCycle / 1024.0,
                 result.failures > 0 ? zel::bench::format (" (%d cycles did not show their editor in time)", result.failures).c_str() : "");
    std::fflush (stdout);
    return result;
}

std::string graphWithNode (const std::string& element)
{
    auto io = [] (int uid, const char* name)
    {
        return "<FILTER uid=\"" + std::to_string (uid) + "\" x=\"0.5\" y=\"0.5\" useARA=\"0\"><PLUGIN name=\"" + name
             + "\" format=\"Internal\"/></FILTER>";
    };
    return "<MirovanePluginHost2State><FILTERGRAPH>" + io (1, "Audio Input") + io (3, "Audio Output")
         + "<FILTER uid=\"5\" x=\"0.3\" y=\"0.5\" useARA=\"0\" uiLastX_Normal=\"40\" uiLastY_Normal=\"40\" uiopen_Normal=\"1\">"
         + element + "</FILTER></FILTERGRAPH></MirovanePluginHost2State>";
}

std::string hostWith (const std::string& element) { return element.empty() ? "" : "<state>" + element + "</state>"; }
} // namespace

int main (int argc, char** argv)
{
    // The editors need a display: run under a private one when there is none.
    if (! zel::bench::haveDisplayOrRunUnderOne (argc, argv))
        return 1;
    int cycles = 10, batches = 6;
    bool names = false, exitAtOnce = false;
    std::string only, module = zel::test::builtModulePath();
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--cycles" && i + 1 < argc)
            cycles = std::max (1, std::atoi (argv[++i]));
        else if (a == "--batches" && i + 1 < argc)
            batches = std::max (2, std::atoi (argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--names")
            names = true;
        else if (a == "--module" && i + 1 < argc)
            module = argv[++i];
        else if (a == "--exit-at-once")
            exitAtOnce = true;
    }

    QApplication app (argc, argv);
    const auto work = zel::test::makeTempDir ("churn-memory-bench");
    int status = 0;
    {
        zel::test::ObsHarness obs (work);
        if (! obs.started() || ! obs.resetVideo() || ! obs.resetAudio()
            || ! obs.openAndInitModule (module, zel::test::moduleDataDir()))
        {
            std::fprintf (stderr, "libobs or the module did not start\n");
            return 1;
        }
        const auto keva = scannedElement (std::filesystem::path (KEVA_VST3_BINARY).parent_path().parent_path().parent_path().string());
        const auto gain = scannedElement (STAGELINK_TEST_PLUGINS_DIR "/StagelinkTestGain.vst3");
        if (keva.empty() || gain.empty())
        {
            std::fprintf (stderr, "the scanner program did not describe KEVA or the gain plug-in\n");
            return 1;
        }
        const std::vector<Kind> kinds {
            { "keva-host", "PluginHost with KEVA, editor opened and closed", "mirovane_plugin_host", hostWith (keva), true, {} },
            { "gain-host", "PluginHost with the gain plug-in, editor opened and closed", "mirovane_plugin_host", hostWith (gain), true, {} },
            { "empty-host", "PluginHost without a plug-in, dock opened and closed", "mirovane_plugin_host", "", true, {} },
            { "keva-graph", "PluginHost2 with a KEVA node's window open", "mirovane_plugin_host2", graphWithNode (keva), false, "KEVA (VST3)" },
            { "gain-graph", "PluginHost2 with a gain node's window open", "mirovane_plugin_host2", graphWithNode (gain), false,
              "Stagelink Test Gain (VST3)" },
        };
        std::map<std::string, Result> results;
        for (const auto& kind : kinds)
            if (only.empty() || only == kind.name)
                results[kind.name] = run (obs, kind, cycles, batches, names);

        auto row = [&] (const char* measure, const std::string& subject, const std::string& peer, const char* peerLabel)
        {
            const auto s = results.find (subject), p = results.find (peer);
            if (s == results.end() || p == results.end())
                return;
            const bool measured = s->second.failures == 0 && p->second.failures == 0;
            const double kept = s->second.bytesPerCycle / 1024.0, peerKept = p->second.bytesPerCycle / 1024.0;
            // Nothing kept after the warm-up is the goal: the difference to the
            // peer's cycle (what the plug-in's own part of the cycle keeps), within 1 KiB.
            zel::bench::printRow (measure, measured ? zel::bench::format ("%.2f KiB", kept) : "-",
                                  zel::bench::format ("%s %.2f KiB", peerLabel, peerKept),
                                  zel::bench::format ("%+.2f", kept - peerKept), "<= 1");
        };
        // The module's own part of a cycle: the filter and its dock, no plug-in.
        if (const auto empty = results.find ("empty-host"); empty != results.end())
            zel::bench::printRow ("heap kept per PluginHost cycle without a plug-in (add, dock open and close, remove)",
                                  empty->second.failures == 0 ? zel::bench::format ("%.2f KiB", empty->second.bytesPerCycle / 1024.0) : "-",
                                  "-", "-", "<= 1 KiB");
        row ("heap kept per PluginHost cycle with KEVA (add, editor open and close, remove), beyond the peer's, KiB",
             "keva-host", "empty-host", "empty PluginHost");
        row ("heap kept per PluginHost cycle with the gain plug-in, beyond the peer's, KiB", "gain-host", "empty-host", "empty PluginHost");
        row ("heap kept per PluginHost2 cycle with a KEVA node's window (add, remove), beyond the peer's, KiB",
             "keva-graph", "gain-graph", "gain node");
        for (const auto& [name, r] : results)
            status |= r.failures > 0 ? 1 : 0;
        if (exitAtOnce)
            _exit (status);
    }
    std::filesystem::remove_all (work);
    return status;
}
