#include "GlobalSettings.h"

#include "Log.h"
#include "SettingsFile.h"

#include "module/midicontrol/MidiControlMappingJson.h"
#include "saferead/SafeJson.h"
#include "saferead/SafeText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <mutex>

namespace zel
{
namespace
{
    constexpr const char* category = "GlobalSettings";

    namespace keys
    {
        constexpr const char* loggingEnabled = "global.logging.enabled";
        constexpr const char* mappings = "global.midi_control.mappings";
        constexpr const char* ioSubscriptions = "global.midi_control.io_subscriptions";
        constexpr const char* delayedOutputEnabled = "global.midi_control.feedback.delayed_output_enabled";
        constexpr const char* parameterAutoSync = "global.midi_control.feedback.parameter_auto_sync_enabled";
        constexpr const char* matchByName = "global.midi_control.match_by_name_enabled";
        constexpr const char* lastTouchedEnabled = "global.midi_control.last_touched.enabled";
        constexpr const char* delayedOutputIdleMs = "global.midi_control.feedback.delayed_output_idle_ms";
        constexpr const char* obsFilterHistory = "global.midi_control.last_touched.obs_filter_history_by_collection";
        constexpr const char* pluginHistory = "global.midi_control.last_touched.plugin_history_by_collection";
        constexpr const char* savePresetScope = "global.midi_control.last_touched.save_preset_scope";
        constexpr const char* savePresetBank = "global.midi_control.last_touched.save_preset_bank";
        constexpr const char* savePresetPreset = "global.midi_control.last_touched.save_preset_preset";
        constexpr const char* savePresetSlots = "global.midi_control.last_touched.save_preset_slots";
        constexpr const char* activeContextDockRestore = "global.midi_control.docks.active_context.restore";
        constexpr const char* lastTouchedDockRestore = "global.midi_control.docks.last_touched.restore";
    } // namespace keys

    constexpr int idleMsMin = 50, idleMsMax = 5000, idleMsDefault = 400;

    struct Cache
    {
        bool loggingEnabled = false;
        std::vector<MidiControlMapping> mappings;
        MidiClientState ioSubscriptions;
        bool delayedOutputEnabled = true;
        bool parameterAutoSync = true;
        bool matchByName = true;
        bool lastTouchedEnabled = false;
        int delayedOutputIdleMs = idleMsDefault;
        GlobalSettings::HistoryByCollection obsFilterHistory;
        GlobalSettings::HistoryByCollection pluginHistory;
        int savePresetScope = 0;
        int savePresetBank = 0;
        int savePresetPreset = 0;
        std::vector<int> savePresetSlots;
        bool activeContextDockRestore = false;
        bool lastTouchedDockRestore = false;
    };

    enum class Lifecycle { notLoaded, loaded, shutDown };

    struct Store
    {
        Store()
        {
            // Saving from this object's destructor (module unloaded without a
            // shutdown) uses JUCE's string pool; constructing the pool first
            // makes it outlive this object.
            juce::StringPool::getGlobalPool();
        }

        std::mutex mutex;
        Lifecycle lifecycle = Lifecycle::notLoaded;
        // Deleting it writes any change still pending.
        std::unique_ptr<juce::PropertiesFile> file;
        Cache cache;
        // The stored mapping text was refused on load. It stays in the file
        // until the mapping list is actually changed.
        bool mappingsTextRefused = false;
    };

    Store& store()
    {
        static Store instance;
        return instance;
    }

    using Lock = std::lock_guard<std::mutex>;

    int clampInt (int value, int low, int high) { return juce::jlimit (low, high, value); }

    bool inSlotRange (int value) { return value >= 1 && value <= 8; }

    juce::String toJsonText (const juce::var& value) { return saferead::toJson (value); }

    void saveNow (Store& s)
    {
        if (! s.file->saveIfNeeded())
            logError (category, "failed to save the settings file \"" + s.file->getFile().getFullPathName() + "\"");
    }

    // The shared tail of every setter: write the key and save, unless the
    // store is shut down or has no file.
    void writeKey (Store& s, const char* key, const juce::String& text)
    {
        if (s.lifecycle == Lifecycle::shutDown || s.file == nullptr)
            return;

        s.file->setValue (key, text);
        saveNow (s);
    }

    juce::String boolText (bool value) { return value ? "1" : "0"; }

    void readHistory (juce::PropertiesFile& file, const char* key, GlobalSettings::HistoryByCollection& target)
    {
        juce::String error;
        if (! GlobalSettings::parseHistoryByCollection (file.getValue (key), key, target, error))
        {
            logError (category, error);
            target.clear();
        }
    }

    void readValues (Store& s)
    {
        auto& f = *s.file;
        auto& c = s.cache;

        c.loggingEnabled = f.getBoolValue (keys::loggingEnabled, false);

        juce::String reason;
        s.mappingsTextRefused = ! parseMappingsJsonArray (f.getValue (keys::mappings), c.mappings, reason);
        if (s.mappingsTextRefused)
        {
            c.mappings.clear();
            logError (category, "refused the stored MIDI control mappings (" + reason
                                    + "); the stored text is kept until the mappings change");
        }

        c.ioSubscriptions.deserialize (f.getValue (keys::ioSubscriptions));
        c.delayedOutputEnabled = f.getBoolValue (keys::delayedOutputEnabled, true);
        c.parameterAutoSync = f.getBoolValue (keys::parameterAutoSync, true);
        c.matchByName = f.getBoolValue (keys::matchByName, true);
        c.lastTouchedEnabled = f.getBoolValue (keys::lastTouchedEnabled, false);
        c.delayedOutputIdleMs = clampInt (f.getIntValue (keys::delayedOutputIdleMs, idleMsDefault), idleMsMin, idleMsMax);
        readHistory (f, keys::obsFilterHistory, c.obsFilterHistory);
        readHistory (f, keys::pluginHistory, c.pluginHistory);
        c.savePresetScope = clampInt (f.getIntValue (keys::savePresetScope, 0), 0, 2);
        c.savePresetBank = clampInt (f.getIntValue (keys::savePresetBank, 0), 0, 8);
        c.savePresetPreset = clampInt (f.getIntValue (keys::savePresetPreset, 0), 0, 8);

        juce::String error;
        if (! GlobalSettings::parseSlotIndexArray (f.getValue (keys::savePresetSlots), keys::savePresetSlots,
                                                   c.savePresetSlots, error))
        {
            logError (category, error);
            c.savePresetSlots.clear();
        }

        c.activeContextDockRestore = f.getBoolValue (keys::activeContextDockRestore, false);
        c.lastTouchedDockRestore = f.getBoolValue (keys::lastTouchedDockRestore, false);
    }

    // Runs under the mutex. Does something only while not shut down and no
    // file is open; an empty location still gives a file object, which reads
    // no values and never saves.
    void ensureLoadedLocked (Store& s)
    {
        if (s.lifecycle == Lifecycle::shutDown || s.file != nullptr)
            return;

        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = 250;

        s.file = openSettingsFile (getSettingsFile (GlobalSettings::fileBaseName), options, category);
        readValues (s);
        s.lifecycle = Lifecycle::loaded;
        logging::setEnabled (s.cache.loggingEnabled);
    }

    template <typename Value>
    Value get (Value Cache::*member)
    {
        auto& s = store();
        const Lock lock (s.mutex);
        ensureLoadedLocked (s);
        return s.cache.*member;
    }

    // Stores a value (already clamped) and writes its stored text.
    template <typename Value, typename ToText>
    void set (Value Cache::*member, const Value& value, const char* key, ToText toText)
    {
        auto& s = store();
        const Lock lock (s.mutex);
        ensureLoadedLocked (s);
        s.cache.*member = value;
        writeKey (s, key, toText (s.cache.*member));
    }

    void setBool (bool Cache::*member, bool value, const char* key)
    {
        set (member, value, key, boolText);
    }

    void setInt (int Cache::*member, int value, const char* key)
    {
        set (member, value, key, [] (int v) { return juce::String (v); });
    }

    GlobalSettings::History getHistory (GlobalSettings::HistoryByCollection Cache::*member, const juce::String& collection)
    {
        auto& s = store();
        const Lock lock (s.mutex);
        ensureLoadedLocked (s);

        const auto& map = s.cache.*member;
        const auto found = map.find (GlobalSettings::normaliseCollectionKey (collection));
        return found != map.end() ? found->second : GlobalSettings::History {};
    }

    void setHistory (GlobalSettings::HistoryByCollection Cache::*member, const char* key,
                     const juce::String& collection, const GlobalSettings::History& identities)
    {
        auto& s = store();
        const Lock lock (s.mutex);
        ensureLoadedLocked (s);

        auto& map = s.cache.*member;
        map[GlobalSettings::normaliseCollectionKey (collection)] = identities;
        writeKey (s, key, GlobalSettings::historyByCollectionToJson (map));
    }
} // namespace

void GlobalSettings::ensureLoaded()
{
    ensureLoadedLocked (store());
}

void GlobalSettings::initialize()
{
    auto& s = store();
    const Lock lock (s.mutex);
    if (s.lifecycle == Lifecycle::shutDown)
        s.lifecycle = Lifecycle::notLoaded;
    ensureLoaded();
}

void GlobalSettings::shutdown()
{
    auto& s = store();
    const Lock lock (s.mutex);

    if (s.file != nullptr)
    {
        saveNow (s);
        s.file.reset();
    }

    s.lifecycle = Lifecycle::shutDown;
    // Logging keeps following what isLoggingEnabled now answers: the cached value.
    logging::setEnabled (s.cache.loggingEnabled);
}

bool GlobalSettings::isLoggingEnabled() { return get (&Cache::loggingEnabled); }

void GlobalSettings::setLoggingEnabled (bool enabled)
{
    auto& s = store();
    const Lock lock (s.mutex);
    ensureLoadedLocked (s);
    s.cache.loggingEnabled = enabled;
    logging::setEnabled (enabled);
    writeKey (s, keys::loggingEnabled, boolText (enabled));
}

std::vector<MidiControlMapping> GlobalSettings::getMidiControlMappings() { return get (&Cache::mappings); }

void GlobalSettings::setMidiControlMappings (const std::vector<MidiControlMapping>& mappings)
{
    auto& s = store();
    const Lock lock (s.mutex);
    ensureLoadedLocked (s);

    // Handing back the (empty) list we fell back to is not a change; keep
    // the refused text for whoever can repair it.
    if (s.mappingsTextRefused && mappings == s.cache.mappings)
        return;

    s.cache.mappings = mappings;
    if (s.lifecycle == Lifecycle::shutDown || s.file == nullptr)
        return;

    s.mappingsTextRefused = false;
    writeKey (s, keys::mappings, mappingsToJsonArrayString (mappings));
}

MidiClientState GlobalSettings::getMidiControlIoSubscriptions() { return get (&Cache::ioSubscriptions); }

void GlobalSettings::setMidiControlIoSubscriptions (const MidiClientState& state)
{
    set (&Cache::ioSubscriptions, state, keys::ioSubscriptions, [] (const MidiClientState& v) { return v.serialize(); });
}

bool GlobalSettings::isFeedbackDelayedOutputEnabled()           { return get (&Cache::delayedOutputEnabled); }
void GlobalSettings::setFeedbackDelayedOutputEnabled (bool on)  { setBool (&Cache::delayedOutputEnabled, on, keys::delayedOutputEnabled); }
bool GlobalSettings::isParameterAutoSyncEnabled()               { return get (&Cache::parameterAutoSync); }
void GlobalSettings::setParameterAutoSyncEnabled (bool on)      { setBool (&Cache::parameterAutoSync, on, keys::parameterAutoSync); }
bool GlobalSettings::isMatchByNameEnabled()                     { return get (&Cache::matchByName); }
void GlobalSettings::setMatchByNameEnabled (bool on)            { setBool (&Cache::matchByName, on, keys::matchByName); }
bool GlobalSettings::isLastTouchedEnabled()                     { return get (&Cache::lastTouchedEnabled); }
void GlobalSettings::setLastTouchedEnabled (bool on)            { setBool (&Cache::lastTouchedEnabled, on, keys::lastTouchedEnabled); }

int GlobalSettings::getFeedbackDelayedOutputIdleMs()            { return get (&Cache::delayedOutputIdleMs); }
void GlobalSettings::setFeedbackDelayedOutputIdleMs (int ms)
{
    setInt (&Cache::delayedOutputIdleMs, clampInt (ms, idleMsMin, idleMsMax), keys::delayedOutputIdleMs);
}

GlobalSettings::History GlobalSettings::getObsFilterHistory (const juce::String& collection)
{
    return getHistory (&Cache::obsFilterHistory, collection);
}

GlobalSettings::History GlobalSettings::getObsFilterHistory() { return getObsFilterHistory ("default"); }

void GlobalSettings::setObsFilterHistory (const juce::String& collection, const History& identities)
{
    setHistory (&Cache::obsFilterHistory, keys::obsFilterHistory, collection, identities);
}

void GlobalSettings::setObsFilterHistory (const History& identities) { setObsFilterHistory ("default", identities); }

GlobalSettings::History GlobalSettings::getPluginHistory (const juce::String& collection)
{
    return getHistory (&Cache::pluginHistory, collection);
}

GlobalSettings::History GlobalSettings::getPluginHistory() { return getPluginHistory ("default"); }

void GlobalSettings::setPluginHistory (const juce::String& collection, const History& identities)
{
    setHistory (&Cache::pluginHistory, keys::pluginHistory, collection, identities);
}

void GlobalSettings::setPluginHistory (const History& identities) { setPluginHistory ("default", identities); }

int GlobalSettings::getSavePresetScope()          { return get (&Cache::savePresetScope); }
void GlobalSettings::setSavePresetScope (int v)   { setInt (&Cache::savePresetScope, clampInt (v, 0, 2), keys::savePresetScope); }
int GlobalSettings::getSavePresetBank()           { return get (&Cache::savePresetBank); }
void GlobalSettings::setSavePresetBank (int v)    { setInt (&Cache::savePresetBank, clampInt (v, 0, 8), keys::savePresetBank); }
int GlobalSettings::getSavePresetPreset()         { return get (&Cache::savePresetPreset); }
void GlobalSettings::setSavePresetPreset (int v)  { setInt (&Cache::savePresetPreset, clampInt (v, 0, 8), keys::savePresetPreset); }

std::vector<int> GlobalSettings::getSavePresetSlots() { return get (&Cache::savePresetSlots); }

void GlobalSettings::setSavePresetSlots (const std::vector<int>& slots)
{
    std::vector<int> kept;
    for (auto slot : slots)
        if (inSlotRange (slot))
            kept.push_back (slot);

    set (&Cache::savePresetSlots, kept, keys::savePresetSlots, slotIndexArrayToJson);
}

bool GlobalSettings::isActiveContextDockRestoreEnabled()          { return get (&Cache::activeContextDockRestore); }
void GlobalSettings::setActiveContextDockRestoreEnabled (bool on) { setBool (&Cache::activeContextDockRestore, on, keys::activeContextDockRestore); }
bool GlobalSettings::isLastTouchedDockRestoreEnabled()            { return get (&Cache::lastTouchedDockRestore); }
void GlobalSettings::setLastTouchedDockRestoreEnabled (bool on)   { setBool (&Cache::lastTouchedDockRestore, on, keys::lastTouchedDockRestore); }

juce::String GlobalSettings::normaliseCollectionKey (const juce::String& collection)
{
    const auto trimmed = collection.trim();
    return trimmed.isEmpty() ? juce::String ("default") : trimmed;
}

bool GlobalSettings::parseHistoryByCollection (const juce::String& text, const juce::String& keyName,
                                               HistoryByCollection& result, juce::String& error)
{
    result.clear();
    error.clear();

    if (text.trim().isEmpty())
        return true;

    juce::var parsed;
    auto* object = saferead::parseJson (text, parsed).wasOk() ? parsed.getDynamicObject() : nullptr;
    if (object == nullptr)
    {
        error = "Invalid JSON object payload for " + keyName;
        return false;
    }

    HistoryByCollection read;
    for (const auto& member : object->getProperties())
    {
        const auto collection = member.name.toString().trim();
        if (collection.isEmpty())
        {
            error = "Empty collection key in " + keyName;
            return false;
        }

        const auto* identities = member.value.getArray();
        if (identities == nullptr)
        {
            error = "Collection payload is not an array in " + keyName;
            return false;
        }

        History list;
        for (const auto& identity : *identities)
        {
            if (! identity.isString())
            {
                error = "Non-string history identity in " + keyName;
                return false;
            }

            const auto trimmed = identity.toString().trim();
            if (trimmed.isEmpty())
            {
                error = "Empty history identity in " + keyName;
                return false;
            }

            list.push_back (trimmed);
        }

        read[collection] = std::move (list);
    }

    result = std::move (read);
    return true;
}

juce::String GlobalSettings::historyByCollectionToJson (const HistoryByCollection& histories)
{
    auto* object = new juce::DynamicObject();
    const juce::var root (object);

    for (const auto& [collection, identities] : histories)
    {
        const auto name = collection.trim();
        if (name.isEmpty())
            continue;

        juce::Array<juce::var> list;
        for (const auto& identity : identities)
            if (const auto trimmed = identity.trim(); trimmed.isNotEmpty())
                list.add (trimmed);

        object->setProperty (name, juce::var (std::move (list)));
    }

    return toJsonText (root);
}

bool GlobalSettings::parseSlotIndexArray (const juce::String& text, const juce::String& keyName,
                                          std::vector<int>& result, juce::String& error)
{
    result.clear();
    error.clear();

    if (text.trim().isEmpty())
        return true;

    juce::var parsed;
    const auto* elements = saferead::parseJson (text, parsed).wasOk() ? parsed.getArray() : nullptr;
    if (elements == nullptr)
    {
        error = "Invalid JSON int array payload for " + keyName;
        return false;
    }

    std::vector<int> read;
    for (const auto& element : *elements)
    {
        if (! (element.isInt() || element.isInt64() || element.isDouble()))
        {
            error = "Non-integer slot index in " + keyName;
            return false;
        }

        // Dropping the fraction keeps exactly the numbers from 1 up to (not
        // including) 9; comparing as a double first avoids converting a huge
        // value to int.
        const auto number = (double) element;
        if (! (number >= 1.0 && number < 9.0))
        {
            error = "Out-of-range slot index in " + keyName;
            return false;
        }

        read.push_back ((int) number);
    }

    result = std::move (read);
    return true;
}

juce::String GlobalSettings::slotIndexArrayToJson (const std::vector<int>& slots)
{
    juce::Array<juce::var> list;
    for (auto slot : slots)
        if (inSlotRange (slot))
            list.add (slot);
    return toJsonText (juce::var (std::move (list)));
}
} // namespace zel
