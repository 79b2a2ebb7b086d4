/*
 * Presents a JUCE processor as a CLAP plug-in: the constructor fills the C callback table, and
 * init creates the processor, its parameter entries and, where there is an editor, the GUI. A
 * processing block applies the host's parameter events, runs the audio in the host's output
 * buffers, then sends out the plug-in's own changes; a flush does the same without audio. Changes
 * made by the plug-in are marked by a listener callback and sent later, while those from the host
 * are kept out by a thread-local flag. Parameter values cross the border in plain units and are
 * normalised on the JUCE side.
 */
#include "keva/builds/clap/ClapPluginAdapter.h"

#include "saferead/Limits.h"
#include "saferead/SafeText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

// The caller takes ownership of the processor it returns; init puts it straight into a unique_ptr.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Set while the host's own changes (events, state) reach the parameters, so
// that they are not echoed back to the host as the plug-in's changes.
thread_local bool applyingHostChange = false;

// Clears the flag however the scope is left. The flag is per thread, so a knob turned on the
// message thread during a processing block is still reported to the host.
struct HostChangeScope
{
    HostChangeScope() noexcept { applyingHostChange = true; }
    ~HostChangeScope() noexcept { applyingHostChange = false; }
};

// The layouts a host may choose, by configuration id: mono and stereo.
struct PortConfig
{
    const char* name;
    uint32_t channels;
    const char* portType;
};
// The position in this table is the configuration id: 0 is mono and 1 is stereo. Reordering would
// change what a stored id means.
const PortConfig portConfigs[] = { { "Mono", 1, clapPortMono }, { "Stereo", 2, clapPortStereo } };

// A parameter text a host hands over is read only this far: it reaches
// JUCE only when its end is within the bound and it is well-formed UTF-8.
constexpr size_t maxParameterTextBytes = 1024;

// A state stream is collected only up to what the state reader takes (the
// text plus JUCE's binary wrapper around it): a host stream that goes on
// beyond it is refused before it fills memory.
constexpr size_t maxStateBytes = zel::saferead::Limits {}.maxBytes + 16;

void copyText (const juce::String& text, char* destination, size_t capacity) noexcept
{
    // With no room at all, capacity - 1 would wrap around to a huge index.
    if (capacity == 0)
        return;
    text.copyToUTF8 (destination, capacity);
    destination[capacity - 1] = '\0';
}
} // namespace

// At most one port per direction is offered, the processor's first bus; further buses stay hidden
// from the host.
const clap_plugin_audio_ports_t ClapPluginAdapter::audioPortsExtension {
    [] (const clap_plugin_t* p, bool isInput) -> uint32_t {
        return from (p).processor->getBusCount (isInput) > 0 ? 1u : 0u;
    },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
        return info != nullptr && from (p).getPortInfo (index, isInput, *info);
    },
};

const clap_plugin_audio_ports_config_t ClapPluginAdapter::audioPortsConfigExtension {
    [] (const clap_plugin_t*) { return (uint32_t) std::size (portConfigs); },
    [] (const clap_plugin_t* p, uint32_t index, clap_audio_ports_config_t* config) {
        return config != nullptr && from (p).getPortConfig (index, *config);
    },
    [] (const clap_plugin_t* p, clap_id id) { return from (p).selectPortConfig (id); },
};

const clap_plugin_params_t ClapPluginAdapter::paramsExtension {
    [] (const clap_plugin_t* p) { return (uint32_t) from (p).parameters.size(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) {
        return info != nullptr && from (p).getParameterInfo (index, *info);
    },
    [] (const clap_plugin_t* p, clap_id id, double* value) {
        return value != nullptr && from (p).getParameterValue (id, *value);
    },
    [] (const clap_plugin_t* p, clap_id id, double value, char* buffer, uint32_t capacity) {
        return buffer != nullptr && from (p).parameterValueToText (id, value, buffer, capacity);
    },
    [] (const clap_plugin_t* p, clap_id id, const char* text, double* value) {
        return text != nullptr && value != nullptr && from (p).parameterTextToValue (id, text, *value);
    },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
        // Keeps the order of process, incoming events before outgoing ones, so parameters move
        // both ways while no audio runs.
        auto& self = from (p);
        self.applyInputEvents (in);
        self.pushPluginChanges (out);
    },
};

const clap_plugin_state_t ClapPluginAdapter::stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return stream != nullptr && from (p).saveState (*stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return stream != nullptr && from (p).loadState (*stream); },
};

const clap_plugin_latency_t ClapPluginAdapter::latencyExtension {
    [] (const clap_plugin_t* p) { return from (p).getLatency(); },
};

// The event loop is shared by the instances of the library, so the call does work for all of JUCE
// and not just for the instance the host names.
const clap_plugin_posix_fd_support_t ClapPluginAdapter::posixFdExtension {
    [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t) { from (p).eventLoop.onFd (fd); },
};

const clap_plugin_timer_support_t ClapPluginAdapter::timerExtension {
    [] (const clap_plugin_t* p, clap_id id) { from (p).eventLoop.onTimer (id); },
};

// Only fills the table; the processor does not exist until init. This is why several callbacks
// test for a null processor.
ClapPluginAdapter::ClapPluginAdapter (const clap_host_t* hostToUse, const clap_plugin_descriptor_t* descriptor,
                                      ClapEventLoop& loop)
    : host (hostToUse), eventLoop (loop)
{
    plugin.desc = descriptor;
    // The way back from the C struct to this object, which from relies on in each callback.
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* p) { return from (p).init(); };
    // Ends the ownership that the factory gave to the host; the pointer is invalid afterwards.
    plugin.destroy = [] (const clap_plugin_t* p) { delete &from (p); };
    // The host's minimum block size is not passed on, as preparing needs just the rate and the
    // largest block.
    plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t, uint32_t maxFrames) {
        return from (p).activate (rate, maxFrames);
    };
    plugin.deactivate = [] (const clap_plugin_t* p) { from (p).deactivate(); };
    plugin.start_processing = [] (const clap_plugin_t*) { return true; };
    plugin.stop_processing = [] (const clap_plugin_t*) {};
    plugin.reset = [] (const clap_plugin_t* p) {
        if (auto& self = from (p); self.processor != nullptr)
            self.processor->reset();
    };
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* data) {
        return data != nullptr ? from (p).process (*data) : CLAP_PROCESS_ERROR;
    };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return from (p).getExtension (id); };
    plugin.on_main_thread = [] (const clap_plugin_t* p) {
        if (auto& self = from (p); self.gui != nullptr)
            self.gui->onMainThread();
    };
}

ClapPluginAdapter::~ClapPluginAdapter()
{
    // The order matters: the editor refers to the processor and goes first, then resources are
    // released, then the listeners are removed while the parameters still exist, and the processor
    // goes last.
    gui.reset();
    if (active)
        deactivate();
    for (auto& entry : parameters)
        entry->parameter->removeListener (this);
    processor.reset();
}

// The pointer must come from an adapter's own table; neither it nor its plugin_data is tested.
ClapPluginAdapter& ClapPluginAdapter::from (const clap_plugin_t* p) noexcept
{
    return *static_cast<ClapPluginAdapter*> (p->plugin_data);
}

// A 32-bit FNV-1a hash of the parameter's text id. It depends on the text alone, so a parameter
// keeps its number between sessions and when others are added or reordered. Changing the text id
// changes the number, and projects that stored the old one no longer find the parameter.
clap_id ClapPluginAdapter::idForParameter (const juce::String& parameterId) noexcept
{
    std::uint32_t hash = 2166136261u;
    for (auto* c = parameterId.toRawUTF8(); *c != 0; ++c)
    {
        // The cast stops sign extension where char is signed: byte 0xC3 would otherwise enter as
        // 0xFFFFFFC3 and give another hash.
        hash ^= (std::uint8_t) *c;
        hash *= 16777619u;
    }
    // The invalid id is reserved by CLAP, so a hash that lands on it moves down by one.
    return hash == clapInvalidId ? hash - 1 : hash;
}

bool ClapPluginAdapter::init()
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    processor.reset (createPluginFilter());
    if (processor == nullptr)
        return false;

    for (auto* base : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (base);
        // Parameters without a range are left out, so a position in this list can differ from
        // JUCE's parameter index. parameterValueChanged therefore compares the parameters' own
        // indices.
        if (ranged == nullptr)
            continue;
        auto entry = std::make_unique<Parameter>();
        entry->id = idForParameter (ranged->getParameterID());
        entry->parameter = ranged;
        entry->isBypass = ranged == processor->getBypassParameter();
        entry->isStepped = ranged->isDiscrete() || ranged->isBoolean();
        entry->isChoice = dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr;
        // Paired with removeListener in the destructor; the parameter holds a bare pointer to this
        // object.
        ranged->addListener (this);
        parameters.push_back (std::move (entry));
    }
    // Without an editor gui stays null, and getExtension then hides the GUI, descriptor and timer
    // extensions together.
    if (processor->hasEditor())
        gui = std::make_unique<ClapGui> (host, &plugin, *processor, eventLoop);
    return true;
}

bool ClapPluginAdapter::activate (double sampleRate, uint32_t maxFrames)
{
    // JUCE takes the block size as an int, so anything above INT_MAX is refused before the casts.
    if (processor == nullptr || sampleRate <= 0.0 || maxFrames == 0 || maxFrames > (uint32_t) INT_MAX)
        return false;

    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    active = true;

    // The host is told only when the value differs from the last one reported, so activating again
    // at the same latency stays silent.
    if (const auto latency = processor->getLatencySamples(); latency != reportedLatency)
    {
        reportedLatency = latency;
        if (auto* hostLatency = hostExtension<clap_host_latency_t> (clapExtLatency); hostLatency != nullptr && hostLatency->changed != nullptr)
            hostLatency->changed (host);
    }
    return true;
}

// Also called by the destructor if the host destroys the plug-in while it is still active.
void ClapPluginAdapter::deactivate()
{
    if (processor != nullptr)
        processor->releaseResources();
    active = false;
}

const void* ClapPluginAdapter::getExtension (const char* id) const noexcept
{
    if (id == nullptr)
        return nullptr;
    if (std::strcmp (id, clapExtAudioPorts) == 0)
        return &audioPortsExtension;
    if (std::strcmp (id, clapExtAudioPortsConfig) == 0)
        return &audioPortsConfigExtension;
    if (std::strcmp (id, clapExtParams) == 0)
        return &paramsExtension;
    if (std::strcmp (id, clapExtState) == 0)
        return &stateExtension;
    if (std::strcmp (id, clapExtLatency) == 0)
        return &latencyExtension;
    // The descriptor and timer callbacks serve the event loop, which registers with the host when
    // a GUI opens, so they are offered along with the GUI.
    if (gui != nullptr)
    {
        if (std::strcmp (id, clapExtGui) == 0)
            return &ClapGui::extension;
        if (std::strcmp (id, clapExtPosixFdSupport) == 0)
            return &posixFdExtension;
        if (std::strcmp (id, clapExtTimerSupport) == 0)
            return &timerExtension;
    }
    return nullptr;
}

clap_process_status ClapPluginAdapter::process (const clap_process_t& data) noexcept
{
    // All events are applied before the audio and their times are not read, so a change holds from
    // the first frame of the block.
    applyInputEvents (data.in_events);

    // A block without frames or outputs skips the audio, but parameter events still pass in both
    // directions.
    if (processor != nullptr && data.audio_outputs_count > 0 && data.audio_outputs != nullptr && data.frames_count > 0)
    {
        auto& output = data.audio_outputs[0];
        const auto* input = data.audio_inputs_count > 0 ? data.audio_inputs : nullptr;
        // Takes the smaller of the two counts, so that neither the host's channel array nor the
        // processor's layout is exceeded.
        const auto channels = std::min (output.channel_count, (uint32_t) processor->getTotalNumOutputChannels());
        // Tells the host that no output channel is promised to be constant over the block.
        output.constant_mask = 0;

        // 32-bit buffers win if the host supplies both. An input that lacks the output's sample
        // format counts as having no channels, so the processor gets silence.
        if (output.data32 != nullptr)
            runProcessor<float> (output.data32, input != nullptr ? input->data32 : nullptr,
                                 input != nullptr && input->data32 != nullptr ? input->channel_count : 0,
                                 channels, data.frames_count);
        else if (output.data64 != nullptr)
            runProcessor<double> (output.data64, input != nullptr ? input->data64 : nullptr,
                                  input != nullptr && input->data64 != nullptr ? input->channel_count : 0,
                                  channels, data.frames_count);
    }

    pushPluginChanges (data.out_events);
    return CLAP_PROCESS_CONTINUE;
}

template <typename Sample>
void ClapPluginAdapter::runProcessor (Sample* const* outputs, const Sample* const* inputs, uint32_t inputChannels,
                                      uint32_t channels, uint32_t frames) noexcept
{
    if (channels == 0 || frames > (uint32_t) INT_MAX)
        return;

    // The processor works in place, so the input is first brought into the output buffers. With
    // one input and two output channels, the first is copied and the second is filled with zeros.
    for (uint32_t c = 0; c < channels; ++c)
    {
        if (c < inputChannels && inputs[c] != nullptr)
        {
            // In-place hosts pass the same buffer for both, which already holds the input; memcpy
            // must not be given overlapping ranges.
            if (inputs[c] != outputs[c])
                std::memcpy (outputs[c], inputs[c], frames * sizeof (Sample));
        }
        else
        {
            std::fill (outputs[c], outputs[c] + frames, Sample {});
        }
    }

    // Refers to the host's channels; no allocation for this few channels.
    juce::AudioBuffer<Sample> buffer (outputs, (int) channels, (int) frames);
    processor->processBlock (buffer, midi);
}

void ClapPluginAdapter::applyInputEvents (const clap_input_events_t* events) noexcept
{
    if (events == nullptr || events->size == nullptr || events->get == nullptr)
        return;

    // Covers the whole loop, so the listener calls triggered below return without marking a
    // change.
    const HostChangeScope scope;
    const auto count = events->size (events);
    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* header = events->get (events, i);
        // The size is checked before the cast, because a shorter event would be read past its end.
        // Other event types are passed over.
        if (header == nullptr || header->space_id != clapCoreEventSpaceId || header->type != CLAP_EVENT_PARAM_VALUE
            || header->size < sizeof (clap_event_param_value_t))
            continue;

        const auto& event = *reinterpret_cast<const clap_event_param_value_t*> (header);
        // An unknown id is ignored and the remaining events are still applied.
        if (auto* entry = findParameter (event.param_id))
        {
            // CLAP sends plain values and JUCE stores normalised ones: in a linear range from -60
            // to 0, an event value of -15 becomes 0.75.
            const auto normalised = entry->parameter->convertTo0to1 ((float) event.value);
            entry->parameter->setValue (normalised);
            // setValue notifies nobody, so listeners such as an open editor need this separate
            // call to follow the host.
            entry->parameter->sendValueChangedMessageToListeners (normalised);
        }
    }
}

void ClapPluginAdapter::pushPluginChanges (const clap_output_events_t* events) noexcept
{
    if (events == nullptr || events->try_push == nullptr)
        return;

    for (auto& entry : parameters)
    {
        // The mark is cleared before the value is read. A change arriving in between sets it again
        // and is sent next time, instead of being lost.
        if (! entry->changedByPlugin.exchange (false))
            continue;

        clap_event_param_value_t event {};
        event.header.size = sizeof (event);
        event.header.space_id = clapCoreEventSpaceId;
        event.header.type = CLAP_EVENT_PARAM_VALUE;
        event.param_id = entry->id;
        // In CLAP -1 is the wildcard, so the event addresses the parameter as a whole and not a
        // single note, port, channel or key.
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = entry->parameter->convertFrom0to1 (entry->parameter->getValue());
        // If the host's queue is full the mark is put back, and the next block or flush tries
        // again with the value current by then.
        if (! events->try_push (events, &event.header))
            entry->changedByPlugin.store (true);
    }
}

// Searches in order and returns the first match, so ids have to be distinct. The result is null
// for an id the host made up or kept from an older parameter set.
ClapPluginAdapter::Parameter* ClapPluginAdapter::findParameter (clap_id id) noexcept
{
    for (auto& entry : parameters)
        if (entry->id == id)
            return entry.get();
    return nullptr;
}

void ClapPluginAdapter::parameterValueChanged (int parameterIndex, float)
{
    // This thread is just delivering a change from the host; marking it would send the host its
    // own value back.
    if (applyingHostChange)
        return;

    for (auto& entry : parameters)
    {
        if (entry->parameter->getParameterIndex() != parameterIndex)
            continue;
        // Marked before the host is asked, so a flush that follows at once already finds the
        // change. Several changes before that flush leave one mark and send the latest value.
        entry->changedByPlugin.store (true);
        // While no audio is processed nothing would collect the mark, so the host is asked for a
        // flush.
        if (auto* hostParams = hostExtension<clap_host_params_t> (clapExtParams); hostParams != nullptr && hostParams->request_flush != nullptr)
            hostParams->request_flush (host);
        return;
    }
}

bool ClapPluginAdapter::getPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const noexcept
{
    const auto* bus = processor->getBus (isInput, 0);
    if (index != 0 || bus == nullptr)
        return false;

    info = {};
    info.id = 0;
    copyText (bus->getName(), info.name, sizeof (info.name));
    info.flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS;
    info.channel_count = (uint32_t) bus->getNumberOfChannels();
    // Anything but one channel is labelled stereo, in line with the two layouts in portConfigs.
    info.port_type = info.channel_count == 1 ? clapPortMono : clapPortStereo;
    // Names port 0 of the other direction as the in-place partner, so the host may use one buffer
    // for both; runProcessor handles that case by comparing pointers.
    info.in_place_pair = 0;
    return true;
}

bool ClapPluginAdapter::getPortConfig (uint32_t index, clap_audio_ports_config_t& config) const noexcept
{
    if (index >= std::size (portConfigs))
        return false;

    const auto& c = portConfigs[index];
    config = {};
    // The id is the table index, which selectPortConfig uses directly after its range check.
    config.id = index;
    copyText (c.name, config.name, sizeof (config.name));
    config.input_port_count = 1;
    config.output_port_count = 1;
    config.has_main_input = true;
    config.main_input_channel_count = c.channels;
    config.main_input_port_type = c.portType;
    config.has_main_output = true;
    config.main_output_channel_count = c.channels;
    config.main_output_port_type = c.portType;
    return true;
}

bool ClapPluginAdapter::selectPortConfig (clap_id id)
{
    // Layouts change only while the plug-in is inactive.
    if (active || processor == nullptr || id >= std::size (portConfigs))
        return false;

    // Gives the mono set for one channel and the stereo set for two. Input and output get the same
    // set, and the processor has the last word on whether it accepts the layout.
    const auto set = juce::AudioChannelSet::canonicalChannelSet ((int) portConfigs[id].channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return processor->setBusesLayout (layout);
}

bool ClapPluginAdapter::getParameterInfo (uint32_t index, clap_param_info_t& info) const noexcept
{
    if (index >= parameters.size())
        return false;

    const auto& entry = *parameters[index];
    // The limits go out in plain units, matching the values in events, while getDefaultValue is
    // normalised and has to be converted.
    const auto& range = entry.parameter->getNormalisableRange();
    info = {};
    info.id = entry.id;
    info.flags = CLAP_PARAM_IS_AUTOMATABLE;
    // The flags add up: a boolean bypass parameter is automatable, stepped and bypass at once.
    if (entry.isStepped)
        info.flags |= CLAP_PARAM_IS_STEPPED;
    if (entry.isChoice)
        info.flags |= CLAP_PARAM_IS_ENUM;
    if (entry.isBypass)
        info.flags |= CLAP_PARAM_IS_BYPASS;
    info.cookie = nullptr;
    // JUCE limits the name in characters and copyText limits it in bytes, so a name with
    // multi-byte characters still ends inside the buffer.
    copyText (entry.parameter->getName (int (clapNameSize) - 1), info.name, sizeof (info.name));
    info.min_value = range.start;
    info.max_value = range.end;
    info.default_value = entry.parameter->convertFrom0to1 (entry.parameter->getDefaultValue());
    return true;
}

bool ClapPluginAdapter::getParameterValue (clap_id id, double& value) noexcept
{
    auto* entry = findParameter (id);
    if (entry == nullptr)
        return false;
    value = entry->parameter->convertFrom0to1 (entry->parameter->getValue());
    return true;
}

bool ClapPluginAdapter::parameterValueToText (clap_id id, double value, char* buffer, uint32_t capacity) noexcept
{
    auto* entry = findParameter (id);
    // Zero capacity is refused here because the length passed to getText is capacity - 1.
    if (entry == nullptr || capacity == 0)
        return false;
    const auto normalised = entry->parameter->convertTo0to1 ((float) value);
    copyText (entry->parameter->getText (normalised, (int) capacity - 1), buffer, capacity);
    return true;
}

bool ClapPluginAdapter::parameterTextToValue (clap_id id, const char* bytes, double& value) noexcept
{
    auto* entry = findParameter (id);
    if (entry == nullptr)
        return false;
    // Looks one byte beyond the bound at most. A text of 1024 bytes gives its true length;
    // anything longer gives 1025, which is over the limit and refused rather than silently cut.
    const auto text = zel::saferead::stringFromUtf8 (bytes, strnlen (bytes, maxParameterTextBytes + 1),
                                                      maxParameterTextBytes);
    if (! text.has_value())
    {
        juce::Logger::writeToLog ("KEVA (CLAP): ignored a text for \"" + entry->parameter->getName (64)
                                  + "\" that is not well-formed UTF-8 within " + juce::String ((int) maxParameterTextBytes)
                                  + " bytes");
        return false;
    }
    const auto result = entry->parameter->convertFrom0to1 (entry->parameter->getValueForText (*text));
    // A parameter's text conversion may yield NaN or infinity; the caller's value is left
    // untouched in that case.
    if (! std::isfinite (result))
    {
        juce::Logger::writeToLog ("KEVA (CLAP): ignored the text \"" + *text + "\" for \""
                                  + entry->parameter->getName (64) + "\": it is no value");
        return false;
    }
    value = result;
    return true;
}

bool ClapPluginAdapter::saveState (const clap_ostream_t& stream)
{
    if (processor == nullptr || stream.write == nullptr)
        return false;

    juce::MemoryBlock data;
    processor->getStateInformation (data);

    auto* bytes = static_cast<const char*> (data.getData());
    auto remaining = (uint64_t) data.getSize();
    // A stream may take less than it is offered. For 10000 bytes, writes of 4096, 4096 and 1808
    // finish the loop.
    while (remaining > 0)
    {
        const auto written = stream.write (&stream, bytes, remaining);
        // Zero counts as a failure too, since a stream that takes nothing would keep the loop
        // running forever.
        if (written <= 0)
            return false;
        bytes += written;
        remaining -= (uint64_t) written;
    }
    return true;
}

bool ClapPluginAdapter::loadState (const clap_istream_t& stream)
{
    if (processor == nullptr || stream.read == nullptr)
        return false;

    juce::MemoryOutputStream collected;
    char chunk[4096];
    for (;;)
    {
        const auto got = stream.read (&stream, chunk, sizeof (chunk));
        // A count above the chunk size cannot be true, and believing it would copy memory from
        // beyond the array.
        if (got < 0 || got > (int64_t) sizeof (chunk))
        {
            juce::Logger::writeToLog ("KEVA (CLAP): ignored a state whose stream failed (read returned "
                                      + juce::String ((juce::int64) got) + ")");
            return false;
        }
        // Zero is CLAP's end of stream, and the normal way out of the loop.
        if (got == 0)
            break;
        collected.write (chunk, (size_t) got);
        // Checked after each chunk, so the collected data exceeds the limit by at most 4096 bytes
        // before the state is refused. The processor has not been touched by then and keeps its
        // old state.
        if (collected.getDataSize() > maxStateBytes)
        {
            juce::Logger::writeToLog ("KEVA (CLAP): ignored a state longer than " + juce::String ((juce::int64) maxStateBytes)
                                      + " bytes");
            return false;
        }
    }

    {
        // Restoring can move many parameters; the scope keeps changes made on this thread from
        // being marked one by one.
        const HostChangeScope scope;
        processor->setStateInformation (collected.getData(), (int) collected.getDataSize());
    }

    // Since those changes were not reported, the host is told once to read the values again.
    if (auto* hostParams = hostExtension<clap_host_params_t> (clapExtParams); hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

uint32_t ClapPluginAdapter::getLatency() const noexcept
{
    // A negative latency is reported as 0, because the cast would make it a huge unsigned number.
    return processor != nullptr ? (uint32_t) std::max (0, processor->getLatencySamples()) : 0u;
}
