#include "module/core/FileChooserFolder.h"

namespace zel
{
juce::File fileChooserStartFolder (const juce::File& lastUsed)
{
    if (lastUsed != juce::File())
    {
        const auto folder = lastUsed.isDirectory() ? lastUsed : lastUsed.getParentDirectory();
        if (folder.isDirectory())
            return folder;
    }
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (documents.isDirectory())
        return documents;
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}
} // namespace zel
