/*
 * Lays out the node's switches and sliders above the module's settings panel and ties them to the
 * node. The constructor first copies the node's values into the controls and then installs
 * callbacks that write user changes straight back through the node's setters. The panel must not
 * be null, since it is dereferenced at once.
 */
#include "module/pluginhost2/DeviceIo2Editor.h"

#include "module/pluginhost2/DeviceIo2Plugin.h"

namespace zel
{
namespace
{
    void setUpSlider (juce::Slider& slider, double minimum, double maximum, const char* suffix, double value)
    {
        slider.setRange (minimum, maximum, 0.1);
        slider.setTextValueSuffix (suffix);
        slider.setNumDecimalPlacesToDisplay (1);
        // Showing the starting value is not a user change, so no listener is told.
        slider.setValue (value, juce::dontSendNotification);
    }
} // namespace

DeviceIo2Editor::DeviceIo2Editor (DeviceIo2Plugin& n, std::unique_ptr<juce::Component> settingsPanel)
    : AudioProcessorEditor (n), node (n), panel (std::move (settingsPanel))
{
    addAndMakeVisible (*panel);

    followScene.setToggleState (node.getFollowScene(), juce::dontSendNotification);
    followVolume.setToggleState (node.getFollowSourceVolume(), juce::dontSendNotification);
    followScene.onClick = [this] { node.setFollowScene (followScene.getToggleState()); };
    followVolume.onClick = [this] { node.setFollowSourceVolume (followVolume.getToggleState()); };

    setUpSlider (inputGain, DeviceIo2Plugin::gainMinimumDb, DeviceIo2Plugin::gainMaximumDb, " dB", node.getInputGainDb());
    setUpSlider (outputGain, DeviceIo2Plugin::gainMinimumDb, DeviceIo2Plugin::gainMaximumDb, " dB", node.getOutputGainDb());
    setUpSlider (delay, 0.0, DeviceIo2Plugin::delayMaximumMs, " ms", node.getOutputDelayMs());
    // Installed after the starting values are in place, so filling the sliders does not write
    // their rounded values back to the node.
    inputGain.onValueChange = [this] { node.setInputGainDb ((float) inputGain.getValue()); };
    outputGain.onValueChange = [this] { node.setOutputGainDb ((float) outputGain.getValue()); };
    delay.onValueChange = [this] { node.setOutputDelayMs ((float) delay.getValue()); };

    for (juce::Component* c : std::initializer_list<juce::Component*> { &followScene, &followVolume, &inputGainLabel, &inputGain,
                                                                        &outputGainLabel, &outputGain, &delayLabel, &delay })
        addAndMakeVisible (c);

    // Comes last because setting the size calls resized, which places the children added above.
    setSize (900, 800);
}

DeviceIo2Editor::~DeviceIo2Editor()
{
    // The panel calls into the module: it goes first.
    panel.reset();
}

void DeviceIo2Editor::resized()
{
    auto area = getLocalBounds().reduced (8);
    // The band's 132 pixels go to the switches (28), the gains (56) and the delay row, which gets
    // the remaining 48 rather than its full 56.
    auto band = area.removeFromTop (juce::jmin (132, area.getHeight()));

    auto switches = band.removeFromTop (28);
    followScene.setBounds (switches.removeFromLeft (220));
    followVolume.setBounds (switches.removeFromLeft (juce::jmin (320, switches.getWidth())));

    auto gains = band.removeFromTop (56);
    inputGainLabel.setBounds (gains.removeFromLeft (90));
    inputGain.setBounds (gains.removeFromLeft (juce::jmin (300, gains.getWidth())).reduced (0, 8));
    gains.removeFromLeft (18);
    outputGainLabel.setBounds (gains.removeFromLeft (90));
    outputGain.setBounds (gains.removeFromLeft (juce::jmin (300, gains.getWidth())).reduced (0, 8));

    auto delayRow = band.removeFromTop (juce::jmin (56, band.getHeight()));
    delayLabel.setBounds (delayRow.removeFromLeft (90));
    delay.setBounds (delayRow.removeFromLeft (juce::jmin (300, delayRow.getWidth())).reduced (0, 8));

    // The panel takes what is left: at 900 by 800 that is 884 by 652 pixels.
    panel->setBounds (area);
}
} // namespace zel
