// JUCE before libobs: libobs's SIMD shims clash with intrinsics included after them.
#include "ObsSourceAudioProcessor.h"

#include "module/core/Log.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/core/RuntimeCounters.h"
#include "module/pluginhost2/FiniteParameterValues.h"
#include "module/pluginhost2/ObsSourceEditor.h"
#include "saferead/SafeValueTree.h"
#include "saferead/SafeXml.h"

#include <obs-frontend-api.h>
#include <obs.h>

#include <array>
#include <cmath>
#include <mutex>

namespace zel
{
namespace
{
    // These name child trees of the parameter state and their properties. They are not parameters,
    // but copyState and replaceState carry them along, so the chosen source and the two follow
    // switches are saved with the rest.
    const juce::Identifier selectedSource ("SelectedSource");
    const juce::Identifier sourceUuidKey ("sourceUuid");
    const juce::Identifier sourceNameKey ("source");
    const juce::Identifier followVolumeSettings ("FollowVolumeSettings");
    const juce::Identifier followVolumeKey ("followVolume");
    const juce::Identifier followMuteSettings ("FollowMuteSettings");
    const juce::Identifier followMuteKey ("followMute");

    constexpr int maxChannels = 8;

    juce::AudioProcessorValueTreeState::ParameterLayout sourceLayout()
    {
        using namespace juce;
        AudioProcessorValueTreeState::ParameterLayout layout;
        // Both ranges include an end that matches no message: MIDI channels run from 1 to 16 and
        // controller numbers from 0 to 127, so channel 0 or controller 128 makes a control respond
        // to nothing.
        const auto channels = [] { return NormalisableRange<float> (0.0f, 16.0f, 1.0f, 1.0f); };
        const auto controllers = [] { return NormalisableRange<float> (0.0f, 128.0f, 1.0f, 1.0f); };
        layout.add (std::make_unique<AudioParameterBool> (ParameterID { "midi", 1 }, "MIDI", false));
        layout.add (std::make_unique<AudioParameterFloat> (ParameterID { "ch", 1 }, "Channel", channels(), 1.0f));
        layout.add (std::make_unique<AudioParameterFloat> (ParameterID { "cc", 1 }, "CC", controllers(), 1.0f));
        layout.add (std::make_unique<AudioParameterBool> (ParameterID { "learn", 1 }, "Learn", false));
        layout.add (std::make_unique<AudioParameterBool> (ParameterID { "midiMute", 1 }, "MIDI Mute", false));
        layout.add (std::make_unique<AudioParameterFloat> (ParameterID { "muteCh", 1 }, "Mute Channel", channels(), 1.0f));
        layout.add (std::make_unique<AudioParameterFloat> (ParameterID { "muteCc", 1 }, "Mute CC", controllers(), 2.0f));
        layout.add (std::make_unique<AudioParameterBool> (ParameterID { "muteLearn", 1 }, "Mute Learn", false));
        return layout;
    }

    bool isOn (const std::atomic<float>* value) { return value->load() > 0.5f; }

    // A channel or controller setting as a number to compare; a restored
    // state may carry anything, and what is not finite matches nothing.
    int wholeNumber (const std::atomic<float>* value)
    {
        // Limiting comes before the cast because converting a float outside the range of int is
        // undefined. 7.9 gives 7, 5000 gives 1000, and NaN gives -1, a controller number that no
        // message has. As a channel, -1 would mean any, which is why processBlock raises it to 0.
        const float v = value->load();
        return std::isfinite (v) ? (int) juce::jlimit (-1.0f, 1000.0f, v) : -1;
    }

    void frontendEvent (enum obs_frontend_event event, void* node)
    {
        ObsSourceAudioProcessor::handleFrontendEvent ((int) event, node);
    }

    bool onMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }

    // The first controller message of the block on this channel and number,
    // or on any when both are -1; calls `found` for every match.
    template <typename Found>
    void forControllers (const juce::MidiBuffer& midi, int wantedChannel, int wantedController, Found&& found)
    {
        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            if (! message.isController())
                continue;
            if (wantedChannel >= 0 && (message.getChannel() != wantedChannel || message.getControllerNumber() != wantedController))
                continue;
            // The callback decides how far to go: the volume and mute handlers return true and end
            // up with the last match, the learn handlers return false and keep the first.
            if (! found (message))
                return;
        }
    }
} // namespace

// The capture callback's data: it outlives the node when the source could not
// be reached to take the callback off (it was being destroyed), so a late call
// finds the node gone instead of touching freed memory.
struct ObsSourceAudioProcessor::CaptureLink
{
    std::mutex lock; // the capture side only tries it
    ObsSourceAudioProcessor* node = nullptr;
    const obs_source_t* source = nullptr;
    std::array<const float*, maxChannels> planes {};
};

ObsSourceAudioProcessor::ObsSourceAudioProcessor()
    : ProcessorDefaults (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", sourceLayout())
{
    // The raw values are atomics owned by parameters, which the rendering thread can read; the
    // parameter objects fetched below are what applyLearned sets from the timer. The names must
    // match those in sourceLayout, as an unknown one yields null.
    midiOn = parameters.getRawParameterValue ("midi");
    channel = parameters.getRawParameterValue ("ch");
    controller = parameters.getRawParameterValue ("cc");
    learn = parameters.getRawParameterValue ("learn");
    midiMuteOn = parameters.getRawParameterValue ("midiMute");
    muteChannel = parameters.getRawParameterValue ("muteCh");
    muteController = parameters.getRawParameterValue ("muteCc");
    muteLearn = parameters.getRawParameterValue ("muteLearn");
    channelParameter = parameters.getParameter ("ch");
    controllerParameter = parameters.getParameter ("cc");
    midiParameter = parameters.getParameter ("midi");
    learnParameter = parameters.getParameter ("learn");
    muteChannelParameter = parameters.getParameter ("muteCh");
    muteControllerParameter = parameters.getParameter ("muteCc");
    midiMuteParameter = parameters.getParameter ("midiMute");
    muteLearnParameter = parameters.getParameter ("muteLearn");
    parameters.state.addListener (this);

    jassert (onMessageThread());
    startTimer (33);
    obs_frontend_add_event_callback (frontendEvent, this);
    frontendHooked = true;
}

ObsSourceAudioProcessor::~ObsSourceAudioProcessor()
{
    jassert (onMessageThread());
    if (frontendHooked)
        obs_frontend_remove_event_callback (frontendEvent, this);
    stopTimer();
    disconnectSource();
    parameters.state.removeListener (this);
    masterReference.clear();
}

void ObsSourceAudioProcessor::prepareToPlay (double, int)
{
    outputChannels.store (getTotalNumOutputChannels());
}

void ObsSourceAudioProcessor::processorLayoutsChanged()
{
    outputChannels.store (getTotalNumOutputChannels());
}

void ObsSourceAudioProcessor::releaseResources()
{
    if (onMessageThread())
        disconnectSource();
    else
        disconnectRequested.store (true);
}

void ObsSourceAudioProcessor::scheduleSourceConnection() noexcept
{
    // processBlock calls this for each block while unconnected, and the requests join into one
    // attempt. During a collection change they are refused, and the CHANGED event makes a new one.
    if (! collectionSwitching.load())
        retry.request();
}

juce::String ObsSourceAudioProcessor::getSelectedSourceUuid() const
{
    return parameters.state.getChildWithName (selectedSource).getProperty (sourceUuidKey).toString();
}

// Attaches the capture callback to the selected source, dropping any earlier connection first,
// even when nothing is selected. The lookup returns a strong reference that is given back on each
// path; what stays is a weak one, so listening does not keep a source alive after OBS lets it go.
// A missing source or one without audio leaves the node unconnected, and the next block requests a
// new attempt.
void ObsSourceAudioProcessor::connectToSelectedSource()
{
    disconnectSource();
    const auto uuid = getSelectedSourceUuid();
    if (uuid.isEmpty() || ! obs_initialized())
        return;

    auto* found = obsx::getSourceByIdentifier (uuid);
    if (found == nullptr)
        return;
    // A source that OBS has already removed is as good as gone.
    if (obs_source_removed (found) || (obs_source_get_output_flags (found) & OBS_SOURCE_AUDIO) == 0)
    {
        obs_source_release (found);
        return;
    }

    // Sized here, off the audio thread that would first prepare it.
    sourceBuffer.reserve (juce::jmin ((int) audio_output_get_channels (obs_get_audio()), maxChannels));
    sourceBuffer.setReportName (juce::String ("Filter Graph OBS Source from '") + obs_source_get_name (found) + "'");
    auto* newLink = new CaptureLink();
    // The link must be complete before the callback is added, because audio can arrive on another
    // thread before that call returns.
    newLink->node = this;
    newLink->source = found;
    {
        // onSourceAudio must not take sourceLock: removing the callback waits for a running one,
        // and disconnectSource holds sourceLock while it does so.
        const juce::ScopedLock lock (sourceLock);
        link = newLink;
        connectedSource = obs_source_get_weak_source (found);
        obs_source_add_audio_capture_callback (found, &ObsSourceAudioProcessor::onSourceAudio, newLink);
        sourceConnected.store (true);
    }
    logInfo ("ObsSourceAudioProcessor", "listening to '" + juce::String::fromUTF8 (obs_source_get_name (found)) + "' (" + uuid + ")");
    obs_source_release (found);
}

void ObsSourceAudioProcessor::disconnectSource()
{
    // The lock is re-entrant, and timerCallback relies on that when it calls this with the lock
    // already held. With no connection the method returns at once, so repeated calls do nothing.
    const juce::ScopedLock lock (sourceLock);
    if (connectedSource == nullptr)
        return;

    // The weak reference yields a strong one only while the source is alive. Holding it keeps the
    // source from being destroyed during the removal, after which nothing uses the link and it can
    // be deleted.
    if (auto* source = obs_weak_source_get_source (connectedSource))
    {
        // Once this returns libobs calls the callback no more.
        obs_source_remove_audio_capture_callback (source, &ObsSourceAudioProcessor::onSourceAudio, link);
        obs_source_release (source);
        delete link;
    }
    else
    {
        // The source is being destroyed and may still call: the link stays,
        // cut from the node (a few bytes per such source).
        const std::lock_guard<std::mutex> cut (link->lock);
        // Taking the link's lock has waited for a callback that was using the node; the ones after
        // it find null and return.
        link->node = nullptr;
    }
    link = nullptr;
    obs_weak_source_release (connectedSource);
    connectedSource = nullptr;
    sourceConnected.store (false);
    // Back to neutral, so the next source is not played with the volume or mute of the last one
    // before its first audio arrives.
    sourceVolume.store (1.0f);
    sourceSilenced.store (false);
}

// Called by libobs when the source delivers audio. It writes the samples to sourceBuffer for
// processBlock and notes the volume and silence without applying them. A block is dropped when the
// link is locked, which is counted, or when the node has been cut off.
void ObsSourceAudioProcessor::onSourceAudio (void* param, obs_source_t* source, const audio_data* audio, bool)
{
    auto* l = static_cast<CaptureLink*> (param);
    if (l == nullptr || audio == nullptr || source != l->source || audio->frames == 0)
        return;
    std::unique_lock<std::mutex> lock (l->lock, std::try_to_lock);
    if (! lock.owns_lock())
        RuntimeCounters::noteSkippedLock();
    if (! lock.owns_lock() || l->node == nullptr)
        return;
    auto& node = *l->node;

    auto* obsAudio = obs_get_audio();
    int channels = juce::jmin ((int) audio_output_get_channels (obsAudio), node.outputChannels.load(), maxChannels);
    for (int c = 0; c < channels; ++c)
    {
        l->planes[(size_t) c] = reinterpret_cast<const float*> (audio->data[c]);
        // The channels handed on must be contiguous, so the first missing plane ends the count:
        // with planes 0 and 1 set and 2 null, two channels are written.
        if (l->planes[(size_t) c] == nullptr)
        {
            channels = c;
            break;
        }
    }
    node.sourceVolume.store (obs_source_get_volume (source));
    // A source that is only monitored is not heard in the OBS output, so it counts as silenced
    // just like a muted one.
    node.sourceSilenced.store (obs_source_muted (source) || obs_source_get_monitoring_type (source) == OBS_MONITORING_TYPE_MONITOR_ONLY);
    if (channels > 0)
        node.sourceBuffer.write (l->planes.data(), channels, (int) audio->frames, (double) audio_output_get_sample_rate (obsAudio),
                                 SyncBuffer::getCurrentTimeSeconds());
}

void ObsSourceAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const bool connected = sourceConnected.load();
    if (! connected)
        scheduleSourceConnection();

    const int numSamples = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), outputChannels.load());
    const double rate = getSampleRate();
    // The read fills silence itself when it cannot deliver.
    int filled = 0;
    if (channels > 0 && rate > 0.0)
    {
        sourceBuffer.read (buffer.getArrayOfWritePointers(), channels, numSamples, rate, SyncBuffer::getCurrentTimeSeconds());
        filled = channels;
    }
    for (int c = filled; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numSamples);

    if (isOn (midiOn))
        forControllers (midi, juce::jmax (0, wholeNumber (channel)), wholeNumber (controller), [this] (const juce::MidiMessage& m) {
            // The cube turns the linear controller into a volume curve: 127 gives 1.0, 64 gives
            // about 0.128 and 0 gives silence. The value is stored before its flag, since the
            // timer reads them in the opposite order.
            const float v = (float) m.getControllerValue() / 127.0f;
            pendingVolume.store (v * v * v);
            volumePending.store (true);
            return true;
        });
    if (isOn (learn))
        forControllers (midi, -1, -1, [this] (const juce::MidiMessage& m) {
            learnedChannel.store ((float) m.getChannel());
            learnedController.store ((float) m.getControllerNumber());
            learnPending.store (true);
            return false;
        });
    if (isOn (midiMuteOn))
        forControllers (midi, juce::jmax (0, wholeNumber (muteChannel)), wholeNumber (muteController), [this] (const juce::MidiMessage& m) {
            // 0 to 63 mutes and 64 to 127 unmutes, so a button that sends 127 when pressed opens
            // the source. The timer passes the change on to OBS, as it does for the volume.
            pendingMute.store (m.getControllerValue() <= 63);
            mutePending.store (true);
            return true;
        });
    if (isOn (muteLearn))
        forControllers (midi, -1, -1, [this] (const juce::MidiMessage& m) {
            learnedMuteChannel.store ((float) m.getChannel());
            learnedMuteController.store ((float) m.getControllerNumber());
            muteLearnPending.store (true);
            return false;
        });

    // MIDI is handled before this return, so learning works with no source connected.
    if (! connected)
        return;
    if (followVolume.load())
    {
        const float g = sourceVolume.load();
        // Unity gain skips the multiplication. A volume that is not finite becomes silence, and
        // the cap bounds the rest: 0.5 passes as it is, 35 becomes 20.
        if (g != 1.0f)
            buffer.applyGain (std::isfinite (g) ? juce::jlimit (0.0f, 20.0f, g) : 0.0f);
    }
    if (followMute.load() && sourceSilenced.load())
        buffer.clear();
}

void ObsSourceAudioProcessor::timerCallback()
{
    if (disconnectRequested.exchange (false))
        disconnectSource();

    // A connected source that OBS removed (or destroyed) is let go here; the
    // next block asks for an attempt, which finds it no more.
    if (sourceConnected.load())
    {
        const juce::ScopedLock lock (sourceLock);
        auto* source = connectedSource != nullptr ? obs_weak_source_get_source (connectedSource) : nullptr;
        const bool gone = source == nullptr || obs_source_removed (source);
        obs_source_release (source);
        if (gone)
            disconnectSource();
    }

    applyMidiToSource();
    applyLearned();
    refreshFollowFlags();

    // poll stands first so that a due attempt is used up even when a collection change or an
    // existing connection forbids it; left waiting, it would fire as soon as the obstacle is gone.
    if (retry.poll (juce::Time::getMillisecondCounterHiRes()) && ! collectionSwitching.load() && ! sourceConnected.load())
        connectToSelectedSource();
}

void ObsSourceAudioProcessor::applyMidiToSource()
{
    const bool volumeDue = isOn (midiOn) && volumePending.load();
    const bool muteDue = isOn (midiMuteOn) && mutePending.load();
    if (! volumeDue && ! muteDue)
        return;
    const juce::ScopedLock lock (sourceLock);
    auto* source = connectedSource != nullptr ? obs_weak_source_get_source (connectedSource) : nullptr;
    if (volumeDue)
    {
        // The flag is cleared before the value is read: a message that lands in between raises it
        // again and is applied on the next tick, while in the other order it could be lost. With
        // no source connected the change is dropped.
        volumePending.store (false);
        if (source != nullptr)
            obs_source_set_volume (source, pendingVolume.load());
    }
    if (muteDue)
    {
        mutePending.store (false);
        if (source != nullptr)
            obs_source_set_muted (source, pendingMute.load());
    }
    obs_source_release (source);
}

void ObsSourceAudioProcessor::applyLearned()
{
    // Parameters are set with values from 0 to 1: controller 64 in the range 0 to 128 becomes 0.5,
    // channel 4 in 0 to 16 becomes 0.25.
    const auto set = [] (juce::RangedAudioParameter* p, float value) { p->setValueNotifyingHost (p->convertTo0to1 (value)); };
    if (isOn (learn) && learnPending.exchange (false))
    {
        // The controller and channel are in place before MIDI control is switched on, so it does
        // not start out obeying the old pair. Learn goes off last, which ends the search after one
        // message.
        set (controllerParameter, learnedController.load());
        set (channelParameter, learnedChannel.load());
        midiParameter->setValueNotifyingHost (1.0f);
        learnParameter->setValueNotifyingHost (0.0f);
    }
    if (isOn (muteLearn) && muteLearnPending.exchange (false))
    {
        set (muteControllerParameter, learnedMuteController.load());
        set (muteChannelParameter, learnedMuteChannel.load());
        midiMuteParameter->setValueNotifyingHost (1.0f);
        muteLearnParameter->setValueNotifyingHost (0.0f);
    }
}

void ObsSourceAudioProcessor::refreshFollowFlags()
{
    // The message thread changes the value tree, so processBlock reads these atomic copies
    // instead. They are renewed on each tick, and a changed switch is heard after about 33 ms at
    // most.
    followVolume.store (getFollowVolume());
    followMute.store (getFollowMute());
}

bool ObsSourceAudioProcessor::getFollowVolume() const
{
    return (bool) parameters.state.getChildWithName (followVolumeSettings).getProperty (followVolumeKey, false);
}

bool ObsSourceAudioProcessor::getFollowMute() const
{
    return (bool) parameters.state.getChildWithName (followMuteSettings).getProperty (followMuteKey, false);
}

void ObsSourceAudioProcessor::setFollowVolume (bool on)
{
    parameters.state.getOrCreateChildWithName (followVolumeSettings, nullptr).setProperty (followVolumeKey, on, nullptr);
}

void ObsSourceAudioProcessor::setFollowMute (bool on)
{
    parameters.state.getOrCreateChildWithName (followMuteSettings, nullptr).setProperty (followMuteKey, on, nullptr);
}

void ObsSourceAudioProcessor::toggleSourceSelection (const juce::String& sourceName)
{
    auto* source = obs_initialized() ? obs_get_source_by_name (sourceName.toRawUTF8()) : nullptr;
    if (source == nullptr)
        return;
    const auto uuid = obsx::getSourceIdentifier (source);
    obs_source_release (source);

    auto selected = parameters.state.getOrCreateChildWithName (selectedSource, nullptr);
    if (uuid == getSelectedSourceUuid())
    {
        // Choosing the current source a second time deselects it. With the identifier gone, later
        // attempts find nothing to look up and leave the node unconnected.
        disconnectSource();
        selected.removeProperty (sourceUuidKey, nullptr);
        selected.removeProperty (sourceNameKey, nullptr);
        return;
    }
    selected.setProperty (sourceUuidKey, uuid, nullptr);
    selected.setProperty (sourceNameKey, sourceName, nullptr);
    connectToSelectedSource();
}

void ObsSourceAudioProcessor::handleFrontendEvent (int event, void* data)
{
    auto* self = static_cast<ObsSourceAudioProcessor*> (data);
    switch (event)
    {
        case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED:
            self->collectionSwitching.store (false);
            self->scheduleSourceConnection();
            break;
        case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING:
        case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP:
            // Raised before the disconnect, because blocks may go on being rendered and would ask
            // for the connection again. Cancelling drops a request made just before.
            self->collectionSwitching.store (true);
            self->retry.cancel();
            self->disconnectSource();
            break;
        default:
            break;
    }
}

juce::AudioProcessorEditor* ObsSourceAudioProcessor::createEditor()
{
    return new ObsSourceAudioProcessorEditor (*this);
}

void ObsSourceAudioProcessor::getStateInformation (juce::MemoryBlock& data)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, data);
}

void ObsSourceAudioProcessor::setStateInformation (const void* data, int size)
{
    std::unique_ptr<juce::XmlElement> xml;
    if (data != nullptr && size > 0 && saferead::parseXmlFromBinary (data, (size_t) size, xml).wasOk() && xml != nullptr
        && xml->hasTagName (parameters.state.getType()))
    {
        juce::String error;
        if (auto tree = saferead::valueTreeFromXml (*xml, error); tree.isValid())
        {
            dropNonFiniteParameterValues (tree, "ObsSourceAudioProcessor");
            parameters.replaceState (tree);
            resetNonFiniteParameters (*this);
        }
        else
            logWarning ("ObsSourceAudioProcessor", "refused the saved state (" + error + "); its settings stay as they are");
    }
    refreshFollowFlags();
    scheduleSourceConnection();
}

std::vector<std::string> ObsSourceAudioProcessor::getObsAudioSourceNames (const char* ownerUuid)
{
    struct Walk
    {
        const char* owner;
        std::vector<std::string> names;

        static bool visit (void* param, obs_source_t* source)
        {
            auto* walk = static_cast<Walk*> (param);
            if ((obs_source_get_output_flags (source) & OBS_SOURCE_AUDIO) == 0)
                return true;
            const char* name = obs_source_get_name (source);
            // The helpers that output nodes feed are created under this name; listening to one
            // could lead the graph's own output back into it. Any name that contains it is left
            // out, in upper or lower case.
            if (name != nullptr && juce::String::fromUTF8 (name).containsIgnoreCase ("ph2out"))
                return true;
            if (walk->owner != nullptr && obsx::getSourceIdentifier (source) == juce::String::fromUTF8 (walk->owner))
                return true;
            if (name != nullptr && *name != '\0')
                walk->names.emplace_back (name);
            return true;
        }
    };
    // The enumeration finishes before obs_enum_sources returns, so the walk can live on the stack
    // and keep the caller's pointer. Before OBS is initialised the list is empty.
    Walk walk { ownerUuid, {} };
    if (obs_initialized())
        obs_enum_sources (&Walk::visit, &walk);
    return walk.names;
}
} // namespace zel
