// The shared known-plug-in list: loading, merging saves, and two processes
// saving at once.

#include "module/pluginhost/OutsideXml.h"
#include "module/pluginhost/SharedPluginList.h"
#include "module/pluginhost/ChildProcessRunner.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace
{
juce::PluginDescription type (const juce::String& name, const juce::String& format = "VST3", int id = 0)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = format;
    d.fileOrIdentifier = format == "Internal" ? name : "/plugins/" + name + ".vst3";
    d.uniqueId = id != 0 ? id : name.hashCode();
    return d;
}

std::set<juce::String> namesIn (const juce::KnownPluginList& list)
{
    std::set<juce::String> names;
    for (const auto& t : list.getTypes())
        names.insert (t.name);
    return names;
}

std::set<juce::String> storedNames (const juce::File& file)
{
    juce::KnownPluginList stored;
    if (auto xml = zel::readStoredPluginList (file))
        stored.recreateFromXml (*xml);
    return namesIn (stored);
}

class SharedPluginListTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile folder;
    juce::File file;

    void SetUp() override
    {
        folder.getFile().createDirectory();
        file = folder.getFile().getChildFile ("Mirovane Shared.settings");
    }
    void TearDown() override { folder.getFile().deleteRecursively(); }
};

TEST_F (SharedPluginListTest, LoadsWhatOthersSavedAndLeavesInternalTypesOutOnRequest)
{
    zel::SharedPluginList shared (file);
    juce::KnownPluginList list;
    list.addType (type ("Mine"));
    shared.loadInto (list, true);
    EXPECT_EQ (namesIn (list), std::set<juce::String> { "Mine" }) << "no file yet: unchanged";

    {
        zel::SharedPluginList other (file);
        juce::KnownPluginList graphHost;
        graphHost.addType (type ("Audio Input", "Internal"));
        graphHost.addType (type ("Gain"));
        other.save (graphHost);
    }
    EXPECT_TRUE (file.existsAsFile());

    auto updated = type ("Mine");
    updated.version = "2";
    {
        zel::SharedPluginList other (file);
        juce::KnownPluginList third;
        third.addType (updated);
        other.save (third);
    }

    shared.loadInto (list, true);
    EXPECT_EQ (namesIn (list), (std::set<juce::String> { "Gain", "Mine" }));
    EXPECT_EQ (list.getNumTypes(), 2) << "the same identity is updated, not added";
    EXPECT_EQ (list.getTypeForFile (updated.fileOrIdentifier)->version, "2");

    juce::KnownPluginList everything;
    shared.loadInto (everything, false);
    EXPECT_EQ (namesIn (everything), (std::set<juce::String> { "Audio Input", "Gain", "Mine" }));
}

TEST_F (SharedPluginListTest, ASaveKeepsWhatOthersAddedAndDropsWhatThisListRemoved)
{
    zel::SharedPluginList single (file), graph (file);
    juce::KnownPluginList graphList, singleList;
    graphList.addType (type ("Audio Input", "Internal"));
    graphList.addType (type ("Shared"));
    graph.save (graphList);

    // The single host skips "Internal" types when it loads; its save must
    // not erase them.
    single.loadInto (singleList, true);
    singleList.addType (type ("Scanned By Single"));
    single.save (singleList);
    EXPECT_EQ (storedNames (file), (std::set<juce::String> { "Audio Input", "Scanned By Single", "Shared" }));

    // Meanwhile the graph host scanned something; its next save keeps the
    // single host's addition, and the single host's removal sticks.
    graphList.addType (type ("Scanned By Graph"));
    graph.save (graphList);
    singleList.removeType (*singleList.getTypeForFile (type ("Shared").fileOrIdentifier));
    single.save (singleList);
    EXPECT_EQ (storedNames (file), (std::set<juce::String> { "Audio Input", "Scanned By Graph", "Scanned By Single" }));

    // Excluded files merge the same way.
    singleList.addToBlacklist ("/plugins/Bad.vst3");
    single.save (singleList);
    graph.save (graphList);
    juce::KnownPluginList check;
    single.loadInto (check, false);
    EXPECT_TRUE (check.getBlacklistedFiles().contains ("/plugins/Bad.vst3"));
}

TEST_F (SharedPluginListTest, TwoProcessesSavingAtOnceLoseNothing)
{
    // JUCE's own lock for this name is a fixed file in /var/tmp that
    // another user of the machine may own; one we cannot open stands for it
    // here, and must not matter.
    const juce::File foreignLock ("/var/tmp/MirovaneSharedPluginList");
    const bool madeForeignLock = ! foreignLock.exists() && foreignLock.createDirectory();

    constexpr int perProcess = 40;
    zel::ChildProcessRunner::Result results[2];
    std::thread first ([&] { results[0] = zel::ChildProcessRunner::run ({ SHARED_LIST_WRITER, file.getFullPathName().toStdString(), "A", std::to_string (perProcess) }, 60000); });
    std::thread second ([&] { results[1] = zel::ChildProcessRunner::run ({ SHARED_LIST_WRITER, file.getFullPathName().toStdString(), "B", std::to_string (perProcess) }, 60000); });
    first.join();
    second.join();
    if (madeForeignLock)
        foreignLock.deleteRecursively();

    for (const auto& r : results)
        EXPECT_EQ (r.exitCode, 0) << r.output;
    const auto names = storedNames (file);
    EXPECT_EQ (names.size(), (size_t) 2 * perProcess);
    for (int i = 0; i < perProcess; ++i)
    {
        EXPECT_EQ (names.count ("A " + juce::String (i)), 1u) << i;
        EXPECT_EQ (names.count ("B " + juce::String (i)), 1u) << i;
    }
    EXPECT_TRUE (folder.getFile().getChildFile ("MirovaneSharedPluginList.lock").existsAsFile());
}

TEST_F (SharedPluginListTest, TheSingleInstanceIsCreatedOnceAndRemadeAfterDeletion)
{
    // Without OBS there is no configuration folder: the instance still
    // exists, on an empty path, and loads nothing.
    auto* instance = zel::SharedPluginList::getInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (zel::SharedPluginList::getInstance(), instance);
    juce::KnownPluginList list;
    instance->loadInto (list, true);
    EXPECT_EQ (list.getNumTypes(), 0);
    delete instance;
    EXPECT_NE (zel::SharedPluginList::getInstance(), nullptr);
}
} // namespace

// A list that goes is forgotten: a list made later where it was (the same
// address) saves as a list of its own, and keeps what others saved that the
// gone one had seen.
TEST_F (SharedPluginListTest, AListMadeWhereAForgottenOneWasKeepsWhatOthersSaved)
{
    zel::SharedPluginList shared (file);
    {
        zel::SharedPluginList other (file);
        juce::KnownPluginList theirs;
        theirs.addType (type ("Theirs"));
        other.save (theirs);
    }
    std::optional<juce::KnownPluginList> slot;
    slot.emplace();
    shared.loadInto (*slot, true);
    EXPECT_EQ (namesIn (*slot), std::set<juce::String> { "Theirs" });
    EXPECT_EQ (shared.getNumListsKnown(), 1u);
    shared.forget (*slot);
    EXPECT_EQ (shared.getNumListsKnown(), 0u);
    slot.reset();

    // In the same storage: a list that never loaded (a host whose file was
    // not there yet) and holds only its own.
    slot.emplace();
    slot->addType (type ("Mine"));
    shared.save (*slot);
    EXPECT_EQ (storedNames (file), (std::set<juce::String> { "Mine", "Theirs" })) << "the gone list's record was taken for this one's";
    shared.forget (*slot);
    shared.forget (*slot);   // twice: nothing left to drop
    EXPECT_EQ (shared.getNumListsKnown(), 0u);
}
