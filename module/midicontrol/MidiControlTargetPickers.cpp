/*
 * Fills the target, layer and parameter combos for a MIDI mapping and writes the resulting
 * selection back into it. The three must be filled in that order, because the layer list depends
 * on the stored target and the parameter list on the stored target and layer. Filling a combo is
 * thus not read-only: a stored choice that is no longer offered is usually replaced by the first
 * item, though a stored hotkey is kept. Combos carry the identifier or token as item data and the
 * label as text.
 */
#include "module/midicontrol/MidiControlTargetPickers.h"

#include "module/midicontrol/MidiControlTargetTokens.h"

#include <QComboBox>

namespace zel
{
namespace
{
    constexpr int valueRole = Qt::UserRole;
    constexpr int storedNameRole = Qt::UserRole + 1;   // the missing hotkey's stored targetName
    constexpr const char* effectFilterPrefix = "effect_parm_obs_filter:";

    QString qt (const juce::String& s) { return QString::fromUtf8 (s.toRawUTF8()); }
    juce::String juceText (const QString& s) { return juce::String::fromUTF8 (s.toUtf8().constData()); }

    juce::String currentValue (const QComboBox& combo) { return juceText (combo.currentData (valueRole).toString()); }
    juce::String currentText (const QComboBox& combo)  { return juceText (combo.currentText()); }

    void addItem (QComboBox& combo, const juce::String& label, const juce::String& value)
    {
        combo.addItem (qt (label), qt (value));
    }

    void addChoices (QComboBox& combo, const std::vector<MidiControlTargetChoice>& list)
    {
        for (const auto& c : list)
            addItem (combo, c.label, c.value);
    }

    void addTokens (QComboBox& combo, const std::vector<MidiControlTokenChoice>& list)
    {
        for (const auto& c : list)
            addItem (combo, c.label, c.token);
    }

    int findValue (const QComboBox& combo, const juce::String& value)
    {
        for (int i = 0; i < combo.count(); ++i)
            if (juceText (combo.itemData (i, valueRole).toString()) == value)
                return i;
        return -1;
    }

    // Callers add at least one item first, so index 0 exists when the stored value is not found.
    void selectValueOrFirst (QComboBox& combo, const juce::String& value)
    {
        const int at = findValue (combo, value);
        combo.setCurrentIndex (at >= 0 ? at : 0);
    }

    // The one disabled item shown where there is nothing to choose.
    void showNothing (QComboBox& combo, const char* text)
    {
        combo.clear();
        combo.addItem (text, QString());
        combo.setCurrentIndex (0);
        // An explicit setEnabled(false) also sets Qt::WA_ForceDisabled, the mark
        // pickerOffersNothing looks for.
        combo.setEnabled (false);
    }

    void clearLayer (MidiControlMapping& m)     { m.targetLayerToken = {}; m.targetLayerName = {}; }
    void clearParameter (MidiControlMapping& m) { m.targetParameterToken = {}; m.targetParameterName = {}; }

    // Finds the item that stands for the stored target, or -1. Which field is compared depends on
    // the action, and must agree with what applyTargetSelection stores for it.
    int findTargetMatch (const QComboBox& combo, const MidiControlMapping& m)
    {
        for (int i = 0; i < combo.count(); ++i)
        {
            const auto text = juceText (combo.itemText (i));
            const auto value = juceText (combo.itemData (i, valueRole).toString());
            switch (m.actionType)
            {
                case actionScene:
                    // The two relative entries are stored with an empty targetUuid, so only their
                    // name can identify them. Real scenes are matched by identifier and survive a
                    // rename.
                    if ((m.targetName == "Previous Scene" && text == "Previous Scene")
                        || (m.targetName == "Next Scene" && text == "Next Scene") || value == m.targetUuid)
                        return i;
                    break;
                case actionTransition:
                    // Transition entries have no identifier either; the name is the whole target.
                    if ((m.targetName == "TBar" && text == "TBar") || (m.targetName == "Trigger" && text == "Trigger"))
                        return i;
                    break;
                default:
                    // For media, an empty targetUuid matches the "Select media source" item, whose
                    // value is empty too.
                    if (value == m.targetUuid)
                        return i;
                    break;
            }
        }
        return -1;
    }

    // A layer list of fixed actions (source or media actions).
    void populateActionLayer (QComboBox& combo, MidiControlMapping& m, const std::vector<MidiControlTokenChoice>& actions,
                              const char* nothing)
    {
        // Without choices the stored layer and parameter are cleared, so the mapping does not keep
        // a token that the combo cannot show.
        if (actions.empty())
        {
            showNothing (combo, nothing);
            clearLayer (m);
            clearParameter (m);
            return;
        }
        addTokens (combo, actions);
        selectValueOrFirst (combo, m.targetLayerToken);
        combo.setEnabled (true);
        // Reads back from the combo, not from the old mapping: if the stored token was not
        // offered, the first action has taken its place.
        m.targetLayerToken = currentValue (combo);
        m.targetLayerName = currentText (combo);
        clearParameter (m);
    }

    // Fills the parameter combo from a list, or shows `nothing` for an empty one.
    void populateParameterChoices (QComboBox& combo, MidiControlMapping& m, const std::vector<MidiControlTargetChoice>& list,
                                   const char* nothing)
    {
        if (list.empty())
        {
            showNothing (combo, nothing);
            clearParameter (m);
            return;
        }
        // Items are appended, not replaced; populateParameterCombo has cleared the combo
        // beforehand.
        addChoices (combo, list);
        selectValueOrFirst (combo, m.targetParameterToken);
        combo.setEnabled (true);
        m.targetParameterToken = currentValue (combo);
        m.targetParameterName = currentText (combo);
    }

    // Relies on actionNone and actionEffectParm being the lowest and highest action values. An
    // action numbered beyond them would count as unknown, and its mapping would be left unchanged.
    bool isKnownAction (int action) { return action >= actionNone && action <= actionEffectParm; }
} // namespace

// Rebuilds the target list for the mapping's action, selects the stored target and stores the
// selection again through applyTargetSelection. The caller supplies the source lists; scenes and
// hotkeys are listed here.
void populateTargetCombo (QComboBox& combo, MidiControlMapping& m, const std::vector<MidiControlTargetChoice>& sources,
                          const std::vector<MidiControlTargetChoice>& mediaSources)
{
    combo.clear();
    if (m.actionType == actionNone)
    {
        m.targetName = {};
        m.targetUuid = {};
        return;
    }
    if (! isKnownAction (m.actionType))
        return;   // validation refuses it; nothing to offer or to change

    switch (m.actionType)
    {
        case actionScene:
            addItem (combo, "Next Scene", "Next Scene");
            addItem (combo, "Previous Scene", "Previous Scene");
            addChoices (combo, listScenes());
            break;
        case actionTransition:
            addItem (combo, "TBar", "TBar");
            addItem (combo, "Trigger", "Trigger");
            break;
        case actionLastTouched:
        case actionBankPreset:
            addTokens (combo, getTargetChoicesForAction (m.actionType));
            break;
        case actionHotkey:
            addChoices (combo, listFrontendHotkeys());
            break;
        case actionMedia:
            addItem (combo, "Select media source", {});
            addChoices (combo, mediaSources);
            break;
        default:   // Source and Effect Parm
            addChoices (combo, sources);
            break;
    }
    combo.setEditable (false);

    int match = findTargetMatch (combo, m);
    // A stored hotkey that is not listed gets an item of its own. Without it the fallback below
    // would silently bind the mapping to the first hotkey.
    if (m.actionType == actionHotkey && match < 0 && m.targetUuid.isNotEmpty())
    {
        MidiControlHotkeyRef ref;
        const bool byId = parseHotkeyToken (m.targetUuid, ref) && ref.name.isEmpty();
        // "Start" becomes "Start [unavailable]". A token that parses but carries no name cannot be
        // matched by name, so the user is asked to select again.
        const auto shown = (m.targetName.isNotEmpty() ? m.targetName : m.targetUuid)
                           + (byId ? " [reselect required]" : " [unavailable]");
        addItem (combo, shown, m.targetUuid);
        match = combo.count() - 1;
        // Keeps the original name beside the decorated label, so that applyTargetSelection does
        // not store the suffix as part of the name.
        combo.setItemData (match, qt (m.targetName), storedNameRole);
    }
    // Without a match the first item is selected and then stored, so for most actions a vanished
    // target is replaced here. An empty combo gets -1.
    combo.setCurrentIndex (match >= 0 ? match : (combo.count() > 0 ? 0 : -1));
    applyTargetSelection (m, combo);
}

// Copies the combo's current item into targetName and targetUuid. Except for the None action it
// leaves layer and parameter alone, so these are to be filled again after a change of target.
void applyTargetSelection (MidiControlMapping& m, const QComboBox& combo)
{
    if (m.actionType == actionNone)
    {
        m.targetUuid = m.targetName = {};
        clearLayer (m);
        clearParameter (m);
        return;
    }
    if (! isKnownAction (m.actionType))
        return;

    const auto text = currentText (combo);
    const auto value = currentValue (combo);
    m.targetName = text;
    switch (m.actionType)
    {
        case actionTransition:
            m.targetUuid = {};
            break;
        case actionHotkey:
            // Only the extra item for an unlisted hotkey has data in this role. isValid tests for
            // its presence, so a stored name that is empty still counts.
            if (const auto stored = combo.currentData (storedNameRole); stored.isValid())
            {
                m.targetName = juceText (stored.toString());
                m.targetUuid = value;
            }
            else
            {
                // The token is preferred, and the visible text stands in when the item has no
                // value.
                m.targetUuid = value.trim().isNotEmpty() ? value.trim() : text.trim();
            }
            break;
        case actionScene:
            // Stored without an identifier, as findTargetMatch recognises these two by name.
            m.targetUuid = (text == "Previous Scene" || text == "Next Scene") ? juce::String() : value;
            break;
        case actionMedia:
            m.targetUuid = value;
            // The placeholder was selected, and its label must not be stored as the name of a
            // source.
            if (value.isEmpty())
                m.targetName = {};
            break;
        default:   // Source, Effect Parm, Last Touched, Bank/Preset
            m.targetUuid = value;
            break;
    }
}

// Reads m.targetUuid for Effect Parm, so populateTargetCombo has to run first. Known actions
// without a layer have the stored one cleared.
void populateLayerCombo (QComboBox& combo, MidiControlMapping& m)
{
    combo.clear();
    switch (m.actionType)
    {
        case actionSource:
            populateActionLayer (combo, m, getSourceActionChoices(), "No source actions");
            break;
        case actionMedia:
            populateActionLayer (combo, m, getMediaActionChoices(), "No media actions");
            break;
        case actionEffectParm:
        {
            const auto filters = listFiltersOf (m.targetUuid);
            if (filters.empty())
            {
                showNothing (combo, "No filters");
                clearLayer (m);
                clearParameter (m);
                break;
            }
            for (const auto& f : filters)
                addItem (combo, f.label, makeEffectParmFilterToken (f.value));
            // The parameter is left as stored here; populateParameterCombo then checks it against
            // the filter chosen now.
            selectValueOrFirst (combo, m.targetLayerToken);
            combo.setEnabled (true);
            m.targetLayerToken = currentValue (combo);
            m.targetLayerName = currentText (combo);
            break;
        }
        case actionBankPreset:
            // Only the layer is cleared: this action has no layer but does use a parameter, which
            // must survive until populateParameterCombo.
            clearLayer (m);
            showNothing (combo, "N/A");
            break;
        default:
            showNothing (combo, "N/A");
            // A mapping with an unknown action keeps its fields, as in populateTargetCombo; only
            // the combo shows N/A.
            if (isKnownAction (m.actionType))
            {
                clearLayer (m);
                clearParameter (m);
            }
            break;
    }
}

void populateParameterCombo (QComboBox& combo, MidiControlMapping& m)
{
    combo.clear();
    switch (m.actionType)
    {
        case actionBankPreset:
        {
            std::vector<MidiControlTargetChoice> values;
            for (const auto& c : getContextParameterChoices())
                values.push_back ({ c.token, c.label, {} });
            populateParameterChoices (combo, m, values, "No values");
            break;
        }
        case actionEffectParm:
        {
            // "effect_parm_obs_filter:abc" yields "abc". Any other layer token yields an empty
            // identifier, for which the list comes back empty and the parameter is cleared.
            const auto filterUuid = m.targetLayerToken.startsWith (effectFilterPrefix)
                                        ? m.targetLayerToken.substring ((int) juce::String (effectFilterPrefix).length()).trim()
                                        : juce::String();
            populateParameterChoices (combo, m, listEffectParameterChoices (m.targetUuid, filterUuid), "No writable parameters");
            break;
        }
        default:
            showNothing (combo, "N/A");
            if (isKnownAction (m.actionType))
                clearParameter (m);
            break;
    }
}

bool pickerOffersNothing (const QComboBox& combo)
{
    // A combo that is disabled only because its parent is does not have this attribute, so
    // isEnabled would not tell the two cases apart.
    return combo.testAttribute (Qt::WA_ForceDisabled);
}

// Runs the same three steps as the editor on temporary combos, so a mapping ends up with the
// targets the pickers would have stored. m is changed in place, and the order of the calls
// matters.
void normalizeMappingTargets (MidiControlMapping& m)
{
    QComboBox target, layer, parameter;   // never shown
    populateTargetCombo (target, m, listSources (false), listSources (true));
    populateLayerCombo (layer, m);
    populateParameterCombo (parameter, m);
}
} // namespace zel
