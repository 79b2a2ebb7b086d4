#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace zel
{
// What the target pickers offer, read live from OBS each time a list is
// asked for: sources, media sources, scenes, front-end hotkeys, the filters of
// a source and the parameters of a filter. Identifiers are the module's own
// source identifiers (obsx::getSourceIdentifier). Lists come sorted by label,
// ignoring case, duplicates kept.
//
// Threading contract: OBS's UI thread (the Qt main thread) only, as the
// editors that show them. The calls enumerate OBS under OBS's own locks and
// may query the last-touched tracker, which takes its own lock; nothing here
// runs on the audio thread. Results are plain copies the caller owns.
struct MidiControlTargetChoice
{
    juce::String value;    // identifier or token
    juce::String label;
    juce::String typeId;   // the OBS type id, for filters only
};

// Every input with a name; media only: those with controllable media.
std::vector<MidiControlTargetChoice> listSources (bool mediaOnly);
// The front end's scenes with a name (the controller's front end, OBS's own
// without a controller).
std::vector<MidiControlTargetChoice> listScenes();
// Hotkeys registered by the front end, as front-end hotkey tokens.
std::vector<MidiControlTargetChoice> listFrontendHotkeys();
// The filters of the source with that identifier that have a name; empty for
// an unknown or empty identifier.
std::vector<MidiControlTargetChoice> listFiltersOf (const juce::String& sourceUuid);
// What an Effect Parm mapping may drive on that filter: for a plug-in host
// filter the hosted plug-in's touched parameters ("effect_parm_index:" tokens),
// for any other filter its enabled, visible bool, number and list properties.
std::vector<MidiControlTargetChoice> listEffectParameterChoices (const juce::String& ownerSourceUuid,
                                                                 const juce::String& filterUuid);
} // namespace zel
