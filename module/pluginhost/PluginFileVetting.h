#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zel
{
// The rule for what a host may load into OBS's process: only a plug-in that
// the known-plug-in list already holds (same file and unique id). Any other
// file, such as one named by a scene collection, is first scanned out of
// process by the scanner program beside the module's library (through the
// sandboxed scanner); it is loaded only when that scan finds the plug-in, and
// the types found are added to the known list. Without the scanner program an
// unknown file is not loaded.
//
// Threading contract: vet is called on the message thread; the answer comes on
// the message thread, at once for a known plug-in, otherwise after the scan,
// which runs on a thread of its own. The destructor waits for a scan still
// running (bounded by the scanner's own time limit); an answer that arrives
// after the vetting object has gone is dropped. The known list is touched only on the
// message thread.
class PluginFileVetting
{
public:
    // allowed: the description to load (the known list's own entry); refused: the reason.
    using Answer = std::function<void (bool allowed, const juce::PluginDescription& toLoad, const juce::String& reason)>;

    explicit PluginFileVetting (juce::KnownPluginList& knownPlugins);
    ~PluginFileVetting();

    void vet (const juce::PluginDescription& requested, Answer answer);

    // The known list's entry for the same plug-in, if there is one.
    static const juce::PluginDescription* findKnown (const juce::KnownPluginList& list, const juce::PluginDescription& requested,
                                                     juce::PluginDescription& storage);

private:
    struct Alive;
    juce::KnownPluginList& known;
    std::shared_ptr<Alive> alive;
    // Joined by the destructor, so no scan outlives its host.
    std::vector<std::thread> scans;
};
} // namespace zel
