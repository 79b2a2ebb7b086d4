// What KEVA's editor costs while it is open: the content repainting the
// display, the meters and the rows at its 33 ms rate, as a share of one
// core's time over 10 s under a display. The peer is an empty editor of the
// same size on the same processor in the same run, with the same meter
// readings moving behind it. Goal: under 2 % of one core above the empty
// editor. Both figures count the X server's time as well as the process's:
// work the editor hands to the server (moving pixels on the screen, taking
// up the pixels it sends) is work the editor costs.

#include "keva/editor/KevaEditor.h"
#include "keva/processor/KevaProcessor.h"

#include "tests/support/JuceMessageLoop.h"
#include "tests/support/KevaMeterReadings.h"
#include "tests/support/QuietXErrors.h"

#include "BenchRow.h"
#include "PrivateDisplay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr int measuredMs = 10000;
constexpr int settleMs = 1000;

// A run's share of one core: the editor's process and the X server.
struct Share
{
    double process = 0.0;
    double server = 0.0;
    bool serverMeasured = false;
    double total() const { return process + server; }
};

std::map<std::string, Share>& sharePerRun()
{
    static std::map<std::string, Share> s;
    return s;
}

// The X server of this process's display: the process at the other end of
// a local connection to it; 0 when it cannot be told (a remote display).
pid_t xServerPid()
{
    static const pid_t pid = [] {
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return (pid_t) 0;
        ucred peer {};
        socklen_t size = sizeof (peer);
        const auto ok = getsockopt (ConnectionNumber (display), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
        XCloseDisplay (display);
        return ok ? peer.pid : (pid_t) 0;
    }();
    return pid;
}

// CPU time of a process (user and system) from /proc; negative when it
// cannot be read.
double cpuSecondsOf (pid_t pid)
{
    if (pid <= 0)
        return -1.0;
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // The command name (in parentheses) may hold spaces: fields count from
    // after its closing parenthesis, where field 3 (the state) begins.
    const auto close = stat.lastIndexOfChar (')');
    if (close < 0)
        return -1.0;
    const auto fields = juce::StringArray::fromTokens (stat.substring (close + 1), " ", "");
    if (fields.size() < 13)
        return -1.0;
    const auto ticks = fields[11].getLargeIntValue() + fields[12].getLargeIntValue(); // utime, stime
    return (double) ticks / (double) sysconf (_SC_CLK_TCK);
}

// CPU time of the whole process: the editor's work is spread over the
// message thread and JUCE's timer thread.
double processSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// Moves the processor's published readings the way speech does, at the
// rate the audio thread publishes them.
class MeterFeeder : private juce::Timer
{
public:
    explicit MeterFeeder (KevaProcessor& p) : processor (p) { startTimer (10); }
    ~MeterFeeder() override { stopTimer(); }

private:
    void timerCallback() override
    {
        phase += 0.01;
        zel::test::setSpeechLikeMeters (processor, (float) std::sin (2.0 * M_PI * 3.0 * phase), (float) std::sin (phase));
    }

    KevaProcessor& processor;
    double phase = 0.0;
};

struct EmptyEditor : juce::AudioProcessorEditor
{
    explicit EmptyEditor (KevaProcessor& p) : juce::AudioProcessorEditor (p) { setSize (940, 560); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

template <typename MakeEditor>
void openFor10Seconds (benchmark::State& state, const char* name, MakeEditor&& makeEditor)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    KevaProcessor processor;
    MeterFeeder feeder (processor);
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (makeEditor (processor));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        zel::test::runMessagesFor (settleMs);

        const auto start = processSeconds();
        const auto serverStart = cpuSecondsOf (xServerPid());
        zel::test::runMessagesFor (measuredMs);
        const auto cpu = processSeconds() - start;
        const auto serverEnd = cpuSecondsOf (xServerPid());
        state.SetIterationTime (measuredMs / 1000.0);
        auto& share = sharePerRun()[name];
        share.process = 100.0 * cpu / (measuredMs / 1000.0);
        share.serverMeasured = serverStart >= 0.0 && serverEnd >= 0.0;
        share.server = share.serverMeasured ? 100.0 * (serverEnd - serverStart) / (measuredMs / 1000.0) : 0.0;
        state.counters["cpu_percent_of_one_core"] = share.total();
        state.counters["process_percent"] = share.process;
        state.counters["x_server_percent"] = share.server;
        editor.reset();
    }
}

void kevaEditor (benchmark::State& state)
{
    openFor10Seconds (state, "KEVA editor", [] (KevaProcessor& p) { return new KevaEditor (p); });
}

void emptyEditor (benchmark::State& state)
{
    openFor10Seconds (state, "empty editor", [] (KevaProcessor& p) { return new EmptyEditor (p); });
}
} // namespace

BENCHMARK (emptyEditor)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (kevaEditor)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

int main (int argc, char** argv)
{
    // The editor needs a display: run under a private one when there is none.
    if (! zel::bench::haveDisplayOrRunUnderOne (argc, argv))
        return 1;

    // JUCE leaves X errors to the host (a bare display lacks a window
    // manager's atoms); a host would not end over them.
    zel::test::ignoreXErrors();

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& s = sharePerRun();
    const auto keva = s.find ("KEVA editor"), empty = s.find ("empty editor");
    const char* measure = "KEVA editor open, share of one core beyond an empty editor";
    if (keva != s.end() && empty != s.end() && keva->second.serverMeasured && empty->second.serverMeasured)
    {
        const auto& k = keva->second;
        const auto& e = empty->second;
        std::printf ("KEVA editor: %.2f %% of one core (process %.2f %%, X server %.2f %%)\n", k.total(), k.process, k.server);
        std::printf ("empty editor: %.2f %% of one core (process %.2f %%, X server %.2f %%)\n", e.total(), e.process, e.server);
        std::printf ("KEVA editor above the empty editor: %.2f %% of one core (goal: under 2 %%)\n", k.total() - e.total());
        std::printf ("KEVA editor / empty editor = %.2f\n", k.total() / std::max (e.total(), 1e-6));
        // The goal is on the share of a core the editor adds, not on a ratio.
        zel::bench::printRow (measure, zel::bench::format ("%.2f %%", k.total() - e.total()),
                              zel::bench::format ("empty editor %.2f %% (X server %.2f %%), KEVA's X server %.2f %%",
                                                  e.total(), e.server, k.server),
                              "-", "< 2 %");
    }
    else
    {
        // Without the server's share the figure would leave out what the
        // editor hands to it.
        std::printf ("the X server's time could not be read (not a local display?)\n");
        zel::bench::printRow (measure, "-", "empty editor", "-", "< 2 %");
    }
    return 0;
}
