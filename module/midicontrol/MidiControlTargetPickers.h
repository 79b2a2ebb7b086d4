#pragma once

#include "module/midicontrol/MidiControlMapping.h"
#include "module/midicontrol/MidiControlTargetLists.h"

#include <vector>

class QComboBox;

namespace zel
{
// The Target, Layer and Parameter pickers of the mappings table: each fills a
// combo with what the mapping's action can aim at now, selects the stored
// value (or its first item when that is no longer offered) and writes the
// selection back into the mapping, so the three target levels stay
// consistent. A front-end hotkey that is gone stays as a marked item instead
// of being replaced. Items carry their value in Qt::UserRole; the marked
// hotkey item carries the stored target name in Qt::UserRole + 1.
//
// Threading contract: Qt main thread (OBS's UI thread) only; OBS is
// enumerated while a combo is filled. The combos stay the caller's.

void populateTargetCombo (QComboBox& combo, MidiControlMapping& mapping,
                          const std::vector<MidiControlTargetChoice>& sources,
                          const std::vector<MidiControlTargetChoice>& mediaSources);
void applyTargetSelection (MidiControlMapping& mapping, const QComboBox& combo);
void populateLayerCombo (QComboBox& combo, MidiControlMapping& mapping);
void populateParameterCombo (QComboBox& combo, MidiControlMapping& mapping);
// True when the picker shows only its disabled placeholder ("N/A", "No filters",
// "No writable parameters" and the like).
bool pickerOffersNothing (const QComboBox& combo);

// Re-derives the target, layer and parameter from what the pickers offer now:
// every level holds an offered value, or is empty where nothing is offered.
void normalizeMappingTargets (MidiControlMapping& mapping);
} // namespace zel
