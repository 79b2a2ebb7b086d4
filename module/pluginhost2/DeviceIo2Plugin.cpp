// JUCE before libobs: libobs's SIMD shims clash with intrinsics included after them.
#include "module/pluginhost2/DeviceIo2Plugin.h"

#include "module/core/ObsSourceIdentity.h"
#include "module/filters/DeviceIo2.h"
#include "module/filters/ObsSceneQueries.h"
#include "module/pluginhost/HostProcessorState.h"
#include "module/pluginhost2/DeviceIo2Editor.h"
#include "saferead/SafeRead.h"

#include <cmath>

namespace zel
{
namespace
{
    // The root tag by which setStateInformation tells the node's own XML from a bare module state.
    constexpr const char* stateTag = "DeviceIo2PluginState";
    // A missing owner source is looked for again after this many ticks (about a second).
    constexpr int ticksBetweenLookUps = 33;

    // A missing attribute or one that is not a finite number keeps the current value, so a partial
    // state changes only what it holds.
    float readNumber (const juce::XmlElement& xml, const char* name, float current)
    {
        if (! xml.hasAttribute (name))
            return current;
        const auto value = saferead::parseFiniteDouble (saferead::bytesOf (xml.getStringAttribute (name).trim()));
        return value ? (float) *value : current;
    }
} // namespace

DeviceIo2Plugin::DeviceIo2Plugin()
    : ProcessorDefaults (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Ticks start before there is a module; until one is made, their results wait in
    // pendingSettings.
    startTimer (timerIntervalMs);
}

DeviceIo2Plugin::~DeviceIo2Plugin()
{
    // The timer and a posted creation are stopped first, as both work on the module. The published
    // pointer is cleared before the module it points to is deleted.
    stopTimer();
    cancelPendingUpdate();
    liveModule.store (nullptr);
    // The module's destructor hands its window and devices to the message thread.
    module.reset();
    forgetOwner();
}

float DeviceIo2Plugin::clampGain (float db) noexcept
{
    // jlimit alone would let a NaN through. For example, 40 dB becomes 30 and a NaN becomes 0.
    return std::isfinite (db) ? juce::jlimit (gainMinimumDb, gainMaximumDb, db) : 0.0f;
}

float DeviceIo2Plugin::clampDelay (float milliseconds) noexcept
{
    return std::isfinite (milliseconds) ? juce::jlimit (0.0f, delayMaximumMs, milliseconds) : 0.0f;
}

void DeviceIo2Plugin::setOutputDelayMs (float milliseconds)
{
    const auto delay = clampDelay (milliseconds);
    // The atomic is stored even without a module, because createModuleIfNeeded reads it later. An
    // existing module gets the value now instead of at the next tick.
    outputDelayMs.store (delay);
    if (module != nullptr)
        module->setOutputDelayMs (delay);
}

void DeviceIo2Plugin::createModuleIfNeeded()
{
    if (module != nullptr)
        return;
    // The module receives its delay and the latest record before liveModule publishes it, so the
    // rendering thread cannot pick it up without them.
    module = std::make_unique<DeviceIo2>();
    module->getClient().setReportName ("Filter Graph DeviceIo2 node");
    module->setOutputDelayMs (outputDelayMs.load());
    module->applySettings (pendingSettings);
    liveModule.store (module.get());
}

void DeviceIo2Plugin::applyPendingModuleState()
{
    if (module == nullptr || pendingModuleState.empty())
        return;
    const auto text = std::move (pendingModuleState);
    // Cleared explicitly, since a moved-from string may still hold text. Anything left here would
    // be applied again and would also hide the module's own state from getStateInformation.
    pendingModuleState.clear();
    module->setState (text);
    // The node's delay prevails over one the module text brought in, at once
    // rather than from the next tick on.
    module->setOutputDelayMs (outputDelayMs.load());
}

void DeviceIo2Plugin::prepareToPlay (double, int)
{
    // The module's device manager, timer and window belong to the message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // handleAsyncUpdate carries out the same two steps on the message thread; until then
        // processBlock leaves the block as it is.
        triggerAsyncUpdate();
        return;
    }
    createModuleIfNeeded();
    applyPendingModuleState();
}

void DeviceIo2Plugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    auto* io = liveModule.load (std::memory_order_acquire);
    if (io == nullptr)
        return;
    // The module writes through raw pointers, and JUCE may skip work on a buffer that is still
    // marked clear.
    buffer.setNotClear();
    io->process (const_cast<float**> (buffer.getArrayOfWritePointers()), buffer.getNumChannels(), buffer.getNumSamples(), getSampleRate());
}

juce::AudioProcessorEditor* DeviceIo2Plugin::createEditor()
{
    // An editor can be opened before the first preparation, so the module is made here too and
    // gets its waiting state before the panel is built.
    createModuleIfNeeded();
    applyPendingModuleState();
    if (module == nullptr)
        return nullptr;
    std::unique_ptr<juce::Component> panel (module->createEmbeddableSettingsComponent());
    if (panel == nullptr)
        return nullptr;
    return new DeviceIo2Editor (*this, std::move (panel));
}

void DeviceIo2Plugin::setOwnerSourceUuid (const std::string& ownerSourceUuid)
{
    // The graph hands the identifier again whenever the filter's identity
    // changes (a rename too): the same owner keeps its last answer, or the
    // device output would drop out until the next tick.
    if (ownerSourceUuid == ownerUuid)
        return;
    forgetOwner();
    ownerUuid = ownerSourceUuid;
    // A new owner has no answer yet: the scene state counts as unknown, and as hidden, until a
    // tick finds out.
    sceneStateKnown = false;
    sceneHidden = true;
}

void DeviceIo2Plugin::forgetOwner()
{
    if (ownerWeak != nullptr)
        obs_weak_source_release (ownerWeak);
    ownerWeak = nullptr;
    // Lets the next acquireOwner look the source up at once instead of waiting out an old
    // countdown.
    ticksUntilLookUp = 0;
}

// The caller must release the reference it gets. The weak reference is tried first; the look-up by
// identifier runs only when that fails and no countdown is pending.
obs_source_t* DeviceIo2Plugin::acquireOwner()
{
    if (ownerUuid.empty() || ! obs_initialized())
        return nullptr;

    // A removed source is on its way out (scene items may still hold it
    // until the next frame): it counts as gone.
    auto alive = [] (obs_source_t* source) {
        if (source != nullptr && obs_source_removed (source))
        {
            // The look-up already took a reference, which has to be given back when the source is
            // turned down.
            obs_source_release (source);
            return (obs_source_t*) nullptr;
        }
        return source;
    };

    if (ownerWeak != nullptr)
    {
        if (auto* source = alive (obs_weak_source_get_source (ownerWeak)))
            return source;
        forgetOwner(); // deleted: it may come back under the same identifier (undo, reload)
    }

    if (ticksUntilLookUp > 0)
    {
        --ticksUntilLookUp;
        return nullptr;
    }

    auto* source = alive (obsx::getSourceByIdentifier (juce::String::fromUTF8 (ownerUuid.c_str())));
    if (source == nullptr)
    {
        // At 30 ms a tick, 33 ticks put the next look-up about 990 ms away.
        ticksUntilLookUp = ticksBetweenLookUps;
        return nullptr;
    }
    // A weak reference remembers the source between ticks without keeping it alive.
    ownerWeak = obs_source_get_weak_source (source);
    return source;
}

void DeviceIo2Plugin::timerCallback()
{
    DeviceIo2Settings record;
    record.followSourceVolume = followSourceVolume.load();
    record.followScene = followScene.load();
    record.inputGainDb = inputGainDb.load();
    record.outputGainDb = outputGainDb.load();

    // Following the scene needs a source only when an owner is set; without one the node counts as
    // shown.
    const bool wantsOwner = (record.followScene && ! ownerUuid.empty()) || record.followSourceVolume;
    auto* owner = wantsOwner ? acquireOwner() : nullptr;

    if (record.followScene)
    {
        record.fadeSeconds = getTransitionDurationSeconds();
        if (ownerUuid.empty())
        {
            sceneStateKnown = true;
            sceneHidden = false;
        }
        else if (bool hidden = true; owner != nullptr && isSourceHiddenByScene (ObsSceneState(), owner, hidden))
        {
            sceneStateKnown = true;
            sceneHidden = hidden;
        }
    }
    else
    {
        sceneStateKnown = true;
        sceneHidden = false;
    }
    // If the owner was not found or the scene query failed, these members still hold the previous
    // answer, so a brief miss does not switch the output.
    record.sceneStateKnown = sceneStateKnown;
    record.sceneHidden = sceneHidden;

    if (record.followSourceVolume && owner != nullptr)
    {
        // When the query fails, the record keeps its default volume and mute.
        SourceVolumeState volume;
        if (getSourceVolumeAndMute (owner, volume))
        {
            record.sourceVolume = volume.volume;
            record.sourceMuted = volume.muted;
        }
    }

    // Released once, after both queries are done with the source.
    if (owner != nullptr)
        obs_source_release (owner);

    lastSettings = record;
    if (module != nullptr)
    {
        module->setOutputDelayMs (outputDelayMs.load());
        module->applySettings (record);
    }
    else
    {
        // Kept for createModuleIfNeeded, which applies the latest record to the new module.
        pendingSettings = record;
    }
}

void DeviceIo2Plugin::getStateInformation (juce::MemoryBlock& data)
{
    // Text still waiting is newer than what the module holds, so it is saved first. A node saved
    // before its first preparation thus returns the module state it was given.
    std::string moduleText = pendingModuleState;
    if (moduleText.empty() && module != nullptr)
        module->getState (moduleText);

    juce::XmlElement xml (stateTag);
    xml.setAttribute ("followSourceVolume", followSourceVolume.load() ? 1 : 0);
    xml.setAttribute ("followScene", followScene.load() ? 1 : 0);
    xml.setAttribute ("inputGainDb", (double) inputGainDb.load());
    xml.setAttribute ("outputGainDb", (double) outputGainDb.load());
    xml.setAttribute ("outputDelayMs", (double) outputDelayMs.load());
    if (! moduleText.empty())
    {
        // Base64 lets arbitrary bytes of module state fit into an XML attribute.
        juce::MemoryBlock bytes (moduleText.data(), moduleText.size());
        xml.setAttribute ("deviceIo2StateBase64", bytes.toBase64Encoding());
    }

    const auto text = xml.toString();
    data.reset();
    // The size leaves out the terminating zero, so the block holds the XML text alone.
    data.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void DeviceIo2Plugin::setStateInformation (const void* data, int size)
{
    if (data == nullptr || size <= 0)
    {
        // An empty state only drops the waiting module text; the node's control values stay.
        pendingModuleState.clear();
        return;
    }

    const std::string_view bytes (static_cast<const char*> (data), (size_t) size);
    std::unique_ptr<juce::XmlElement> xml;
    if (saferead::parseXml (bytes, xml).wasOk() && xml != nullptr && xml->hasTagName (stateTag))
    {
        followSourceVolume.store (xml->getBoolAttribute ("followSourceVolume", followSourceVolume.load()));
        followScene.store (xml->getBoolAttribute ("followScene", followScene.load()));
        // The setters clamp what was stored, so a saved gain of 99 dB comes back as 30.
        setInputGainDb (readNumber (*xml, "inputGainDb", inputGainDb.load()));
        setOutputGainDb (readNumber (*xml, "outputGainDb", outputGainDb.load()));
        setOutputDelayMs (readNumber (*xml, "outputDelayMs", outputDelayMs.load()));

        juce::MemoryBlock decoded;
        const auto encoded = xml->getStringAttribute ("deviceIo2StateBase64");
        // A missing or undecodable module state clears the waiting text, so that one from an
        // earlier call is not applied with these settings.
        if (encoded.isNotEmpty() && HostProcessorState::decodeMemoryBlock (encoded, decoded))
            pendingModuleState.assign (static_cast<const char*> (decoded.getData()), decoded.getSize());
        else
            pendingModuleState.clear();
    }
    else
    {
        // A bare module state is the node's state too.
        pendingModuleState.assign (bytes.data(), bytes.size());
    }

    // Without a module this does nothing, and the text waits for the first preparation or editor.
    applyPendingModuleState();
}
} // namespace zel
