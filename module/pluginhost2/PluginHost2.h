#pragma once

#include "module/core/MirovaneModule.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <string>

struct obs_source;
typedef struct obs_source obs_source_t;

namespace zel
{
class PluginGraph;
class PluginGraphHost;
class PluginHost2RuntimeAudioCallback;

// The module object behind one "Mirovane PluginHost2" filter: a graph of
// plug-ins and built-in nodes, rendered on "OBS Audio" in place on the
// filter's block or on a server device (the OBS block is then silenced),
// with its device setup, graph and MIDI subscriptions as its state text
// ("MirovanePluginHost2State").
//
// Threading contract:
// - Construction and destruction: any thread. The parts (device manager,
//   graph host, graph, module device manager, runtime callback) are built,
//   used and torn down on the message thread: construction off it waits for
//   the message thread; destruction off it returns at once and the teardown
//   follows there.
// - process: the OBS audio thread; never blocks (the runtime callback only
//   tries its lock; a busy lock is a silent block).
// - setState: any thread; the text is applied on the message thread.
// - getState: any thread. A text not yet applied is what it returns; off the
//   message thread it waits a bounded time for the message thread, else gives
//   the last text it produced.
// - setOwnerSource / setFilterName: any thread; the registrations follow on
//   the message thread.
// - getWindowComponent: message thread (the base's setVisible moves there).
// The window half plugs in through createPluginGraphHost (PluginGraphHost.h):
// "Open Filter Graph" attaches the graph to that host and shows its window.
class PluginHost2 final : public MirovaneModule,
                          private juce::AsyncUpdater
{
public:
    PluginHost2();
    ~PluginHost2() override;

    void process (float** planes, int numChannels, int numFrames, double sampleRate) override;
    void getState (std::string& out) override;
    void setState (const std::string& text) override;
    juce::Component* getWindowComponent() override;

    void setOwnerSource (obs_source_t* parent);
    void setFilterName (const std::string& name);

    // Message thread; owned by the module, valid while it lives.
    PluginGraph* getGraph() const;
    PluginGraphHost* getGraphHost() const;
    PluginHost2RuntimeAudioCallback* getRuntimeCallback() const;
    // The device manager the graph renders through (its device selection).
    juce::AudioDeviceManager* getDeviceManager() const;

    struct Parts;

private:
    void handleAsyncUpdate() override;
    void applyState (const std::string& text);
    void refuseState (const std::string& text, const std::string& why);
    static std::string buildState (Parts* parts);
    static std::string buildOwnState (Parts& parts);

    std::shared_ptr<Parts> parts;
    juce::CriticalSection partsLock;   // the parts pointer against teardown
    juce::CriticalSection pendingLock; // pendingState and lastState
    std::string pendingState;
    std::string lastState;
    std::atomic<bool> identityChanged { false };
};
} // namespace zel
