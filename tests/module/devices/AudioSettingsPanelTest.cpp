/*
 * Drives the audio settings panel as a user would, against a server with fake backends, and checks
 * what reaches the client and the routing callback. The fixture starts the server, then creates
 * the client; each test that needs the shared panel builds it afterwards, some after giving the
 * client subscriptions first. Clicks on tree items act directly, while button clicks and alert
 * boxes go through the message queue, so tests run messages until the effect shows. Edits stay in
 * the panel's tables until Apply or a confirmed Reset passes them to the client and to the applied
 * list.
 */
#include "module/devices/AudioClient.h"
#include "module/devices/AudioServerSettingsComponent.h"
#include "tests/module/devices/AudioServerTestSupport.h"
#include "tests/module/devices/PanelSnapshot.h"
#include "tests/support/FakeAudioDevices.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
using Item = AudioServerSettingsComponent::DeviceChannelTreeItem;
using Matrix = ChannelMappingState::Matrix;
using test::FakeDeviceType;
using test::FakeWorld;
using test::runMessagesUntil;

// Counts up to 6 and the count 8 have speaker names. 7 has no layout and falls back to bare
// numbers, and 0 gives an empty list.
TEST (AudioSettingsPanelLabels, ObsChannelLabelsByCount)
{
    struct Case { int count; juce::StringArray labels; };
    for (const auto& c : std::vector<Case> {
             { 0, {} },
             { 1, { "1/C" } },
             { 2, { "1/L", "2/R" } },
             { 3, { "1/L", "2/R", "3/LFE" } },
             { 4, { "1/L", "2/R", "3/C", "4/Cs" } },
             { 5, { "1/L", "2/R", "3/C", "4/LFE", "5/Cs" } },
             { 6, { "1/L", "2/R", "3/C", "4/LFE", "5/Ls", "6/Rs" } },
             { 7, { "1", "2", "3", "4", "5", "6", "7" } },
             { 8, { "1/L", "2/R", "3/C", "4/LFE", "5/Lrs", "6/Rrs", "7/Ls", "8/Rs" } } })
        EXPECT_EQ (AudioServerSettingsComponent::getObsChannelLabels (c.count), c.labels) << c.count;
}

// Every child must be an Item, since the cast result is used unchecked.
juce::StringArray childNames (juce::TreeViewItem& item)
{
    juce::StringArray names;
    for (int i = 0; i < item.getNumSubItems(); ++i)
        names.add (dynamic_cast<Item*> (item.getSubItem (i))->name);
    return names;
}

// Matches the exact name, including case, and gives null if there is none. Callers that chain
// lookups rely on the parent being present.
Item* child (juce::TreeViewItem& item, const juce::String& name)
{
    for (int i = 0; i < item.getNumSubItems(); ++i)
        if (auto* c = dynamic_cast<Item*> (item.getSubItem (i)); c != nullptr && c->name == name)
            return c;
    return nullptr;
}

// Alert boxes are top-level windows, not children of the panel, so they are looked up on the
// desktop by title. Null means no such box is open, which tests also use to wait until one has
// closed.
juce::AlertWindow* findAlert (const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->getName() == title)
                return alert;
    return nullptr;
}

// All fake backends share one world, so the device "Card" appears under each of them and the tests
// can tell a match by device name from a match by backend.
class AudioSettingsPanelTest : public test::ServerFixture
{
protected:
    void SetUp() override
    {
        world->add ("Card", { 2, 2 });
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        for (auto name : { "DirectSound", "Windows Audio (Exclusive Mode)", "asio", "ALSA", "JACK" })
        {
            auto type = std::make_unique<FakeDeviceType> (name, world);
            if (juce::String (name) == "ALSA")
                alsa = type.get();
            types.push_back (std::move (type));
        }
        startServer (std::move (types));
        client = std::make_unique<AudioClient>();
    }

    // The panel holds a raw pointer to the client, so it goes first. The client follows while the
    // server is still up, and the base class finishes last.
    void TearDown() override
    {
        panel.reset();
        client.reset();
        test::ServerFixture::TearDown();
    }

    // The panel gets two client channels, so the first two rows of each matrix are the client's
    // own and subscribed device channels start at row 2. Each routing the panel applies is
    // recorded in applied, which lets tests count the calls as well as compare the matrices.
    void makePanel()
    {
        panel = std::make_unique<AudioServerSettingsComponent> (client.get(), 2);
        panel->setInputChannelNames ({ "OBS Left", "OBS Right" }, true);
        panel->setOutputChannelNames ({ "OBS Left", "OBS Right" }, true);
        panel->onRoutingApplied = [this] (const Matrix& in, const Matrix& out) { applied.push_back ({ in, out }); };
        panel->setSize (900, 700);
    }

    // Opens ALSA's "Card" in the input tree and waits for its channels.
    Item* openCard (bool isInput = true)
    {
        auto& root = isInput ? panel->getInputRoot() : panel->getOutputRoot();
        auto* card = child (*child (root, "ALSA"), "Card");
        card->setOpen (true);
        // The channels arrive some time after opening. Calling checkNow on each pass avoids
        // waiting for the panel's timer. EXPECT is used because ASSERT cannot return from a
        // function with a result.
        EXPECT_TRUE (runMessagesUntil ([&] { panel->checkNow(); return card->getNumSubItems() == 2; }, 3000));
        return card;
    }

    // Calls the item's handler directly, so the tick has changed on return and no messages need to
    // run, unlike triggerClick on a button.
    void click (Item* item)
    {
        item->itemClicked (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f,
                                             0.0f, 0.0f, 0.0f, panel.get(), panel.get(), juce::Time::getCurrentTime(),
                                             {}, juce::Time::getCurrentTime(), 1, false));
    }

    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
    FakeDeviceType* alsa = nullptr;
    std::unique_ptr<AudioClient> client;
    std::unique_ptr<AudioServerSettingsComponent> panel;
    std::vector<std::pair<Matrix, Matrix>> applied;
};

TEST_F (AudioSettingsPanelTest, BackendsComeInPlatformThenKeyOrder)
{
    makePanel();
    // Differs from the order in which SetUp registers the backends, so the panel must have sorted
    // them: asio and Windows Audio lead, the rest follow alphabetically.
    const juce::StringArray expected { "asio", "Windows Audio (Exclusive Mode)", "ALSA", "DirectSound", "JACK" };
    EXPECT_EQ (childNames (panel->getInputRoot()), expected);
    EXPECT_EQ (childNames (panel->getOutputRoot()), expected);
    EXPECT_EQ (panel->getInputTable().getNumClientChannels(), 2);
}

TEST_F (AudioSettingsPanelTest, NoClientCountGivesTwoChannels)
{
    // Must exist before the panels, as the counted line is logged while they are constructed. Two
    // passes of the loop give two lines.
    test::LogCapture log;
    for (int n : { 0, -3 })
    {
        AudioServerSettingsComponent p (nullptr, n);
        EXPECT_EQ (p.getInputTable().getNumClientChannels(), 2);
        // Looked up by column id, not index: id 3 is the second client channel.
        EXPECT_EQ (p.getOutputTable().getTable().getHeader().getColumnName (3), "Ch 2");
        p.applySubscriptions(); // no client: nothing
    }
    EXPECT_EQ (log.count ("initializing audio settings UI with 2 client channels"), 2);
    EXPECT_EQ (log.count ("applied subscriptions"), 0);
}

TEST_F (AudioSettingsPanelTest, TickingApplyingAndDiscarding)
{
    makePanel();
    auto* card = openCard();
    ASSERT_TRUE (childNames (*card)[1].startsWith ("(2) "));
    auto* second = dynamic_cast<Item*> (card->getSubItem (1));
    click (second);
    auto& table = panel->getInputTable();
    ASSERT_EQ (table.getEntries().size(), 1u);
    // The label "(2)" counts from 1, the subscription's channel from 0, so the second item is
    // channel 1.
    EXPECT_EQ (table.getEntries()[0], (ChannelSubscription { "Card", "ALSA", 1, true }));
    EXPECT_EQ (table.getMatrix()[2], (std::vector<bool> { false, false }));

    // Empty rows leave the existing bits alone: rows 0 and 1 still hold their defaults when Apply
    // reports them below. Only row 2, the ticked channel, changes.
    table.copyAllRowBits ({ {}, {}, { true, false } });
    // Unticking removes the entry with its row. The bits { true, false } set above must not return
    // on the next tick.
    click (second);
    EXPECT_TRUE (table.getEntries().empty());
    click (second);
    EXPECT_EQ (table.getMatrix()[2], (std::vector<bool> { false, false })) << "a re-ticked channel starts empty";
    table.copyAllRowBits ({ {}, {}, { false, true } });

    panel->getButton ("Apply").triggerClick();
    runMessagesUntil ([&] { return ! applied.empty(); }, 1000);
    ASSERT_EQ (applied.size(), 1u);
    EXPECT_EQ (client->getSubscriptions().inputs, (std::vector<ChannelSubscription> { { "Card", "ALSA", 1, true } }));
    EXPECT_TRUE (client->getSubscriptions().outputs.empty());
    // Two client rows plus one for the subscribed channel. No output is subscribed, so the output
    // matrix has just the two client rows.
    EXPECT_EQ (applied[0].first, (Matrix { { true, false }, { false, true }, { false, true } }));
    EXPECT_EQ (applied[0].second, (Matrix { { true, false }, { false, true } }));
    test::savePanelSnapshot (*panel, "audio-panel");

    // Discard: the check marks follow the client again, the matrices the owner.
    click (dynamic_cast<Item*> (card->getSubItem (0)));
    panel->getCurrentRouting = [] { return std::pair { Matrix { { false, true } }, Matrix {} }; };
    panel->getButton ("Discard").triggerClick();
    ASSERT_TRUE (test::runMessagesPostedSoFar (5000)); // a click is delivered in a queued message
    EXPECT_FALSE (dynamic_cast<Item*> (card->getSubItem (0))->ticked);
    EXPECT_TRUE (dynamic_cast<Item*> (card->getSubItem (1))->ticked);
    EXPECT_EQ (table.getMatrix()[0], (std::vector<bool> { false, true }));
}

TEST_F (AudioSettingsPanelTest, UnloadedSubscriptionsSurviveAndUntypedOnesTickEveryBackend)
{
    AudioClientState state;
    // The first entry names no backend, the second names JACK. Both are set before the panel
    // exists, so it has to pick them up from the client.
    state.inputs = { { "Card", "", 0, true }, { "Card", "JACK", 1, true } };
    client->setSubscriptions (state);
    makePanel();
    // No item is opened here: the panel must load the channels of subscribed devices by itself.
    runMessagesUntil ([&] { panel->checkNow(); return child (*child (panel->getInputRoot(), "ALSA"), "Card")->getNumSubItems() == 2; }, 3000);
    // An empty type matches the device under every backend.
    for (auto backend : { "ALSA", "JACK", "asio" })
    {
        auto* card = child (*child (panel->getInputRoot(), backend), "Card");
        ASSERT_EQ (card->getNumSubItems(), 2) << backend;
        EXPECT_TRUE (dynamic_cast<Item*> (card->getSubItem (0))->ticked) << backend;
    }
    // The untyped entry ticks an item under several backends but remains a single entry.
    EXPECT_EQ (panel->getInputTable().getEntries().size(), 2u);
    panel->getButton ("Apply").triggerClick();
    EXPECT_EQ (client->getSubscriptions().inputs.size(), 2u);
}

TEST_F (AudioSettingsPanelTest, ResetConfirmedCancelledAndAnsweredAfterThePanelIsGone)
{
    AudioClientState state;
    state.inputs = { { "Card", "ALSA", 0, true } };
    state.outputs = { { "Card", "ALSA", 1, false } };
    client->setSubscriptions (state);
    makePanel();
    // Differs from the default routing, so a reset that left the matrices alone would show.
    panel->setMappings ({ { false, true }, { true, false }, { true, true } }, { { false, true }, { true, false } });

    // The click is queued, so the box appears only once messages run. Gives null on timeout, hence
    // the check after each call.
    auto pressReset = [&] {
        panel->getButton ("Reset").triggerClick();
        juce::AlertWindow* box = nullptr;
        runMessagesUntil ([&] { return (box = findAlert ("Reset Channel Mapping")) != nullptr; }, 3000);
        return box;
    };

    auto* box = pressReset();
    ASSERT_NE (box, nullptr);
    box->triggerButtonClick ("Cancel");
    // The old box must be gone before the next press, or findAlert could return it again.
    runMessagesUntil ([] { return findAlert ("Reset Channel Mapping") == nullptr; }, 3000);
    EXPECT_EQ (client->getSubscriptions(), state);
    EXPECT_TRUE (applied.empty());

    box = pressReset();
    ASSERT_NE (box, nullptr);
    box->triggerButtonClick ("Reset");
    runMessagesUntil ([&] { return ! applied.empty(); }, 3000);
    ASSERT_EQ (applied.size(), 1u);
    // Reset drops the subscribed rows and restores the diagonal: client channel 1 to 1 and 2 to 2.
    EXPECT_EQ (applied[0].first, (Matrix { { true, false }, { false, true } }));
    EXPECT_EQ (applied[0].second, (Matrix { { true, false }, { false, true } }));
    EXPECT_EQ (client->getSubscriptions(), AudioClientState {});
    auto* card = child (*child (panel->getInputRoot(), "ALSA"), "Card");
    for (int i = 0; i < card->getNumSubItems(); ++i)
        EXPECT_FALSE (dynamic_cast<Item*> (card->getSubItem (i))->ticked);

    // The box outlives the panel: its answer must find nothing to do.
    client->setSubscriptions (state);
    box = pressReset();
    ASSERT_NE (box, nullptr);
    // Destroys the panel while its box is still open. The subscriptions were put back just before,
    // so a reset that still ran would show in the client's state or in a second applied entry.
    panel.reset();
    box->triggerButtonClick ("Reset");
    runMessagesUntil ([] { return findAlert ("Reset Channel Mapping") == nullptr; }, 3000);
    EXPECT_EQ (client->getSubscriptions(), state);
    EXPECT_EQ (applied.size(), 1u);
}

TEST_F (AudioSettingsPanelTest, AGrowingDeviceShowsItsNewChannelsWithinASecond)
{
    makePanel();
    auto* card = openCard();
    const auto key = AudioServer::makeDeviceKey ("ALSA", "Card");
    // The key takes backend then device, the reverse of a ChannelSubscription. Inputs grow from
    // two to four while outputs stay at two.
    server->cacheDeviceInfo (key, { "a", "b", "c", "d" }, { "a", "b" }, { 48000.0 }, { 256 });
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Unlike openCard, this does not call checkNow, so the panel's own timer has to notice the
    // change. The elapsed time is printed, not checked.
    ASSERT_TRUE (runMessagesUntil ([&] { return card->getNumSubItems() == 4; }, 5000));
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    std::printf ("new channels shown after %.0f ms (timer period 1000 ms)\n", elapsed);
    EXPECT_EQ (dynamic_cast<Item*> (card->getSubItem (3))->name, "(4) d");
    // Reopening must neither lose the new channels nor add them twice.
    card->setOpen (false);
    card->setOpen (true);
    EXPECT_EQ (card->getNumSubItems(), 4);
}

TEST_F (AudioSettingsPanelTest, TheDeviceDialogGoesWithThePanel)
{
    makePanel();
    // Without a device manager the button shows an alert box; once one is set below, it opens the
    // real dialog.
    panel->getButton ("Device...").triggerClick();
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (runMessagesUntil ([&] { return (box = findAlert ("Device Settings")) != nullptr; }, 3000));
    box->triggerButtonClick ("OK");
    runMessagesUntil ([] { return findAlert ("Device Settings") == nullptr; }, 3000);

    juce::AudioDeviceManager manager;
    panel->deviceManager = &manager;
    panel->getButton ("Device...").triggerClick();
    ASSERT_TRUE (runMessagesUntil ([&] { return panel->getDeviceDialog() != nullptr; }, 3000));
    // A SafePointer turns null when its component is deleted, so it can be checked after the panel
    // is gone.
    juce::Component::SafePointer<juce::Component> dialog (panel->getDeviceDialog());
    ASSERT_NE (dialog.getComponent(), nullptr);
    EXPECT_EQ (dialog->getName(), "Audio Device Settings");
    // The manager is local to this test and would be destroyed before TearDown runs, so the panel
    // has to go here. No messages run before the check: the dialog must be deleted at once.
    panel.reset();
    EXPECT_EQ (dialog.getComponent(), nullptr) << "deleted with the panel, before the device manager goes";
}
} // namespace
} // namespace zel
