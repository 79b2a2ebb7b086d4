/*
 * Runs a plug-in graph inside an OBS filter: audio blocks go from process to the module's own
 * device, and the state goes in and out as one XML text. The working objects sit in Parts, which
 * is built and torn down on the message thread. Setters only store a value and trigger an async
 * update; handleAsyncUpdate then changes the graph on the message thread. getState returns a text
 * still waiting to be applied, otherwise it has one built there, falling back to the last one
 * built. partsLock guards handing over parts, pendingLock the state texts.
 */
#include "PluginHost2.h"

#include "module/core/Log.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/core/RefusedStateText.h"
#include "module/devices/MidiClient.h"
#include "module/devices/MidiClientState.h"
#include "module/devices/ModuleAudioIODeviceType.h"
#include "module/devices/ModuleDeviceManager.h"
#include "module/pluginhost2/PluginGraph.h"
#include "module/pluginhost2/PluginGraphHost.h"
#include "module/pluginhost2/PluginHost2RuntimeAudioCallback.h"
#include "saferead/SafeRead.h"
#include "saferead/SafeSettingsFile.h"

#include <obs.h>

namespace zel
{
namespace
{
    // How long a save away from the message thread waits for it.
    constexpr int stateWaitMs = 2000;

    // The OBS settings key the state text is saved under (named in refusals).
    constexpr const char* stateKey = "mirovane_plugin_host2";

    // Without a message manager there is no thread to hand work to, so this answers true and the
    // caller does the work itself.
    bool onMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm == nullptr || mm->isThisTheMessageThread();
    }
} // namespace

// Everything that lives on the message thread; destroyed there, in the
// teardown order below.
struct PluginHost2::Parts
{
    Parts();
    ~Parts();

    // The host, the devices and the callback are all built on this manager, so it is made first
    // and reset last.
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<PluginGraphHost> host;
    std::unique_ptr<ModuleDeviceManager> moduleDevices;
    std::unique_ptr<PluginGraph> graph;
    std::unique_ptr<PluginHost2RuntimeAudioCallback> callback;
    // A state text refused as a whole, saved back while the graph is the
    // untouched new document it left.
    RefusedStateText refused;
};

PluginHost2::Parts::Parts()
{
    constexpr const char* category = "PluginHost2::ctor";
    deviceManager = std::make_unique<juce::AudioDeviceManager>();
    host = createPluginGraphHost (*deviceManager);
    moduleDevices = std::make_unique<ModuleDeviceManager> (std::make_unique<ModuleAudioIODeviceType> ("PluginHost2 Audio"), *deviceManager);
    logInfo (category, "begin");
    // The host keeps a plain pointer to a client that belongs to moduleDevices, so the destructor
    // drops the host first.
    host->setMidiClient (&moduleDevices->getMidiClient());
    graph = std::make_unique<PluginGraph> (*host);
    callback = std::make_unique<PluginHost2RuntimeAudioCallback> (graph->graph, *deviceManager, moduleDevices->getMidiClient());
    // Captures a raw pointer to the callback; the destructor clears the provider before the
    // callback is freed.
    host->setCpuLoadProvider ([c = callback.get()] { return c->getLoadWithPeakHold(); });
    // Registered before any device is opened, so the graph is ready to run when the OBS device
    // starts.
    deviceManager->addAudioCallback (callback.get());

    // A failure is only logged. The graph and host stay usable, so the state can still be restored
    // and saved, but the OBS device is not opened.
    if (! moduleDevices->initialise())
        logWarning (category, "ModuleDeviceManager initialize failed");
    else
    {
        moduleDevices->openObsDevice();
        logInfo (category, "ModuleDeviceManager initialized and OBS device opened");
    }
    logInfo (category, "completed");
}

PluginHost2::Parts::~Parts()
{
    constexpr const char* category = "PluginHost2::dtor";
    logDebug (category, "message-thread teardown begin");
    host->setCpuLoadProvider ({});
    // The window (and the editor watching the graph) goes while the graph
    // still exists; the graph never reaches its host while it is destroyed.
    host.reset();
    // The device manager holds the callback by raw pointer, so it has to let go before the
    // callback is deleted. The graph the callback was built on is reset later still.
    deviceManager->removeAudioCallback (callback.get());
    callback.reset();
    deviceManager->closeAudioDevice();
    moduleDevices->shutdown();
    moduleDevices.reset();
    graph.reset();
    deviceManager.reset();
    logDebug (category, "message-thread teardown completed");
}

PluginHost2::PluginHost2()
{
    // Either way parts is set when the constructor returns, because callFunctionOnMessageThread
    // blocks until the function has run. That function is a plain function pointer, so the lambda
    // captures nothing and gets this as its argument.
    if (onMessageThread())
        parts = std::make_shared<Parts>();
    else
        juce::MessageManager::getInstance()->callFunctionOnMessageThread ([] (void* self) -> void*
        {
            static_cast<PluginHost2*> (self)->parts = std::make_shared<Parts>();
            return nullptr;
        }, this);
}

PluginHost2::~PluginHost2()
{
    logInfo ("PluginHost2::dtor", "begin");
    // Comes first, so that no queued handleAsyncUpdate runs on an object that is going away.
    cancelPendingUpdate();
    std::shared_ptr<Parts> owned;
    {
        const juce::ScopedLock lock (partsLock);
        owned = std::move (parts);
    }
    // A getState request still queued holds its own reference, so Parts is destroyed when the last
    // of the two lets go.
    destroyOnMessageThread ([owned = std::move (owned)]() mutable { owned.reset(); }, 0);
}

void PluginHost2::process (float** planes, int numChannels, int numFrames, double sampleRate)
{
    // The parts stay until the destructor, which OBS runs after the last block.
    if (auto* p = parts.get())
        p->moduleDevices->processObsAudio (planes, numChannels, numFrames, sampleRate);
}

// Keeps only the newest text: with "A" and then "B" set before the update runs, just "B" is
// applied. An empty text is ignored and leaves the graph as it is.
void PluginHost2::setState (const std::string& text)
{
    if (text.empty())
        return;
    {
        const juce::ScopedLock lock (pendingLock);
        pendingState = text;
    }
    triggerAsyncUpdate();
}

void PluginHost2::getState (std::string& out)
{
    {
        // A state that has not been applied yet is the filter's state.
        const juce::ScopedLock lock (pendingLock);
        if (! pendingState.empty())
        {
            out = pendingState;
            return;
        }
    }
    if (onMessageThread())
    {
        // Remembered as lastState, the fallback for a later call that times out on another thread.
        out = buildState (parts.get());
        const juce::ScopedLock lock (pendingLock);
        lastState = out;
        return;
    }

    struct Request
    {
        juce::WaitableEvent done;
        std::string text;
    };
    // Shared between the waiting thread and the queued lambda, because the wait may end first. If
    // the message thread is busy for 3000 ms, the caller leaves after 2000 and the lambda still
    // writes into a live Request, whose text is then dropped.
    auto request = std::make_shared<Request>();
    std::shared_ptr<Parts> keep;
    {
        const juce::ScopedLock lock (partsLock);
        // This copy keeps Parts alive until the queued lambda has run, even if the destructor has
        // given up its own reference by then.
        keep = parts;
    }
    juce::MessageManager::callAsync ([request, keep]
    {
        request->text = buildState (keep.get());
        request->done.signal();
    });
    if (request->done.wait (stateWaitMs))
    {
        out = request->text;
        const juce::ScopedLock lock (pendingLock);
        lastState = out;
        return;
    }
    logWarning ("PluginHost2::getState", "the message thread did not answer in time; saved the last state");
    const juce::ScopedLock lock (pendingLock);
    out = lastState;
}

// Uses nothing but the given Parts, so a queued request can call it without the PluginHost2. Null
// parts give an empty text. The second argument to toSave tells whether the graph is still
// untouched, which decides if a refused text may be saved back.
std::string PluginHost2::buildState (Parts* p)
{
    if (p == nullptr)
        return {};
    return p->refused.toSave (buildOwnState (*p), ! p->graph->hasChangedSinceSaved());
}

std::string PluginHost2::buildOwnState (Parts& part)
{
    auto* p = &part;
    juce::XmlElement root ("MirovanePluginHost2State");
    // A parked setup goes before the live one, so a setup that applyState has parked is written
    // out again. It is copied because root deletes its children. createStateXml may return null,
    // and then the state has no device element.
    if (auto* parked = p->moduleDevices->getParkedSetup())
        root.addChildElement (new juce::XmlElement (*parked));
    else if (auto setup = p->deviceManager->createStateXml())
        root.addChildElement (setup.release());
    root.addChildElement (p->graph->createXml().release());
    root.createNewChildElement ("MIDISTATE")->setAttribute ("state", p->moduleDevices->getMidiClient().getState().serialize());
    return root.toString().toStdString();
}

void PluginHost2::handleAsyncUpdate()
{
    const juce::ScopedLock guard (partsLock);
    auto* p = parts.get();
    if (p == nullptr)
        return;

    // The flag is cleared before the work, so an identity change that arrives meanwhile sets it
    // again and gets its own update.
    if (identityChanged.exchange (false))
    {
        p->graph->handOwnerToNodes();
        p->graph->syncParameterTrackerRegistrations();
    }

    std::string text;
    {
        const juce::ScopedLock lock (pendingLock);
        // Copied, not taken: while applyState runs, getState on another thread still finds the
        // pending text and does not save a half-restored graph.
        text = pendingState;
    }
    if (text.empty())
        return;
    applyState (text);
    const juce::ScopedLock lock (pendingLock);
    // A newer text that came meanwhile waits for the next update.
    if (pendingState == text)
        pendingState.clear();
}

void PluginHost2::refuseState (const std::string& text, const std::string& why)
{
    // As without a state: the new document's nodes, passing OBS's audio.
    auto* p = parts.get();
    // Also discards whatever restoreFromXml had put in when the refusal comes after the restore.
    p->graph->newDocument();
    p->refused.refuse (text, {});
    reportRefused (stateKey, why + refusedStateOutcome);
}

// Refuses the text as a whole if it cannot be parsed, has the wrong root or yields no usable node,
// and then leaves the device and MIDI parts unread. Smaller losses are reported and the rest is
// applied. Reached only from handleAsyncUpdate, which has checked that parts is set.
void PluginHost2::applyState (const std::string& text)
{
    auto* p = parts.get();

    std::unique_ptr<juce::XmlElement> root;
    const auto read = saferead::parseXml (std::string_view (text), root);
    if (read.failed() || root == nullptr)
        return refuseState (text, "is not a document: " + read.getErrorMessage().toStdString());
    if (! root->hasTagName ("MirovanePluginHost2State"))
        return refuseState (text, "is not a PluginHost2 state (its root is <" + root->getTagName().toStdString() + ">)");

    if (auto* graph = root->getChildByName ("FILTERGRAPH"))
    {
        p->graph->restoreFromXml (*graph);
        const auto counts = p->graph->getLastRestoreCounts();
        // With 4 nodes and 4 left out the text is refused; with 4 and 1 it goes on and reports "1
        // of 4". The test for more than 0 lets an empty graph through, where 0 == 0 would
        // otherwise count as a refusal.
        if (counts.filters > 0 && counts.filtersLeftOut == counts.filters)
            return refuseState (text, "has a graph none of whose " + std::to_string (counts.filters)
                                          + " nodes names a plug-in (or all repeat an id)");
        if (counts.filtersLeftOut > 0 || counts.connectionsLeftOut > 0)
            reportRefused (std::string (stateKey) + " FILTERGRAPH",
                           "leaves out " + std::to_string (counts.filtersLeftOut) + " of " + std::to_string (counts.filters)
                               + " nodes (no plug-in named, or a repeated id) and " + std::to_string (counts.connectionsLeftOut)
                               + " of " + std::to_string (counts.connections) + " connections (to no node, or repeated)");
        else
            reportAccepted (std::string (stateKey) + " FILTERGRAPH");
    }
    else
    {
        p->graph->newDocument(); // no graph named: the one a new filter has
    }
    if (auto* setup = root->getChildByName ("DEVICESETUP"))
    {
        // JUCE's device manager reads the rate and block size with its own
        // number readers, which overflow on long digit runs.
        const auto numbers = saferead::checkNumberAttributes (*setup, { "audioDeviceRate" }, { "audioDeviceBufferSize" });
        // Bad numbers cost only the device setup; the graph restored above stays.
        if (numbers.wasOk())
            p->moduleDevices->parkDeviceSetup (*setup);
        else
            reportRefused (std::string (stateKey) + " DEVICESETUP", numbers.getErrorMessage().toStdString());
    }
    // From here the text counts as accepted, even with parts left out, so an earlier refused text
    // must no longer be saved in its place.
    p->refused.clear();
    reportAccepted (stateKey);
    // The counterpart of the MIDISTATE element in buildOwnState. Without it the MIDI client keeps
    // its current state.
    if (auto* midi = root->getChildByName ("MIDISTATE"))
    {
        MidiClientState state;
        state.deserialize (midi->getStringAttribute ("state"));
        p->moduleDevices->getMidiClient().setState (state);
    }
}

juce::Component* PluginHost2::getWindowComponent()
{
    constexpr const char* category = "PluginHost2::getWindowComponent";
    logDebug (category, "called");
    auto* p = parts.get();
    if (p == nullptr)
        return nullptr;
    // The graph is attached on the first call that needs the window, not at construction; later
    // calls reuse it.
    if (! p->host->isGraphAttached())
    {
        logDebug (category, "attaching graph editor");
        p->host->attachGraph (*p->graph);
    }
    else
        logDebug (category, "graph editor already attached");
    return p->host->getWindowComponent();
}

void PluginHost2::setOwnerSource (obs_source_t* parent)
{
    if (auto* p = parts.get())
    {
        // A null parent stores an empty UUID, which clears the previous owner.
        const auto uuid = parent != nullptr ? obsx::getSourceIdentifier (parent) : juce::String();
        p->host->setOwnerSourceUuid (uuid.toStdString());
        // Set after the UUID is stored and before the update is triggered, so the update that sees
        // the flag also reads the new UUID.
        identityChanged.store (true);
        triggerAsyncUpdate();
    }
}

void PluginHost2::setFilterName (const std::string& name)
{
    if (auto* p = parts.get())
    {
        p->host->setFilterName (name);
        // The nodes are not touched here; handleAsyncUpdate passes the new name on from the
        // message thread.
        identityChanged.store (true);
        triggerAsyncUpdate();
    }
}

// This and the getters below lend pointers that Parts owns: null without parts, and not to be kept
// beyond this object's life.
PluginGraph* PluginHost2::getGraph() const { return parts != nullptr ? parts->graph.get() : nullptr; }
PluginGraphHost* PluginHost2::getGraphHost() const { return parts != nullptr ? parts->host.get() : nullptr; }
PluginHost2RuntimeAudioCallback* PluginHost2::getRuntimeCallback() const { return parts != nullptr ? parts->callback.get() : nullptr; }
juce::AudioDeviceManager* PluginHost2::getDeviceManager() const { return parts != nullptr ? parts->deviceManager.get() : nullptr; }
} // namespace zel
