#pragma once

#include "module/core/MirovaneModule.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct obs_source;
typedef struct obs_source obs_source_t;

namespace zel
{
class HostAudioProcessorImpl;

// The module object behind one "Mirovane PluginHost" filter: it runs every
// OBS block (the filter's channels, then as many side-chain channels) through
// its hosting processor, directly or through the multi-core mode, configures
// the processor and applies saved state on the message thread, and keeps its
// state text.
//
// Threading contract:
// - Construction and destruction: any thread; the implementation is built and
//   torn down on the message thread (the OBS Qt main thread).
// - process (and prepare from it): the OBS audio thread. It never blocks and
//   never waits longer than one bounded try: a busy lock gives silence, a
//   multi-core job that is late gives silence and is counted.
// - setState, getState, the identity setters, setVisible, setMultiCore: the
//   threads OBS acts on the filter on; they block on the module's locks.
// - Lock order: processing lock, then the processor's callback lock, then its
//   plug-in lock. The multi-core job only tries the first two.
class PluginHost : public MirovaneModule
{
public:
    PluginHost();
    ~PluginHost() override;

    void setOwnerSource (obs_source_t* parent);
    void setDockId (const std::string& filterUuid);
    void setFilterName (const std::string& name);
    void setDockTitle (const std::string& title);
    bool prepare (int numChannels, int maxBlockSize, double sampleRate);

    void process (float** planes, int numChannels, int numFrames, double sampleRate) override;
    void getState (std::string& out) override;
    void setState (const std::string& text) override;
    void setVisible (bool visible) override;
    juce::Component* getWindowComponent() override;

    bool isDockVisible() const;
    // Called on the message thread each time the dock is shown or hidden,
    // whoever did it (the filter's buttons, the dock's own close button, a
    // restored state); empty to stop. Set before the dock first shows.
    void setDockVisibilityListener (std::function<void()> listener);
    int getHostedChannelCount() const;
    bool isMultiCoreEnabled() const;
    void setMultiCore (bool on);
    float getCpuLoad();
    int getLatencyMs();

    // Whether blocks of the recorded format now run through the processor.
    bool isPrepared() const;
    // Blocks made silent because the multi-core job was late.
    std::uint64_t getLateBlockCount() const;
    // Waits (message thread) until no multi-core job is queued or running.
    bool waitForJobIdle (int timeoutMs);
    // The hosting processor (owned by the module; valid while it lives).
    HostAudioProcessorImpl* getProcessor() const;
    // The longest the message thread waits for a multi-core job before a
    // state save, state load, mode switch or teardown gives up (100000 ms).
    // A state load that gives up keeps its text (a save writes it) and a
    // message-thread timer applies it once the job is idle.
    void setJobWaitLimitMs (int milliseconds);

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace zel
