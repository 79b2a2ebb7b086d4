/*
 * Logs parameter activity in two stages: the listener callbacks only wrap what they receive in an
 * Event and push it, and the timer's flush pops the events, words them with describe and refreshes
 * the list. The constructor attaches to the parameters before starting the timer, and the
 * destructor undoes both.
 */
#include "module/pluginhost2/PluginDebugWindow.h"

namespace zel
{
PluginDebugWindow::PluginDebugWindow (juce::AudioProcessor& p) : AudioProcessorEditor (p), audioProcessor (p)
{
    log.add ("Parameter debug log started");
    addAndMakeVisible (list);

    for (auto* parameter : audioProcessor.getParameters())
        parameter->addListener (this);

    setSize (500, 200);
    startTimer (30);
}

PluginDebugWindow::~PluginDebugWindow()
{
    // Stopped first, so no flush starts during teardown; the parameters must then forget this
    // listener or they would call a dead object.
    stopTimer();

    for (auto* parameter : audioProcessor.getParameters())
        parameter->removeListener (this);
}

void PluginDebugWindow::resized()
{
    list.setBounds (getLocalBounds());
}

void PluginDebugWindow::parameterValueChanged (int parameterIndex, float newValue)
{
    push ({ parameterIndex, newValue, Event::change });
}

void PluginDebugWindow::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    push ({ parameterIndex, 0.0f, gestureIsStarting ? Event::gestureStart : Event::gestureEnd });
}

void PluginDebugWindow::push (const Event& event) noexcept
{
    // Relaxed order is enough, as the counter guards no other data.
    if (! pending.tryPush (event))
        dropped.fetch_add (1, std::memory_order_relaxed);
}

juce::String PluginDebugWindow::describe (const Event& event) const
{
    // The array gives null for an index out of range, so such an event still gets a line, with an
    // empty name.
    auto* parameter = audioProcessor.getParameters()[event.parameterIndex];
    const auto name = parameter != nullptr ? parameter->getName (30) : juce::String();
    const auto head = juce::String (event.kind == Event::change ? "parameter change" : "gesture")
                    + " \"" + name + "\" [" + juce::String (event.parameterIndex) + "]: ";

    if (event.kind != Event::change)
        return head + (event.kind == Event::gestureStart ? "start" : "end");

    // The text of the value that was set, not of whatever the parameter holds by now.
    const auto valueText = parameter != nullptr ? parameter->getText (event.value, 1024) : juce::String();
    return head + "\"" + valueText + "\" (" + juce::String (event.value, 4) + ")";
}

void PluginDebugWindow::flushPendingEvents()
{
    // Cutting below the limit leaves room before the next cut: 401 lines lose the oldest 101.
    if (log.size() > maxLines)
        log.removeRange (0, log.size() - linesKept);

    bool added = false;

    while (auto event = pending.tryPop())
    {
        log.add (describe (*event));
        added = true;
    }

    // Read and reset in one step, so a drop counted meanwhile goes into the next report.
    if (const int lost = dropped.exchange (0, std::memory_order_relaxed); lost > 0)
    {
        log.add (juce::String (lost) + " parameter events dropped");
        added = true;
    }

    if (added)
    {
        list.updateContent();
        list.scrollToEnsureRowIsOnscreen (log.size() - 1);
    }
}

void PluginDebugWindow::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // A ListBox may ask for rows past the end of the model.
    if (! juce::isPositiveAndBelow (row, log.size()))
        return;

    g.setColour (findColour (juce::TextEditor::textColourId));
    g.drawText (log[row], 0, 0, width, height, juce::Justification::centredLeft, true);
}
} // namespace zel
