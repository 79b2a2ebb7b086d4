/*
 * Keeps one plug-in list on disk in step with several in-memory lists, across hosts and processes.
 * loadInto copies the stored list into a caller's list and remembers what that list then held.
 * save compares the list with this snapshot and with the file, so additions and removals made
 * elsewhere can be told apart from its own. A list lock guards the snapshots and a file lock
 * guards disk access; where both are needed the list lock is taken first. Callers have to forget a
 * list before it is destroyed.
 */
#include "SharedPluginList.h"

#include "module/core/SettingsFile.h"
#include "module/pluginhost/OutsideXml.h"

namespace zel
{
namespace
{
constexpr const char* internalFormat = "Internal";

// The identity KnownPluginList::addType matches entries by.
juce::String identityOf (const juce::PluginDescription& type)
{
    return type.fileOrIdentifier + "|" + juce::String (type.deprecatedUid) + "|" + juce::String (type.uniqueId);
}

juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // Saved only under the file lock (save() and the destructor), never by
    // JUCE's timer.
    options.millisecondsBeforeSaving = -1;
    return options;
}
} // namespace

SharedPluginList* SharedPluginList::instance = nullptr;
bool SharedPluginList::creating = false;

SharedPluginList* SharedPluginList::getInstance()
{
    // The flag covers a nested call made while the constructor runs: it gets nullptr instead of
    // starting a second instance.
    if (instance == nullptr && ! creating)
    {
        creating = true;
        instance = new SharedPluginList (getSettingsFile ("Mirovane Shared"));
        creating = false;
    }
    return creating ? nullptr : instance;
}

SharedPluginList::SharedPluginList (const juce::File& file)
    : processLock ("MirovaneSharedPluginList", file.getParentDirectory())
{
    // Held while opening, so the file is not read in the middle of a write made under the same
    // lock.
    const UserFileLock::ScopedLock locked (processLock);
    settingsFile = openSettingsFile (file, fileOptions(), "SharedPluginList");
}

SharedPluginList::~SharedPluginList()
{
    // An instance constructed separately leaves the shared pointer alone.
    if (instance == this)
        instance = nullptr;
    const juce::ScopedLock sl (listLock);
    const UserFileLock::ScopedLock locked (processLock);
    if (locked.isLocked())
        settingsFile->saveIfNeeded();
    else
        settingsFile->setNeedsToBeSaved (false); // JUCE's destructor would write it unguarded
    settingsFile.reset();
}

// Takes a snapshot of identities, not descriptions, so a changed name or version does not make an
// entry look new or removed.
SharedPluginList::Seen SharedPluginList::seenIn (const juce::KnownPluginList& list, bool skipInternal)
{
    Seen seen;
    for (const auto& type : list.getTypes())
        if (! (skipInternal && type.pluginFormatName == internalFormat))
            seen.types.insert (identityOf (type));
    for (const auto& file : list.getBlacklistedFiles())
        seen.excludedFiles.insert (file);
    return seen;
}

std::unique_ptr<juce::XmlElement> SharedPluginList::storedList()
{
    // Read from disk each time: another host or process may have written
    // since the last look. The properties file object keeps this process's
    // other settings (those of the plug-in list windows) as they are.
    return readStoredPluginList (settingsFile->getFile());
}

void SharedPluginList::loadInto (juce::KnownPluginList& list, bool skipInternal)
{
    const juce::ScopedLock sl (listLock);
    std::unique_ptr<juce::XmlElement> xml;
    {
        // The lock covers the disk read alone; parsing and filling the list below do not hold up
        // other processes.
        const UserFileLock::ScopedLock locked (processLock);
        xml = storedList();
    }
    // Nothing stored leaves the caller's list and its snapshot as they were.
    if (xml == nullptr)
        return;

    juce::KnownPluginList stored;
    stored.recreateFromXml (*xml);
    if (skipInternal)
    {
        // addType adds to what the list already holds, whereas recreateFromXml further down
        // replaces the content.
        for (const auto& type : stored.getTypes())
            if (type.pluginFormatName != internalFormat)
                list.addType (type);
        lastSeen[&list] = seenIn (stored, true);
        // This list was not given the stored excluded files. Left in the snapshot, they would look
        // like entries it had removed, and the next save would drop them from the file.
        lastSeen[&list].excludedFiles.clear();
        return;
    }
    list.recreateFromXml (*xml);
    lastSeen[&list] = seenIn (list, false);
}

// Merges three ways. Say the list loaded A and B, then lost B and gained C, while another process
// stored A, B and D. The merge starts as A and C; B is in the snapshot, so its removal stands; D
// is in neither set, so it is added. The file ends up with A, C and D.
void SharedPluginList::save (const juce::KnownPluginList& list)
{
    const juce::ScopedLock sl (listLock);
    const UserFileLock::ScopedLock locked (processLock);

    juce::KnownPluginList merged;
    if (auto xml = list.createXml())
        merged.recreateFromXml (*xml);
    else
        return;

    // A list that was never loaded gets an empty snapshot here, so nothing stored counts as
    // removed by it. This is a reference into the map, so it has to be used before the assignment
    // at the end.
    const auto& before = lastSeen[&list];
    const auto mine = seenIn (list, false);
    if (auto stored = storedList())
    {
        juce::KnownPluginList theirs;
        theirs.recreateFromXml (*stored);
        for (const auto& type : theirs.getTypes())
        {
            const auto id = identityOf (type);
            if (mine.types.count (id) == 0 && before.types.count (id) == 0)
                merged.addType (type);
        }
        for (const auto& file : theirs.getBlacklistedFiles())
            if (mine.excludedFiles.count (file) == 0 && before.excludedFiles.count (file) == 0)
                merged.addToBlacklist (file);
    }

    if (auto xml = merged.createXml())
    {
        settingsFile->setValue ("pluginList", xml.get());
        // Without the file lock the new value stays in memory, marked as unsaved, for a later save
        // or the destructor to write.
        if (locked.isLocked())
            settingsFile->saveIfNeeded();
    }
    // Stores the list's own content, not the merged one. Entries taken over from others are still
    // unknown to this list, so its next save keeps them instead of treating them as removed.
    lastSeen[&list] = mine;
}
void SharedPluginList::forget (const juce::KnownPluginList& list)
{
    // Snapshots are keyed by address. A new list placed at the address of a destroyed one would
    // otherwise inherit its snapshot, and stored entries would look like removals. An unknown list
    // is ignored.
    const juce::ScopedLock sl (listLock);
    lastSeen.erase (&list);
}

size_t SharedPluginList::getNumListsKnown() const
{
    const juce::ScopedLock sl (listLock);
    return lastSeen.size();
}
} // namespace zel
