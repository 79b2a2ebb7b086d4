/*
 * Shows a processor's input and output buses and applies each edit to the processor at once. A
 * click on a numbered button travels from the button table to the panel of that direction, which
 * changes the bus, rereads what the processor accepted, and has the opposite panel do the same.
 * The window then drops the node's graph connections and refreshes the canvas. Construction
 * suspends and releases the processor, and destruction prepares and resumes it, so the edits in
 * between happen while it is not rendering. Column ids are bus indices plus one throughout.
 */
#include "module/pluginhost2/IOConfigurationWindow.h"

namespace zel
{
namespace
{
    void makeBold (juce::Label& label) { label.setFont (label.getFont().withStyle (juce::Font::bold)); }

    // Largest channel count tried when the layout list is filled; a layout with more channels is
    // neither listed nor shown as selected.
    constexpr int maximumChannels = 64;
} // namespace

//==============================================================================
NumberedBoxes::NumberedBoxes (Listener& l) : juce::TableListBox ("NumberedBoxes"), listener (l)
{
    setModel (this);
    setHeaderHeight (0);
    setRowHeight (40);
    getHorizontalScrollBar().setAutoHide (false);
}

void NumberedBoxes::selectColumn (int columnId)
{
    // Stored before the button is looked up, because the table may not have created it yet;
    // refreshComponentForCell reads this value when it does.
    selectedColumn = columnId;
    if (auto* button = getButton (columnId))
        button->setToggleState (true, juce::dontSendNotification);
}

void NumberedBoxes::setCanAddBus (bool canAdd)
{
    // The flag outlives the button: refreshComponentForCell applies it to a "+" button that is
    // created or reused later.
    if (canAdd != canAddBus)
        canAddBus = canAdd;
    if (auto* button = getButton (plusId))
        button->setEnabled (canAddBus);
}

void NumberedBoxes::setCanRemoveBus (bool canRemove)
{
    if (canRemove != canRemoveBus)
        canRemoveBus = canRemove;
    if (auto* button = getButton (minusId))
        button->setEnabled (canRemoveBus);
}

juce::TextButton* NumberedBoxes::getButton (int columnId) const
{
    // Null when the table holds no component for that column, so callers must test the result.
    return dynamic_cast<juce::TextButton*> (getCellComponent (columnId, 0));
}

void NumberedBoxes::paintRowBackground (juce::Graphics& g, int, int, int, bool)
{
    g.fillAll (juce::Colour (0xff808080));
}

// The table passes in the component it already has for the cell and takes ownership of the one
// returned. A component that is not reused must therefore be deleted here.
juce::Component* NumberedBoxes::refreshComponentForCell (int, int columnId, bool, juce::Component* existing)
{
    auto* button = dynamic_cast<juce::TextButton*> (existing);
    if (button == nullptr)
    {
        delete existing;
        button = new juce::TextButton();
    }

    // Detached while the button is set up, so that state changes caused by the calls below do not
    // reach buttonStateChanged and select a bus.
    button->removeListener (this);
    button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                               | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);

    if (columnId == plusId || columnId == minusId)
    {
        button->setButtonText (columnId == plusId ? "+" : "-");
        // Group 0 means no radio group, so clicking "+" or "-" leaves the selected bus button on.
        button->setRadioGroupId (0, juce::dontSendNotification);
        button->setClickingTogglesState (false);
        button->setEnabled (columnId == plusId ? canAddBus : canRemoveBus);
    }
    else
    {
        // The text doubles as the column id: buttonStateChanged parses it back into a number.
        button->setButtonText (juce::String (columnId));
        button->setRadioGroupId (1, juce::dontSendNotification);
        button->setClickingTogglesState (true);
        // Each column turns the hue by a fifth of the circle, so colours repeat every five
        // columns: column 1 turns by 0.2, column 5 by a full circle back to the base green, and
        // column 6 looks like column 1.
        const auto colour = juce::Colour (0xff008000).withRotatedHue ((float) columnId / 5.0f);
        button->setColour (juce::TextButton::buttonColourId, colour);
        button->setColour (juce::TextButton::buttonOnColourId, colour.withMultipliedBrightness (2.0f));
        button->setEnabled (true);
        button->setToggleState (columnId == selectedColumn, juce::dontSendNotification);
    }

    button->addListener (this);
    return button;
}

void NumberedBoxes::buttonClicked (juce::Button* button)
{
    // Numbered buttons are ignored here, since their selection is reported by buttonStateChanged.
    const auto text = button->getButtonText();
    if (text == "+")
        listener.addBusRequested();
    else if (text == "-")
        listener.removeBusRequested();
}

void NumberedBoxes::buttonStateChanged (juce::Button* button)
{
    const auto text = button->getButtonText();
    // Selecting a bus also turns the previous radio button off, and that change arrives here too;
    // testing the toggle state lets only the newly lit button through. A button reading "3"
    // reports column 3.
    if (text != "+" && text != "-" && button->getToggleState())
        listener.busColumnSelected (text.getIntValue());
}

//==============================================================================
IOConfigurationWindow::InputOutputConfig::InputOutputConfig (IOConfigurationWindow& w, bool input)
    : owner (w), busButtons (*this), isInput (input)
{
    ioTitle.setText (isInput ? "Input Configuration" : "Output Configuration", juce::dontSendNotification);
    for (auto* label : { &ioTitle, &nameLabel, &layoutLabel })
        makeBold (*label);

    enabledToggle.setClickingTogglesState (true);
    enabledToggle.addListener (this);
    layouts.onChange = [this] {
        const auto set = getSetOfItem (layouts.getSelectedId());
        // Id 0 is the combo box's "nothing selected"; the real items start at 1.
        if (layouts.getSelectedId() != 0)
            applyLayout (set);
    };

    addAndMakeVisible (layoutLabel);
    addAndMakeVisible (layouts);
    addAndMakeVisible (enabledToggle);
    addAndMakeVisible (ioTitle);
    addAndMakeVisible (nameLabel);
    addAndMakeVisible (name);
    addAndMakeVisible (busButtons);

    refreshBusButtons();
    updateBusLayout();
}

void IOConfigurationWindow::InputOutputConfig::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void IOConfigurationWindow::InputOutputConfig::resized()
{
    // In the 160 pixels the window gives a panel, 140 remain after the margin, and the rows use 14
    // + 16 + 60 + 24 + 24 = 138 of them.
    auto area = getLocalBounds().reduced (10);
    ioTitle.setBounds (area.removeFromTop (14));
    area.reduce (10, 0);
    area.removeFromTop (16);
    // The table row is 40 high; the other 20 pixels leave room for the horizontal scroll bar,
    // which does not hide itself.
    busButtons.setBounds (area.removeFromTop (60));

    auto nameRow = area.removeFromTop (24);
    nameLabel.setBounds (nameRow.removeFromLeft (100));
    enabledToggle.setBounds (nameRow.removeFromRight (80));
    name.setBounds (nameRow);

    auto layoutRow = area.removeFromTop (24);
    layoutLabel.setBounds (layoutRow.removeFromLeft (100));
    layouts.setBounds (layoutRow);
}

IOConfigurationWindow::InputOutputConfig* IOConfigurationWindow::InputOutputConfig::other() const
{
    // Null when the opposite direction has no panel, or while the window is still building it.
    return owner.getConfig (! isInput);
}

void IOConfigurationWindow::InputOutputConfig::refreshBusButtons()
{
    auto& processor = owner.processor;
    auto& header = busButtons.getHeader();
    header.removeAllColumns();
    const int n = processor.getBusCount (isInput);
    // Table column ids must not be zero, hence the offset: three buses give columns 1, 2 and 3,
    // followed by the two fixed ids for "+" and "-".
    for (int i = 0; i < n; ++i)
        header.addColumn ("", i + 1, 40);
    header.addColumn ("+", NumberedBoxes::plusId, 20);
    header.addColumn ("-", NumberedBoxes::minusId, 20);

    busButtons.setCanAddBus (processor.canAddBus (isInput));
    busButtons.setCanRemoveBus (processor.canRemoveBus (isInput));
    busButtons.updateContent();
    // currentBus must already be a valid index here, which is why removeBusRequested clamps it
    // before calling this method.
    busButtons.selectColumn (currentBus + 1);
}

juce::AudioChannelSet IOConfigurationWindow::InputOutputConfig::getSetOfItem (int itemId) const
{
    for (const auto& [id, set] : items)
        if (id == itemId)
            return set;
    // An unknown id yields the empty set, which JUCE treats as a disabled bus.
    return {};
}

void IOConfigurationWindow::InputOutputConfig::updateBusLayout()
{
    auto* bus = owner.processor.getBus (isInput, currentBus);
    // A direction can have a panel but no bus yet, when the processor merely allows adding one.
    if (bus == nullptr)
        return;

    name.setText (bus->getName(), juce::dontSendNotification);
    layouts.clear (juce::dontSendNotification);
    items.clear();

    const auto current = bus->getCurrentLayout();
    int itemId = 1, selected = 0;
    for (int channels = 1; channels <= maximumChannels; ++channels)
        for (const auto& set : juce::AudioChannelSet::channelSetsWithNumberOfChannels (channels))
        {
            if (bus->isLayoutSupported (set))
            {
                layouts.addItem (set.getDescription(), itemId);
                items.emplace_back (itemId, set);
            }
            if (current == set)
                selected = itemId;
            // Counts refused layouts too, so ids can have gaps: if the first candidate is refused
            // and the second accepted, the list starts at id 2. Look items up by id, not by
            // position.
            ++itemId;
        }

    // Silent, or the onChange callback would apply the layout just read back to the bus. The value
    // stays 0 when no candidate matches, as for a disabled bus.
    layouts.setSelectedId (selected, juce::dontSendNotification);
    // The switch is usable only if the bus accepts zero channels, that is, can be turned off.
    enabledToggle.setEnabled (bus->isNumberOfChannelsSupported (0));
    enabledToggle.setToggleState (bus->getNumberOfChannels() > 0, juce::dontSendNotification);
}

void IOConfigurationWindow::InputOutputConfig::applyLayout (const juce::AudioChannelSet& set)
{
    auto* bus = owner.processor.getBus (isInput, currentBus);
    // On a disabled bus this only remembers the layout for the next time it is enabled; on an
    // enabled one it changes the layout now.
    if (bus == nullptr || ! bus->setCurrentLayoutWithoutEnabling (set))
    {
        updateBusLayout(); // the list shows what the bus still has
        return;
    }
    // A processor may adjust its other direction to match, so that panel rereads its bus. This one
    // already shows the choice.
    if (auto* o = other())
        o->updateBusLayout();
    owner.notifyGraph();
}

void IOConfigurationWindow::InputOutputConfig::addBusRequested()
{
    auto& processor = owner.processor;
    if (! processor.canAddBus (isInput))
        return;
    if (processor.addBus (isInput))
    {
        refreshBusButtons();
        updateBusLayout();
        if (auto* o = other())
        {
            o->refreshBusButtons();
            o->updateBusLayout();
        }
    }
    owner.notifyGraph();
}

void IOConfigurationWindow::InputOutputConfig::removeBusRequested()
{
    auto& processor = owner.processor;
    // The last bus of a direction is kept, so the clamp below cannot give a negative index.
    if (processor.getBusCount (isInput) <= 1 || ! processor.canRemoveBus (isInput) || ! processor.removeBus (isInput))
        return;

    // With three buses and index 2 selected, removal leaves two buses and the selection moves to
    // index 1.
    currentBus = juce::jmin (currentBus, processor.getBusCount (isInput) - 1);
    refreshBusButtons();
    updateBusLayout();
    if (auto* o = other())
    {
        o->refreshBusButtons();
        o->updateBusLayout();
    }
    owner.notifyGraph();
}

void IOConfigurationWindow::InputOutputConfig::busColumnSelected (int columnId)
{
    // Button state callbacks also come from hovering and pressing, so the selected column is
    // reported repeatedly; without this test each report would rebuild the layout list.
    if (columnId == currentBus + 1)
        return;
    currentBus = columnId - 1;
    busButtons.selectColumn (columnId);
    updateBusLayout();
}

void IOConfigurationWindow::InputOutputConfig::buttonStateChanged (juce::Button* button)
{
    if (button != &enabledToggle || ! enabledToggle.isEnabled())
        return;

    auto* bus = owner.processor.getBus (isInput, currentBus);
    const bool wanted = enabledToggle.getToggleState();
    // Hovering over the switch also leads here. Only a difference between switch and bus counts as
    // a request.
    if (bus == nullptr || bus->isEnabled() == wanted)
        return;

    const bool done = wanted ? bus->enable() : bus->setCurrentLayout (juce::AudioChannelSet::disabled());
    if (! done)
    {
        // The bus kept its state, so the switch returns to it, silently to avoid another request.
        enabledToggle.setToggleState (! wanted, juce::dontSendNotification);
        return;
    }
    updateBusLayout();
    if (auto* o = other())
        o->updateBusLayout();
    owner.notifyGraph();
}

//==============================================================================
IOConfigurationWindow::IOConfigurationWindow (juce::AudioProcessor& p, IoConfigurationHost* h)
    : AudioProcessorEditor (p), host (h), title ("title", p.getName())
{
    makeBold (title);
    setOpaque (true);
    addAndMakeVisible (title);

    {
        // Held only for this block, so the audio thread is not kept waiting while the panels are
        // built.
        const juce::ScopedLock lock (p.getCallbackLock());
        p.suspendProcessing (true);
        p.releaseResources();
    }

    // A direction gets a panel if it has a bus or could gain one. InternalPlugin always allows
    // adding, so it gets both panels.
    if (p.getBusCount (true) > 0 || p.canAddBus (true))
    {
        inConfig = std::make_unique<InputOutputConfig> (*this, true);
        addAndMakeVisible (*inConfig);
    }
    if (p.getBusCount (false) > 0 || p.canAddBus (false))
    {
        outConfig = std::make_unique<InputOutputConfig> (*this, false);
        addAndMakeVisible (*outConfig);
    }

    // Comes after the panels exist because it triggers resized(), which places them. Two panels
    // need 20 + 14 + 320 = 354 of the 360 pixels, one needs 194 of 200.
    setSize (400, inConfig != nullptr && outConfig != nullptr ? 360 : 200);
}

IOConfigurationWindow::~IOConfigurationWindow()
{
    auto* graph = host != nullptr ? host->getGraphOfView() : nullptr;
    const bool graphPrepared = graph != nullptr && graph->getSampleRate() > 0.0 && graph->getBlockSize() > 0;

    if (graphPrepared)
    {
        const juce::ScopedLock lock (graph->getCallbackLock());
        // Read before the graph is released, and used for both the processor and the graph, so the
        // two are prepared with the same settings.
        const auto rate = graph->getSampleRate();
        const auto block = graph->getBlockSize();
        graph->suspendProcessing (true);
        graph->releaseResources();
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
        // The processor is ready before the graph is prepared and resumed, so the graph does not
        // start rendering around a suspended node.
        processor.suspendProcessing (false);
        graph->prepareToPlay (rate, block);
        graph->suspendProcessing (false);
    }
    else
    {
        // No graph to take the settings from: the processor resumes at its own
        // last ones, so a graph attached later does not find it suspended.
        const juce::ScopedLock lock (processor.getCallbackLock());
        // A processor that was never prepared has no usable settings; it is only resumed.
        if (processor.getSampleRate() > 0.0 && processor.getBlockSize() > 0)
            processor.prepareToPlay (processor.getSampleRate(), processor.getBlockSize());
        processor.suspendProcessing (false);
    }

    inConfig.reset();
    outConfig.reset();
}

void IOConfigurationWindow::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void IOConfigurationWindow::resized()
{
    auto area = getLocalBounds().reduced (10);
    title.setBounds (area.removeFromTop (14));
    area.reduce (10, 0);
    if (inConfig != nullptr)
        inConfig->setBounds (area.removeFromTop (160));
    if (outConfig != nullptr)
        outConfig->setBounds (area.removeFromTop (160));
}

AudioProcessorGraphMT::Node* IOConfigurationWindow::findNode (AudioProcessorGraphMT& graph) const
{
    for (auto* node : graph.getNodes())
        if (node->getProcessor() == &processor)
            return node;
    return nullptr;
}

void IOConfigurationWindow::notifyGraph()
{
    auto* graph = host != nullptr ? host->getGraphOfView() : nullptr;
    if (graph == nullptr)
        return;
    if (auto* node = findNode (*graph); node != nullptr && node->nodeID.uid != 0)
    {
        // Disconnecting comes before the canvas refresh, which brings the view in line with the
        // changed graph.
        graph->disconnectNode (node->nodeID, AudioProcessorGraphMT::UpdateKind::sync);
        host->syncGraphPanel();
    }
}
} // namespace zel
