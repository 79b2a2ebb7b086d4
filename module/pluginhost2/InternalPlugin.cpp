/*
 * Wraps a built-in processor as a plug-in instance and keeps the bus layouts of the two in step.
 * The constructor copies the bus counts and then the layout; later layout changes go to the
 * wrapped processor first and reach the wrapper only if accepted. The static helpers look through
 * the wrapper for optional interfaces on the processor inside. Descriptions are computed from the
 * wrapped processor, with its name as the identifier and the source of its numeric id.
 */
#include "InternalPlugin.h"

namespace zel
{
namespace
{
    // Java's string hash over the name's code points: what earlier graph
    // files stored as the unique id, so it must never change.
    int nameHash (const juce::String& name)
    {
        // Unsigned, so long names wrap around instead of overflowing a signed integer. "AB" gives
        // 65 * 31 + 66 = 2081, and an empty name gives 0.
        juce::uint32 hash = 0;
        for (auto p = name.getCharPointer(); ! p.isEmpty();)
            hash = hash * 31u + (juce::uint32) p.getAndAdvance();
        return (int) hash;
    }
} // namespace

InternalPlugin::InternalPlugin (std::unique_ptr<juce::AudioProcessor> wrapped) : inner (std::move (wrapped))
{
    jassert (inner != nullptr);
    for (const bool isInput : { true, false })
    {
        // At most one of the two loops changes anything per direction. Each stops when a change is
        // refused, as it would otherwise never end.
        while (getBusCount (isInput) < inner->getBusCount (isInput))
            if (! addBus (isInput))
                break;
        while (getBusCount (isInput) > inner->getBusCount (isInput))
            if (! removeBus (isInput))
                break;
    }
    // Needs the counts matched first, because isBusesLayoutSupported refuses a layout with a
    // different number of buses.
    setBusesLayout (inner->getBusesLayout());
}

InternalPlugin::~InternalPlugin()
{
    // The editors belong to their windows; only the pointers to them go.
    if (auto* editor = getActiveEditor())
        editorBeingDeleted (editor);
    // An editor made through createEditor is registered with the wrapped processor too, so both
    // must forget it before the processor is destroyed.
    if (auto* editor = inner->getActiveEditor())
        inner->editorBeingDeleted (editor);
    inner.reset();
}

void InternalPlugin::setOwnerSourceUuid (juce::AudioProcessor* processor, const std::string& ownerSourceUuid)
{
    if (processor == nullptr || ownerSourceUuid.empty())
        return;
    auto* plugin = dynamic_cast<InternalPlugin*> (processor);
    if (plugin == nullptr)
        return;
    // The interface is sought on the wrapped processor, since the wrapper itself does not
    // implement it.
    if (auto* aware = dynamic_cast<OwnerSourceAware*> (&plugin->getWrapped()))
        aware->setOwnerSourceUuid (ownerSourceUuid);
}

void InternalPlugin::notifyRemovedFromGraph (juce::AudioProcessor* processor)
{
    if (auto* plugin = dynamic_cast<InternalPlugin*> (processor))
        if (auto* aware = dynamic_cast<GraphRemovalAware*> (&plugin->getWrapped()))
            aware->removedFromGraph();
}

void InternalPlugin::describe (const juce::AudioProcessor& processor, juce::PluginDescription& d)
{
    auto& p = const_cast<juce::AudioProcessor&> (processor);
    const auto name = p.getName();
    const int inputs = p.getTotalNumInputChannels();
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = "Internal";
    // The order decides: a processor with inputs that also accepts MIDI is an "Effect"; only
    // without inputs does MIDI make it a "Synth".
    if (name == "OBS Source" || name == "OBS Output")
        d.category = "OBS";
    else if (inputs > 0)
        d.category = "Effect";
    else if (p.acceptsMidi())
        d.category = "Synth";
    else
        d.category = "Generator";
    d.manufacturerName = "Mirovane";
    d.version = "0.35.0";
    d.fileOrIdentifier = name;
    d.lastFileModTime = juce::Time();
    d.lastInfoUpdateTime = juce::Time();
    // Derived from the name alone, so renaming a built-in processor changes both ids.
    d.uniqueId = d.deprecatedUid = nameHash (name);
    d.isInstrument = p.acceptsMidi() && inputs == 0;
    d.numInputChannels = inputs;
    d.numOutputChannels = p.getTotalNumOutputChannels();
    d.hasSharedContainer = false;
    d.hasARAExtension = false;
}

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& description) const
{
    describe (*inner, description);
}

void InternalPlugin::prepareToPlay (double sampleRate, int blockSize)
{
    // The wrapped processor has its own rate and block size, which must be set before it prepares
    // and may read them.
    inner->setRateAndBufferSizeDetails (sampleRate, blockSize);
    inner->prepareToPlay (sampleRate, blockSize);
}

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    // createEditorIfNeeded would return the existing editor again, and two callers would then own
    // the same object.
    if (inner->getActiveEditor() != nullptr)
        return nullptr;
    return inner->createEditorIfNeeded();
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // A layout with two input buses is refused outright if the wrapped processor has one;
    // otherwise that processor decides.
    if (layout.inputBuses.size() != inner->getBusCount (true) || layout.outputBuses.size() != inner->getBusCount (false))
        return false;
    return inner->checkBusesLayoutSupported (layout);
}

bool InternalPlugin::applyBusLayouts (const BusesLayout& layouts)
{
    // If the wrapped processor refuses, the wrapper keeps its old layout. The two must agree
    // because processBlock passes its buffer on unchanged.
    return inner->setBusesLayout (layouts) && juce::AudioProcessor::applyBusLayouts (layouts);
}
} // namespace zel
