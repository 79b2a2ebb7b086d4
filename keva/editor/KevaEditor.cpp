#include "keva/editor/KevaEditor.h"

#include "keva/editor/KevaStyle.h"
#include "keva/processor/KevaProcessor.h"

#include <cmath>

namespace
{
const juce::Identifier uiWidthProperty { "uiWidth" };
} // namespace

// The processor declares its editor; the editor component, which sits above
// it, defines the factory, so the processor never includes editor code.
juce::AudioProcessorEditor* KevaProcessor::createEditor()
{
    return new KevaEditor (*this);
}

KevaEditor::KevaEditor (KevaProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), content (p)
{
    // Read before the resize limits are set: setting them resizes the
    // window, which stores its width.
    const auto stored = processor.parameters.state.getProperty (uiWidthProperty);
    const auto width = juce::jlimit (minimumWidth, maximumWidth, stored.isVoid() ? KevaContent::canvasWidth : (int) stored);

    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (content);
    content.setBounds (0, 0, KevaContent::canvasWidth, KevaContent::canvasHeight);

    setResizable (true, true);
    setResizeLimits (minimumWidth, heightForWidth (minimumWidth), maximumWidth, heightForWidth (maximumWidth));
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) KevaContent::canvasWidth / (double) KevaContent::canvasHeight);
    setSize (width, heightForWidth (width));
}

KevaEditor::~KevaEditor()
{
    setLookAndFeel (nullptr);
}

int KevaEditor::heightForWidth (int width)
{
    // Ties to even, in the default rounding mode.
    return (int) std::nearbyint ((double) width * KevaContent::canvasHeight / KevaContent::canvasWidth);
}

void KevaEditor::paint (juce::Graphics& g)
{
    g.fillAll (kevaui::Palette::background);
}

void KevaEditor::resized()
{
    const auto scale = (float) getWidth() / (float) KevaContent::canvasWidth;
    content.setBounds (0, 0, KevaContent::canvasWidth, KevaContent::canvasHeight);
    content.setTransform (juce::AffineTransform::scale (scale));
    processor.parameters.state.setProperty (uiWidthProperty, getWidth(), nullptr);
}
