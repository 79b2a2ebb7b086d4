/*
 * Checks how a graph is read from XML and written back. Each case in a table builds a FILTERGRAPH
 * element; one test restores it, writes it, runs the case's own checks and feeds the result to a
 * second graph, which must write the same text. Further tests cover the scan time stored with a
 * plug-in, pending connections, and the vetting of files outside the known list. Vetting answers
 * arrive as messages, so the tests that depend on them run the message loop before they check the
 * outcome.
 */
#include "GraphTestHost.h"

#include "module/pluginhost/PluginFileVetting.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace
{
using zel::AudioProcessorGraphMT;
using zel::test::addConnection;
using zel::test::addFilter;
using zel::test::countChildren;
using Connection = AudioProcessorGraphMT::Connection;
using NodeID = AudioProcessorGraphMT::NodeID;

// Source comes first, then destination: connection (1, 1, 2, 7) is node 1 channel 1 into node 2
// channel 7.
Connection connection (int src, int srcChannel, int dst, int dstChannel)
{
    return { { NodeID ((juce::uint32) src), srcChannel }, { NodeID ((juce::uint32) dst), dstChannel } };
}

// Linux lists the path of each file mapped into the process here, so a match means the library was
// loaded into the test itself. If the list cannot be opened, the loop body never runs and the
// answer is false.
bool processMapsFile (const juce::String& fragment)
{
    std::ifstream maps ("/proc/self/maps");
    std::string line;
    while (std::getline (maps, line))
        if (line.find (fragment.toStdString()) != std::string::npos)
            return true;
    return false;
}

// One row of the table. build fills an empty root element; check then gets the restored graph, its
// host and the XML written from that graph. The XML is made before check runs, so messages
// dispatched inside check no longer affect it.
struct RoundTrip
{
    const char* what;
    std::function<void (juce::XmlElement&)> build;
    std::function<void (zel::PluginGraph&, zel::test::GraphTestHost&, const juce::XmlElement& written)> check;
};

const RoundTrip roundTrips[] = {
    { "an empty graph reads as empty and writes no children",
      [] (juce::XmlElement&) {},
      [] (zel::PluginGraph& g, zel::test::GraphTestHost&, const juce::XmlElement& w)
      {
          EXPECT_EQ (g.graph.getNodes().size(), 0);
          EXPECT_EQ (w.getNumChildElements(), 0);
      } },
    { "a connection beyond the destination's channels is kept and written after the graph's own",
      [] (juce::XmlElement& r)
      {
          addFilter (r, 1, "Audio Input");
          addFilter (r, 2, "Gain Plugin");
          addConnection (r, 1, 0, 2, 0);
          addConnection (r, 1, 1, 2, 7);
          addConnection (r, 1, 0, 2, 0); // already made: dropped
      },
      [] (zel::PluginGraph& g, zel::test::GraphTestHost&, const juce::XmlElement& w)
      {
          // Three connections were read: one is made, one waits and the repeated one is gone,
          // which leaves two to write.
          EXPECT_EQ (g.graph.getConnections().size(), 1u);
          ASSERT_EQ (g.getPendingConnections().size(), 1u);
          EXPECT_TRUE (g.getPendingConnections()[0] == connection (1, 1, 2, 7));
          ASSERT_EQ (countChildren (w, "CONNECTION"), 2);
          // The second CONNECTION element is the waiting one, since the graph's own are written
          // first.
          EXPECT_EQ (w.getChildByName ("CONNECTION")->getNextElement()->getIntAttribute ("dstChannel"), 7);
      } },
    { "MIDI channel 4096 connects MIDI streams; 4096 to an audio channel waits as unresolved",
      [] (juce::XmlElement& r)
      {
          addFilter (r, 1, "MIDI Input");
          addFilter (r, 2, "Sine Wave Synth");
          addConnection (r, 1, 4096, 2, 4096);
          // MIDI at one end and audio channel 0 at the other cannot be joined, but both nodes
          // exist, so the connection is held and not dropped.
          addConnection (r, 1, 4096, 2, 0);
      },
      [] (zel::PluginGraph& g, zel::test::GraphTestHost&, const juce::XmlElement&)
      {
          EXPECT_TRUE (g.graph.isConnected (connection (1, 4096, 2, 4096)));
          ASSERT_EQ (g.getPendingConnections().size(), 1u);
          EXPECT_TRUE (g.getPendingConnections()[0] == connection (1, 4096, 2, 0));
      } },
    { "of two nodes with one uid the first wins",
      [] (juce::XmlElement& r)
      {
          addFilter (r, 5, "Reverb");
          addFilter (r, 5, "Gain Plugin");
      },
      [] (zel::PluginGraph& g, zel::test::GraphTestHost&, const juce::XmlElement&)
      {
          ASSERT_EQ (g.graph.getNodes().size(), 1);
          // The name shows which of the two survived; a count of one would hold either way.
          EXPECT_EQ (g.graph.getNodes()[0]->getProcessor()->getName(), "Reverb");
      } },
    { "a disabled bus comes back without channels; an empty layout keeps the plug-in's",
      [] (juce::XmlElement& r)
      {
          auto* f = addFilter (r, 3, "Reverb");
          auto* layout = f->createNewChildElement ("LAYOUT");
          auto* in = layout->createNewChildElement ("INPUTS")->createNewChildElement ("BUS");
          in->setAttribute ("index", 0);
          in->setAttribute ("layout", "disabled");
          auto* out = layout->createNewChildElement ("OUTPUTS")->createNewChildElement ("BUS");
          out->setAttribute ("index", 0);
          out->setAttribute ("layout", "");
      },
      [] (zel::PluginGraph& g, zel::test::GraphTestHost&, const juce::XmlElement& w)
      {
          auto* p = g.graph.getNodeForId (NodeID (3))->getProcessor();
          EXPECT_TRUE (p->getChannelLayoutOfBus (true, 0).isDisabled());
          EXPECT_EQ (p->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
          // The disabled state has to be in the written XML too, or the bus would come back with
          // channels at the next load.
          auto* bus = w.getChildByName ("FILTER")->getChildByName ("LAYOUT")->getChildByName ("INPUTS")->getChildByName ("BUS");
          EXPECT_EQ (bus->getStringAttribute ("layout"), "disabled");
      } },
    { "window flags stay on the node; only an open one is reopened",
      [] (juce::XmlElement& r)
      {
          auto* f = addFilter (r, 4, "Gain Plugin");
          f->setAttribute ("uiLastX_Normal", 10);
          f->setAttribute ("uiLastY_Normal", 20);
          // This window has a stored position but is closed, so it must keep its attributes
          // without being asked for.
          f->setAttribute ("uiopen_Normal", 0);
          f->setAttribute ("uiLastX_Generic", 30);
          f->setAttribute ("uiLastY_Generic", 40);
          f->setAttribute ("uiopen_Generic", 1);
          f->setAttribute ("customName", "Voice");
      },
      [] (zel::PluginGraph&, zel::test::GraphTestHost& host, const juce::XmlElement& w)
      {
          ASSERT_EQ (host.windowsAsked.size(), 1u);
          EXPECT_EQ (host.windowsAsked[0], std::make_pair (juce::uint32 (4), 1));
          auto* f = w.getChildByName ("FILTER");
          EXPECT_EQ (f->getStringAttribute ("uiopen_Normal"), "0");
          EXPECT_EQ (f->getStringAttribute ("uiLastX_Normal"), "10");
          EXPECT_EQ (f->getStringAttribute ("uiLastY_Generic"), "40");
          EXPECT_EQ (f->getStringAttribute ("customName"), "Voice");
          // A window type that the element never mentioned gains no attribute when written.
          EXPECT_FALSE (f->hasAttribute ("uiopen_Programs"));
      } },
    { "a missing plug-in keeps its element and its connections, written back unchanged",
      [] (juce::XmlElement& r)
      {
          addFilter (r, 1, "Audio Input");
          auto* missing = addFilter (r, 9, "Retired Node"); // an internal name no longer built in
          missing->createNewChildElement ("STATE")->addTextElement ("3.ABCD");
          addFilter (r, 2, "Audio Output");
          addConnection (r, 9, 0, 2, 0);
          addConnection (r, 1, 1, 2, 1);
      },
      [] (zel::PluginGraph& g, zel::test::GraphTestHost&, const juce::XmlElement& w)
      {
          // Only the two built-in nodes become real; the element with uid 9 is held beside them,
          // which makes three FILTER elements in the output.
          EXPECT_EQ (g.graph.getNodes().size(), 2);
          EXPECT_EQ (g.getNumKeptFilters(), 1);
          EXPECT_EQ (countChildren (w, "FILTER"), 3);
          // The connection from the missing node 9 is still written, next to the one between the
          // two real nodes.
          EXPECT_EQ (countChildren (w, "CONNECTION"), 2);
          bool found = false;
          // Searched by uid, so the check does not depend on where kept elements are placed among
          // the others.
          for (auto* f : w.getChildWithTagNameIterator ("FILTER"))
              if (f->getIntAttribute ("uid") == 9)
              {
                  found = true;
                  EXPECT_EQ (f->getChildByName ("STATE")->getAllSubText(), "3.ABCD");
              }
          EXPECT_TRUE (found);
      } },
    { "a huge or negative BUS index is refused at once; the node keeps its buses",
      [] (juce::XmlElement& r)
      {
          auto* f = addFilter (r, 6, "Gain Plugin");
          auto* layout = f->createNewChildElement ("LAYOUT");
          auto* bus = layout->createNewChildElement ("INPUTS")->createNewChildElement ("BUS");
          // The index has to be checked before any bus is added: a reader that added buses up to
          // it would try to make two billion.
          bus->setAttribute ("index", 2000000000);
          bus->setAttribute ("layout", "L R");
          auto* outBus = layout->createNewChildElement ("OUTPUTS")->createNewChildElement ("BUS");
          outBus->setAttribute ("index", -3);
      },
      [] (zel::PluginGraph& g, zel::test::GraphTestHost&, const juce::XmlElement&)
      {
          auto* p = g.graph.getNodeForId (NodeID (6))->getProcessor();
          // Neither index adds or removes a bus, so one input and one output remain.
          EXPECT_EQ (p->getBusCount (true), 1);
          EXPECT_EQ (p->getBusCount (false), 1);
      } },
    { "a file naming a library outside the known list is not loaded without the scanner; its element is kept",
      [] (juce::XmlElement& r)
      {
          auto* f = r.createNewChildElement ("FILTER");
          f->setAttribute ("uid", 7);
          juce::PluginDescription d;
          d.name = "StagelinkTestGain";
          d.pluginFormatName = "VST3";
          // A real bundle, so it could be loaded. The host of this case has had nothing added to
          // its known list, which is what holds the file back.
          d.fileOrIdentifier = zel::test::gainBundle().getFullPathName();
          d.uniqueId = 1234;
          f->addChildElement (d.createXml().release());
      },
      [] (zel::PluginGraph& g, zel::test::GraphTestHost& host, const juce::XmlElement& w)
      {
          // The scan's answer comes back as a message: once nothing waits for
          // a scan, the messages queued by then are dispatched.
          ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return host.getVetting().getNumFilesWaiting() == 0; }, 30000));
          // Passing true makes the call return when no message is pending, which ends the loop;
          // the limit of 10000 stops it if messages keep coming.
          for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
          EXPECT_EQ (g.graph.getNodes().size(), 0);
          EXPECT_EQ (g.getNumKeptFilters(), 1);
          // Checked after the scan has ended, so neither the restore nor the scan may have mapped
          // the library into this process.
          EXPECT_FALSE (processMapsFile ("StagelinkTestGain"));
          EXPECT_EQ (countChildren (w, "FILTER"), 1);
      } },
};

// Each case gets its own host and graph, so known plug-ins, window requests and vetting counts do
// not carry over from one row to the next.
TEST (FilterGraphFormat, RoundTripTable)
{
    for (const auto& c : roundTrips)
    {
        SCOPED_TRACE (c.what);
        zel::test::GraphTestHost host;
        zel::PluginGraph graph (host);
        graph.graph.setPlayConfigDetails (2, 2, 48000.0, 512);
        juce::XmlElement root ("FILTERGRAPH");
        c.build (root);
        graph.restoreFromXml (root);
        const auto written = graph.createXml();
        // Must run before the second graph is restored: that graph shares the host, and its window
        // requests would add to those the case counts.
        c.check (graph, host, *written);

        // What was written reads back to the same text.
        zel::PluginGraph again (host);
        again.graph.setPlayConfigDetails (2, 2, 48000.0, 512);
        again.restoreFromXml (*written);
        // Compared with the written XML and not with root, because reading may drop parts of root,
        // such as a repeated connection or a second node with the same uid.
        EXPECT_EQ (again.createXml()->toString(), written->toString());
    }
}

// A plug-in instance stamps its description with the time it was made: saving
// that stamp changed the saved graph at every load. A restored node keeps the
// time it was read with; a node added since takes the known list's.
TEST (FilterGraphFormat, APlugInElementKeepsItsScanTimeSoAnUnchangedGraphSavesTheSame)
{
    zel::test::GraphTestHost host;
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, zel::test::gainBundle().getFullPathName());
    ASSERT_EQ (found.size(), 1);
    // Two different times, so the stamp found in the output tells whether it came from the list or
    // from the file.
    const juce::Time listed (1600000000000), saved (1500000000000);
    auto description = *found[0];
    description.lastInfoUpdateTime = listed;
    host.getKnownPlugins().addType (description);

    juce::XmlElement root ("FILTERGRAPH");
    auto* f = root.createNewChildElement ("FILTER");
    f->setAttribute ("uid", 7);
    // Changed only after the list got its entry, so the list and the element now disagree on the
    // time.
    description.lastInfoUpdateTime = saved;
    f->addChildElement (description.createXml().release());

    // Returns the stamp of the node with this uid. A missing node or PLUGIN element gives
    // "(none)", so the comparison fails with a readable text.
    const auto timeOf = [] (const juce::XmlElement& graphXml, int uid)
    {
        for (auto* filter : graphXml.getChildWithTagNameIterator ("FILTER"))
            if (filter->getIntAttribute ("uid") == uid)
                if (auto* plugin = filter->getChildByName ("PLUGIN"))
                    return plugin->getStringAttribute ("infoUpdateTime");
        return juce::String ("(none)");
    };
    // JUCE stores the time as hexadecimal milliseconds, so 1500000000000 is expected as
    // 15d3ef79800.
    const auto hex = [] (juce::Time t) { return juce::String::toHexString (t.toMilliseconds()); };

    juce::String first;
    // The first pass reads the element built above, the second reads what the first pass wrote;
    // both must give the same text.
    for (int load = 0; load < 2; ++load)
    {
        SCOPED_TRACE (load == 0 ? "the saved element" : "what the first load wrote");
        zel::PluginGraph graph (host);
        graph.graph.setPlayConfigDetails (2, 2, 48000.0, 512);
        graph.restoreFromXml (load == 0 ? root : *juce::parseXML (first));
        // No messages are run before this check: a plug-in on the known list is there as soon as
        // the restore returns.
        ASSERT_EQ (graph.graph.getNodes().size(), 1);
        juce::Thread::sleep (20); // a later instance, a later creation time
        const auto written = graph.createXml();
        EXPECT_EQ (timeOf (*written, 7), hex (saved));
        if (load == 0)
            first = written->toString();
        else
            EXPECT_EQ (written->toString(), first);

        juce::String error;
        // Made from the untouched scan result, whose own time is neither of the two above, so the
        // listed time can only come from the known list.
        auto added = host.getFormatManager().createPluginInstance (*found[0], 48000.0, 512, error);
        ASSERT_NE (added, nullptr) << error;
        // Added after the text comparison, so the extra node does not disturb it. It was never
        // read from an element and has no saved time to keep.
        graph.graph.addNode (std::move (added), NodeID (8));
        EXPECT_EQ (timeOf (*graph.createXml(), 8), hex (listed));
    }
}

TEST (FilterGraphFormat, AnUnresolvedConnectionIsMadeOnceTheGraphAllowsIt)
{
    zel::test::GraphTestHost host;
    zel::PluginGraph graph (host);
    graph.graph.setPlayConfigDetails (2, 2, 48000.0, 512);
    ASSERT_TRUE (zel::test::newDocumentIsWired (graph));
    juce::XmlElement root ("FILTERGRAPH");
    addFilter (root, 1, "Audio Input");
    addFilter (root, 2, "Gain Plugin");
    addConnection (root, 1, 0, 2, 0);
    addConnection (root, 2, 0, 3, 0); // node 3 comes later
    graph.restoreFromXml (root);
    // Unlike a connection to a kept filter, this one names a uid that no element has, so there is
    // nothing to wait for.
    EXPECT_EQ (graph.getPendingConnections().size(), 0u); // node 3 does not exist: dropped

    // Root now holds three connections: 1 to 2 on channel 0 is made, the one to node 3 is dropped
    // again, and this one waits because the gain plug-in has no channel 5.
    addConnection (root, 1, 1, 2, 5);
    graph.restoreFromXml (root);
    ASSERT_EQ (graph.getPendingConnections().size(), 1u);
    // Takes away the destination of the waiting connection, so the pending list has to empty
    // itself.
    graph.graph.removeNode (NodeID (2));
    // Gives up after 2000 ms without failing; the check on the next line decides.
    zel::test::runMessagesUntil ([&] { return graph.getPendingConnections().empty(); }, 2000);
    EXPECT_TRUE (graph.getPendingConnections().empty());
}
// Every node whose plug-in is not on the known list is vetted: thousands of
// them are served by the vetting's few workers (each file once), the nodes
// stay kept with their elements, and a graph cleared before its answers
// came leaves nothing queued.
TEST (FilterGraphFormat, ThousandsOfUnknownPlugInsAreVettedOnAFewThreads)
{
    constexpr int distinctFiles = 3000, sharedFileNodes = 2000;
    zel::test::GraphTestHost host;
    juce::XmlElement root ("FILTERGRAPH");
    for (int i = 0; i < distinctFiles + sharedFileNodes; ++i)
    {
        auto* f = root.createNewChildElement ("FILTER");
        // Uids run from 1 to 5000 without repeats, so no node is lost as a duplicate.
        f->setAttribute ("uid", i + 1);
        juce::PluginDescription d;
        d.name = "Unknown";
        d.pluginFormatName = "VST3";
        // The first 3000 nodes each name their own file and the other 2000 share one: i = 2999
        // gives Unknown2999.vst3, i = 4200 gives Unknown-1.vst3.
        d.fileOrIdentifier = "/nonexistent/Unknown" + juce::String (i < distinctFiles ? i : -1) + ".vst3";
        // Differs even among the nodes that share a file, so one scan has to serve many different
        // descriptions.
        d.uniqueId = i;
        f->addChildElement (d.createXml().release());
    }
    {
        zel::PluginGraph graph (host);
        graph.graph.setPlayConfigDetails (2, 2, 48000.0, 512);
        graph.restoreFromXml (root);
        auto& vetting = host.getVetting();
        ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return vetting.getNumFilesWaiting() == 0; }, 60000));
        // 3000 separate files and the shared one make 3001 scans for 5000 nodes. Checked before
        // the second restore, which may start more.
        EXPECT_EQ (vetting.getNumScansStarted(), distinctFiles + 1) << "one scan per file";
        EXPECT_LE (vetting.getMostWorkersAtOnce(), zel::PluginFileVetting::defaultMaxWorkers);
        // None of the files exist, so no answer can turn an element into a real node, and all 5000
        // stay kept.
        EXPECT_EQ (graph.getNumKeptFilters(), distinctFiles + sharedFileNodes);
        EXPECT_EQ (countChildren (*graph.createXml(), "FILTER"), distinctFiles + sharedFileNodes);

        // Read again and cleared at once: nothing of the second reading stays queued or comes back.
        graph.restoreFromXml (root);
        // No message has been dispatched since the restore, so any answer to the second reading
        // can only be delivered after this clear.
        graph.clear();
        ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return vetting.getNumFilesWaiting() == 0; }, 60000));
        // Read after the queue has drained: a late answer must not bring back a filter that was
        // cleared.
        EXPECT_EQ (graph.getNumKeptFilters(), 0);
    }
}
} // namespace
