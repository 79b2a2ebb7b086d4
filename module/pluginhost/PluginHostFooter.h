#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace zel
{
// The bar under both faces of the single host (loader and plug-in view): the
// multi-core toggle, "Audio..." and "MIDI...", the owner's action button, a
// status line "<latency>ms <load>" and the maker link. It knows nothing of the
// processor: owners wire the buttons and hand it the callbacks.
//
// Threading contract: message thread only. The getter and the providers are
// called every 100 ms from the footer's timer; whatever they read from the
// audio side is their owner's concern. Empty callbacks are allowed.
class PluginHostFooter : public juce::Component, private juce::Timer
{
public:
    PluginHostFooter (const juce::String& actionText, bool showLink);
    ~PluginHostFooter() override;

    void setMultiCoreCallbacks (std::function<bool()> getter, std::function<void (bool)> setter);
    void setStatusProviders (std::function<float()> cpuLoad, std::function<int()> latency);

    // The status text for a load (1.0 = the whole block) and a latency in ms.
    static juce::String formatStatus (float load, int latencyMs);

    void resized() override;

    juce::ToggleButton multiCoreToggle;
    juce::TextButton audioButton { "Audio..." };
    juce::TextButton midiButton { "MIDI..." };
    juce::TextButton actionButton;
    juce::Label statusLabel;
    juce::HyperlinkButton makerLink;

    // One tooltip window for every footer, destroyed with the last one.
    static std::shared_ptr<juce::TooltipWindow> getSharedTooltipWindow();

    // Runs the 100 ms tick at once.
    void tickNow() { timerCallback(); }

private:
    void timerCallback() override;

    const bool showLink;
    std::function<bool()> multiCoreGetter;
    std::function<float()> cpuLoadProvider;
    std::function<int()> latencyProvider;
    std::shared_ptr<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginHostFooter)
};
} // namespace zel
