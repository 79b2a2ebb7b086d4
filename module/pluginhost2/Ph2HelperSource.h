#pragma once

#include <obs.h>

namespace zel
{
// The OBS source record of "mirovane_ph2helper": an audio input source with no
// behaviour of its own, through which a PluginHost2 output node hands audio
// back to OBS.
const obs_source_info& getPh2HelperSourceInfo();
} // namespace zel
