#include "module/core/root/SourceRegistry.h"

#include "module/filters/DelayFilter.h"
#include "module/filters/SourceMixer.h"

#include <obs-module.h>

namespace zel
{
void registerSources()
{
    // The order is fixed: OBS lists sources in registration order.
    obs_register_source (&getDelayFilterInfo());
    obs_register_source (&getSourceMixerInfo());
}
} // namespace zel
