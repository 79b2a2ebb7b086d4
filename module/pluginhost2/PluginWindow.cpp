/*
 * Builds the window around one view of a graph node and keeps its place and open mark in the
 * node's properties. The constructor creates the view, sizes the window to it and restores the
 * position; moved and closeButtonPressed then keep the properties up to date. Resizing goes
 * through the DecoratorConstrainer, which converts between window and content bounds so that the
 * editor's own limits apply. On destruction the processors must forget the editor before it is
 * deleted, and both must happen while the node is still held.
 */
#include "module/pluginhost2/PluginWindow.h"

#include "module/pluginhost2/FormatSuffix.h"
#include "module/pluginhost2/PluginDebugWindow.h"

namespace zel
{
namespace
{
// A processor named Delay with the suffix VST3 would be titled "Delay (VST3)"; without a suffix
// the name stands alone.
juce::String titleFor (juce::AudioProcessor& processor)
{
    const auto suffix = formatSuffixFor (&processor);
    return suffix.isEmpty() ? processor.getName() : processor.getName() + " (" + suffix + ")";
}
} // namespace

PluginWindow::PluginWindow (AudioProcessorGraphMT::Node* n, Type t, juce::OwnedArray<PluginWindow>& windows,
                            IoConfigurationHost* host)
    : DocumentWindow (titleFor (*n->getProcessor()),
                      juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      juce::DocumentWindow::allButtons, true),
      openWindows (windows),
      node (n),
      type (t)
{
    setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
    // The size that remains when no view is made; otherwise setContentOwned fits the window to the
    // editor.
    setSize (400, 300);

    if (auto* editor = createProcessorEditor (*node->getProcessor(), type, host))
    {
        setContentOwned (editor, true);
        setResizable (editor->isResizable(), false);
    }

    // The constrainer looks up the content component at each check, so it keeps no editor pointer
    // that could dangle.
    setConstrainer (&constrainer);

    auto& properties = node->properties;
    const auto xName = propertyName ("uiLastX_"), yName = propertyName ("uiLastY_");
    auto& random = juce::Random::getSystemRandom();
    // Both coordinates are read before the window moves, because setTopLeftPosition can call
    // moved, which overwrites them. Without a stored value each falls between 0 and 499, so new
    // windows do not pile up in one spot.
    const int x = properties.contains (xName) ? (int) properties[xName] : random.nextInt (500);
    const int y = properties.contains (yName) ? (int) properties[yName] : random.nextInt (500);
    setTopLeftPosition (x, y);

    // Only closeButtonPressed turns this off. A window destroyed in another way leaves the mark
    // set, so the node still counts as open.
    properties.set (propertyName ("uiopen_"), true);
    setVisible (true);
}

PluginWindow::~PluginWindow()
{
    // Other views are never registered as a processor's active editor. The generic fallback of a
    // normal window passes through here too.
    if (type == Type::normal)
    {
        if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent()))
        {
            // A built-in plug-in's editor belongs to its inner processor while the
            // wrapper registered it as its active editor too: both must forget it.
            editor->processor.editorBeingDeleted (editor);

            if (auto* processor = node->getProcessor(); processor != nullptr && processor->getActiveEditor() == editor)
                processor->editorBeingDeleted (editor);
        }
    }

    // Deletes the editor now. Left to the base class, that would happen after the node member is
    // gone, and perhaps the processor the editor refers to with it.
    clearContentComponent();
}

void PluginWindow::moved()
{
    node->properties.set (propertyName ("uiLastX_"), getX());
    node->properties.set (propertyName ("uiLastY_"), getY());
}

void PluginWindow::closeButtonPressed()
{
    // Must precede the removal, after which neither the window nor its members may be touched.
    node->properties.set (propertyName ("uiopen_"), false);
    openWindows.removeObject (this); // deletes this
}

juce::AudioProcessorEditor* PluginWindow::createProcessorEditor (juce::AudioProcessor& processor, Type type,
                                                                 IoConfigurationHost* host)
{
    switch (type)
    {
        case Type::normal:
            // With an active editor, createEditorIfNeeded would return that same one, which
            // another window already owns; hence the test, and the generic view instead.
            if (processor.hasEditor() && processor.getActiveEditor() == nullptr)
                if (auto* editor = processor.createEditorIfNeeded())
                    return editor;
            return createProcessorEditor (processor, Type::generic, host);

        case Type::generic:
        {
            auto* editor = new juce::GenericAudioProcessorEditor (processor);
            // These limits also bind the window, since DecoratorConstrainer asks the editor for
            // its constrainer.
            editor->setResizeLimits (200, 300, 1000, 10000);
            return editor;
        }

        case Type::programs: return new ProgramAudioProcessorEditor (processor);
        case Type::debug:    return new PluginDebugWindow (processor);
        case Type::audioIO:  return new IOConfigurationWindow (processor, host);
        case Type::araHost:
        case Type::numTypes:
            break;
    }

    return nullptr;
}

//==============================================================================
juce::ComponentBoundsConstrainer* PluginWindow::DecoratorConstrainer::getWrappedConstrainer() const
{
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (window.getContentComponent()))
        return editor->getConstrainer();

    return nullptr;
}

juce::BorderSize<int> PluginWindow::DecoratorConstrainer::getAdditionalBorder() const
{
    juce::BorderSize<int> frame;

    // Without a peer, or while the peer does not know its frame size, the frame counts as zero and
    // only the content border is taken off.
    if (auto* peer = window.getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;

    const auto content = window.getContentComponentBorder();
    return { frame.getTop() + content.getTop(), frame.getLeft() + content.getLeft(),
             frame.getBottom() + content.getBottom(), frame.getRight() + content.getRight() };
}

// JUCE 7.0.5 has no bordered constrainer: the wrapped one checks the content
// area, and the window keeps the edges the user is not dragging in place.
void PluginWindow::DecoratorConstrainer::checkBounds (juce::Rectangle<int>& bounds,
                                                      const juce::Rectangle<int>& previousBounds,
                                                      const juce::Rectangle<int>& limits, bool isStretchingTop,
                                                      bool isStretchingLeft, bool isStretchingBottom,
                                                      bool isStretchingRight)
{
    auto* wrapped = getWrappedConstrainer();

    // Content that is not a processor editor, or one without a constrainer, leaves the requested
    // bounds as they are.
    if (wrapped == nullptr)
        return;

    const auto border = getAdditionalBorder();
    const auto requested = bounds;
    // The editor's limits hold for the content alone, so the border comes off both rectangles
    // before the check and is added back afterwards.
    auto content = border.subtractedFrom (bounds);
    wrapped->checkBounds (content, border.subtractedFrom (previousBounds), limits, isStretchingTop,
                          isStretchingLeft, isStretchingBottom, isStretchingRight);
    bounds = border.addedTo (content);

    // Example with 5 pixels of border on each side and an editor at most 400 wide: dragging the
    // left edge asks for x 50 and width 550, so the right edge is at 600. The content is cut from
    // 540 to 400, the window becomes 410 wide, and x is set to 190, which keeps the right edge at
    // 600.
    if (isStretchingLeft)
        bounds.setX (requested.getRight() - bounds.getWidth());
    else if (! isStretchingRight)
        bounds.setX (requested.getX());

    // The same for the vertical: a drag at the top holds the bottom edge, and with neither edge
    // dragged the requested y is kept.
    if (isStretchingTop)
        bounds.setY (requested.getBottom() - bounds.getHeight());
    else if (! isStretchingBottom)
        bounds.setY (requested.getY());
}

//==============================================================================
PluginWindow::ProgramAudioProcessorEditor::ProgramAudioProcessorEditor (juce::AudioProcessor& p)
    : AudioProcessorEditor (p), model (*this, p), list ("Programs", &model)
{
    setOpaque (true);
    addAndMakeVisible (list);
    list.updateContent();
    const int rowHeight = list.getRowHeight();
    // With rows of 22 pixels, 5 programs give a height of 110, 30 programs are capped at 400, and
    // no programs still leave one row.
    setSize (400, juce::jlimit (rowHeight, 400, rowHeight * p.getNumPrograms()));
}

void PluginWindow::ProgramAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff808080));
}

void PluginWindow::ProgramAudioProcessorEditor::resized()
{
    list.setBounds (getLocalBounds());
}

void PluginWindow::ProgramAudioProcessorEditor::Model::paintListBoxItem (int row, juce::Graphics& g, int width,
                                                                         int height, bool selected)
{
    const auto textColour = owner.findColour (juce::ListBox::textColourId);

    if (selected)
        g.fillAll (owner.findColour (juce::ListBox::backgroundColourId).interpolatedWith (textColour, 0.5f));

    g.setColour (textColour);
    g.drawText (processor.getProgramName (row), juce::Rectangle<int> (width, height).reduced (2),
                juce::Justification::centredLeft, true);
}

void PluginWindow::ProgramAudioProcessorEditor::Model::selectedRowsChanged (int lastRowSelected)
{
    // The list reports -1 when the selection is cleared; the processor then stays on its current
    // program.
    if (lastRowSelected >= 0)
        processor.setCurrentProgram (lastRowSelected);
}
} // namespace zel
