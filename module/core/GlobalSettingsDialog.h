#pragma once

namespace zel
{
// The "Mirovane Plugin" tools-menu dialog: the logging switch and the About
// block. Application-modal; it returns at once, the dialog deletes itself when
// closed, and a second call raises the open one. Qt main thread only.
void showGlobalSettingsDialog();

// Deletes the dialog if it is open (OBS's exit event, the module's unload).
void closeGlobalSettingsDialog();
} // namespace zel
