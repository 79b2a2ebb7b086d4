#pragma once

#include <obs.h>

namespace zel
{
// The OBS source record of the "mirovane_plugin_host2" filter.
const obs_source_info& getPluginHost2FilterInfo();
} // namespace zel
