/*
 * Turns a hosting processor's settings into an XML document in bytes and reads such a document
 * back into optional parts. write lays out subscriptions, channel matrices and at most one plug-in
 * with its inner state. parse looks for the same names and also accepts an older text form of the
 * matrices, which it hands on undecoded for applyLegacyMapping. A description being written and a
 * plug-in being read both go through applyBundlePathRule, so saved and loaded paths agree. parse
 * gives up only when the bytes are no document; an absent part just leaves its field unset.
 */
#include "HostProcessorState.h"

#include "module/core/Log.h"
#include "saferead/SafeRead.h"

#include <limits>

namespace zel::HostProcessorState
{
namespace
{
    std::unique_ptr<juce::XmlElement> matrixElement (const ChannelMappingState::Matrix& matrix, const char* tag)
    {
        return ChannelMappingState::matrixToXml (matrix, tag);
    }

    std::optional<ChannelMappingState::Matrix> readMatrix (const juce::XmlElement& root, const char* tag)
    {
        // Three answers are possible: no element gives nullopt, an element without rows gives an
        // empty matrix, otherwise the matrix itself. parse depends on the first two differing,
        // since only nullopt lets it turn to the older attribute.
        if (auto* element = root.getChildByName (tag))
        {
            auto matrix = ChannelMappingState::matrixFromXml (*element);
            if (! matrix.empty())
                return matrix;
            return ChannelMappingState::Matrix {}; // present but empty: keep the matrix, skip the legacy form
        }
        return std::nullopt;
    }

    std::optional<int> readIndex (const juce::String& text)
    {
        // The range keeps the cast to int lossless. Negative numbers still get through, so the
        // caller has to check bounds.
        const auto value = saferead::parseInteger (saferead::bytesOf (text.trim()), -1000000, 1000000);
        return value ? std::optional<int> ((int) *value) : std::nullopt;
    }
} // namespace

void applyBundlePathRule (juce::PluginDescription& description)
{
    if (description.pluginFormatName != "VST3" || ! description.fileOrIdentifier.contains ("/Contents/"))
        return;
    // In "/plug/A.vst3/Contents/x" the extension is found at 7 and five characters are added for
    // its length, so the first 12 stay: "/plug/A.vst3". A second pass changes nothing, so a
    // description cut by parse can go through write again.
    const int at = description.fileOrIdentifier.indexOf (".vst3");
    if (at >= 0)
        description.fileOrIdentifier = description.fileOrIdentifier.substring (0, at + 5);
}

ChannelMappingState::Matrix applyLegacyMapping (ChannelMappingState::Matrix current, const juce::String& cells)
{
    // Only the values are cleared, the dimensions stay; an empty cell list therefore returns an
    // all-false matrix.
    for (auto& row : current)
        std::fill (row.begin(), row.end(), false);
    for (const auto& piece : juce::StringArray::fromTokens (cells, ";", ""))
    {
        const auto parts = juce::StringArray::fromTokens (piece, ",", "");
        // Bad pieces are dropped one at a time and the rest still count. On a 2 by 2 matrix
        // "0,1;x;5,0" sets just row 0, column 1: "x" has one part and row 5 is out of range.
        if (parts.size() != 2)
            continue;
        const auto r = readIndex (parts[0]), c = readIndex (parts[1]);
        if (! r || ! c)
            continue;
        const int row = *r, column = *c;
        // The checks are made on signed values, before the casts would turn -1 into a huge index.
        // The column is measured against its own row, so rows may differ in length.
        if (row >= 0 && row < (int) current.size() && column >= 0 && column < (int) current[(size_t) row].size())
            current[(size_t) row][(size_t) column] = true;
    }
    return current;
}

bool decodeMemoryBlock (const juce::String& text, juce::MemoryBlock& out)
{
    // Cleared first, so a refusal by the checks below leaves an empty block and no earlier
    // content.
    out.reset();
    const int dot = text.indexOfChar ('.');
    if (dot < 0)
        return false;
    const auto count = saferead::parseInteger (saferead::bytesOf (text.substring (0, dot)), 0, std::numeric_limits<int>::max());
    if (! count || text.substring (0, dot).startsWithChar ('+'))
        return false;
    const auto declared = *count;
    // Six bits per character: the text must be able to carry what it declares.
    const auto carried = (juce::int64) (text.length() - dot - 1) * 6 / 8;
    // Four characters carry 24 bits, so "3." followed by four characters passes and "4." followed
    // by the same four is refused. "0." declares nothing and passes. The length is widened to 64
    // bits before the multiplication, which could overflow an int.
    if (declared > carried)
        return false;
    return out.fromBase64Encoding (text);
}

juce::MemoryBlock write (const ToWrite& state)
{
    juce::XmlElement root ("state");
    logDebug ("HostAudioProcessorImpl::getStateInformation",
              juce::String::formatted ("serializing audio subscriptions: inputs=%d outputs=%d",
                                       (int) state.audioClientState.inputs.size(), (int) state.audioClientState.outputs.size()));
    root.setAttribute ("audioClientState", state.audioClientState.serialize());
    root.setAttribute ("midiClientState", state.midiClientState.serialize());
    if (state.editorStyle.has_value())
        root.setAttribute ("editor_style", *state.editorStyle);

    if (! state.inputMapping.empty())
        root.addChildElement (matrixElement (state.inputMapping, "InputMapping").release());
    if (! state.outputMapping.empty())
        root.addChildElement (matrixElement (state.outputMapping, "OutputMapping").release());

    if (state.description != nullptr)
    {
        auto description = *state.description;
        applyBundlePathRule (description);
        root.addChildElement (description.createXml().release());
        // Added beside the plug-in element, not inside it, because parse looks for it directly
        // under the root.
        auto* inner = root.createNewChildElement ("inner_state");
        inner->addTextElement (state.innerState != nullptr ? state.innerState->toBase64Encoding() : juce::String ("0."));
    }
    else if (state.keptElement != nullptr)
    {
        // The root deletes its children, so it gets a copy and the caller's element stays intact.
        // The state text goes out as stored, without decoding, so even text that decodeMemoryBlock
        // refuses can be saved again unchanged.
        root.addChildElement (new juce::XmlElement (*state.keptElement));
        auto* inner = root.createNewChildElement ("inner_state");
        inner->addTextElement (state.keptInnerStateText != nullptr ? *state.keptInnerStateText : juce::String ("0."));
    }

    const auto text = root.toString();
    juce::MemoryBlock bytes;
    // The byte count leaves out the terminating zero, so a reader must go by the block's size.
    bytes.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return bytes;
}

std::optional<Parsed> parse (const void* data, int sizeInBytes, std::string* whyNot)
{
    // The sign has to be checked before the cast to size_t below, which would make a negative size
    // enormous.
    if (data == nullptr || sizeInBytes <= 0)
    {
        if (whyNot != nullptr)
            *whyNot = "is empty";
        return std::nullopt;
    }
    std::unique_ptr<juce::XmlElement> root;
    const auto read = saferead::parseXml (std::string_view (static_cast<const char*> (data), (size_t) sizeInBytes), root);
    if (read.failed() || root == nullptr)
    {
        if (whyNot != nullptr)
            *whyNot = "is not a document: " + read.getErrorMessage().toStdString();
        return std::nullopt;
    }

    Parsed parsed;
    // Presence is tested, not content, so the caller can tell a state that was not saved from one
    // saved empty.
    if (root->hasAttribute ("audioClientState"))
    {
        logDebug ("HostAudioProcessorImpl::setStateInformation", "restoring audio subscription state");
        AudioClientState subscriptions;
        subscriptions.deserialize (root->getStringAttribute ("audioClientState"));
        parsed.audioClientState = subscriptions;
    }
    if (root->hasAttribute ("midiClientState"))
    {
        MidiClientState midi;
        midi.deserialize (root->getStringAttribute ("midiClientState"));
        parsed.midiClientState = midi;
    }

    if (auto m = readMatrix (*root, "InputMapping"))
    {
        // An element without rows sets neither this field nor the legacy one.
        if (! m->empty())
            parsed.inputMapping = std::move (*m);
    }
    else if (root->hasAttribute ("inputChannelMapping"))
    {
        parsed.legacyInputMapping = root->getStringAttribute ("inputChannelMapping");
    }

    if (auto m = readMatrix (*root, "OutputMapping"))
    {
        if (! m->empty())
            parsed.outputMapping = std::move (*m);
    }
    else if (root->hasAttribute ("outputChannelMapping"))
    {
        parsed.legacyOutputMapping = root->getStringAttribute ("outputChannelMapping");
    }

    if (auto* element = root->getChildByName ("PLUGIN"))
    {
        Plugin plugin;
        plugin.description.loadFromXml (*element);
        applyBundlePathRule (plugin.description);
        plugin.element = std::make_unique<juce::XmlElement> (*element);
        // Runs after the path rule so that element and description name the same file; otherwise
        // writing the kept element later would bring the uncut path back.
        if (plugin.element->hasAttribute ("file") && plugin.element->getStringAttribute ("file") != plugin.description.fileOrIdentifier)
            plugin.element->setAttribute ("file", plugin.description.fileOrIdentifier);
        if (auto* inner = root->getChildByName ("inner_state"))
            plugin.innerStateText = inner->getAllSubText();
        // The decoding runs first and fills innerState. Absent or blank text fails it too, but
        // that only means there is no state, so nothing is reported. A refusal does not fail the
        // parse, and innerStateText keeps the text.
        if (! decodeMemoryBlock (plugin.innerStateText, plugin.innerState) && plugin.innerStateText.trim().isNotEmpty())
            parsed.innerStateRefused = "is not an inner state the plug-in can take (its size is more than its text holds, or the text is "
                                       "not base 64); the plug-in starts without it";
        // Read from the root, where write puts it; text that yields no number in range becomes 0.
        plugin.editorStyle = (int) saferead::parseInteger (saferead::bytesOf (root->getStringAttribute ("editor_style")), -1000000, 1000000).value_or (0);
        parsed.plugin = std::move (plugin);
    }
    return parsed;
}
} // namespace zel::HostProcessorState
