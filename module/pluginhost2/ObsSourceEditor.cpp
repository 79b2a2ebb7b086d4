// JUCE before libobs: libobs's SIMD shims clash with intrinsics included after them.
#include "ObsSourceEditor.h"

#include "module/core/ObsSourceIdentity.h"
#include "module/pluginhost2/ObsSourceAudioProcessor.h"

#include <obs.h>

namespace zel
{
namespace
{
    // The row's source exists and is the chosen one.
    bool isChosen (const std::string& name, const juce::String& chosenUuid)
    {
        // With no chosen identifier, or with libobs not running, no row can be ticked, so the
        // lookup is skipped.
        if (chosenUuid.isEmpty() || ! obs_initialized())
            return false;
        // The lookup returns a strong reference, or null when no source has this name any more.
        // Each path past the null check must release it once.
        auto* source = obs_get_source_by_name (name.c_str());
        if (source == nullptr)
            return false;
        // Compared before the release, because dropping the reference may destroy the source.
        const bool chosen = obsx::getSourceIdentifier (source) == chosenUuid;
        obs_source_release (source);
        return chosen;
    }

    // Takes a row off the top of the area, never more than is left.
    juce::Rectangle<int> take (juce::Rectangle<int>& area, int height)
    {
        // With 10 pixels left, a request for 24 returns a row 10 high and empties the area; later
        // requests then get height 0, never a negative one.
        return area.removeFromTop (juce::jmin (height, area.getHeight()));
    }
} // namespace

ObsSourceAudioProcessorEditor::MidiInputSelectorComponentListBox::MidiInputSelectorComponentListBox (ObsSourceAudioProcessor& p)
    : juce::ListBox ("OBS Sources", nullptr), processor (p)
{
    // The model is set here and not passed to ListBox, since the ListBoxModel base is constructed
    // after ListBox.
    setModel (this);
    setOutlineThickness (1);
}

void ObsSourceAudioProcessorEditor::MidiInputSelectorComponentListBox::refreshSources()
{
    rows.clear();
    const auto& owner = processor.getOwnerSourceUuid();
    // An empty owner identifier is passed as null, meaning there is no own source to leave out.
    rows = ObsSourceAudioProcessor::getObsAudioSourceNames (owner.empty() ? nullptr : owner.c_str());
    // ListBox asks getNumRows again here, so rows must already hold the new names. The repaint
    // covers names that changed while their number stayed the same.
    updateContent();
    repaint();
}

void ObsSourceAudioProcessorEditor::MidiInputSelectorComponentListBox::visibilityChanged()
{
    // Showing the list reads the names anew; the editor's addAndMakeVisible causes the first fill
    // this way.
    if (isVisible())
        refreshSources();
}

bool ObsSourceAudioProcessorEditor::MidiInputSelectorComponentListBox::isRowTicked (int row) const
{
    // The tick is not stored but looked up by name on each call, so a row whose source was renamed
    // or removed since the last refresh shows none. The range check must come first, as it guards
    // the index.
    return juce::isPositiveAndBelow (row, (int) rows.size()) && isChosen (rows[(size_t) row], processor.getSelectedSourceUuid());
}

void ObsSourceAudioProcessorEditor::MidiInputSelectorComponentListBox::toggleSourceSelection (int row)
{
    if (! juce::isPositiveAndBelow (row, (int) rows.size()))
        return;
    processor.toggleSourceSelection (juce::String::fromUTF8 (rows[(size_t) row].c_str()));
    // The whole list is repainted, since choosing one source also takes the tick off another row.
    repaint();
}

void ObsSourceAudioProcessorEditor::MidiInputSelectorComponentListBox::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    selectRow (row);
    // Only a click in the tick column, a square as wide as the row is high, changes the choice.
    // With rows 22 high, x = 21 toggles and x = 22 just selects.
    if (e.x < getRowHeight())
        toggleSourceSelection (row);
}

void ObsSourceAudioProcessorEditor::MidiInputSelectorComponentListBox::paintListBoxItem (int row, juce::Graphics& g, int width,
                                                                                          int height, bool selected)
{
    // ListBox may ask for rows beyond the last one to fill its visible space.
    if (! juce::isPositiveAndBelow (row, (int) rows.size()))
        return;
    auto& lf = getLookAndFeel();
    if (selected)
        g.fillAll (findColour (juce::TextEditor::highlightColourId).withMultipliedAlpha (0.3f));

    const bool ticked = isRowTicked (row);
    const int tickColumn = getRowHeight();
    // For a row 22 high the box is 16.5 wide, starts at x = 5.5 and y = 2.75, and so ends flush
    // with the tick column at 22.
    const float box = (float) height * 0.75f;
    lf.drawTickBox (g, *this, (float) tickColumn - box, ((float) height - box) * 0.5f, box, box, ticked, true, false, false);

    auto text = findColour (juce::ListBox::textColourId);
    g.setColour (ticked ? text : text.withMultipliedAlpha (0.6f));
    g.setFont ((float) height * 0.6f);
    g.drawText (juce::String::fromUTF8 (rows[(size_t) row].c_str()), tickColumn + 5, 0, width - tickColumn - 5, height,
                juce::Justification::centredLeft, false);
}

void ObsSourceAudioProcessorEditor::MidiInputSelectorComponentListBox::paintOverChildren (juce::Graphics& g)
{
    juce::ListBox::paintOverChildren (g);
    if (! rows.empty())
        return;
    g.setColour (juce::Colours::grey);
    g.setFont ((float) getRowHeight() * 0.5f);
    // Centred in the upper half of the list, not in the whole of it.
    g.drawText ("No OBS Sources", 0, 0, getWidth(), getHeight() / 2, juce::Justification::centred);
}

void ObsSourceAudioProcessorEditor::SeparatorLine::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::Label::textColourId).withAlpha (0.3f));
}

ObsSourceAudioProcessorEditor::ObsSourceAudioProcessorEditor (ObsSourceAudioProcessor& p)
    : juce::AudioProcessorEditor (p), sourceProcessor (p), sourceList (p)
{
    // The strings are parameter IDs and must match those of the processor's state tree.
    setUpSection (volume, "MIDI Volume", "midi", "ch", "cc", "learn");
    setUpSection (mute, "MIDI Mute", "midiMute", "muteCh", "muteCc", "muteLearn");
    addAndMakeVisible (firstSeparator);
    addAndMakeVisible (secondSeparator);

    // Set without notification, so opening the editor doesn't write the values back to the
    // processor.
    followVolume.setToggleState (p.getFollowVolume(), juce::dontSendNotification);
    followMute.setToggleState (p.getFollowMute(), juce::dontSendNotification);
    followVolume.onClick = [this] { sourceProcessor.setFollowVolume (followVolume.getToggleState()); };
    followMute.onClick = [this] { sourceProcessor.setFollowMute (followMute.getToggleState()); };
    addAndMakeVisible (followVolume);
    addAndMakeVisible (followMute);
    addAndMakeVisible (sourceList);

    setResizable (true, true);
    setResizeLimits (300, 550, 400, 800);
    // Sizing calls resized(), so it comes last, when all children exist.
    setSize (300, 600);
}

ObsSourceAudioProcessorEditor::~ObsSourceAudioProcessorEditor() = default;

void ObsSourceAudioProcessorEditor::setUpSection (MidiSection& s, const juce::String& title, const char* enableId,
                                                  const char* channelId, const char* controllerId, const char* learnId)
{
    auto& state = sourceProcessor.getParameterState();
    s.enable.setButtonText (title);
    s.learn.setButtonText ("MIDI Learn");
    s.channelLabel.setText ("MIDI Channel:", juce::dontSendNotification);
    s.controllerLabel.setText ("MIDI CC:", juce::dontSendNotification);
    for (auto* slider : { &s.channel, &s.controller })
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);
    // An attached label follows its slider and joins the slider's parent, which is why the labels
    // aren't added below.
    s.channelLabel.attachToComponent (&s.channel, true);
    s.controllerLabel.attachToComponent (&s.controller, true);
    // Each attachment loads the parameter's value into its control and then keeps both in step;
    // the slider ones also set the range. MidiSection declares them after the controls, so they
    // are destroyed first.
    s.enableAttachment = std::make_unique<ButtonAttachment> (state, enableId, s.enable);
    s.channelAttachment = std::make_unique<SliderAttachment> (state, channelId, s.channel);
    s.controllerAttachment = std::make_unique<SliderAttachment> (state, controllerId, s.controller);
    s.learnAttachment = std::make_unique<ButtonAttachment> (state, learnId, s.learn);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &s.enable, &s.channel, &s.controller, &s.learn })
        addAndMakeVisible (c);
}

// Uses up 116 pixels of the area: four rows of 24, three gaps of 4 and a closing gap of 8. The 100
// trimmed off the sliders' left is the room for their attached labels.
void ObsSourceAudioProcessorEditor::layOutSection (MidiSection& s, juce::Rectangle<int>& area)
{
    s.enable.setBounds (take (area, 24));
    take (area, 4);
    s.channel.setBounds (take (area, 24).withTrimmedLeft (100));
    take (area, 4);
    s.controller.setBounds (take (area, 24).withTrimmedLeft (100));
    take (area, 4);
    s.learn.setBounds (take (area, 24));
    take (area, 8);
}

void ObsSourceAudioProcessorEditor::resized()
{
    auto area = getLocalBounds().reduced (8);
    layOutSection (volume, area);
    firstSeparator.setBounds (take (area, 1));
    take (area, 8);
    layOutSection (mute, area);
    secondSeparator.setBounds (take (area, 1));
    take (area, 8);
    followVolume.setBounds (take (area, 24));
    take (area, 4);
    followMute.setBounds (take (area, 24));
    take (area, 8);
    // The list gets whatever is left. At the initial height of 600, the margins leave 584 and the
    // rows above take 310, so 274 remain; at the minimum of 550 it is 224.
    sourceList.setBounds (area);
}

void ObsSourceAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}
} // namespace zel
