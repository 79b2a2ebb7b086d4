/*
 * Shows the known plug-ins over a footer and turns button clicks into a load request or a settings
 * dialog. The constructor builds the table through createScanningListComponent and binds the
 * footer's buttons and status readouts, the latter when there is a processor. A load request takes
 * the selected row from a fresh copy of the known list to the load callback. The dialogs are modal
 * windows owned by the loader, and routing edits made in the audio panel travel back to the
 * processor through callbacks that check whether the loader still exists.
 */
#include "module/pluginhost/PluginLoaderComponent.h"

#include "module/core/Log.h"
#include "module/devices/AudioServerSettingsComponent.h"
#include "module/devices/MidiServerSettingsComponent.h"
#include "module/pluginhost/PluginListScanning.h"
#include "module/pluginhost/RoutingPanelSetup.h"
#include "module/pluginhost/SandboxedScanner.h"

namespace zel
{
PluginLoaderComponent::PluginLoaderComponent (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list,
                                              juce::PropertiesFile* sharedSettings, HostAudioProcessorImpl* p,
                                              LoadCallback onLoad)
    : processor (p), knownList (list), loadCallback (std::move (onLoad))
{
    constexpr const char* category = "PluginLoaderComponent::ctor";
    if (SandboxedScanner::getScannerExecutable().existsAsFile())
        log (1, category, "using sandboxed plugin scanner");
    else
        log (2, category, "sandboxed scanner unavailable; plugin scanning will fall back to in-process");
    pluginList = createScanningListComponent (formats, list, sharedSettings);
    pluginList->getTableListBox().setMultipleSelectionEnabled (false);
    addAndMakeVisible (*pluginList);
    addAndMakeVisible (footer);

    footer.actionButton.onClick = [this] { loadSelected(); };
    footer.audioButton.onClick = [this] { showAudioDialog(); };
    footer.midiButton.onClick = [this] { showMidiDialog(); };
    if (processor != nullptr)
    {
        // The callbacks capture the processor pointer and look at its std::function members on
        // each call. A getter or provider assigned after this constructor is therefore picked up,
        // and an unset one reads as false, 0.0f or 0 instead of throwing bad_function_call. The
        // processor has to outlive the footer.
        auto* proc = processor;
        footer.setMultiCoreCallbacks ([proc] { return proc->multiCoreGetter ? proc->multiCoreGetter() : false; },
                                      [proc] (bool on) { if (proc->multiCoreSetter) proc->multiCoreSetter (on); });
        footer.setStatusProviders ([proc] { return proc->cpuLoadProvider ? proc->cpuLoadProvider() : 0.0f; },
                                   [proc] { return proc->latencyProvider ? proc->latencyProvider() : 0; });
    }
}

PluginLoaderComponent::~PluginLoaderComponent()
{
    // Passing false also finds a dialog that is modal but lies beneath another modal component.
    // Modal state ends before the windows are deleted below.
    for (auto* dialog : { audioDialog.get(), midiDialog.get() })
        if (dialog != nullptr && dialog->isCurrentlyModal (false))
            dialog->exitModalState (0);
    // Deleting a window deletes its panel too, and with it the panel's pointer to a client of the
    // processor. Doing so here puts it before the destruction of the table, footer and callbacks.
    midiDialog.reset();
    audioDialog.reset();
}

// The main part takes the height left over. For bounds of 600 x 400 and a bottomHeight of 54, main
// is 600 x 336 (400 - 54 - 10 gap). The bottom band's margins then shrink it to 580 x 44, since
// nothing is taken off its top edge.
void PluginLoaderComponent::doLayout (juce::Component& main, juce::Component& bottom, int bottomHeight,
                                      juce::Rectangle<int> bounds)
{
    juce::Grid grid;
    grid.columnGap = grid.rowGap = juce::Grid::Px (10);
    grid.templateColumns = { juce::Grid::TrackInfo (juce::Grid::Fr (1)) };
    grid.templateRows = { juce::Grid::TrackInfo (juce::Grid::Fr (1)),
                          juce::Grid::TrackInfo (juce::Grid::Px (bottomHeight)) };
    grid.items = { juce::GridItem (main), juce::GridItem (bottom).withMargin ({ 0, 10, 10, 10 }) };
    grid.performLayout (bounds);
}

void PluginLoaderComponent::resized()
{
    doLayout (*pluginList, footer, 54, getLocalBounds());
}

void PluginLoaderComponent::loadSelected()
{
    // The row is -1 when nothing is selected. JUCE's table shows excluded files in rows after the
    // types, so the check against types.size() below also rejects those, as well as a row left
    // over from a longer list.
    const int index = pluginList->getTableListBox().getSelectedRow();
    const auto types = knownList.getTypes(); // copied under the list's lock
    // The description passed on refers to an element of the local copy, so it is valid for the
    // duration of the call; a callback that needs it later has to copy it.
    if (index >= 0 && index < types.size() && loadCallback)
        loadCallback (types.getReference (index), EditorStyle::inHostWindow);
}

// Opens content in a modal window and hands that window to the caller. The window takes its
// initial size from the content, which is why both callers call setSize first.
std::unique_ptr<juce::DialogWindow> PluginLoaderComponent::launch (const juce::String& title,
                                                                   std::unique_ptr<juce::Component> content)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = title;
    options.dialogBackgroundColour = juce::Colour (0xFF555555);
    // Ownership passes from the unique_ptr to the options here and on to the window in create().
    options.content.setOwned (content.release());
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = true;
    std::unique_ptr<juce::DialogWindow> dialog (options.create());
    // The last argument keeps JUCE from deleting the window when it is dismissed; otherwise the
    // returned unique_ptr would delete it a second time. A dismissed dialog stays in its member
    // until the next one replaces it or the loader goes.
    dialog->enterModalState (true, nullptr, false);
    return dialog;
}

void PluginLoaderComponent::showAudioDialog()
{
    if (processor == nullptr)
        return;
    // The panel works directly on the processor's own audio client, so it must not outlive the
    // processor.
    auto panel = std::make_unique<AudioServerSettingsComponent> (&processor->audioClient, -1);
    configureRoutingPanel (*panel, processor);
    panel->setSize (900, 700);
    // The SafePointer turns null when the loader is deleted, so a callback arriving after that
    // does nothing or returns two empty matrices.
    juce::Component::SafePointer<PluginLoaderComponent> self (this);
    panel->onRoutingApplied = [self] (const auto& in, const auto& out) {
        if (self != nullptr && self->processor != nullptr)
        {
            self->processor->setInputMapping (in);
            self->processor->setOutputMapping (out);
        }
    };
    panel->getCurrentRouting = [self] {
        if (self == nullptr || self->processor == nullptr)
            return std::pair<ChannelMappingState::Matrix, ChannelMappingState::Matrix> {};
        return std::pair { self->processor->getInputMapping(), self->processor->getOutputMapping() };
    };
    // The new window is already open when the assignment deletes the previous one.
    audioDialog = launch ("Audio", std::move (panel));
}

void PluginLoaderComponent::showMidiDialog()
{
    if (processor == nullptr)
        return;
    auto panel = std::make_unique<MidiServerSettingsComponent> (&processor->midiClient);
    panel->setSize (800, 600);
    midiDialog = launch ("MIDI", std::move (panel));
}
} // namespace zel
