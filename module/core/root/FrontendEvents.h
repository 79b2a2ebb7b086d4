#pragma once

// The module's OBS front-end event handling and its module-wide flags.
// Qt main thread only.
namespace zel::frontend
{
void onFrontendEvent (int event, void* privateData);

void resetForLoad();           // clears the exiting and update-check flags
bool isExiting() noexcept;
} // namespace zel::frontend
