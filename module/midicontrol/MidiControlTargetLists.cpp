/*
 * Builds the choice lists by walking OBS's sources, scenes, hotkeys, filters and properties, and
 * by asking the last-touched tracker about hosted plug-ins. The source and filter lists work in
 * two steps: the OBS callback only collects counted references, then names and identifiers are
 * read once the enumeration is over. Those references are released when the holder leaves scope,
 * after the strings have been copied. Hotkeys and properties are copied during their walk instead.
 * Each public list ends in the same sort by label.
 */
#include "module/midicontrol/MidiControlTargetLists.h"

#include "module/core/ObsSourceIdentity.h"
#include "module/core/ObsText.h"
#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/midicontrol/MidiControlController.h"
#include "module/midicontrol/MidiControlTargetTokens.h"

#include <obs.h>

#include <algorithm>
#include <set>

namespace zel
{
namespace
{
    using Choices = std::vector<MidiControlTargetChoice>;

    juce::String text (const char* s) { return obsx::textFromObs (s); }

    // Labels that differ only in case compare equal, and std::sort does not promise to keep the
    // order of equal ones.
    Choices sortedByLabel (Choices list)
    {
        std::sort (list.begin(), list.end(), [] (const auto& a, const auto& b) { return a.label.compareIgnoreCase (b.label) < 0; });
        return list;
    }

    // References taken while OBS enumerates, so that the identifiers (which
    // may enumerate OBS themselves) are read outside OBS's enumeration.
    struct References
    {
        // Each pointer in sources must own one reference, as it is released here exactly once. A
        // filled object must therefore not be copied.
        ~References()
        {
            for (auto* s : sources)
                obs_source_release (s);
        }
        std::vector<obs_source_t*> sources;
    };

    bool isPluginHostType (const juce::String& typeId)
    {
        return typeId == "mirovane_plugin_host" || typeId == "mirovane_plugin_host2";
    }

    // Offers the parameters of one hosted plug-in, found by owner and filter name, that have been
    // touched. The value holds the parameter's index; the names serve only for the label.
    Choices hostedParameterChoices (const juce::String& owner, const juce::String& filterName)
    {
        auto& tracker = LastTouchedParameterTracker::getInstance();
        // A parameter counts as touched when it has a touch of this session or
        // stands in the restored history of an earlier one.
        std::set<juce::String> remembered;
        for (const auto& entry : tracker.getRecentHistory())
            remembered.insert (entry.identity);

        Choices out;
        std::set<juce::String> taken;
        for (const auto& ref : tracker.getTouchedParametersFor (owner, filterName))
        {
            // With sequence 5 a parameter passes at once; with sequence 0 it passes only if its
            // identity is in the history. A negative index cannot be turned into a usable token.
            if (ref.index < 0 || (ref.sequence <= 0 && remembered.count (ref.identity) == 0))
                continue;
            const auto value = "effect_parm_index:" + juce::String (ref.index);
            auto name = ref.parameter != nullptr ? ref.parameter->getName (128).trim() : juce::String();
            // A parameter without a name still gets a label, such as "Parameter 7" for index 7.
            if (name.isEmpty())
                name = "Parameter " + juce::String (ref.index);
            const auto plugin = ref.processor != nullptr ? ref.processor->getName().trim() : juce::String();
            const auto label = plugin.isNotEmpty() ? plugin + " :: " + name : name;
            // insert reports false for a value already present, so the first entry for an index
            // wins.
            if (label.isEmpty() || ! taken.insert (value).second)
                continue;
            out.push_back ({ value, label, {} });
        }
        return out;
    }

    bool isDrivableProperty (obs_property_t* p)
    {
        if (! obs_property_enabled (p) || ! obs_property_visible (p))
            return false;
        switch (obs_property_get_type (p))
        {
            case OBS_PROPERTY_BOOL:
            case OBS_PROPERTY_INT:
            case OBS_PROPERTY_FLOAT:
                return true;
            case OBS_PROPERTY_LIST:
                // An editable combo accepts free text, which has no fixed set of entries for a
                // control to step through.
                return obs_property_list_type (p) == OBS_COMBO_TYPE_LIST;
            default:
                return false;
        }
    }

    Choices filterPropertyChoices (obs_source_t* filter)
    {
        Choices out;
        // obs_source_properties builds a new object that belongs to the caller. It must be
        // destroyed below, after the names have been copied out.
        obs_properties_t* props = obs_source_properties (filter);
        for (obs_property_t* p = obs_properties_first (props); p != nullptr; obs_property_next (&p))
        {
            const auto name = text (obs_property_name (p));
            if (name.isNotEmpty() && isDrivableProperty (p))
                out.push_back ({ name, name, {} });
        }
        obs_properties_destroy (props);
        return out;
    }
} // namespace

Choices listSources (bool mediaOnly)
{
    References refs;
    // OBS takes a plain C callback, so the lambda captures nothing and refs travels through param.
    // Returning true keeps the enumeration going.
    obs_enum_sources ([] (void* param, obs_source_t* source)
    {
        const char* name = obs_source_get_name (source);
        // obs_source_get_ref gives null for a source that is already being destroyed; such a
        // source is left out.
        if (name != nullptr && *name != 0)
            if (auto* ref = obs_source_get_ref (source))
                static_cast<References*> (param)->sources.push_back (ref);
        return true;
    }, &refs);

    Choices out;
    for (auto* source : refs.sources)
        if (! mediaOnly || (obs_source_get_output_flags (source) & OBS_SOURCE_CONTROLLABLE_MEDIA) != 0)
            out.push_back ({ obsx::getSourceIdentifier (source), text (obs_source_get_name (source)), {} });
    return sortedByLabel (std::move (out));
}

Choices listScenes()
{
    References refs;
    // Asks for an existing controller only, so that opening a list does not create one. In both
    // branches the scenes come with references that refs then releases.
    if (auto* controller = MidiControlController::getInstanceWithoutCreating())
        refs.sources = controller->getFrontendScenes();
    else
        refs.sources = MidiControlFrontend::createObsFrontend()->getScenes();

    Choices out;
    for (auto* scene : refs.sources)
    {
        const auto name = text (obs_source_get_name (scene));
        if (name.isNotEmpty())
            out.push_back ({ obsx::getSourceIdentifier (scene), name, {} });
    }
    return sortedByLabel (std::move (out));
}

Choices listFrontendHotkeys()
{
    Choices out;
    obs_enum_hotkeys ([] (void* param, obs_hotkey_id id, obs_hotkey_t* hotkey)
    {
        const auto name = text (obs_hotkey_get_name (hotkey));
        // Hotkeys of sources, outputs and other registerers are passed over; true only means go on
        // to the next one.
        if (obs_hotkey_get_registerer_type (hotkey) != OBS_HOTKEY_REGISTERER_FRONTEND || name.isEmpty())
            return true;
        auto label = "Hotkey #" + juce::String ((juce::uint64) id);
        if (const auto description = text (obs_hotkey_get_description (hotkey)).trim(); description.isNotEmpty())
            label = description;
        // The description is preferred, then the name, and the numbered label remains only if the
        // name is blank. A description that itself begins with "Hotkey #" also gives way to the
        // name.
        if (label.startsWithIgnoreCase ("Hotkey #") && name.trim().isNotEmpty())
            label = name.trim();
        // The token is made from the name; the id appears in the label at most.
        static_cast<Choices*> (param)->push_back ({ makeFrontendHotkeyToken (name), label, {} });
        return true;
    }, &out);
    return sortedByLabel (std::move (out));
}

Choices listFiltersOf (const juce::String& sourceUuid)
{
    if (sourceUuid.isEmpty())
        return {};
    obs_source_t* source = obsx::getSourceByIdentifier (sourceUuid);
    if (source == nullptr)
        return {};
    References refs;
    obs_source_enum_filters (source, [] (obs_source_t*, obs_source_t* filter, void* param)
    {
        if (auto* ref = obs_source_get_ref (filter))
            static_cast<References*> (param)->sources.push_back (ref);
    }, &refs);
    // The collected filters hold their own references, so the owner can go before they are read.
    obs_source_release (source);

    Choices out;
    for (auto* filter : refs.sources)
    {
        const auto uuid = obsx::getSourceIdentifier (filter);
        const auto name = text (obs_source_get_name (filter));
        if (uuid.isNotEmpty() && name.isNotEmpty())
            out.push_back ({ uuid, name, text (obs_source_get_id (filter)) });
    }
    return sortedByLabel (std::move (out));
}

Choices listEffectParameterChoices (const juce::String& ownerSourceUuid, const juce::String& filterUuid)
{
    if (ownerSourceUuid.isEmpty() || filterUuid.isEmpty())
        return {};
    obs_source_t* filter = obsx::getSourceByIdentifier (filterUuid);
    if (filter == nullptr)
        return {};
    const auto name = text (obs_source_get_name (filter));
    Choices out;
    // The filter's type decides the kind of value: index tokens for a plug-in host, property names
    // for the rest.
    if (name.isNotEmpty() && obsx::getSourceIdentifier (filter).isNotEmpty())
        out = isPluginHostType (text (obs_source_get_id (filter))) ? hostedParameterChoices (ownerSourceUuid, name)
                                                                   : filterPropertyChoices (filter);
    obs_source_release (filter);
    return sortedByLabel (std::move (out));
}
} // namespace zel
