#pragma once

#include <obs.h>

namespace zel
{
// The OBS source record of the "mirovane_plugin_host" filter.
const obs_source_info& getPluginHostFilterInfo();
} // namespace zel
