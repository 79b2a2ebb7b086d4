/*
 * Drives the window that edits a plug-in's buses, from its buttons and lists down to the processor
 * and the graph's wires. The fixture puts a stub with strict bus rules into the graph, wires it on
 * both sides and opens the window on it; the edits are then compared with the processor, the
 * connections and the controls. An open window keeps its processor suspended, so closing it must
 * resume and prepare it again. The last test follows that rule through a saved graph restored
 * before its view is attached.
 */
#include "WindowTestSupport.h"

#include "module/core/ProcessorDefaults.h"
#include "module/pluginhost2/IOConfigurationWindow.h"
#include "module/pluginhost2/InternalPluginFormat.h"

#include <functional>

namespace zel
{
namespace
{
using test::runMessagesPostedSoFar;
using test::runMessagesUntil;
using Config = IOConfigurationWindow::InputOutputConfig;

// A plug-in whose buses can be edited within rules of its own: at most two
// input buses, no output bus added, the main output as wide as the main input
// (while that is enabled) and never disabled, at most 8 channels a bus; it can
// be told to refuse the next layout it is given after accepting it in the check.
class BusEditable final : public ProcessorDefaults<juce::AudioPluginInstance>
{
public:
    explicit BusEditable (bool withInput = true)
        : ProcessorDefaults (withInput ? BusesProperties().withInput ("Main In", juce::AudioChannelSet::stereo(), true)
                                                                .withOutput ("Main Out", juce::AudioChannelSet::stereo(), true)
                                            : BusesProperties().withOutput ("Main Out", juce::AudioChannelSet::stereo(), true)),
          inputs (withInput)
    {
    }

    const juce::String getName() const override { return "Bus Editable"; }
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); d.pluginFormatName = "Test"; }
    void prepareToPlay (double rate, int block) override { preparedRate = rate; preparedBlock = block; ++prepared; }

    // Says yes to another input even when there are two, so a click on + still gets through; the
    // limit is applied later, in canApplyBusCountChange.
    bool canAddBus (bool isInput) const override { return isInput && inputs; }
    bool canRemoveBus (bool) const override { return true; }

    bool refuseNextApply = false;
    double preparedRate = 0.0;
    int preparedBlock = 0, prepared = 0;

protected:
    // Stereo in and out passes, as does a disabled input with a stereo output (0 and 2). Mono in
    // with stereo out fails, so the input's width can change only together with the output's.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        for (const auto* sets : { &layouts.inputBuses, &layouts.outputBuses })
            for (const auto& set : *sets)
                if (set.size() > 8)
                    return false;
        const auto out = layouts.getMainOutputChannels();
        if (out == 0)
            return false;
        const auto in = layouts.inputBuses.isEmpty() ? 0 : layouts.getMainInputChannels();
        return in == 0 || in == out;
    }

    bool canApplyBusCountChange (bool isInput, bool isAdding, BusProperties& properties) override
    {
        // Counts the buses before the change: with one, a second is allowed; with two, a third is
        // refused. Removal goes straight to the base class.
        if (isAdding && getBusCount (isInput) >= 2)
            return false;
        return AudioPluginInstance::canApplyBusCountChange (isInput, isAdding, properties);
    }

    bool applyBusLayouts (const BusesLayout& layouts) override
    {
        // Reads and clears the flag in one step, so a single layout is refused and the next goes
        // through.
        if (std::exchange (refuseNextApply, false))
            return false;
        return AudioPluginInstance::applyBusLayouts (layouts);
    }

private:
    const bool inputs;
};

struct IoWindowTest : test::WindowFixture
{
    IoWindowTest()
    {
        auto instance = std::make_unique<BusEditable>();
        // Borrowed: the instance itself is moved into the graph on the next line.
        processor = instance.get();
        node = addNode (std::move (instance), { 0.5, 0.5 });
        auto& g = graph.graph;
        // Node 0 supplies the graph's audio input and node 2 takes its output. One wire on each
        // side gives the node the two connections the cases start from.
        const auto in = g.getNodes()[0]->nodeID, out = g.getNodes()[2]->nodeID;
        g.addConnection ({ { in, 0 }, { node->nodeID, 0 } });
        g.addConnection ({ { node->nodeID, 1 }, { out, 1 } });
        panel().syncWithGraph();
    }

    IOConfigurationWindow& open()
    {
        auto* pluginWindow = dynamic_cast<PluginWindow*> (window->getOrCreateWindowFor (node, (int) PluginWindowType::audioIO));
        EXPECT_NE (pluginWindow, nullptr);
        auto* io = dynamic_cast<IOConfigurationWindow*> (pluginWindow->getContentComponent());
        EXPECT_NE (io, nullptr);
        return *io;
    }

    int connectionsOfNode() const
    {
        int n = 0;
        for (const auto& c : graph.graph.getConnections())
            n += c.source.nodeID == node->nodeID || c.destination.nodeID == node->nodeID;
        return n;
    }

    // Column ids are plusId, minusId or a bus's index plus one, so 2 means the second bus.
    static void click (Config& config, int columnId)
    {
        auto* button = config.getBusButtons().getButton (columnId);
        ASSERT_NE (button, nullptr) << columnId;
        button->triggerClick();
        EXPECT_TRUE (runMessagesPostedSoFar (5000)); // a click is delivered in a queued message
    }

    // Finds the item by its channel set, not by its text or position. The synchronous notification
    // means the edit has been made by the time this returns.
    static void chooseLayout (Config& config, const juce::AudioChannelSet& set)
    {
        auto& list = config.getLayouts();
        for (int i = 0; i < list.getNumItems(); ++i)
            if (config.getSetOfItem (list.getItemId (i)) == set)
            {
                list.setSelectedId (list.getItemId (i), juce::sendNotificationSync);
                return;
            }
        FAIL() << "no item for " << set.getDescription();
    }

    BusEditable* processor = nullptr;
    AudioProcessorGraphMT::Node* node = nullptr;
};

TEST_F (IoWindowTest, BusEditsReachTheProcessorAndDisconnectTheNode)
{
    using Edit = std::function<void (IOConfigurationWindow&, BusEditable&)>;
    struct Case
    {
        const char* what;
        Edit edit;
        // The channel counts are those of bus 0, and currentInBus counts from zero. Connections
        // are 2 if the edit left the wires alone and 0 if it disconnected the node.
        int inBuses, outBuses, inChannels, outChannels, currentInBus, connections;
        const char* inLayout; // the input list's selected text
        const char* outLayout;
    };
    const auto in = [] (IOConfigurationWindow& w) -> Config& { return *w.getConfig (true); };
    const auto out = [] (IOConfigurationWindow& w) -> Config& { return *w.getConfig (false); };
    const Case cases[] = {
        { "nothing done", [] (auto&, auto&) {}, 1, 1, 2, 2, 0, 2, "Stereo", "Stereo" },
        { "+ adds an input bus", [&] (auto& w, auto&) { click (in (w), NumberedBoxes::plusId); }, 2, 1, 2, 2, 0, 0, "Stereo", "Stereo" },
        { "a bus the processor refuses still disconnects the node", [&] (auto& w, auto&) {
              // The first + succeeds and drops both wires. One is put back so that the second +,
              // refused at two buses, has something to disconnect: the case ends with 2 buses and
              // 0 connections.
              click (in (w), NumberedBoxes::plusId);
              graph.graph.addConnection ({ { graph.graph.getNodes()[0]->nodeID, 0 }, { node->nodeID, 0 } });
              click (in (w), NumberedBoxes::plusId);
          }, 2, 1, 2, 2, 0, 0, "Stereo", "Stereo" },
        { "- with one bus does nothing", [&] (auto& w, auto&) { click (in (w), NumberedBoxes::minusId); }, 1, 1, 2, 2, 0, 2, "Stereo", "Stereo" },
        { "removing the selected last bus selects the new last one", [&] (auto& w, auto&) {
              // Adding leaves bus 0 selected, so column 2 is clicked to select the new one.
              click (in (w), NumberedBoxes::plusId);
              click (in (w), 2);
              EXPECT_EQ (in (w).getCurrentBus(), 1);
              // JUCE numbers an added bus by the count before it was added, here 1.
              EXPECT_EQ (in (w).getBusName().getText(), "Input #1");
              click (in (w), NumberedBoxes::minusId);
          }, 1, 1, 2, 2, 0, 0, "Stereo", "Stereo" },
        { "selecting the selected bus changes nothing", [&] (auto& w, auto&) { in (w).busColumnSelected (1); }, 1, 1, 2, 2, 0, 2, "Stereo", "Stereo" },
        { "switching the main input off disables it", [&] (auto& w, auto&) { in (w).getEnabledSwitch().triggerClick(); EXPECT_TRUE (runMessagesPostedSoFar (5000)); },
          1, 1, 0, 2, 0, 0, "", "Stereo" },
        { "a mono input takes the output along", [&] (auto& w, auto&) { chooseLayout (in (w), juce::AudioChannelSet::mono()); },
          1, 1, 1, 1, 0, 0, "Mono", "Mono" },
        { "a listed layout the processor then refuses changes nothing", [&] (auto& w, auto& p) {
              // Mono is listed and passes the check; only applying it fails. Unlike a refused bus,
              // this leaves both wires in place, and the list shows Stereo again.
              p.refuseNextApply = true;
              chooseLayout (in (w), juce::AudioChannelSet::mono());
          }, 1, 1, 2, 2, 0, 2, "Stereo", "Stereo" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& w = open();
        c.edit (w, *processor);
        EXPECT_EQ (processor->getBusCount (true), c.inBuses);
        EXPECT_EQ (processor->getBusCount (false), c.outBuses);
        EXPECT_EQ (processor->getChannelCountOfBus (true, 0), c.inChannels);
        EXPECT_EQ (processor->getChannelCountOfBus (false, 0), c.outChannels);
        EXPECT_EQ (in (w).getCurrentBus(), c.currentInBus);
        EXPECT_EQ (connectionsOfNode(), c.connections);
        EXPECT_EQ (in (w).getLayouts().getText(), c.inLayout);
        EXPECT_EQ (out (w).getLayouts().getText(), c.outLayout);
        // Every case ends with bus 0 selected, so the switch can be compared with that bus's
        // channels: off at 0, on at 1 or 2.
        EXPECT_EQ (in (w).getEnabledSwitch().getToggleState(), c.inChannels > 0);

        // The next case starts again from a stereo pair, wired.
        window->closeAnyOpenPluginWindows();
        // Extra buses go first, since JUCE accepts a layout only if it has as many buses as the
        // processor. Setting stereo then also brings back a disabled input or a mono pair.
        while (processor->getBusCount (true) > 1)
            processor->removeBus (true);
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (processor->setBusesLayout (stereo));
        // A case leaves either both wires or none, so none is the only state to repair.
        if (connectionsOfNode() == 0)
        {
            graph.graph.addConnection ({ { graph.graph.getNodes()[0]->nodeID, 0 }, { node->nodeID, 0 } });
            graph.graph.addConnection ({ { node->nodeID, 1 }, { graph.graph.getNodes()[2]->nodeID, 1 } });
        }
    }
}

TEST_F (IoWindowTest, ShowsWhatTheProcessorAllowsAndSizesToItsDirections)
{
    auto& w = open();
    EXPECT_EQ (w.getWidth(), 400);
    EXPECT_EQ (w.getHeight(), 360);
    auto& inputs = *w.getConfig (true);
    auto& outputs = *w.getConfig (false);
    EXPECT_TRUE (inputs.getBusButtons().getButton (NumberedBoxes::plusId)->isEnabled());
    EXPECT_FALSE (outputs.getBusButtons().getButton (NumberedBoxes::plusId)->isEnabled()) << "no output bus can be added";
    // The stub's isBusesLayoutSupported accepts a main input of 0 channels but rejects such an
    // output, hence the two different answers.
    EXPECT_TRUE (inputs.getEnabledSwitch().isEnabled());
    EXPECT_FALSE (outputs.getEnabledSwitch().isEnabled()) << "the main output cannot be disabled";
    EXPECT_TRUE (outputs.getBusButtons().getButton (1)->getToggleState());

    // Only layouts the bus supports are listed: up to 8 channels here.
    auto& list = inputs.getLayouts();
    // Guards against a list so short that the loop below would pass with next to nothing checked.
    ASSERT_GT (list.getNumItems(), 2);
    for (int i = 0; i < list.getNumItems(); ++i)
        EXPECT_LE (inputs.getSetOfItem (list.getItemId (i)).size(), 8) << list.getItemText (i).toStdString();

    // A processor with outputs only, and no way to get an input.
    auto outputsOnly = graph.graph.addNode (std::make_unique<BusEditable> (false));
    auto* onlyWindow = dynamic_cast<PluginWindow*> (window->getOrCreateWindowFor (outputsOnly.get(), (int) PluginWindowType::audioIO));
    ASSERT_NE (onlyWindow, nullptr);
    auto* onlyIo = dynamic_cast<IOConfigurationWindow*> (onlyWindow->getContentComponent());
    ASSERT_NE (onlyIo, nullptr);
    // With no input bus and canAddBus false there is nothing to edit, so that half is left out and
    // the window is 200 high instead of 360.
    EXPECT_EQ (onlyIo->getConfig (true), nullptr);
    EXPECT_NE (onlyIo->getConfig (false), nullptr);
    EXPECT_EQ (onlyIo->getHeight(), 200);
}

TEST_F (IoWindowTest, ClosingTheWindowResumesTheProcessorAtTheGraphsSettings)
{
    open();
    EXPECT_TRUE (processor->isSuspended());
    // Drops the calls made so far, so what is counted next comes from closing the window.
    processor->prepared = 0;
    window->closeAnyOpenPluginWindows();
    EXPECT_FALSE (processor->isSuspended());
    EXPECT_GE (processor->prepared, 1);
    EXPECT_EQ (processor->preparedRate, 48000.0);
    EXPECT_EQ (processor->preparedBlock, 512);
    EXPECT_FALSE (graph.graph.isSuspended());
}

TEST_F (IoWindowTest, AnIoWindowReopenedByARestoreBeforeTheViewExistsLeavesItsNodeResumed)
{
    // A saved graph with a Gain node whose IO window was open (and nothing
    // that would need a scan).
    graph.graph.removeNode (node->nodeID);
    auto gain = graph.graph.addNode (InternalPluginFormat().createByName ("Gain Plugin"));
    ASSERT_NE (gain, nullptr);
    // Set by hand, these properties take the place of an IO window left open at 10, 10 when the
    // graph was saved.
    gain->properties.set ("uiopen_IO", true);
    gain->properties.set ("uiLastX_IO", 10);
    gain->properties.set ("uiLastY_IO", 10);
    const auto saved = graph.createXml();

    // Restored into a document whose window has no graph view yet (the
    // module restores the filter's state before its window attaches the graph).
    juce::AudioDeviceManager devices;
    auto otherWindow = std::make_unique<MainHostWindow> (devices);
    PluginGraph restored (*otherWindow);
    restored.graph.setPlayConfigDetails (2, 2, 48000.0, 512);
    restored.restoreFromXml (*saved);
    // Messages have to run for the window to appear. The result isn't checked, because the
    // assertion that follows tests the same count and protects the index 0 used after it.
    runMessagesUntil ([&] { return otherWindow->getOpenPluginWindows().size() == 1; }, 2000);
    ASSERT_EQ (otherWindow->getOpenPluginWindows().size(), 1);
    // A plain pointer is enough: the processor belongs to the restored graph's node, so it
    // outlives the window closed below.
    auto* restoredGain = otherWindow->getOpenPluginWindows()[0]->getNode()->getProcessor();
    EXPECT_TRUE (restoredGain->isSuspended());

    // Attaching the view closes the window while no graph can be reached.
    otherWindow->attachGraph (restored);
    EXPECT_TRUE (otherWindow->getOpenPluginWindows().isEmpty());
    EXPECT_FALSE (restoredGain->isSuspended()) << "the IO window's suspension was never undone";
    // Destroyed by hand, because locals go in reverse order and restored, declared later, would
    // otherwise be gone before the window it is attached to.
    otherWindow = nullptr;
}
} // namespace
} // namespace zel
