/*
 * Builds and lays out the bar, then keeps it current by polling. A 100 ms timer asks the owner's
 * callbacks for the multi-core mode, load and latency and writes the answers into the toggle and
 * the status label. A click on the toggle goes the other way, through the setter, and the next
 * tick shows the mode the owner really has. Refreshes send no notification, so polling cannot set
 * off the setter. The footers share one tooltip window through a weak pointer.
 */
#include "module/pluginhost/PluginHostFooter.h"

#include <atomic>

namespace zel
{
// The static pointer is weak, so it does not keep the window alive: lock gives null before the
// first footer and again after the last one has gone, and a new window is then made. The flag
// makes the check and the creation one step, so two callers cannot each make a window.
std::shared_ptr<juce::TooltipWindow> PluginHostFooter::getSharedTooltipWindow()
{
    static std::atomic_flag busy = ATOMIC_FLAG_INIT;
    static std::weak_ptr<juce::TooltipWindow> shared;
    while (busy.test_and_set (std::memory_order_acquire))
        juce::Thread::yield();
    auto window = shared.lock();
    if (window == nullptr)
    {
        window = std::make_shared<juce::TooltipWindow> (nullptr, 700);
        shared = window;
    }
    busy.clear (std::memory_order_release);
    return window;
}

PluginHostFooter::PluginHostFooter (const juce::String& actionText, bool link)
    : makerLink ("Mirovane", juce::URL ("https://mirovane.com")), showLink (link),
      tooltipWindow (getSharedTooltipWindow())
{
    actionButton.setButtonText (actionText);
    for (juce::Component* c : { (juce::Component*) &multiCoreToggle, (juce::Component*) &audioButton,
                                (juce::Component*) &midiButton, (juce::Component*) &actionButton })
        addAndMakeVisible (c);
    multiCoreToggle.setButtonText ("MT");
    multiCoreToggle.setTooltip ("Multi-threading (extra buffer latency)");
    multiCoreToggle.setClickingTogglesState (true);

    statusLabel.setFont (juce::Font (10.0f));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (0xFF808080));
    statusLabel.setBorderSize (juce::BorderSize<int> (0, 4, 0, 0));
    addAndMakeVisible (statusLabel);
    if (showLink)
    {
        makerLink.setFont (juce::Font (11.0f), false, juce::Justification::centred);
        addAndMakeVisible (makerLink);
    }
    startTimer (100);
}

PluginHostFooter::~PluginHostFooter()
{
    // Stopped first, so no tick reaches the label or the callbacks during teardown.
    stopTimer();
    tooltipWindow.reset();
}

// The toggle takes the getter's value at once instead of waiting for a tick. An empty setter
// leaves an earlier click handler in place. The handler passes the state after the click, as the
// button has toggled itself by then.
void PluginHostFooter::setMultiCoreCallbacks (std::function<bool()> getter, std::function<void (bool)> setter)
{
    multiCoreGetter = std::move (getter);
    if (multiCoreGetter)
        multiCoreToggle.setToggleState (multiCoreGetter(), juce::dontSendNotification);
    if (setter)
        multiCoreToggle.onClick = [this, setter = std::move (setter)] { setter (multiCoreToggle.getToggleState()); };
}

void PluginHostFooter::setStatusProviders (std::function<float()> cpuLoad, std::function<int()> latency)
{
    cpuLoadProvider = std::move (cpuLoad);
    latencyProvider = std::move (latency);
}

// A latency of 12 and a load of 0.5 read "12ms .50".
juce::String PluginHostFooter::formatStatus (float load, int latencyMs)
{
    // Only a leading zero is dropped (0.25 reads .25): replacing every "0."
    // would turn a load of 10.04 into 1.04.
    auto cpuText = juce::String (load, 2);
    if (cpuText.startsWith ("0."))
        cpuText = cpuText.substring (1);
    return juce::String (latencyMs) + "ms " + cpuText;
}

void PluginHostFooter::timerCallback()
{
    if (multiCoreGetter)
    {
        const bool wanted = multiCoreGetter();
        if (multiCoreToggle.getToggleState() != wanted)
            multiCoreToggle.setToggleState (wanted, juce::dontSendNotification);
    }
    const float load = cpuLoadProvider ? cpuLoadProvider() : 0.0f;
    const int latency = latencyProvider ? latencyProvider() : 0;
    statusLabel.setText (formatStatus (load, latency), juce::dontSendNotification);
}

// Cuts the status strip off the bottom and shares the rest among the controls in one row. The
// strip is at most 14 high: a bar of 40 leaves 26 for the buttons, a bar of 10 leaves none.
void PluginHostFooter::resized()
{
    auto area = getLocalBounds();
    const auto strip = area.removeFromBottom (std::min (14, area.getHeight()));
    statusLabel.setBounds (strip.getX(), strip.getY(), std::min (area.getWidth(), 60), strip.getHeight());

    using Track = juce::Grid::TrackInfo;
    juce::Grid grid;
    grid.justifyItems = juce::Grid::JustifyItems::stretch;
    grid.alignItems = juce::Grid::AlignItems::stretch;
    grid.justifyContent = juce::Grid::JustifyContent::stretch;
    grid.alignContent = juce::Grid::AlignContent::stretch;
    grid.autoFlow = juce::Grid::AutoFlow::column;
    grid.autoRows = Track (juce::Grid::Fr (1));
    grid.autoColumns = Track (juce::Grid::Fr (1));
    grid.columnGap = grid.rowGap = juce::Grid::Px (5);
    const auto height = (float) area.getHeight();
    grid.items.add (juce::GridItem (multiCoreToggle).withWidth (60.0f).withHeight (height));
    for (auto* button : { &audioButton, &midiButton, &actionButton })
    {
        const int width = getLookAndFeel().getTextButtonWidthToFitText (*button, 40);
        grid.items.add (juce::GridItem (*button).withWidth ((float) width).withHeight (height));
    }
    if (showLink)
        grid.items.add (juce::GridItem (makerLink));
    grid.performLayout (area);
    // Must follow performLayout, which would otherwise overwrite the link's position; the link
    // keeps the height the grid gave it.
    if (showLink)
    {
        makerLink.changeWidthToFitText();
        makerLink.setTopRightPosition (getWidth(), 0);
    }
}
} // namespace zel
