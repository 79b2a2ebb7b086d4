/*
 * Hosts one plug-in inside an audio processor, routing its channels and MIDI through device
 * clients and a channel matrix. A load runs in stages: requestLoad parks it until prepareToPlay or
 * hands it to startLoad, the vetting answers, createInstance builds the plug-in asynchronously,
 * and completePluginLoad swaps it in, prepares it and restores its state. While that goes on,
 * retained holds what was asked for, so that a save with nothing hosted yet still writes it.
 * pluginLock guards the swap; processBlock only tries it and lets the block pass unchanged when it
 * is taken.
 */
#include "HostAudioProcessor.h"

#include "module/core/FilterRefusalLog.h"
#include "module/core/Log.h"
#include "module/core/SettingsFile.h"
#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/pluginhost/HostAudioProcessorEditor.h"
#include "module/pluginhost/HostProcessorState.h"
#include "module/pluginhost/PluginFileVetting.h"
#include "module/pluginhost/PluginHostKnownList.h"
#include "module/core/RuntimeCounters.h"

namespace zel
{
namespace
{
    // Zero or less falls back to stereo, and more than eight channels get a discrete set without
    // speaker positions.
    juce::AudioChannelSet channelSetFor (int n)
    {
        switch (n)
        {
            case 1: return juce::AudioChannelSet::mono();
            case 2: return juce::AudioChannelSet::stereo();
            case 3: return juce::AudioChannelSet::createLCR();
            case 4: return juce::AudioChannelSet::quadraphonic();
            case 5: return juce::AudioChannelSet::create5point0();
            case 6: return juce::AudioChannelSet::create5point1();
            case 7: return juce::AudioChannelSet::create7point0();
            case 8: return juce::AudioChannelSet::create7point1();
            default: return n <= 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::discreteChannels (n);
        }
    }

    juce::InterProcessLock& pluginHostProcessLock()
    {
        // One lock object serves all processors in this process, and its name makes it shared with
        // other processes too. It is static because the settings options keep a bare pointer to
        // it.
        static juce::InterProcessLock lock ("MirovanePluginHostLock");
        return lock;
    }

    // The same plug-in: same format, same file (bundle-path rule applied) and same unique id.
    bool isSamePlugin (juce::PluginDescription a, juce::PluginDescription b)
    {
        // Both descriptions came in by value, so the rule can rewrite them without touching the
        // caller's.
        HostProcessorState::applyBundlePathRule (a);
        HostProcessorState::applyBundlePathRule (b);
        return a.pluginFormatName == b.pluginFormatName && a.isDuplicateOf (b);
    }

    void ensureSize (juce::AudioBuffer<float>& buffer, int channels, int samples)
    {
        // Grows only, each dimension on its own: a 32 x 1024 buffer asked for 2 x 2048 becomes 32
        // x 2048. The old samples are not kept. When the buffer is large enough nothing is
        // allocated, which is what the audio thread relies on.
        if (buffer.getNumChannels() < channels || buffer.getNumSamples() < samples)
            buffer.setSize (juce::jmax (channels, buffer.getNumChannels()), juce::jmax (samples, buffer.getNumSamples()), false, true, false);
    }

    RetainedPluginState retainedFrom (const juce::PluginDescription& description, EditorStyle style, const juce::MemoryBlock& innerState)
    {
        // Holds the request in the form a save needs: the description as XML and the inner state
        // as base64 text. The bundle-path rule comes before createXml so that the XML carries the
        // adjusted path.
        RetainedPluginState kept;
        kept.description = description;
        HostProcessorState::applyBundlePathRule (kept.description);
        kept.plugin = kept.description.createXml();
        kept.innerStateText = innerState.toBase64Encoding();
        kept.editorStyle = (int) style;
        return kept;
    }
} // namespace

HostAudioProcessorImpl::HostAudioProcessorImpl (int numChannels)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", channelSetFor (numChannels), true)
                                .withOutput ("Output", channelSetFor (numChannels), true)
                                .withInput ("Sidechain", channelSetFor (numChannels), false))
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = &pluginHostProcessLock();
    settingsFile = openSettingsFile (getSettingsFile (getName()), options, "HostAudioProcessorImpl");

    formatManager.addDefaultFormats();
    loadKnownPlugins (knownPlugins);
    // Listening starts after the list is loaded, so that filling it does not at once write it back
    // through changeListenerCallback.
    knownPlugins.addChangeListener (this);
    vetting = std::make_unique<PluginFileVetting> (knownPlugins);
    // The callback reads the uuid and the name when it is called, so it reports their current
    // values. It captures this, so the vetting must not outlive the processor.
    vetting->setRequester ([this] { return obsx::FilterRefusalLog::describeFilter (ownerSourceUuid, filterName); });

    // The main input and the side-chain each have numChannels channels, so the diagonal covers
    // both: stereo gives 4.
    channelMapping.resetToDiagonal (2 * juce::jmax (1, numChannels));
    logInfo ("HostAudioProcessorImpl::ctor", "initialized PluginHost processor");
}

HostAudioProcessorImpl::~HostAudioProcessorImpl()
{
    {
        // The tracker knows the plug-in by its pointer, so it has to be told while the plug-in
        // still exists.
        const juce::ScopedLock lock (pluginLock);
        unregisterFromTracker();
    }
    // The listener goes first, so that nothing done to the list from here on calls back into a
    // half-destroyed processor.
    knownPlugins.removeChangeListener (this);
    forgetKnownPlugins (knownPlugins);
    logInfo ("HostAudioProcessorImpl::dtor", "destroyed PluginHost processor");
    // The vetting refers to knownPlugins and calls back into this object, so it is ended here,
    // before the members are destroyed.
    vetting.reset();
    loadFailureBox.close();
}

bool HostAudioProcessorImpl::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto mainOut = layouts.getMainOutputChannelSet();
    // The side-chain is not looked at. A main input must match the output exactly, or be disabled.
    return (mainIn.isDisabled() || mainIn == mainOut) && mainOut.size() <= 8;
}

void HostAudioProcessorImpl::prepareToPlay (double sampleRate, int blockSize)
{
    const juce::ScopedLock lock (pluginLock);
    const bool wasPrepared = prepared;
    prepared = true;

    if (hostedPlugin != nullptr)
    {
        // A second prepare without a release in between releases the plug-in first, so that it
        // sees the two calls in pairs. The release is skipped when no MessageManager exists.
        if (wasPrepared && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            hostedPlugin->releaseResources();
        // The layout is settled before the plug-in's prepareToPlay, as a plug-in sizes its buffers
        // there for the channels it has.
        configureHostedLayout (sampleRate, blockSize);
        hostedPlugin->prepareToPlay (sampleRate, blockSize);
    }

    // Twice the block size leaves headroom: blocks of 512 get 1024 samples, so a somewhat longer
    // block does not allocate on the audio thread.
    const int samples = 2 * juce::jmax (1, blockSize);
    ensureSize (pluginBuffer, 32, samples);
    ensureSize (deviceInputBuffer, 16, samples);
    ensureSize (deviceOutputBuffer, 16, samples);
    midiInputCopy.ensureSize (2048);

    if (pendingLoad.pending)
    {
        // Takes up a load requested before the processor was prepared. The flag is dropped first
        // so that the request runs once, and retained is moved out because startLoad assigns it
        // anew from its argument.
        pendingLoad.pending = false;
        auto description = pendingLoad.description;
        auto state = std::move (pendingLoad.innerState);
        pendingLoad.innerState.reset();
        auto kept = std::move (retained);
        retained.clear();
        startLoad (description, pendingLoad.style, state, std::move (kept));
    }
}

void HostAudioProcessorImpl::releaseResources()
{
    const juce::ScopedLock lock (pluginLock);
    // From here on requestLoad parks new requests until the next prepareToPlay.
    prepared = false;
    if (hostedPlugin != nullptr && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        hostedPlugin->releaseResources();
}

void HostAudioProcessorImpl::reset()
{
    const juce::ScopedLock lock (pluginLock);
    if (hostedPlugin != nullptr)
        hostedPlugin->reset();
}

void HostAudioProcessorImpl::configureHostedLayout (double sampleRate, int blockSize)
{
    // hostedPlugin must not be null and the caller holds pluginLock. The attempts run from the
    // most wanted layout to the least, and the first one the plug-in accepts ends the search.
    auto& plugin = *hostedPlugin;
    auto apply = [&] (const BusesLayout& layout)
    {
        if (! plugin.checkBusesLayoutSupported (layout))
            return false;
        plugin.setBusesLayout (layout);
        plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
        return true;
    };

    auto layout = plugin.getBusesLayout();
    // A side-chain bus the plug-in starts with disabled is switched on
    // (stereo, else mono): the filter's side-chain channels are for it.
    if (layout.inputBuses.size() > 1 && layout.inputBuses.getLast().isDisabled())
    {
        for (const auto& set : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
        {
            auto enabled = layout;
            enabled.inputBuses.getReference (enabled.inputBuses.size() - 1) = set;
            if (apply (enabled))
                return;
        }
    }
    // The plug-in's own current layout is next, with its side-chain left as it is.
    if (apply (layout))
        return;
    // If even that is refused, the last input bus is forced to stereo, then to mono, whatever it
    // was before.
    if (layout.inputBuses.size() > 1)
    {
        layout.inputBuses.getReference (layout.inputBuses.size() - 1) = juce::AudioChannelSet::stereo();
        if (apply (layout))
            return;
        layout.inputBuses.getReference (layout.inputBuses.size() - 1) = juce::AudioChannelSet::mono();
        if (apply (layout))
            return;
    }
    // Last resort: plain channel counts, each the smaller of the two sides. A stereo host with a
    // plug-in of four inputs and two outputs asks for 2 in and 2 out.
    plugin.setPlayConfigDetails (juce::jmin (getMainBusNumInputChannels(), plugin.getTotalNumInputChannels()),
                                 juce::jmin (getMainBusNumOutputChannels(), plugin.getTotalNumOutputChannels()),
                                 sampleRate, blockSize);
}

void HostAudioProcessorImpl::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The audio thread must not wait for a load or an unload, so it only tries the lock. Without
    // it the block goes out as it came in, and the miss is counted.
    const juce::ScopedTryLock lock (pluginLock);
    if (! lock.isLocked())
    {
        RuntimeCounters::noteSkippedLock();
        return;
    }
    // A plug-in without outputs would have nothing to give back, so its block passes unchanged, as
    // with no plug-in at all. MIDI and device channels are not served either.
    if (hostedPlugin == nullptr || hostedPlugin->getTotalNumOutputChannels() == 0)
        return;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    // The plug-in sees a transport that plays at a steady 120 BPM. Its position moves on by n for
    // each block that gets this far, so skipped blocks do not advance it.
    auto& info = playHead.info;
    info.setBpm (120.0);
    info.setIsPlaying (true);
    info.setTimeInSamples (info.getTimeInSamples().orFallback (0) + n);

    const int numInputs = audioClient.getNumInputSubscriptions();
    const int numOutputs = audioClient.getNumOutputSubscriptions();

    // Sized by prepareToPlay for every block the module hands over; these
    // only grow for a caller that breaks that promise.
    ensureSize (pluginBuffer, channels, n);
    // At least one channel is kept even without subscriptions, so that the buffers built on these
    // pointers below are not empty.
    ensureSize (deviceInputBuffer, juce::jmax (1, numInputs), n);
    ensureSize (deviceOutputBuffer, juce::jmax (1, numOutputs), n);

    // The work buffer must hold the block as well as the plug-in's inputs and outputs: a stereo
    // block with a plug-in of four inputs and two outputs needs 4 channels.
    const int pluginChannels = juce::jlimit (1, pluginBuffer.getNumChannels(),
                                             juce::jmax (channels, hostedPlugin->getTotalNumInputChannels(),
                                                         hostedPlugin->getTotalNumOutputChannels()));
    // With the identity on both sides, no device channels and as many channels
    // as the plug-in takes, the matrices would copy the block into the work
    // buffer and back unchanged: the plug-in runs on the block itself.
    const bool inPlace = numInputs == 0 && numOutputs == 0 && pluginChannels == channels && channelMapping.isIdentity (channels);
    // These buffers only refer to memory already held, cut to this block's size; no samples are
    // copied.
    juce::AudioBuffer<float> work (pluginBuffer.getArrayOfWritePointers(), pluginChannels, n);
    juce::AudioBuffer<float> deviceOut (deviceOutputBuffer.getArrayOfWritePointers(), juce::jmax (1, numOutputs), n);
    if (! inPlace)
    {
        juce::AudioBuffer<float> deviceIn (deviceInputBuffer.getArrayOfWritePointers(), juce::jmax (1, numInputs), n);
        audioClient.pullInputs (deviceIn, n, getSampleRate()); // clears what it does not fill
        channelMapping.applyInputMapping (buffer.getArrayOfReadPointers(), deviceIn, work, channels, n, numInputs);
    }
    auto& processed = inPlace ? buffer : work;

    midiClient.receiveMidi (midi, n, getSampleRate());
    // The plug-in may replace the contents of midi while it processes, so the events it is about
    // to receive are copied first, for sendMidi at the end.
    midiInputCopy.clear();
    midiInputCopy.addEvents (midi, 0, n, 0);

    // The plug-in is called directly, so its suspended flag has to be honoured here. A suspended
    // plug-in gives silence, not the dry signal.
    if (hostedPlugin->isSuspended())
        processed.clear();
    else
        hostedPlugin->processBlock (processed, midi);

    if (! inPlace)
    {
        channelMapping.applyOutputMapping (work, buffer.getArrayOfWritePointers(), deviceOut, channels, n, numOutputs);
        audioClient.pushOutputs (deviceOut, n, getSampleRate());
    }

    // Only a MIDI effect has its own output sent on; for other plug-ins the incoming events are
    // passed along.
    midiClient.sendMidi (hostedPlugin->isMidiEffect() ? midi : midiInputCopy);
}

//==============================================================================
void HostAudioProcessorImpl::setNewPlugin (const juce::PluginDescription& description, EditorStyle style, const juce::MemoryBlock& innerState)
{
    // juce::CriticalSection is re-entrant, so the methods below may take the lock again on this
    // thread.
    const juce::ScopedLock lock (pluginLock);
    requestLoad (description, style, innerState, retainedFrom (description, style, innerState));
}

void HostAudioProcessorImpl::requestLoad (const juce::PluginDescription& description, EditorStyle style,
                                          const juce::MemoryBlock& innerState, RetainedPluginState kept)
{
    // A plug-in needs a sample rate and a block size to be created, so an early request waits for
    // prepareToPlay. There is one slot: a later request overwrites an earlier one.
    if (! prepared)
    {
        pendingLoad.description = description;
        pendingLoad.innerState = innerState;
        pendingLoad.style = style;
        pendingLoad.pending = true;
        retained = std::move (kept);
        return;
    }
    // The plug-in is already in place, so the request ends here, without vetting or a new
    // instance, and retained stays as it was.
    if (hostedPlugin != nullptr && isSamePlugin (hostedPlugin->getPluginDescription(), description))
        return;
    startLoad (description, style, innerState, std::move (kept));
}

void HostAudioProcessorImpl::startLoad (const juce::PluginDescription& description, EditorStyle style,
                                        const juce::MemoryBlock& innerState, RetainedPluginState kept)
{
    // Until the plug-in is in, a save writes back what was asked for.
    retained = std::move (kept);
    // Tells the vetting's answers apart: if request 1 is still being vetted when request 2 comes
    // in, the answer to 1 finds the counter at 2 and is dropped. unloadPlugin raises the counter
    // for the same reason.
    const int generation = ++loadGeneration;
    // A newer request replaces the older one's token: a scan only it waits for is not run.
    vettingToken = PluginFileVetting::makeToken();
    // The answer may come after the processor is gone; the weak reference is then null and the
    // callback does nothing.
    juce::WeakReference<HostAudioProcessorImpl> self (this);
    vetting->vet (description, [self, generation, style, innerState] (bool allowed, const juce::PluginDescription& toLoad, const juce::String& reason)
    {
        auto* processor = self.get();
        if (processor == nullptr)
            return;
        const juce::ScopedLock lock (processor->pluginLock);
        if (generation != processor->loadGeneration)
            return; // a later request replaced this one
        if (allowed)
            processor->createInstance (toLoad, style, innerState);
        else
            processor->refuseLoad (reason);
    }, vettingToken);
}

void HostAudioProcessorImpl::createInstance (const juce::PluginDescription& description, EditorStyle style, const juce::MemoryBlock& innerState)
{
    juce::WeakReference<HostAudioProcessorImpl> self (this);
    // The rate and block size are those of this moment. They may change before the instance
    // arrives, so completePluginLoad prepares it again with the current ones.
    formatManager.createPluginInstanceAsync (description, getSampleRate(), getBlockSize(),
        [self, description, style, innerState] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            if (auto* processor = self.get())
                processor->completePluginLoad (std::move (instance), error, description, style, innerState);
        });
}

void HostAudioProcessorImpl::refuseLoad (const juce::String& reason)
{
    // The vetting has logged the refusal; the user gets the box.
    ++failedLoads;
    // The prefix would repeat the start of the message, so "not loaded: X" is cut to X and the
    // sentence ends in "and X.".
    const auto why = reason.startsWith ("not loaded: ") ? reason.fromFirstOccurrenceOf ("not loaded: ", false, false) : reason;
    const auto message = "The plug-in was not loaded: it is not in the list of known plug-ins, and " + why + ".";
    // The box is asynchronous (it holds up no thread) and lives on the
    // message thread, where the vetting answers.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        loadFailureBox.show ("Plugin Load Failed", message);
        return;
    }
    // On another thread the box is left to the message thread, by when the processor may have been
    // destroyed, hence the weak reference.
    juce::MessageManager::callAsync ([self = juce::WeakReference<HostAudioProcessorImpl> (this), message]
    {
        if (auto* processor = self.get())
            processor->loadFailureBox.show ("Plugin Load Failed", message);
    });
}

void HostAudioProcessorImpl::completePluginLoad (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                                                 const juce::PluginDescription& requested, EditorStyle style, const juce::MemoryBlock& innerState)
{
    const juce::ScopedLock lock (pluginLock);
    // A failure leaves hostedPlugin and retained alone: the plug-in in use plays on, and with none
    // in use a save still writes the one that was asked for.
    if (error.isNotEmpty() || instance == nullptr)
    {
        ++failedLoads;
        logWarning ("HostAudioProcessorImpl::completePluginLoad", "could not load " + requested.fileOrIdentifier + ": " + error);
        loadFailureBox.show ("Plugin Load Failed", error.isNotEmpty() ? error : juce::String ("The plug-in could not be created."));
        return;
    }

    bool swapped = false;
    // If the same plug-in is already hosted it stays, and the new instance is discarded on return;
    // style and state below then apply to the one in place.
    if (hostedPlugin == nullptr || ! isSamePlugin (hostedPlugin->getPluginDescription(), instance->getPluginDescription()))
    {
        // Must come before the swap, as it reads hostedPlugin to tell the tracker which plug-in
        // leaves.
        unregisterFromTracker();
        // The XML that came with the request is copied so that later saves write that element with
        // fresh inner state. The copy has to be made before retained is cleared below.
        if (retained.isPresent() && isSamePlugin (retained.description, instance->getPluginDescription()))
            hostedElement = std::make_unique<juce::XmlElement> (*retained.plugin);
        else
            hostedElement.reset();
        std::swap (hostedPlugin, instance);
        instance.reset(); // the old plug-in; the audio path cannot reach it while the lock is held
        hostedPlugin->setPlayHead (&playHead); // once: it lives as long as this processor
        registerWithTracker();
        swapped = true;
    }

    editorStyle = style;
    // Prepared before the state is restored, and only with a usable rate and block size; otherwise
    // this is left to the next prepareToPlay.
    if (prepared && hostedPlugin != nullptr && getSampleRate() > 0.0 && getBlockSize() > 0)
    {
        configureHostedLayout (getSampleRate(), getBlockSize());
        hostedPlugin->prepareToPlay (getSampleRate(), getBlockSize());
    }
    // An empty state means none was saved, so the plug-in keeps its defaults.
    if (hostedPlugin != nullptr && innerState.getSize() > 0)
    {
        // What the restore changes was the user's before; it is no new touch.
        auto& tracker = LastTouchedParameterTracker::getInstance();
        tracker.beginStateRestore (hostedPlugin.get());
        hostedPlugin->setStateInformation (innerState.getData(), (int) innerState.getSize());
        tracker.endStateRestore (hostedPlugin.get());
    }

    // Cleared only if it still describes this request: a newer request for another plug-in may
    // have put its own data there, which a save could still need.
    if (retained.isPresent() && isSamePlugin (retained.description, requested))
        retained.clear();

    // Runs with pluginLock held, so the callback must not wait for a thread that wants that lock.
    // It is not called when the plug-in stayed the same.
    if (swapped && onPluginChanged)
        onPluginChanged();
}

void HostAudioProcessorImpl::unloadPlugin()
{
    // Declared outside the locked block so that the plug-in is destroyed after the lock is
    // released: taking one down can be slow, and the audio thread would skip blocks meanwhile.
    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const juce::ScopedLock lock (pluginLock);
        // A parked request and the retained data go too; otherwise the next prepareToPlay or save
        // would bring the plug-in back.
        pendingLoad.pending = false;
        pendingLoad.innerState.reset();
        retained.clear();
        ++loadGeneration;
        unregisterFromTracker();
        old = std::move (hostedPlugin);
        hostedElement.reset();
    }
    if (old != nullptr)
    {
        old->suspendProcessing (true);
        old.reset();
    }
    // Called without the lock, and also when there was nothing to unload.
    if (onPluginChanged)
        onPluginChanged();
}

bool HostAudioProcessorImpl::hasHostedPlugin() const
{
    const juce::ScopedLock lock (pluginLock);
    return hostedPlugin != nullptr;
}

bool HostAudioProcessorImpl::hasRetainedPlugin() const
{
    const juce::ScopedLock lock (pluginLock);
    // True from a request until its plug-in is in, and still true after a failed load.
    return retained.isPresent() || pendingLoad.pending;
}

juce::AudioPluginInstance* HostAudioProcessorImpl::getPlugin() const
{
    // The lock covers only the reading of the pointer. A later load or unload can destroy the
    // plug-in, so callers must not keep the pointer across one.
    const juce::ScopedLock lock (pluginLock);
    return hostedPlugin.get();
}

juce::AudioProcessorEditor* HostAudioProcessorImpl::createEditor()
{
    return new HostAudioProcessorEditor (*this);
}

std::unique_ptr<juce::AudioProcessorEditor> HostAudioProcessorImpl::createPluginEditor()
{
    juce::AudioPluginInstance* plugin = nullptr;
    {
        // Only the pointer is read under the lock; building an editor can take long, and holding
        // the lock would make processBlock skip blocks.
        const juce::ScopedLock lock (pluginLock);
        plugin = hostedPlugin.get();
    }
    if (plugin == nullptr || ! plugin->hasEditor())
        return nullptr;
    return std::unique_ptr<juce::AudioProcessorEditor> (plugin->createEditorIfNeeded());
}

void HostAudioProcessorImpl::setOwnerSourceUuid (const juce::String& uuid)
{
    const juce::ScopedLock lock (pluginLock);
    if (uuid == ownerSourceUuid)
        return;
    // The tracker is given the uuid and the name at registration, so a change means leaving under
    // the old values and registering again. Without a hosted plug-in both calls do nothing.
    unregisterFromTracker();
    ownerSourceUuid = uuid;
    registerWithTracker();
}

void HostAudioProcessorImpl::setFilterName (const juce::String& name)
{
    const juce::ScopedLock lock (pluginLock);
    if (name == filterName)
        return;
    unregisterFromTracker();
    filterName = name;
    // The audio client carries the filter's name in its reports, so it is renamed along with the
    // tracker entry.
    audioClient.setReportName ("PluginHost '" + name + "'");
    registerWithTracker();
}

void HostAudioProcessorImpl::registerWithTracker()
{
    if (hostedPlugin != nullptr)
        LastTouchedParameterTracker::getInstance().registerProcessor (hostedPlugin.get(), ownerSourceUuid, filterName);
}

void HostAudioProcessorImpl::unregisterFromTracker()
{
    if (hostedPlugin != nullptr)
        LastTouchedParameterTracker::getInstance().unregisterProcessor (hostedPlugin.get());
}

void HostAudioProcessorImpl::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &knownPlugins)
        storeKnownPlugins (knownPlugins);
}

//==============================================================================
void HostAudioProcessorImpl::getStateInformation (juce::MemoryBlock& destData)
{
    HostProcessorState::ToWrite state;
    state.audioClientState = audioClient.getSubscriptions();
    state.midiClientState = midiClient.getState();
    state.inputMapping = channelMapping.getInputMapping();
    state.outputMapping = channelMapping.getOutputMapping();

    // state holds only pointers to these three, so they are declared out here to stay alive until
    // write is called at the end.
    juce::PluginDescription description;
    juce::MemoryBlock innerState;
    juce::String innerStateText;
    if (hostedPlugin != nullptr)
    {
        description = hostedPlugin->getPluginDescription();
        hostedPlugin->getStateInformation (innerState);
        innerStateText = innerState.toBase64Encoding();
        // With a kept element the original XML is written back with the current inner state.
        // Without one, the description and the raw state are handed over for write to use.
        if (hostedElement != nullptr)
        {
            state.keptElement = hostedElement.get();
            state.keptInnerStateText = &innerStateText;
        }
        else
        {
            state.description = &description;
            state.innerState = &innerState;
        }
        state.editorStyle = (int) editorStyle;
    }
    else if (retained.isPresent())
    {
        // Nothing is hosted but a request is open or has failed: its element and state text are
        // written as they came in, so saving does not lose the plug-in.
        state.keptElement = retained.plugin.get();
        state.keptInnerStateText = &retained.innerStateText;
        state.editorStyle = retained.editorStyle;
    }
    destData = HostProcessorState::write (state);
}

void HostAudioProcessorImpl::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock lock (pluginLock);
    // Reset first, so that a refusal noted for an earlier state does not linger after a good one.
    lastStateRefusal = {};
    auto parsed = HostProcessorState::parse (data, sizeInBytes, &lastStateRefusal.state);
    if (! parsed.has_value())
        return; // not a document: the processor stays as it was
    lastStateRefusal.innerState = parsed->innerStateRefused;

    // Each part is optional, and a missing one leaves the current setting in place.
    if (parsed->audioClientState)
        audioClient.setSubscriptions (*parsed->audioClientState);
    if (parsed->midiClientState)
        midiClient.setState (*parsed->midiClientState);

    // The current form of the mapping wins over the legacy one, which is applied on top of the
    // mapping now in use. The output side follows the same rule.
    if (parsed->inputMapping)
        channelMapping.setInputMapping (*parsed->inputMapping);
    else if (parsed->legacyInputMapping)
        channelMapping.setInputMapping (HostProcessorState::applyLegacyMapping (channelMapping.getInputMapping(), *parsed->legacyInputMapping));
    if (parsed->outputMapping)
        channelMapping.setOutputMapping (*parsed->outputMapping);
    else if (parsed->legacyOutputMapping)
        channelMapping.setOutputMapping (HostProcessorState::applyLegacyMapping (channelMapping.getOutputMapping(), *parsed->legacyOutputMapping));

    // A state without a plug-in does not unload the hosted one.
    if (auto& plugin = parsed->plugin)
    {
        RetainedPluginState kept;
        kept.description = plugin->description;
        // Only the element is moved out; the other fields are copied because the requestLoad call
        // still reads them from plugin.
        kept.plugin = std::move (plugin->element);
        kept.innerStateText = plugin->innerStateText;
        kept.editorStyle = plugin->editorStyle;
        requestLoad (plugin->description, (EditorStyle) plugin->editorStyle, plugin->innerState, std::move (kept));
    }
}
} // namespace zel
