#pragma once

#include "module/devices/MidiClientState.h"
#include "module/midicontrol/MidiControlMapping.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace zel
{
// The module's global preferences (keys beginning "global."), cached in
// memory and kept in the properties file "Mirovane Plugin for OBS.settings"
// in the module's configuration directory. Each setter writes its key and
// saves the file before it returns (when the stored text changed).
//
// Lifecycle: not loaded -> loaded on the first call or by initialize();
// shutdown() saves and closes the file, after which setters change only the
// memory; initialize() opens the file again and reloads every value.
//
// Threading: every operation takes one plain (not re-entrant) mutex for its
// whole duration and may read or write the file under it, so none of them
// belongs on a real-time thread. Code under the mutex logs at error level
// only. The module logger does not come here: the logging switch is mirrored
// into zel::logging's atomic copy whenever the store loads or changes it.
class GlobalSettings
{
public:
    using History = std::vector<juce::String>;
    using HistoryByCollection = std::map<juce::String, History>;

    static void initialize();
    static void shutdown();

    static bool isLoggingEnabled();
    static void setLoggingEnabled (bool enabled);

    static std::vector<MidiControlMapping> getMidiControlMappings();
    static void setMidiControlMappings (const std::vector<MidiControlMapping>& mappings);

    static MidiClientState getMidiControlIoSubscriptions();
    static void setMidiControlIoSubscriptions (const MidiClientState& state);

    static bool isFeedbackDelayedOutputEnabled();
    static void setFeedbackDelayedOutputEnabled (bool enabled);
    static bool isParameterAutoSyncEnabled();
    static void setParameterAutoSyncEnabled (bool enabled);
    static bool isMatchByNameEnabled();
    static void setMatchByNameEnabled (bool enabled);
    static bool isLastTouchedEnabled();
    static void setLastTouchedEnabled (bool enabled);

    // 50..5000 ms.
    static int getFeedbackDelayedOutputIdleMs();
    static void setFeedbackDelayedOutputIdleMs (int milliseconds);

    // Last-touched histories per scene collection; the forms without a
    // collection act on "default".
    static History getObsFilterHistory (const juce::String& collection);
    static History getObsFilterHistory();
    static void setObsFilterHistory (const juce::String& collection, const History& identities);
    static void setObsFilterHistory (const History& identities);
    static History getPluginHistory (const juce::String& collection);
    static History getPluginHistory();
    static void setPluginHistory (const juce::String& collection, const History& identities);
    static void setPluginHistory (const History& identities);

    // The Last Touched dock's save-preset form: scope 0..2, bank and preset
    // 0..8, slots each 1..8.
    static int getSavePresetScope();
    static void setSavePresetScope (int scope);
    static int getSavePresetBank();
    static void setSavePresetBank (int bank);
    static int getSavePresetPreset();
    static void setSavePresetPreset (int preset);
    static std::vector<int> getSavePresetSlots();
    static void setSavePresetSlots (const std::vector<int>& slots);

    static bool isActiveContextDockRestoreEnabled();
    static void setActiveContextDockRestoreEnabled (bool enabled);
    static bool isLastTouchedDockRestoreEnabled();
    static void setLastTouchedDockRestoreEnabled (bool enabled);

    // Payload helpers (stateless). The parsers return false with the reason,
    // ending in the key name, in `error`.
    static juce::String normaliseCollectionKey (const juce::String& collection);
    static bool parseHistoryByCollection (const juce::String& text, const juce::String& keyName,
                                          HistoryByCollection& result, juce::String& error);
    static juce::String historyByCollectionToJson (const HistoryByCollection& histories);
    static bool parseSlotIndexArray (const juce::String& text, const juce::String& keyName,
                                     std::vector<int>& result, juce::String& error);
    static juce::String slotIndexArrayToJson (const std::vector<int>& slots);

    // The settings file's base name (without ".settings").
    static constexpr const char* fileBaseName = "Mirovane Plugin for OBS";

private:
    GlobalSettings() = delete;
    static void ensureLoaded();
};
} // namespace zel
