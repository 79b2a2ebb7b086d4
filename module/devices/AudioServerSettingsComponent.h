#pragma once

#include "module/devices/AudioClientState.h"
#include "module/devices/AudioServer.h"
#include "module/devices/ChannelMappingState.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <memory>
#include <utility>

namespace zel
{
class AudioClient;

// The panel in which a user picks the device channels one audio client
// subscribes to and routes them (and the owner's own channels) to and from the
// client's channels. Every edit stays pending until "Apply"; the panel stores
// nothing itself: the client keeps its subscriptions, the owner its matrices.
//
// Threading contract: message thread only (construction, destruction, clicks,
// the timer, message-box answers and the server's listener call). The client
// and the server are not owned; the client must outlive the panel. The "Reset"
// confirmation and the "Device..." dialog may outlive a click, never the
// panel: the answer is dropped once the panel is gone, and the dialog is
// deleted together with the panel.
class AudioServerSettingsComponent : public juce::Component,
                                     private juce::Timer,
                                     private juce::Button::Listener,
                                     private AudioServer::Listener
{
public:
    using Matrix = ChannelMappingState::Matrix;

    // One direction of a client's routing: source rows (the owner's channels),
    // then one row per subscribed device channel; a column per client channel.
    class ChannelMappingMatrix : public juce::Component, public juce::TableListBoxModel
    {
    public:
        ChannelMappingMatrix();
        ~ChannelMappingMatrix() override;

        void setTitle (const juce::String& newTitle);
        void setClientChannelCount (int count);
        void setClientChannelNames (const juce::StringArray& names);
        void setSourceRowNames (const juce::StringArray& names, bool diagonal);
        void setSubscriptionRows (const std::vector<ChannelSubscription>& newEntries);
        Matrix getMatrix() const { return bits; }
        void copyAllRowBits (const Matrix& matrix);
        void copySourceRowBits (const Matrix& matrix);
        void resetSourceRowsToDiagonal();
        void clearSubscriptionRows();

        const std::vector<ChannelSubscription>& getEntries() const noexcept { return entries; }
        int getNumSourceRows() const noexcept { return numSourceRows; }
        int getNumClientChannels() const noexcept { return numClientChannels; }
        const juce::String& getTitle() const noexcept { return title; }
        juce::TableListBox& getTable() noexcept { return table; }

        int getNumRows() override;
        void paintRowBackground (juce::Graphics&, int, int, int, bool) override {}
        void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
        void cellClicked (int row, int columnId, const juce::MouseEvent&) override;
        juce::String getCellTooltip (int row, int columnId) override;
        void resized() override;

    private:
        void rebuildClientColumns (const juce::StringArray& texts, bool measured);
        void resizeRows();
        void refresh();

        juce::TableListBox table;
        std::vector<ChannelSubscription> entries;
        Matrix bits;
        int numClientChannels = 0;
        int numSourceRows = 0;
        juce::StringArray columnNames;
        juce::StringArray sourceRowNames;
        juce::String title { "Routing" };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelMappingMatrix)
    };

    class DeviceChannelTreeItem : public juce::TreeViewItem
    {
    public:
        enum Type { group = 0, device = 1, channelItem = 2 };

        DeviceChannelTreeItem (const juce::String& name, int type, const juce::String& deviceName = {},
                               int channel = -1, bool isInput = true);

        bool mightContainSubItems() override { return type != channelItem; }
        void itemOpennessChanged (bool isNowOpen) override;
        void paintItem (juce::Graphics& g, int width, int height) override;
        void itemClicked (const juce::MouseEvent&) override;
        int getItemHeight() const override { return 20; }

        // The name of the parent group (the backend type), empty without one.
        juce::String getGroupName() const;
        void addChannelItems (const juce::StringArray& names);

        juce::String name;
        int type = group;
        juce::String deviceName;
        int channel = -1;
        bool isInput = true;
        bool ticked = false;
        bool channelsLoaded = false;
        AudioServer* server = nullptr;
        AudioServerSettingsComponent* owner = nullptr;
    };

    // numClientChannels below 1 means 2. The client is not owned; may be null.
    AudioServerSettingsComponent (AudioClient* client, int numClientChannels);
    ~AudioServerSettingsComponent() override;

    static juce::StringArray getObsChannelLabels (int count);

    void setInputChannelNames (const juce::StringArray& names, bool diagonal);
    void setOutputChannelNames (const juce::StringArray& names, bool diagonal);
    void setClientChannelNames (const juce::StringArray& inputNames, const juce::StringArray& outputNames,
                                const juce::String& title);
    void setClientChannelCount (int count, const juce::String& title);
    void setMappings (const Matrix& input, const Matrix& output);
    void refreshMappings (const Matrix& input, const Matrix& output);
    void applySubscriptions();

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void (const Matrix& input, const Matrix& output)> onRoutingApplied;
    std::function<std::pair<Matrix, Matrix>()> getCurrentRouting;
    // Not owned; only "Device..." uses it. Must outlive the panel.
    juce::AudioDeviceManager* deviceManager = nullptr;

    // For owners' tests and screenshots.
    ChannelMappingMatrix& getInputTable() noexcept { return inputTable; }
    ChannelMappingMatrix& getOutputTable() noexcept { return outputTable; }
    juce::TreeView& getInputTree() noexcept { return inputTree; }
    juce::TreeView& getOutputTree() noexcept { return outputTree; }
    DeviceChannelTreeItem& getInputRoot() noexcept { return inputRoot; }
    DeviceChannelTreeItem& getOutputRoot() noexcept { return outputRoot; }
    juce::Button& getButton (const juce::String& text);
    juce::Component* getDeviceDialog() const noexcept { return deviceDialog.getComponent(); }
    // The "Reset" confirmation's answer (1 resets), as the message box delivers it.
    static void answerReset (juce::Component::SafePointer<AudioServerSettingsComponent> panel, int result);

    // Runs the once-a-second check at once.
    void checkNow() { timerCallback(); }

private:
    friend class DeviceChannelTreeItem;

    void rebuildDeviceTree();
    void markSubscriptions (const AudioClientState& state, bool expand);
    void updateRoutingRowsFromTree();
    AudioClientState collectPendingSubscriptions() const;
    void checkChannelCounts (DeviceChannelTreeItem& root);
    void resetAll();
    void showDeviceDialog();

    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;
    void audioServerDeviceListChanged() override;

    AudioClient* client = nullptr;
    AudioServer* server = nullptr;
    AudioServer::Catalog cachedInputCatalog, cachedOutputCatalog;
    juce::Label inputLabel { {}, "Input" };
    juce::TreeView inputTree;
    DeviceChannelTreeItem inputRoot { "Inputs", DeviceChannelTreeItem::group, {}, -1, true };
    juce::Label outputLabel { {}, "Output" };
    juce::TreeView outputTree;
    DeviceChannelTreeItem outputRoot { "Outputs", DeviceChannelTreeItem::group, {}, -1, false };
    ChannelMappingMatrix inputTable, outputTable;
    juce::TextButton applyButton { "Apply" }, discardButton { "Discard" }, resetButton { "Reset" },
        deviceButton { "Device..." };
    // The dialog is owned here (not auto-deleted by JUCE later) so that it never
    // outlives the device manager it listens to.
    std::unique_ptr<juce::DialogWindow> ownedDeviceDialog;
    juce::Component::SafePointer<juce::DialogWindow> deviceDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioServerSettingsComponent)
};
} // namespace zel
