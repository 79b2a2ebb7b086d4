#pragma once

#include "GraphTestHost.h"

#include "module/pluginhost2/GraphDocumentComponent.h"
#include "module/pluginhost2/MainHostWindow.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/support/NullProcessor.h"

#include <gtest/gtest.h>

#include <optional>

namespace zel::test
{
// A processor with the buses a canvas case needs (its own name, main bus,
// optional side-chain, MIDI in and out).
class PinnedProcessor : public NullProcessor
{
public:
    PinnedProcessor (juce::String processorName, int ins, int outs, int sideChain = 0, bool midi = false)
        : NullProcessor (layout (ins, outs, sideChain)), name (std::move (processorName)), usesMidi (midi) {}

    const juce::String getName() const override { return name; }
    bool acceptsMidi() const override { return usesMidi; }
    bool producesMidi() const override { return usesMidi; }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

private:
    static BusesProperties layout (int ins, int outs, int sideChain)
    {
        BusesProperties buses;
        if (ins > 0)
            buses = buses.withInput ("Input", juce::AudioChannelSet::canonicalChannelSet (ins), true);
        if (sideChain > 0)
            buses = buses.withInput ("Sidechain", juce::AudioChannelSet::canonicalChannelSet (sideChain), true);
        if (outs > 0)
            buses = buses.withOutput ("Output", juce::AudioChannelSet::canonicalChannelSet (outs), true);
        return buses;
    }

    const juce::String name;
    const bool usesMidi;
};

// One graph host window with its document attached, shown 800 x 600 as the
// module shows it; the document's asynchronous first step has run.
struct WindowFixture : ::testing::Test
{
    WindowFixture()
    {
        graph.graph.setPlayConfigDetails (2, 2, 48000.0, 512);
        window->attachGraph (graph);
        window->setSize (800, 600);
        window->addToDesktop();
        window->setVisible (true);
        EXPECT_TRUE (newDocumentIsWired (graph));
        panel().syncWithGraph();
    }

    ~WindowFixture() override { window = nullptr; }

    GraphDocumentComponent& view() { return *window->getGraphView(); }
    GraphEditorPanel& panel() { return *view().getPanel(); }

    AudioProcessorGraphMT::Node* addNode (std::unique_ptr<juce::AudioProcessor> processor, juce::Point<double> at)
    {
        auto node = graph.graph.addNode (std::move (processor));
        graph.setNodePosition (node->nodeID, at);
        panel().syncWithGraph();
        return node.get();
    }

    // Clicking or dragging a component at a point of it, as the mouse would.
    // A drag's events carry where the button went down (downAt, or the point itself).
    static juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> local, bool dragged = false,
                                     std::optional<juce::Point<float>> downAt = std::nullopt)
    {
        return { juce::Desktop::getInstance().getMainMouseSource(), local, juce::ModifierKeys::leftButtonModifier,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                 juce::Time::getCurrentTime(), downAt.value_or (local), juce::Time::getCurrentTime(), 1, dragged };
    }

    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<MainHostWindow> window = std::make_unique<MainHostWindow> (deviceManager);
    PluginGraph graph { *window };
};
} // namespace zel::test
