#pragma once

#include <obs.h>

namespace zel
{
// The OBS source record of the "mirovane_delay" filter.
const obs_source_info& getDelayFilterInfo();
} // namespace zel
