// What KEVA's editor costs while it is open: the content repainting the
// display, the meters and the rows at its 33 ms rate, as a share of one
// core's time over 10 s under a display. The peer is an empty editor of the
// same size on the same processor in the same run, with the same meter
// readings moving behind it. Goal: under 2 % of one core above the empty
// editor.

#include "keva/editor/KevaEditor.h"
#include "keva/processor/KevaProcessor.h"

#include "tests/support/JuceMessageLoop.h"
#include "tests/support/KevaMeterReadings.h"
#include "tests/support/QuietXErrors.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
constexpr int measuredMs = 10000;
constexpr int settleMs = 1000;

std::map<std::string, double>& sharePerRun()
{
    static std::map<std::string, double> s;
    return s;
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
        zel::test::runMessagesFor (measuredMs);
        const auto cpu = processSeconds() - start;
        state.SetIterationTime (measuredMs / 1000.0);
        sharePerRun()[name] = 100.0 * cpu / (measuredMs / 1000.0);
        state.counters["cpu_percent_of_one_core"] = sharePerRun()[name];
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
    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::vector<char*> args { const_cast<char*> (STAGELINK_WITH_DISPLAY), argv[0] };
        for (int i = 1; i < argc; ++i)
            args.push_back (argv[i]);
        args.push_back (nullptr);
        execv (STAGELINK_WITH_DISPLAY, args.data());
        std::perror ("with-display");
        return 1;
    }

    // JUCE leaves X errors to the host (a bare display lacks a window
    // manager's atoms); a host would not end over them.
    zel::test::ignoreXErrors();

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& s = sharePerRun();
    const auto keva = s.find ("KEVA editor"), empty = s.find ("empty editor");
    if (keva != s.end() && empty != s.end())
    {
        std::printf ("KEVA editor: %.2f %% of one core, empty editor: %.2f %% of one core\n", keva->second, empty->second);
        std::printf ("KEVA editor above the empty editor: %.2f %% of one core (goal: under 2 %%)\n", keva->second - empty->second);
        std::printf ("KEVA editor / empty editor = %.2f\n", keva->second / std::max (empty->second, 1e-6));
        // The goal is on the share of a core the editor adds, not on a ratio.
        zel::bench::printRow ("KEVA editor open, share of one core beyond an empty editor",
                              zel::bench::format ("%.2f %%", keva->second - empty->second),
                              zel::bench::format ("empty editor %.2f %%", empty->second), "-", "< 2 %");
    }
    else
        zel::bench::printRow ("KEVA editor open, share of one core beyond an empty editor", "-", "empty editor", "-", "< 2 %");
    return 0;
}
