/*
 * Runs a settings panel that pairs two trees of backends, devices and channels with two routing
 * tables, one pair for inputs and one for outputs. Ticking a channel in a tree rewrites the rows
 * of the matching table, and the tables hold the pending state until Apply sends it to the client
 * and reports both matrices through a callback. A one-second timer and the server's device-list
 * notice bring the trees back in line with the hardware, then restore the ticks from the tables so
 * that unapplied edits survive. Tree items must exist before ticks can be set on them, so building
 * or loading comes before marking.
 */
#include "module/devices/AudioServerSettingsComponent.h"

#include "module/core/Log.h"
#include "module/devices/AudioClient.h"

#include <algorithm>
#include <set>

namespace zel
{
namespace
{
using Item = AudioServerSettingsComponent::DeviceChannelTreeItem;

// Yields null when the index is out of range or the child is of another class, so callers test the
// result before using it.
Item* itemAt (juce::TreeViewItem& parent, int index)
{
    return dynamic_cast<Item*> (parent.getSubItem (index));
}

// An empty deviceType acts as a wildcard: a subscription stored without a backend matches the
// device of that name under every backend, while one stored with "ASIO" matches under the "ASIO"
// group alone.
bool subscriptionMatches (const ChannelSubscription& s, const juce::String& group, const juce::String& deviceName)
{
    return s.deviceName == deviceName && (s.deviceType.isEmpty() || s.deviceType == group);
}

// Backends whose names mark the platform's low-latency and shared-mode
// drivers come first; the rest keep the catalog's key order.
std::vector<juce::String> groupDevicesByBackend (const AudioServer::Catalog& catalog)
{
    // Keys such as "ALSA", "ASIO" and "Windows Audio" come out as "ASIO", "Windows Audio", "ALSA".
    // Each backend lands in exactly one list, and within a list the order of the catalog is kept.
    std::vector<juce::String> first, second, rest;
    for (const auto& [backend, names] : catalog)
    {
        juce::ignoreUnused (names);
        if (backend.containsIgnoreCase ("ASIO"))
            first.push_back (backend);
        else if (backend.containsIgnoreCase ("Windows Audio") || backend.containsIgnoreCase ("WASAPI"))
            second.push_back (backend);
        else
            rest.push_back (backend);
    }
    first.insert (first.end(), second.begin(), second.end());
    first.insert (first.end(), rest.begin(), rest.end());
    return first;
}
} // namespace

//==============================================================================
Item::DeviceChannelTreeItem (const juce::String& n, int t, const juce::String& dev, int ch, bool in)
    : name (n), type (t), deviceName (dev), channel (ch), isInput (in)
{
}

// Reads the direct parent, so the result is the backend when called on a device item; on a channel
// item it would be the device's name.
juce::String Item::getGroupName() const
{
    if (auto* parent = dynamic_cast<Item*> (getParentItem()))
        return parent->name;
    return {};
}

// Labels count from 1 while the stored channel counts from 0, so the first name "Mic" becomes "(1)
// Mic" with channel 0. Items are appended to those already there, so a caller that reloads a
// device must clear it first. The tree item owns its children once they are added.
void Item::addChannelItems (const juce::StringArray& names)
{
    for (int i = 0; i < names.size(); ++i)
    {
        auto* child = new Item ("(" + juce::String (i + 1) + ") " + names[i], channelItem, deviceName, i, isInput);
        child->server = server;
        child->owner = owner;
        addSubItem (child);
    }
}

// Loads a device's channels the first time it is opened, which avoids preparing every listed
// device up front. Setting the item open from code takes the same path, and markSubscriptions
// depends on the children being there as soon as that call returns.
void Item::itemOpennessChanged (bool isNowOpen)
{
    if (! isNowOpen || type != device || channelsLoaded || server == nullptr)
        return;
    // Set before the load so that closing and reopening the device does not append a second set of
    // channels.
    channelsLoaded = true;
    // The server is addressed with "backend|device", for example "ASIO|Interface A", because the
    // same device name can occur under several backends. An item without a parent falls back to
    // the bare name.
    const auto key = dynamic_cast<Item*> (getParentItem()) != nullptr ? getGroupName() + "|" + deviceName : deviceName;
    server->prepareDevice (key);
    addChannelItems (server->getChannelNames (key, isInput));
}

void Item::paintItem (juce::Graphics& g, int width, int height)
{
    if (isSelected())
        if (auto* tree = getOwnerView())
            g.fillAll (tree->findColour (juce::TreeView::selectedItemBackgroundColourId));
    g.setColour (juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::Label::textColourId));
    // The font follows the row height, so a row 20 pixels high gets 14-pixel text. In a monospaced
    // face "[X] " and "[ ] " are equally wide, so the name does not shift when the tick changes.
    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 0.7f * (float) height, juce::Font::plain));
    const auto text = type == channelItem ? (ticked ? "[X] " : "[ ] ") + name : name;
    g.drawText (text, 4, 0, width - 4, height, juce::Justification::centredLeft, true);
}

// Clicks on groups and devices change nothing here. A click on a channel flips its tick and has
// the owner rebuild the table rows; the client hears nothing until the changes are applied.
void Item::itemClicked (const juce::MouseEvent&)
{
    if (type != channelItem)
        return;
    ticked = ! ticked;
    repaintItem();
    if (owner != nullptr)
        owner->updateRoutingRowsFromTree();
}

//==============================================================================
AudioServerSettingsComponent::AudioServerSettingsComponent (AudioClient* c, int numClientChannels)
    : client (c), server (AudioServer::getInstance())
{
    const auto background = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    for (auto* label : { &inputLabel, &outputLabel })
    {
        label->setFont (juce::Font (16.0f, juce::Font::bold));
        addAndMakeVisible (*label);
    }
    for (auto [tree, root] : { std::pair { &inputTree, &inputRoot }, std::pair { &outputTree, &outputRoot } })
    {
        // The roots are members rather than items made by rebuildDeviceTree, so their links are
        // set here. The tree view does not take ownership of its root item, which is why the
        // destructor detaches it.
        root->owner = this;
        root->server = server;
        tree->setRootItem (root);
        tree->setRootItemVisible (false);
        // Items start closed, so a device's channels are not loaded until something opens it.
        tree->setDefaultOpenness (false);
        tree->setColour (juce::TreeView::backgroundColourId, background);
        tree->setColour (juce::TreeView::linesColourId, juce::Colour (128, 128, 128));
        addAndMakeVisible (*tree);
    }

    // Zero or a negative count falls back to two client channels.
    const int n = numClientChannels > 0 ? numClientChannels : 2;
    logInfo ("AudioServerSettingsComponent::ctor",
             juce::String::formatted ("initializing audio settings UI with %d client channels", n));
    for (auto* table : { &inputTable, &outputTable })
    {
        table->setTitle ("Routing");
        table->setClientChannelCount (n);
        addAndMakeVisible (*table);
    }
    for (auto* button : { &applyButton, &discardButton, &resetButton, &deviceButton })
    {
        addAndMakeVisible (*button);
        button->addListener (this);
    }
    if (server != nullptr)
        server->addListener (this);
    // The items have to exist before the subscriptions can be marked on them below.
    rebuildDeviceTree();

    if (client != nullptr)
    {
        auto state = client->getSubscriptions();
        // Expanding opens each listed device that has a subscription, which loads its channels so
        // that they can be ticked.
        markSubscriptions (state, true);
        // The flag is forced to agree with the list an entry came from, because
        // collectPendingSubscriptions drops entries whose flag does not fit their table. An input
        // entry with the flag unset would otherwise vanish at the next apply.
        for (auto& s : state.inputs)
            s.isInput = true;
        for (auto& s : state.outputs)
            s.isInput = false;
        inputTable.setSubscriptionRows (state.inputs);
        outputTable.setSubscriptionRows (state.outputs);
    }
    startTimer (1000);
}

AudioServerSettingsComponent::~AudioServerSettingsComponent()
{
    // Unregister first, so that the server holds no pointer to this panel while it is taken apart.
    if (server != nullptr)
        server->removeListener (this);
    if (ownedDeviceDialog != nullptr)
    {
        // End the modal state before the window is deleted; the panel owns the dialog, so it must
        // not outlive it.
        if (ownedDeviceDialog->isCurrentlyModal (false))
            ownedDeviceDialog->exitModalState (0);
        ownedDeviceDialog.reset();
    }
    for (auto* button : { &applyButton, &discardButton, &resetButton })
        button->removeListener (this);
    deviceButton.removeListener (this);
    stopTimer();
    // Detach the roots before their items are deleted, so that neither view is left pointing at a
    // destroyed item.
    inputTree.setRootItem (nullptr);
    outputTree.setRootItem (nullptr);
    inputRoot.clearSubItems();
    outputRoot.clearSubItems();
}

// Labels start at 1 and gain a speaker suffix when the layout is in the table: a count of 2 gives
// "1/L" and "2/R". A count without a layout, such as 7, gives plain numbers, and zero gives an
// empty list.
juce::StringArray AudioServerSettingsComponent::getObsChannelLabels (int count)
{
    // Each list must hold as many names as its key says, since the loop below indexes it up to
    // count.
    static const std::map<int, juce::StringArray> speakers {
        { 1, { "C" } },
        { 2, { "L", "R" } },
        { 3, { "L", "R", "LFE" } },
        { 4, { "L", "R", "C", "Cs" } },
        { 5, { "L", "R", "C", "LFE", "Cs" } },
        { 6, { "L", "R", "C", "LFE", "Ls", "Rs" } },
        { 8, { "L", "R", "C", "LFE", "Lrs", "Rrs", "Ls", "Rs" } },
    };
    juce::StringArray labels;
    const auto found = speakers.find (count);
    for (int i = 0; i < count; ++i)
        labels.add (juce::String (i + 1) + (found != speakers.end() ? "/" + found->second[i] : juce::String()));
    return labels;
}

void AudioServerSettingsComponent::setInputChannelNames (const juce::StringArray& names, bool diagonal)
{
    inputTable.setSourceRowNames (names, diagonal);
}

void AudioServerSettingsComponent::setOutputChannelNames (const juce::StringArray& names, bool diagonal)
{
    outputTable.setSourceRowNames (names, diagonal);
}

void AudioServerSettingsComponent::setClientChannelNames (const juce::StringArray& inputNames,
                                                          const juce::StringArray& outputNames,
                                                          const juce::String& title)
{
    inputTable.setClientChannelNames (inputNames);
    outputTable.setClientChannelNames (outputNames);
    inputTable.setTitle (title);
    outputTable.setTitle (title);
}

void AudioServerSettingsComponent::setClientChannelCount (int count, const juce::String& title)
{
    for (auto* table : { &inputTable, &outputTable })
    {
        table->setClientChannelCount (count);
        table->setTitle (title);
    }
    // Hands the subscription rows to the tables again now that their column count has changed.
    updateRoutingRowsFromTree();
}

void AudioServerSettingsComponent::setMappings (const Matrix& input, const Matrix& output)
{
    inputTable.copyAllRowBits (input);
    outputTable.copyAllRowBits (output);
}

void AudioServerSettingsComponent::refreshMappings (const Matrix& input, const Matrix& output)
{
    inputTable.copySourceRowBits (input);
    outputTable.copySourceRowBits (output);
}

// Matches on the visible caption, so renaming a button changes what callers must pass. Text that
// matches none of the three yields the device button, so a reference is returned in every case.
juce::Button& AudioServerSettingsComponent::getButton (const juce::String& text)
{
    for (auto* button : { &applyButton, &discardButton, &resetButton })
        if (button->getButtonText() == text)
            return *button;
    return deviceButton;
}

void AudioServerSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

// Trees take the upper 60 percent and tables the rest, above a button strip. At 800 by 600 the
// margins leave 780 by 580; the strip and the gap above it take 40, the trees get 324 of the
// remaining 540, and after another gap of 10 the tables get 206. Both halves are 390 wide before
// their own margins.
void AudioServerSettingsComponent::resized()
{
    auto area = getLocalBounds().reduced (10);
    auto strip = area.removeFromBottom (30);
    strip.removeFromTop (5);
    // Placed from the right edge inwards, so Apply ends up rightmost and the device button
    // leftmost, with 5 pixels between them.
    for (auto* button : { &applyButton, &discardButton, &resetButton, &deviceButton })
    {
        button->setBounds (strip.removeFromRight (80));
        strip.removeFromRight (5);
    }
    area.removeFromBottom (10);
    auto upper = area.removeFromTop ((int) (area.getHeight() * 0.6));
    area.removeFromTop (10);
    auto lower = area;
    const int half = area.getWidth() / 2;
    auto upperLeft = upper.removeFromLeft (half).reduced (5);
    auto upperRight = upper.reduced (5);
    auto lowerLeft = lower.removeFromLeft (half).reduced (5);
    auto lowerRight = lower.reduced (5);
    inputLabel.setBounds (upperLeft.removeFromTop (30));
    inputTree.setBounds (upperLeft);
    outputLabel.setBounds (upperRight.removeFromTop (30));
    outputTree.setBounds (upperRight);
    inputTable.setBounds (lowerLeft);
    outputTable.setBounds (lowerRight);
}

// Throws away every group, device and channel item and builds new ones, so no item pointer may be
// kept across this call. The tables are left alone, which lets callers restore pending ticks from
// them afterwards.
void AudioServerSettingsComponent::rebuildDeviceTree()
{
    if (server == nullptr)
        return;
    inputRoot.clearSubItems();
    outputRoot.clearSubItems();
    // These snapshots serve twice: the loop below builds from them, and
    // audioServerDeviceListChanged compares them with the server's current lists to decide whether
    // a rebuild is needed.
    cachedInputCatalog = server->getInputDevices();
    cachedOutputCatalog = server->getOutputDevices();
    for (auto [root, catalog, isInput] : { std::tuple { &inputRoot, &cachedInputCatalog, true },
                                           std::tuple { &outputRoot, &cachedOutputCatalog, false } })
    {
        for (const auto& backend : groupDevicesByBackend (*catalog))
        {
            // Groups and devices carry channel -1, as only channel items refer to a real index.
            auto* groupItem = new Item (backend, Item::group, {}, -1, isInput);
            groupItem->server = server;
            groupItem->owner = this;
            root->addSubItem (groupItem);
            // The lookup cannot miss, because the backend names were taken from this same catalog.
            for (const auto& deviceName : catalog->at (backend))
            {
                auto* deviceItem = new Item (deviceName, Item::device, deviceName, -1, isInput);
                deviceItem->server = server;
                deviceItem->owner = this;
                groupItem->addSubItem (deviceItem);
            }
            groupItem->setOpen (true);
        }
    }
    if (client != nullptr)
        markSubscriptions (client->getSubscriptions(), false);
}

// Recomputes the tick of every loaded channel from the given state, so ticks absent from it are
// cleared rather than kept. Devices whose channels are not loaded are skipped unless expand is
// set, in which case a matching subscription opens them. The tables are not touched.
void AudioServerSettingsComponent::markSubscriptions (const AudioClientState& state, bool expand)
{
    for (auto [root, subs] : { std::pair { &inputRoot, &state.inputs }, std::pair { &outputRoot, &state.outputs } })
    {
        for (int g = 0; g < root->getNumSubItems(); ++g)
        {
            auto* groupItem = itemAt (*root, g);
            if (groupItem == nullptr)
                continue;
            bool anyInGroup = false;
            for (int d = 0; d < groupItem->getNumSubItems(); ++d)
            {
                auto* deviceItem = itemAt (*groupItem, d);
                if (deviceItem == nullptr)
                    continue;
                // Must run before the channel loop: opening the device fills in its children, and
                // without them there would be nothing to tick.
                if (expand && deviceItem->getNumSubItems() == 0
                    && std::any_of (subs->begin(), subs->end(), [&] (const ChannelSubscription& s) {
                           return subscriptionMatches (s, groupItem->name, deviceItem->deviceName);
                       }))
                    deviceItem->setOpen (true);
                bool anyInDevice = false;
                for (int c = 0; c < deviceItem->getNumSubItems(); ++c)
                {
                    auto* channelItem = itemAt (*deviceItem, c);
                    if (channelItem == nullptr)
                        continue;
                    // The stored channel counts from 0, so a subscription to channel 1 ticks the
                    // item labelled "(2)".
                    channelItem->ticked = std::any_of (subs->begin(), subs->end(), [&] (const ChannelSubscription& s) {
                        return subscriptionMatches (s, groupItem->name, deviceItem->deviceName)
                            && s.channel == channelItem->channel;
                    });
                    anyInDevice = anyInDevice || channelItem->ticked;
                }
                // Covers a device whose channels were loaded earlier but which has since been
                // closed.
                if (expand && anyInDevice)
                    deviceItem->setOpen (true);
                anyInGroup = anyInGroup || anyInDevice;
            }
            // Unlike a device, a group holding a ticked channel is opened whatever expand says.
            if (anyInGroup)
                groupItem->setOpen (true);
        }
    }
    inputTree.repaint();
    outputTree.repaint();
}

// Rebuilds each table's rows from the ticks, in tree order. The tree can speak only for devices
// whose channels are loaded, so existing rows of other devices, such as one not yet opened or no
// longer listed, are carried over behind them. Without that, one click would drop their
// subscriptions.
void AudioServerSettingsComponent::updateRoutingRowsFromTree()
{
    for (auto [root, table] : { std::pair { &inputRoot, &inputTable }, std::pair { &outputRoot, &outputTable } })
    {
        std::vector<ChannelSubscription> list;
        std::set<juce::String> covered;
        for (int g = 0; g < root->getNumSubItems(); ++g)
        {
            auto* groupItem = itemAt (*root, g);
            if (groupItem == nullptr)
                continue;
            for (int d = 0; d < groupItem->getNumSubItems(); ++d)
            {
                auto* deviceItem = itemAt (*groupItem, d);
                if (deviceItem == nullptr || deviceItem->getNumSubItems() == 0)
                    continue;
                // Two keys are recorded because a row may lack a backend. With "ASIO" and
                // "Interface A" loaded, rows keyed "ASIO|Interface A" and "|Interface A" are both
                // replaced by the ticks, while "WASAPI|Interface A" stays until that device is
                // loaded too. Without the second key, a row lacking a backend would remain beside
                // its replacement.
                covered.insert (groupItem->name + "|" + deviceItem->deviceName);
                covered.insert ("|" + deviceItem->deviceName);
                for (int c = 0; c < deviceItem->getNumSubItems(); ++c)
                    if (auto* channelItem = itemAt (*deviceItem, c); channelItem != nullptr && channelItem->ticked)
                        list.push_back ({ deviceItem->deviceName, groupItem->name, channelItem->channel, root->isInput });
            }
        }
        for (const auto& e : table->getEntries())
            if (covered.count (e.deviceType + "|" + e.deviceName) == 0)
                list.push_back (e);
        table->setSubscriptionRows (list);
    }
}

// Reads the tables, not the trees, so subscriptions of devices that are closed or absent from the
// trees are included. Entries whose direction does not fit their table are left out.
AudioClientState AudioServerSettingsComponent::collectPendingSubscriptions() const
{
    AudioClientState state;
    for (const auto& e : inputTable.getEntries())
        if (e.isInput)
            state.inputs.push_back (e);
    for (const auto& e : outputTable.getEntries())
        if (! e.isInput)
            state.outputs.push_back (e);
    return state;
}

// Passes on subscriptions first and the two routing matrices second. Without a client it returns
// at once, so the callback does not run either.
void AudioServerSettingsComponent::applySubscriptions()
{
    if (client == nullptr)
        return;
    client->setSubscriptions (collectPendingSubscriptions());
    if (onRoutingApplied)
        onRoutingApplied (inputTable.getMatrix(), outputTable.getMatrix());
    logInfo ("AudioServerSettingsComponent::applySubscriptions", "applied subscriptions and routing");
}

// Clears tables and ticks together, then applies at once without waiting for the Apply button. The
// ticks must go too, because the next click rebuilds the rows from them and would bring the
// cleared subscriptions back.
void AudioServerSettingsComponent::resetAll()
{
    for (auto* table : { &inputTable, &outputTable })
    {
        table->resetSourceRowsToDiagonal();
        table->clearSubscriptionRows();
    }
    for (auto* root : { &inputRoot, &outputRoot })
        for (int g = 0; g < root->getNumSubItems(); ++g)
            if (auto* groupItem = itemAt (*root, g))
                for (int d = 0; d < groupItem->getNumSubItems(); ++d)
                    if (auto* deviceItem = itemAt (*groupItem, d))
                        for (int c = 0; c < deviceItem->getNumSubItems(); ++c)
                            if (auto* channelItem = itemAt (*deviceItem, c))
                                channelItem->ticked = false;
    inputTree.repaint();
    outputTree.repaint();
    applySubscriptions();
}

void AudioServerSettingsComponent::answerReset (juce::Component::SafePointer<AudioServerSettingsComponent> panel,
                                                int result)
{
    // The box may be answered long after the panel (and its client) are gone.
    if (auto* self = panel.getComponent(); self != nullptr && result == 1)
        self->resetAll();
}

void AudioServerSettingsComponent::showDeviceDialog()
{
    if (deviceManager == nullptr)
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle ("Device Settings")
                                          .withMessage ("Device configuration is not available.\n\n"
                                                        "No device manager has been set for this component.")
                                          .withButton ("OK"),
                                      nullptr);
        return;
    }
    // Zero channel limits and disabled MIDI options keep those sections out of the selector.
    auto selector = std::make_unique<juce::AudioDeviceSelectorComponent> (*deviceManager, 0, 0, 0, 0, false, false,
                                                                          false, false);
    selector->setSize (500, 450);
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Audio Device Settings";
    options.dialogBackgroundColour = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    // Ownership passes to the launch options and from there to the dialog, which deletes the
    // selector with itself.
    options.content.setOwned (selector.release());
    options.componentToCentreAround = this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    // A dialog that is still open must leave its modal state before the assignment below destroys
    // it.
    if (ownedDeviceDialog != nullptr && ownedDeviceDialog->isCurrentlyModal (false))
        ownedDeviceDialog->exitModalState (0);
    ownedDeviceDialog.reset (options.create());
    deviceDialog = ownedDeviceDialog.get();
    // The last argument keeps the modal manager from deleting the window on dismissal;
    // ownedDeviceDialog already owns it, and a second delete would follow otherwise.
    ownedDeviceDialog->enterModalState (true, nullptr, false);
}

void AudioServerSettingsComponent::buttonClicked (juce::Button* button)
{
    if (button == &applyButton)
        applySubscriptions();
    else if (button == &discardButton)
    {
        if (client != nullptr)
            markSubscriptions (client->getSubscriptions(), true);
        if (getCurrentRouting)
        {
            const auto routing = getCurrentRouting();
            setMappings (routing.first, routing.second);
        }
    }
    else if (button == &resetButton)
    {
        // The message box returns immediately and answers later, so the callback holds a pointer
        // that turns null if the panel is destroyed, instead of capturing this.
        juce::Component::SafePointer<AudioServerSettingsComponent> self (this);
        juce::AlertWindow::showAsync (
            juce::MessageBoxOptions()
                .withIconType (juce::MessageBoxIconType::QuestionIcon)
                .withTitle ("Reset Channel Mapping")
                .withMessage ("Reset all channel mappings to default and clear all device subscriptions?\n\n"
                              "This will:\n- Reset OBS channels to diagonal pass-through\n"
                              "- Clear all device channel subscriptions\n- Apply changes immediately")
                .withButton ("Reset")
                .withButton ("Cancel"),
            [self] (int result) { answerReset (self, result); });
    }
    else if (button == &deviceButton)
        showDeviceDialog();
}

// Asks the server again for the channels of each open, named device and replaces its items when
// the number differs, say from 2 to 8. Only the counts are compared. The new items carry no
// pending ticks, so the caller has to mark them afterwards.
void AudioServerSettingsComponent::checkChannelCounts (DeviceChannelTreeItem& root)
{
    if (server == nullptr)
        return;
    bool changed = false;
    for (int g = 0; g < root.getNumSubItems(); ++g)
    {
        auto* groupItem = itemAt (root, g);
        if (groupItem == nullptr)
            continue;
        for (int d = 0; d < groupItem->getNumSubItems(); ++d)
        {
            auto* deviceItem = itemAt (*groupItem, d);
            if (deviceItem == nullptr || ! deviceItem->isOpen() || deviceItem->deviceName.isEmpty())
                continue;
            const auto names = server->getChannelNames (groupItem->name + "|" + deviceItem->deviceName,
                                                        deviceItem->isInput);
            const int old = deviceItem->getNumSubItems();
            if (names.size() == old)
                continue;
            logDebug ("AudioServerSettingsComponent::timerCallback",
                      juce::String::formatted ("device \"%s\" channel count changed %d -> %d",
                                               deviceItem->deviceName.toRawUTF8(), old, names.size()));
            // Clearing comes first because addChannelItems appends. If the server now reports no
            // channels, the device is left empty, and updateRoutingRowsFromTree then keeps its
            // existing rows.
            deviceItem->clearSubItems();
            deviceItem->addChannelItems (names);
            // Marks the device as loaded so that a later reopening does not add the same channels
            // again.
            deviceItem->channelsLoaded = true;
            changed = true;
        }
    }
    if (changed)
        if (auto* tree = root.getOwnerView())
            tree->repaint();
}

// Ticks are restored from the tables rather than from the client, so edits not yet applied survive
// the refresh. This also ticks the channels of a device that was opened by hand since the last
// pass. Devices the user has closed stay closed, as expand is off.
void AudioServerSettingsComponent::timerCallback()
{
    const auto pending = collectPendingSubscriptions();
    checkChannelCounts (inputRoot);
    checkChannelCounts (outputRoot);
    markSubscriptions (pending, false);
}

void AudioServerSettingsComponent::audioServerDeviceListChanged()
{
    if (server == nullptr)
        return;
    const auto pending = collectPendingSubscriptions();
    // Rebuilding closes every device, so it is done only when a catalog really differs from the
    // snapshot taken at the last build.
    if (server->getInputDevices() != cachedInputCatalog || server->getOutputDevices() != cachedOutputCatalog)
        rebuildDeviceTree();
    // Runs the periodic check at once, so a changed channel count shows up without waiting for the
    // next tick.
    timerCallback();
    // Rebuilding marks the client's applied state, so the pending state has to be marked last to
    // win.
    markSubscriptions (pending, false);
}
} // namespace zel
