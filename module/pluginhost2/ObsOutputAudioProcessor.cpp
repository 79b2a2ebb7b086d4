// JUCE before libobs: libobs's SIMD shims clash with intrinsics included after them.
#include "ObsOutputAudioProcessor.h"

#include "module/core/Log.h"
#include "module/core/ObsAudioFilter.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/core/ObsText.h"
#include "module/pluginhost2/FiniteParameterValues.h"
#include "saferead/SafeValueTree.h"
#include "saferead/SafeXml.h"

#include <obs-frontend-api.h>
#include <util/platform.h>

#include <cmath>
#include <cstring>
#include <map>

namespace zel
{
namespace
{
    // The type id is what adoptHelperSource checks. The name is just a label, since an existing
    // helper is looked up by its identifier.
    constexpr const char* helperId = "mirovane_ph2helper";
    constexpr const char* helperName = "Ph2Out";
    const juce::Identifier helperUuidKey ("helperSourceUuid");

    // Which node feeds which helper (message thread): two nodes never push
    // into one helper, as a copied graph or filter would otherwise have them.
    std::map<juce::String, const void*>& helpersInUse()
    {
        // Keyed by helper identifier. The node is kept as a plain address to compare with this,
        // and nothing here reads through it. There is no lock, so each use must stay on the
        // message thread.
        static std::map<juce::String, const void*> inUse;
        return inUse;
    }

    void frontendEvent (enum obs_frontend_event event, void* node)
    {
        ObsOutputAudioProcessor::handleFrontendEvent ((int) event, node);
    }

    bool onMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }

    class ObsOutputAudioProcessorEditor final : public juce::AudioProcessorEditor
    {
    public:
        explicit ObsOutputAudioProcessorEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)
        {
            setResizable (true, true);
            setResizeLimits (200, 100, 300, 600);
            setSize (300, 200);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
        }
    };
} // namespace

ObsOutputAudioProcessor::ObsOutputAudioProcessor()
    : ProcessorDefaults (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", juce::AudioProcessorValueTreeState::ParameterLayout {})
{
    jassert (onMessageThread());
    obs_frontend_add_event_callback (frontendEvent, this);
    frontendHooked = true;
    // A tick every 100 ms sets how closely the retry delay is kept: a request made at 1040 ms is
    // seen by the tick at 1100, becomes due at 3100 and is attempted by the first tick at or after
    // that.
    startTimer (100);
}

ObsOutputAudioProcessor::~ObsOutputAudioProcessor()
{
    jassert (onMessageThread());
    // The event callback and the timer both reach into this object, so they go before the helper
    // is let go and cannot connect a new one afterwards. If removedFromGraph ran earlier, the
    // disconnect below finds no helper and returns early.
    if (frontendHooked)
        obs_frontend_remove_event_callback (frontendEvent, this);
    stopTimer();
    disconnectHelperSource (false);
    masterReference.clear();
}

speaker_layout ObsOutputAudioProcessor::speakerLayoutFor (int numChannels) noexcept
{
    switch (numChannels)
    {
        case 1: return SPEAKERS_MONO;
        case 2: return SPEAKERS_STEREO;
        case 3: return SPEAKERS_2POINT1;
        case 4: return SPEAKERS_4POINT0;
        case 5: return SPEAKERS_4POINT1;
        case 6: return SPEAKERS_5POINT1;
        case 8: return SPEAKERS_7POINT1;
        default: return SPEAKERS_UNKNOWN;
    }
}

bool ObsOutputAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != 1 || ! layouts.outputBuses.isEmpty())
        return false;
    const int n = layouts.getMainInputChannels();
    // A disabled input simply sends nothing.
    return n == 0 || speakerLayoutFor (n) != SPEAKERS_UNKNOWN;
}

void ObsOutputAudioProcessor::prepareToPlay (double, int)
{
    inputChannels.store (getTotalNumInputChannels());
}

void ObsOutputAudioProcessor::processorLayoutsChanged()
{
    inputChannels.store (getTotalNumInputChannels());
}

void ObsOutputAudioProcessor::releaseResources()
{
    // Letting go of the helper touches helpersInUse, so off the message thread a flag is raised
    // and the next timer tick does the work. currentHelperUuid is kept, which lets a later block
    // bring the same helper back through adoption.
    if (onMessageThread())
        disconnectHelperSource (false);
    else
        releaseRequested.store (true);
}

void ObsOutputAudioProcessor::scheduleHelperSourceConnection() noexcept
{
    if (! shuttingDown.load() && ! removed.load() && ! helperConnected.load())
        retry.request();
}

void ObsOutputAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Repeated for each block while no helper is attached. The requests merge into one attempt, so
    // a failed attempt is made again about every two seconds for as long as audio is rendered.
    if (! helperConnected.load())
        scheduleHelperSourceConnection();

    // Held until the method returns, through obs_source_output_audio. A message thread that wants
    // to swap the pointer waits for the block to finish, so the reference it then releases is no
    // longer in use here.
    const std::unique_lock<std::mutex> lock (helperLock, std::try_to_lock);
    if (! lock.owns_lock())
    {
        skippedBlocks.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    if (helperSource == nullptr)
        return;

    const int channels = juce::jmin (buffer.getNumChannels(), inputChannels.load());
    const auto rate = (uint32_t) juce::jmax (0.0, getSampleRate());
    if (channels <= 0 || rate == 0 || buffer.getNumSamples() <= 0)
        return;
    const auto speakers = speakerLayoutFor (channels);
    if (speakers == SPEAKERS_UNKNOWN)
    {
        refusedBlocks.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    // The node is a sink: nothing reads its buffer after it, so what OBS must
    // never mix is silenced in place.
    obsx::silenceNonFinite (buffer.getArrayOfWritePointers(), channels, buffer.getNumSamples());
    // helperAudio is a member reused from block to block, so planes past the current count are set
    // to null; otherwise a change from 6 channels to 2 would leave four old pointers behind.
    for (int i = 0; i < MAX_AV_PLANES; ++i)
        helperAudio.data[i] = i < channels ? reinterpret_cast<const uint8_t*> (buffer.getReadPointer (i)) : nullptr;
    helperAudio.frames = (uint32_t) buffer.getNumSamples();
    helperAudio.speakers = speakers;
    helperAudio.format = AUDIO_FORMAT_FLOAT_PLANAR;
    helperAudio.samples_per_sec = rate;
    helperAudio.timestamp = os_gettime_ns();
    obs_source_output_audio (helperSource, &helperAudio);
}

void ObsOutputAudioProcessor::timerCallback()
{
    if (releaseRequested.exchange (false))
        disconnectHelperSource (false);
    if (retry.poll (juce::Time::getMillisecondCounterHiRes()))
        connectHelperSource();
}

void ObsOutputAudioProcessor::connectHelperSource()
{
    if (shuttingDown.load() || helperConnected.load() || removed.load() || ! obs_initialized())
        return;
    if (currentHelperUuid.isEmpty())
        createHelperSource();
    else
        adoptHelperSource (currentHelperUuid);
}

// Takes over the caller's reference to helper, which may be null to leave the node without one.
// The old reference is released after the lock is dropped, because giving up the last one can
// destroy the source and blocks would be skipped for that long. A block that runs before
// helperConnected is updated merely makes a request that connectHelperSource turns down.
void ObsOutputAudioProcessor::useHelper (obs_source_t* helper, bool createdHere)
{
    obs_source_t* old = nullptr;
    {
        const std::lock_guard<std::mutex> lock (helperLock);
        old = std::exchange (helperSource, helper);
    }
    if (old != nullptr)
        obs_source_release (old);
    helperCreatedHere = helper != nullptr && createdHere;
    helperConnected.store (helper != nullptr);
}

void ObsOutputAudioProcessor::createHelperSource()
{
    auto* helper = obs_source_create (helperId, helperName, nullptr, nullptr);
    if (helper == nullptr)
        return;
    obs_source_set_audio_active (helper, true);
    obs_source_set_enabled (helper, true);
    if (auto* scene = obs_frontend_get_current_scene())
    {
        if (auto* s = obs_scene_from_source (scene))
            obs_scene_add (s, helper);
        obs_source_release (scene);
    }
    const auto uuid = obsx::getSourceIdentifier (helper);
    useHelper (helper, true);
    logInfo ("ObsOutputAudioProcessor", "created the helper source '" + juce::String (helperName) + "' (" + uuid + ")");
    // Without an identifier the helper is fed but can be neither reserved nor saved.
    // savedHelperUuid is filled only when empty: a replacement B for a missing helper A gives
    // current B and saved A, which lets readoptSavedHelper tell them apart.
    if (uuid.isNotEmpty())
    {
        helpersInUse()[uuid] = this;
        currentHelperUuid = uuid;
        if (savedHelperUuid.isEmpty())
            savedHelperUuid = uuid;
    }
}

void ObsOutputAudioProcessor::adoptHelperSource (const juce::String& uuid)
{
    auto* found = obsx::getSourceByIdentifier (uuid);
    if (found != nullptr)
    {
        const char* id = obs_source_get_id (found);
        // No entry, or one that names this node, lets the adoption go on. An entry of another
        // node, as after copying a graph, makes this node create a helper of its own.
        const auto user = helpersInUse().find (uuid);
        // Only a helper that OBS still has and no other node feeds.
        if (id == nullptr || std::strcmp (id, helperId) != 0 || obs_source_removed (found)
            || (user != helpersInUse().end() && user->second != this))
        {
            obs_source_release (found);
            found = nullptr;
        }
    }
    if (found == nullptr)
    {
        // Clearing first leaves the node plainly disconnected if the creation fails, and the next
        // block asks for another attempt.
        useHelper (nullptr, false);
        createHelperSource();
        return;
    }
    useHelper (found, false);
    logInfo ("ObsOutputAudioProcessor", "adopted the helper source '" + obsx::textFromObs (obs_source_get_name (found)) + "' (" + uuid + ")");
    helpersInUse()[uuid] = this;
    currentHelperUuid = uuid;
    if (savedHelperUuid.isEmpty())
        savedHelperUuid = uuid;
}

// With nothing attached this resets the flags and returns. Otherwise, taking helperLock waits for
// a block that is being sent, so no push is under way when the source is removed and released
// below.
void ObsOutputAudioProcessor::disconnectHelperSource (bool removeFromObs)
{
    obs_source_t* old = nullptr;
    {
        const std::lock_guard<std::mutex> lock (helperLock);
        old = std::exchange (helperSource, nullptr);
    }
    helperConnected.store (false);
    helperCreatedHere = false;
    if (old == nullptr)
        return;
    const auto user = helpersInUse().find (currentHelperUuid);
    if (user != helpersInUse().end() && user->second == this)
        helpersInUse().erase (user);
    if (removeFromObs)
        obs_source_remove (old);
    obs_source_release (old);
}

void ObsOutputAudioProcessor::removedFromGraph()
{
    // Set first and not lowered again, so blocks still rendered after the deletion cannot ask for
    // a new helper.
    removed.store (true);
    retry.cancel();
    disconnectHelperSource (true);
}

void ObsOutputAudioProcessor::readoptSavedHelper()
{
    shuttingDown.store (false);
    if (helperCreatedHere && helperConnected.load())
    {
        // A replacement made because the saved helper was missing gives way
        // to the saved one once a collection brings it back.
        if (currentHelperUuid.isNotEmpty() && savedHelperUuid.isNotEmpty() && currentHelperUuid != savedHelperUuid)
            if (auto* saved = obsx::getSourceByIdentifier (savedHelperUuid))
            {
                obs_source_release (saved);
                // disconnectHelperSource finds the entry to erase through currentHelperUuid, so
                // the saved identifier may replace it only afterwards.
                disconnectHelperSource (true);
                currentHelperUuid = savedHelperUuid;
                adoptHelperSource (savedHelperUuid);
            }
        return;
    }
    // A CHANGING event has already disconnected the node and cleared helperCreatedHere, so the
    // CHANGED event after it comes through here and the helper is looked up after the retry delay.
    scheduleHelperSourceConnection();
}

void ObsOutputAudioProcessor::handleFrontendEvent (int event, void* data)
{
    auto* self = static_cast<ObsOutputAudioProcessor*> (data);
    switch (event)
    {
        case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED:
            self->readoptSavedHelper();
            break;
        case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING:
        case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP:
        case OBS_FRONTEND_EVENT_EXIT:
        case OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN:
            // Raised before the disconnect, since blocks may go on being rendered and would
            // otherwise request a new connection. Only readoptSavedHelper lowers it again.
            self->shuttingDown.store (true);
            self->retry.cancel();
            self->disconnectHelperSource (false);
            break;
        default:
            break;
    }
}

juce::AudioProcessorEditor* ObsOutputAudioProcessor::createEditor()
{
    return new ObsOutputAudioProcessorEditor (*this);
}

void ObsOutputAudioProcessor::getStateInformation (juce::MemoryBlock& data)
{
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        return;
    const auto uuid = currentHelperUuid.isNotEmpty() ? currentHelperUuid : savedHelperUuid;
    if (uuid.isNotEmpty())
        xml->setAttribute (helperUuidKey, uuid);
    copyXmlToBinary (*xml, data);
}

void ObsOutputAudioProcessor::setStateInformation (const void* data, int size)
{
    std::unique_ptr<juce::XmlElement> xml;
    if (data != nullptr && size > 0 && saferead::parseXmlFromBinary (data, (size_t) size, xml).wasOk() && xml != nullptr)
    {
        juce::String error;
        if (xml->hasTagName (parameters.state.getType()))
        {
            if (auto tree = saferead::valueTreeFromXml (*xml, error); tree.isValid())
            {
                dropNonFiniteParameterValues (tree, "ObsOutputAudioProcessor");
                tree.removeProperty (helperUuidKey, nullptr);
                parameters.replaceState (tree);
                resetNonFiniteParameters (*this);
            }
            else
                logWarning ("ObsOutputAudioProcessor", "refused the saved state (" + error + "); its settings stay as they are");
        }
        // Read outside the check of the tree, so the helper can be found again even when the
        // settings were refused.
        if (xml->hasAttribute (helperUuidKey))
            savedHelperUuid = currentHelperUuid = xml->getStringAttribute (helperUuidKey);
    }
    scheduleHelperSourceConnection();
}
} // namespace zel
