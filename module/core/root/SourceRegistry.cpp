/*
 * Hands OBS the descriptions of the module's filters and sources, one after another, so that users
 * can add them.
 */
#include "module/core/root/SourceRegistry.h"

#include "module/filters/DelayFilter.h"
#include "module/filters/DeviceIoFilters.h"
#include "module/filters/SourceMixer.h"
#include "module/pluginhost/PluginHostFilter.h"
#include "module/pluginhost2/Ph2HelperSource.h"
#include "module/pluginhost2/PluginHost2Filter.h"

#include <obs-module.h>

namespace zel
{
void registerSources()
{
    // The order is fixed: OBS lists sources in registration order.
    obs_register_source (&getDelayFilterInfo());
    // libobs refuses an id that is already registered, so no two of these descriptions may share
    // one.
    obs_register_source (&getDeviceIoFilterInfo());
    obs_register_source (&getDeviceIo2FilterInfo());
    obs_register_source (&getPluginHost2FilterInfo());
    obs_register_source (&getPluginHostFilterInfo());
    obs_register_source (&getSourceMixerInfo());
    obs_register_source (&getPh2HelperSourceInfo());
}
} // namespace zel
