#pragma once

namespace zel
{
// Registers the module's OBS sources, in their fixed order. OBS main thread,
// once per successful load.
void registerSources();
} // namespace zel
