#pragma once

#include "module/pluginhost2/InternalPluginFormat.h"
#include "module/pluginhost2/PluginGraph.h"
#include "module/pluginhost2/PluginGraphHost.h"

#include "tests/support/JuceMessageLoop.h"

#include <utility>
#include <vector>

namespace zel::test
{
// A graph host without windows that records which windows the document asks for.
struct GraphTestHost : PluginGraphHost
{
    int obsChannels = 2;
    std::vector<std::pair<juce::uint32, int>> windowsAsked;

    int getObsOutputChannels() const override { return obsChannels; }
    juce::Component* getOrCreateWindowFor (AudioProcessorGraphMT::Node* node, int type) override
    {
        windowsAsked.emplace_back (node->nodeID.uid, type);
        return nullptr;
    }
};

// A new document's four nodes are created from queued messages and wired by a
// later one: true once it is wired, within the bound.
inline bool newDocumentIsWired (PluginGraph& document, int timeoutMs = 5000)
{
    return runMessagesUntil ([&] { return document.graph.getNodes().size() == 4 && document.graph.getConnections().size() == 2; },
                             timeoutMs);
}

inline juce::PluginDescription internalDescription (const juce::String& name)
{
    const InternalPluginFormat format;
    for (const auto& d : format.getBuiltInDescriptions())
        if (d.name == name)
            return d;
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "Internal";
    return d;
}

// A "FILTER" element for a built-in node.
inline juce::XmlElement* addFilter (juce::XmlElement& root, int uid, const juce::String& name)
{
    auto* f = root.createNewChildElement ("FILTER");
    f->setAttribute ("uid", uid);
    f->setAttribute ("x", 0.5);
    f->setAttribute ("y", 0.5);
    f->setAttribute ("useARA", 0);
    f->addChildElement (internalDescription (name).createXml().release());
    return f;
}

inline void addConnection (juce::XmlElement& root, int src, int srcChannel, int dst, int dstChannel)
{
    auto* c = root.createNewChildElement ("CONNECTION");
    c->setAttribute ("srcFilter", src);
    c->setAttribute ("srcChannel", srcChannel);
    c->setAttribute ("dstFilter", dst);
    c->setAttribute ("dstChannel", dstChannel);
}

inline int countChildren (const juce::XmlElement& root, const char* tag)
{
    int n = 0;
    for (auto* child : root.getChildWithTagNameIterator (tag))
        n += child != nullptr;
    return n;
}
} // namespace zel::test
