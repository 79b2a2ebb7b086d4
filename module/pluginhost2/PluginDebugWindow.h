#pragma once

#include "module/core/MpmcRing.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace zel
{
// A log of a processor's parameter changes and gestures, newest last: one
// line per event, such as
//     parameter change "Gain" [3]: "-6.0 dB" (0.4500)
// The log keeps at most 400 lines; past that it is cut back to the newest 300.
//
// Threading: parameter notifications arrive on whatever thread changes the
// parameter, the audio thread included: they only push a fixed-size record
// into a lock-free ring (never blocking or allocating; events beyond its
// room are counted and reported as one line). A 30 ms timer on the message
// thread turns the records into lines; the lines and the list are touched
// only there. Construction and destruction on the message thread.
class PluginDebugWindow : public juce::AudioProcessorEditor,
                          private juce::AudioProcessorParameter::Listener,
                          private juce::ListBoxModel,
                          private juce::Timer
{
public:
    explicit PluginDebugWindow (juce::AudioProcessor& processor);
    ~PluginDebugWindow() override;

    void resized() override;

    // Turns the events that arrived so far into lines (the timer does this).
    void flushPendingEvents();

    const juce::StringArray& getLog() const noexcept { return log; }

    static constexpr int maxLines = 400;
    static constexpr int linesKept = 300;

private:
    struct Event
    {
        int parameterIndex = 0;
        float value = 0.0f;
        enum Kind : int { change, gestureStart, gestureEnd } kind = change;
    };

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    int getNumRows() override { return log.size(); }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void timerCallback() override { flushPendingEvents(); }

    void push (const Event& event) noexcept;
    juce::String describe (const Event& event) const;

    juce::AudioProcessor& audioProcessor;
    juce::ListBox list { "Log", this };
    juce::StringArray log;
    MpmcRing<Event, 1024> pending;
    std::atomic<int> dropped { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginDebugWindow)
};
} // namespace zel
