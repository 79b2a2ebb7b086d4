#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
// Where a file chooser of the module starts: the folder of `lastUsed` (a file
// or a folder the user chose before) while it exists, else the user's
// Documents folder when there is one, else the home folder. A chooser started
// in a folder that does not exist would hand back a path no save can write.
// Any thread; it only asks the file system.
juce::File fileChooserStartFolder (const juce::File& lastUsed);
} // namespace zel
