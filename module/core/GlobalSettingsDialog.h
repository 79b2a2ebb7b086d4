#pragma once

namespace zel
{
// The "Mirovane Plugin" tools-menu dialog: the logging switch and the About
// block. Modal; Qt main thread only.
void showGlobalSettingsDialog();
} // namespace zel
