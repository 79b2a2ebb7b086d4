/*
 * Fills the list of known plug-ins from the built-in ones and the shared list, then listens to it
 * so that later changes are written back. The vetting works on the same list and asks the host who
 * is requesting a load, which it answers from the identity strings under identityLock. The
 * destructor cuts these links before the members go.
 */
#include "PluginGraphHost.h"

#include "module/core/FilterRefusalLog.h"
#include "module/core/ObsText.h"
#include "module/core/SettingsFile.h"
#include "module/pluginhost/PluginFileVetting.h"
#include "module/pluginhost/PluginHostKnownList.h"
#include "module/pluginhost2/InternalPluginFormat.h"

#include <obs.h>

namespace zel
{
namespace
{
    // One lock for all hosts in the process. It is static because the settings options keep only a
    // pointer to it.
    juce::InterProcessLock& settingsProcessLock()
    {
        static juce::InterProcessLock lock ("ArmginorDrsnadGadz5Hryr");
        return lock;
    }
} // namespace

PluginGraphHost::PluginGraphHost()
{
    formatManager.addDefaultFormats();
    auto internal = std::make_unique<InternalPluginFormat>();
    // Read before release() below hands the format to the manager, which then owns it.
    for (const auto& description : internal->getBuiltInDescriptions())
        knownPlugins.addType (description);
    formatManager.addFormat (internal.release());
    loadKnownPlugins (knownPlugins);
    // Added only after the list is filled, since a broadcaster without listeners sends nothing:
    // loading does not trigger a store of what was just loaded.
    knownPlugins.addChangeListener (this);
    vetting = std::make_unique<PluginFileVetting> (knownPlugins);
    // Evaluated at each request, so a filter renamed later is described by its new name.
    vetting->setRequester ([this]
    {
        return obsx::FilterRefusalLog::describeFilter (juce::String::fromUTF8 (getOwnerSourceUuid().c_str()),
                                                       obsx::textFromObs (getFilterName().c_str()));
    });

    const auto file = zel::getSettingsFile ("Mirovane PluginHost2");
    if (file != juce::File())
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.processLock = &settingsProcessLock();
        settingsFile = zel::openSettingsFile (file, options, "PluginGraphHost");
    }
}

PluginGraphHost::~PluginGraphHost()
{
    knownPlugins.removeChangeListener (this);
    forgetKnownPlugins (knownPlugins);
    // The requester reads ownerSourceUuid and filterName, which are declared after vetting and
    // would be destroyed before it. Resetting it here keeps them alive for as long as it exists.
    vetting.reset();
}

void PluginGraphHost::changeListenerCallback (juce::ChangeBroadcaster*)
{
    storeKnownPlugins (knownPlugins);
}

std::string PluginGraphHost::getOwnerSourceUuid() const
{
    const juce::ScopedLock lock (identityLock);
    return ownerSourceUuid;
}

void PluginGraphHost::setOwnerSourceUuid (const std::string& uuid)
{
    const juce::ScopedLock lock (identityLock);
    ownerSourceUuid = uuid;
}

std::string PluginGraphHost::getFilterName() const
{
    const juce::ScopedLock lock (identityLock);
    return filterName;
}

void PluginGraphHost::setFilterName (const std::string& name)
{
    const juce::ScopedLock lock (identityLock);
    filterName = name;
}

int PluginGraphHost::getObsOutputChannels() const
{
    // obs_get_audio reads libobs's core without checking that it exists.
    if (! obs_initialized())
        return 2;
    if (auto* audio = obs_get_audio())
        return (int) audio_output_get_channels (audio);
    return 2;
}
} // namespace zel
