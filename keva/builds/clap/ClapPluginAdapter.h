#pragma once

#include "keva/builds/clap/ClapAbi.h"
#include "keva/builds/clap/ClapEventLoop.h"
#include "keva/builds/clap/ClapGui.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

// Runs a JUCE audio processor behind one CLAP plug-in record: lifecycle,
// one main input and output port (stereo, or mono by port configuration),
// parameters (plain values, stable ids hashed from the parameter IDs),
// state, latency and the editor (gui, with JUCE's message loop driven through
// the host's posix-fd-support and timer-support where offered).
//
// Threading (as CLAP defines it):
// - main thread: create, init, destroy, activate, deactivate, the port,
//   parameter-info, port-configuration, state and latency queries, the gui
//   extension, fd and timer callbacks, on_main_thread, flush while inactive;
// - audio thread: start/stop_processing, reset, process, flush while
//   active. process never allocates, locks or waits: host parameter events
//   are applied through the parameters' atomics, and plug-in side changes
//   come back as output events from per-parameter atomic flags.
// - Changes made on the plug-in's side (any non-audio thread) mark the
//   parameter and ask the host for a flush.
class ClapPluginAdapter : private juce::AudioProcessorParameter::Listener
{
public:
    // The event loop belongs to the library entry and outlives every instance.
    ClapPluginAdapter (const clap_host_t* host, const clap_plugin_descriptor_t* descriptor, ClapEventLoop& eventLoop);
    ~ClapPluginAdapter() override;

    const clap_plugin_t* getPlugin() const noexcept { return &plugin; }

    // The stable CLAP id of a parameter ID (32-bit FNV-1a, never the invalid id).
    static clap_id idForParameter (const juce::String& parameterId) noexcept;

    // The gui extension's state of an initialised instance.
    static ClapGui& guiOf (const clap_plugin_t* plugin) noexcept { return *from (plugin).gui; }

private:
    struct Parameter
    {
        clap_id id = clapInvalidId;
        juce::RangedAudioParameter* parameter = nullptr;
        bool isBypass = false;
        bool isStepped = false;
        bool isChoice = false;
        std::atomic<bool> changedByPlugin { false };
    };

    static ClapPluginAdapter& from (const clap_plugin_t* plugin) noexcept;

    bool init();
    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();
    clap_process_status process (const clap_process_t& process) noexcept;
    const void* getExtension (const char* id) const noexcept;

    template <typename Sample>
    void runProcessor (Sample* const* outputs, const Sample* const* inputs, uint32_t inputChannels,
                       uint32_t channels, uint32_t frames) noexcept;

    void applyInputEvents (const clap_input_events_t* events) noexcept;
    void pushPluginChanges (const clap_output_events_t* events) noexcept;
    Parameter* findParameter (clap_id id) noexcept;

    bool getPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const noexcept;
    bool getPortConfig (uint32_t index, clap_audio_ports_config_t& config) const noexcept;
    bool selectPortConfig (clap_id id);
    bool getParameterInfo (uint32_t index, clap_param_info_t& info) const noexcept;
    bool getParameterValue (clap_id id, double& value) noexcept;
    bool parameterValueToText (clap_id id, double value, char* buffer, uint32_t capacity) noexcept;
    bool parameterTextToValue (clap_id id, const char* bytes, double& value) noexcept;
    bool saveState (const clap_ostream_t& stream);
    bool loadState (const clap_istream_t& stream);
    uint32_t getLatency() const noexcept;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    template <typename Extension>
    const Extension* hostExtension (const char* id) const noexcept
    {
        return host != nullptr && host->get_extension != nullptr
                 ? static_cast<const Extension*> (host->get_extension (host, id))
                 : nullptr;
    }

    const clap_host_t* host;
    ClapEventLoop& eventLoop;
    clap_plugin_t plugin {};
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ClapGui> gui; // after the processor: its editor goes first
    std::vector<std::unique_ptr<Parameter>> parameters;
    juce::MidiBuffer midi;
    int reportedLatency = 0;
    bool active = false;

    static const clap_plugin_audio_ports_t audioPortsExtension;
    static const clap_plugin_audio_ports_config_t audioPortsConfigExtension;
    static const clap_plugin_params_t paramsExtension;
    static const clap_plugin_state_t stateExtension;
    static const clap_plugin_latency_t latencyExtension;
    static const clap_plugin_posix_fd_support_t posixFdExtension;
    static const clap_plugin_timer_support_t timerExtension;

    JUCE_DECLARE_NON_COPYABLE (ClapPluginAdapter)
};
