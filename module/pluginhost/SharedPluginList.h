#pragma once

#include "module/pluginhost/UserFileLock.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <map>
#include <set>

namespace zel
{
// The one store of known plug-ins that every plug-in host of the module
// shares: the value "pluginList" of the properties file "Mirovane Shared"
// (XML storage) in the module's OBS configuration folder. Several OBS
// processes of one user may share the file: every read and write of it
// happens under the file lock "MirovaneSharedPluginList" beside it; a
// file that cannot be locked (no OBS configuration folder) is never written,
// and the list then lives in memory only.
//
// A save merges with what is stored instead of overwriting it: entries that
// another host or process added since this list last loaded or saved are
// kept, entries this list itself dropped (it held them and no longer does)
// are dropped. So two processes that each scan a different plug-in both keep
// theirs, and a host that leaves "Internal" types out when it loads does not
// erase them from the file.
//
// Threading: callers are on the message thread; listLock serialises them
// anyway (the hosting processor takes it too when it writes its list), and
// the file lock is only ever taken inside it. Saving blocks while another
// process holds the file lock (one short file write). The instance is
// created on first use and deleted at JUCE shutdown; a nested call during
// its creation gets none.
class SharedPluginList : public juce::DeletedAtShutdown
{
public:
    static SharedPluginList* getInstance();
    // The instance if there is one, never made: for a list that goes, late
    // in the module's life the shared list may be gone already.
    static SharedPluginList* getInstanceWithoutCreating() noexcept { return creating ? nullptr : instance; }

    // An instance on a file of the caller's choice (getInstance uses
    // "Mirovane Shared" from the OBS configuration folder); for programs and
    // tests without OBS.
    explicit SharedPluginList (const juce::File& file);
    ~SharedPluginList() override;

    // Fills the list from the file. skipInternal: adds (or updates) only the
    // types whose format is not "Internal" and leaves the list's others;
    // otherwise the list is rebuilt from the file. No stored list: unchanged.
    void loadInto (juce::KnownPluginList& list, bool skipInternal);

    // Writes the list, merged with what the file holds now (see above).
    void save (const juce::KnownPluginList& list);

    // Drops what the list took from or gave to the file last: for a list
    // that goes. Hosts come and go with their filters, and a list made later
    // where a gone one was must not take the gone one's record for its own
    // (its save would drop what the gone one had seen).
    void forget (const juce::KnownPluginList& list);

    // How many lists the merging saves keep a record of.
    size_t getNumListsKnown() const;

    // Owned; the plug-in list windows keep their own settings in it and put
    // the dead-man's-pedal file beside it.
    juce::PropertiesFile& getPropertiesFile() { return *settingsFile; }

    juce::CriticalSection& getListLock() { return listLock; }

private:
    struct Seen
    {
        std::set<juce::String> types, excludedFiles;
    };
    static Seen seenIn (const juce::KnownPluginList&, bool skipInternal);
    std::unique_ptr<juce::XmlElement> storedList();

    UserFileLock processLock;
    juce::CriticalSection listLock;
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    // What each list took from or gave to the file last, keyed by the list
    // (until it is forgotten).
    std::map<const juce::KnownPluginList*, Seen> lastSeen;

    static SharedPluginList* instance;
    static bool creating;

    JUCE_DECLARE_NON_COPYABLE (SharedPluginList)
};
} // namespace zel
