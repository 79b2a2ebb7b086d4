/*
 * Runs a private hardware device for one filter and joins it to OBS's audio through two buffers:
 * the device callback writes its inputs to toObs and fills its outputs from fromObs. Starts and
 * stops only raise a flag, and the next callback asks the buffers to reset. When the audio
 * server's list no longer holds the open device, its name and setup are queued and the device is
 * closed; a later list change that finds it again reopens it. The component shows JUCE's device
 * selector and keeps its own size fitted around it.
 */
#include "module/filters/DeviceIoApp.h"

#include "module/core/Log.h"
#include "module/core/LookAndFeel.h"

#include "saferead/SafeXml.h"

namespace zel
{
namespace
{
    // Both buffers get their timestamps from this one clock; 2500 ms becomes 2.5 s.
    double nowSeconds() noexcept { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

    // Looks through the output names, then the input names, so a device with only one direction
    // counts too. It sees the result of the last scan, so callers scan first.
    bool typeLists (juce::AudioIODeviceType& type, const juce::String& name)
    {
        return type.getDeviceNames (false).contains (name) || type.getDeviceNames (true).contains (name);
    }

    juce::String quoted (const juce::String& name) { return "\"" + name + "\""; }
} // namespace

DeviceIoAudioDeviceType::DeviceIoAudioDeviceType() : ModuleAudioIODeviceType ("Hardware Audio")
{
    if (auto* server = AudioServer::getInstance())
        server->initialize (nullptr);
}

DeviceIoAudioDeviceType::~DeviceIoAudioDeviceType() = default;

DeviceIoApp::DeviceIoApp (int inputs, int outputs) : numInputChannels (inputs), numOutputChannels (outputs)
{
    // Added before the manager is used: JUCE creates its built-in device types only while the list
    // is empty, so this stays the only type on offer.
    deviceManager.addAudioDeviceType (std::make_unique<DeviceIoAudioDeviceType>());
    deviceManager.addAudioCallback (this);
    deviceManager.addChangeListener (this);
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->addListener (this);

    // The advanced options (sample rate, buffer size) are shown, not behind a button.
    selector = std::make_unique<juce::AudioDeviceSelectorComponent> (deviceManager, 0, numInputChannels, 0, numOutputChannels,
                                                                     false, false, false, false);
    addAndMakeVisible (*selector);
    selector->addComponentListener (this);
    followSelectorPanels();
    // The 20 is the margin of 10 that resized leaves on each side.
    setSize (std::max (selector->getWidth() + 20, 450), std::max (selector->getHeight() + 20, 80));
}

DeviceIoApp::~DeviceIoApp()
{
    if (selector != nullptr)
    {
        selector->removeComponentListener (this);
        for (auto* panel : selector->getChildren())
            panel->removeComponentListener (this);
    }
    // The buffers are declared after deviceManager and so are destroyed before it. The device has
    // to be stopped here, or its callback could still be using them while they go.
    deviceManager.closeAudioDevice();
    // The form without creating avoids bringing up a server just to leave it.
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->removeListener (this);
    deviceManager.removeChangeListener (this);
    deviceManager.removeAudioCallback (this);
    selector.reset();
}

void DeviceIoApp::setPendingDevice (const juce::String& deviceName, const juce::String& stateXml)
{
    pendingDeviceName = deviceName;
    pendingDeviceState = stateXml;
}

void DeviceIoApp::setReportName (const juce::String& filterName)
{
    toObs.setReportName ("DeviceIo '" + filterName + "' from its device");
    fromObs.setReportName ("DeviceIo '" + filterName + "' to its device");
}

void DeviceIoApp::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device != nullptr)
    {
        sampleRate.store (device->getCurrentSampleRate());
        // The device's callback writes the device's active inputs: that
        // ring is sized for them here, not by the first read on OBS's audio
        // thread (megabytes a channel, up to 256 channels).
        toObs.reserve (device->getActiveInputChannels().countNumberOfSetBits());
    }
    toObs.expectRestart (UnderrunCause::deviceRestart);
    fromObs.expectRestart (UnderrunCause::deviceRestart);
    // Only a flag: the reset is requested by the first callback that runs after the start, on the
    // device's own thread.
    resetPending.store (true);
}

void DeviceIoApp::audioDeviceStopped()
{
    toObs.expectRestart (UnderrunCause::deviceRestart);
    fromObs.expectRestart (UnderrunCause::deviceRestart);
    resetPending.store (true);
}

void DeviceIoApp::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                    int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // The buffers' real-time forms: reset and invalidate would take both
    // sides' locks here and wait for OBS's audio thread.
    if (resetPending.exchange (false))
    {
        // The exchange clears the flag as it reads it, so a stop followed by a start costs one
        // reset, and a flag raised during this block is kept for the next callback.
        toObs.requestReset();
        toObs.requestInvalidate();
        fromObs.requestReset();
        fromObs.requestInvalidate();
    }

    const auto rate = sampleRate.load (std::memory_order_relaxed);
    if (numInputs > 0 && inputs != nullptr)
        toObs.write (inputs, numInputs, numSamples, rate, nowSeconds());

    if (numOutputs > 0 && outputs != nullptr)
    {
        // JUCE does not promise cleared output buffers, and single channel pointers may be null.
        // Clearing first means that whatever the read leaves untouched plays as silence, not as
        // stale memory.
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outputs[ch], numSamples);
        fromObs.read (outputs, numOutputs, numSamples, rate, nowSeconds());
    }
}

void DeviceIoApp::audioServerDeviceListChanged()
{
    constexpr const char* category = "DeviceIoApp::audioServerDeviceListChanged";
    // Scans first, because typeLists below compares against the names of the latest scan.
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        type->scanForDevices();

    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const auto name = device->getName();
        for (auto* type : deviceManager.getAvailableDeviceTypes())
            if (typeLists (*type, name))
                return;

        if (name.isNotEmpty())
        {
            // Name and setup are taken while the device is still open. createStateXml returns null
            // if no setup was ever chosen explicitly; the state is then empty and
            // tryRestorePendingDevice does nothing with it.
            pendingDeviceName = name;
            const auto state = deviceManager.createStateXml();
            pendingDeviceState = state != nullptr ? state->toString() : juce::String();
            logWarning (category, juce::String::formatted ("device \"%s\" disappeared; queued state for restore", name.toRawUTF8()));
        }
        deviceManager.closeAudioDevice();
        return;
    }

    // Reached only with no device open, so a restore cannot push out one that is in use.
    if (pendingDeviceName.isNotEmpty())
    {
        logInfo (category, "attempting to restore pending device " + quoted (pendingDeviceName));
        tryRestorePendingDevice();
    }
}

void DeviceIoApp::tryRestorePendingDevice()
{
    if (pendingDeviceName.isEmpty() || pendingDeviceState.isEmpty() || deviceManager.getCurrentAudioDevice() != nullptr)
        return;

    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        // This method is public and can be called without a list change, so it scans for itself.
        // Only the first type that lists the device is tried in a call.
        type->scanForDevices();
        if (! typeLists (*type, pendingDeviceName))
            continue;

        std::unique_ptr<juce::XmlElement> root;
        if (saferead::parseXml (pendingDeviceState, root).failed() || root == nullptr)
            return;
        // createStateXml gives DEVICESETUP as the root, while DeviceIoStateText::parse wraps it in
        // another element; both are accepted.
        auto* setup = root->hasTagName ("DEVICESETUP") ? root.get() : root->getChildByName ("DEVICESETUP");
        if (setup == nullptr)
            return;

        restoring = true;
        // The false stops JUCE from falling back to a default device when the saved setup does not
        // open.
        deviceManager.initialise (numInputChannels, numOutputChannels, setup, false, {}, nullptr);
        restoring = false;

        if (auto* device = deviceManager.getCurrentAudioDevice())
        {
            if (device->getName() == pendingDeviceName)
            {
                logInfo ("DeviceIoApp::tryRestorePendingDevice", "restored pending device " + quoted (pendingDeviceName));
                // Manager change messages are asynchronous and may arrive after restoring is false
                // again. With the name already recorded, changeListenerCallback sees no new choice
                // in them.
                lastOpenDeviceName = pendingDeviceName;
                pendingDeviceName = {};
                pendingDeviceState = {};
            }
            else
            {
                // Something opened under another name, so it is closed again. The queue stays, and
                // the next list change makes another attempt.
                deviceManager.closeAudioDevice();
            }
        }
        return;
    }
}

void DeviceIoApp::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &deviceManager || restoring)
        return;
    if (selector != nullptr)
        selector->resized();

    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const auto name = device->getName();
        // Opening "B" after "A" is a new choice, so a queued setup is dropped. With no earlier
        // device the queue stays, because it may hold a saved setup still waiting for its device.
        if (name != lastOpenDeviceName && lastOpenDeviceName.isNotEmpty())
        {
            pendingDeviceName = {};
            pendingDeviceState = {};
        }
        lastOpenDeviceName = name;
    }
}

void DeviceIoApp::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void DeviceIoApp::resized()
{
    if (selector != nullptr)
        selector->setBounds (getLocalBounds().reduced (10));
}

void DeviceIoApp::followSelectorPanels()
{
    // Adding a listener twice keeps one registration.
    for (auto* panel : selector->getChildren())
        panel->addComponentListener (this);
}

void DeviceIoApp::componentChildrenChanged (juce::Component& component)
{
    if (selector != nullptr && &component == selector.get())
        followSelectorPanels();
}

void DeviceIoApp::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    // Plain moves are ignored, since the selector's own layout moves its panels.
    if (wasResized && selector != nullptr && component.getParentComponent() == selector.get())
        selector->resized();
}

void DeviceIoApp::childBoundsChanged (juce::Component* child)
{
    // This settles by itself: a selector of 430 by 300 asks for 450 by 320, resized hands back 430
    // by 300, and the unchanged size triggers nothing more.
    if (child != nullptr && child == selector.get())
        setSize (std::max (selector->getWidth() + 20, 450), std::max (selector->getHeight() + 20, 80));
}

AudioAppMainWindow::AudioAppMainWindow (DeviceIoApp& app)
    : juce::DocumentWindow ("DeviceIo Audio Settings",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons, true),
      lookAndFeel (getSharedLookAndFeel())
{
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    // The window only borrows the app and takes its size from it. The app must outlive the window,
    // whose destructor detaches it.
    setContentNonOwned (&app, true);
    setResizable (true, false);
    centreWithSize (getWidth(), getHeight());
    removeFromDesktop();
}

AudioAppMainWindow::~AudioAppMainWindow()
{
    clearContentComponent();
}
} // namespace zel
