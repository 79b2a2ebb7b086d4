// Matching, value transforms, context scores, dispatch, learn and the monitor.

#include "module/midicontrol/MidiControlController.h"

#include "module/core/Log.h"
#include "module/midicontrol/MidiControlTargetTokens.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
    bool isNoteOff (const juce::MidiMessage& m) { return m.isNoteOff (true); }   // note-on velocity 0 included
    // Passing false leaves out a note-on with velocity 0, so a note message satisfies just one of
    // these two helpers and a release sent that way is not taken for a press.
    bool isNoteOnPressed (const juce::MidiMessage& m) { return m.isNoteOn (false); }
} // namespace

// Compares the address only: device, channel, type and data byte. An empty device name accepts
// every device and a channel below 1 accepts every channel. Enabled state and context are left to
// dispatchEvent, which reports each of those skips to the monitor with its own text.
bool MidiControlController::processEvent (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event)
{
    const auto& m = event.message;
    if (mapping.inputDeviceName.isNotEmpty() && mapping.inputDeviceName != event.deviceName)
        return false;
    if (mapping.channel >= 1 && mapping.channel != m.getChannel())
        return false;

    switch (mapping.messageType)
    {
        case midiMessageCC:      return m.isController() && m.getControllerNumber() == mapping.data1;
        case midiMessageNote:    return (isNoteOnPressed (m) || isNoteOff (m)) && m.getNoteNumber() == mapping.data1;
        // The program number is the address here, so a mapping answers to one program and its raw
        // value is the same at each match.
        case midiMessageProgram: return m.isProgramChange() && m.getProgramChangeNumber() == mapping.data1;
        default:
            // Validation keeps other types out of the live list.
            return false;
    }
}

// Gives the raw value in 0 to 127. A release reads as 0, so an absolute mapping on a note returns
// to the low end of its range when the key goes up, or to the high end if inverted.
int MidiControlController::getMidiValueFromMessage (const juce::MidiMessage& m)
{
    if (m.isController())      return m.getControllerValue();
    if (isNoteOnPressed (m))   return m.getVelocity();
    if (isNoteOff (m))         return 0;
    if (m.isProgramChange())   return m.getProgramChangeNumber();
    return 0;
}

// The order of steps matters: the scaled value is clamped before the inversion, so the result
// stays between minValue and maxValue. With scale 2, inversion and a range of 0.2 to 0.8, an input
// of 0.75 becomes 1.5, is clamped to 1.0, inverts to 0.0 and ends as 0.2.
double MidiControlController::normalizeInput (const MidiControlMapping& mapping, double x)
{
    const double a = std::clamp (x, 0.0, 1.0);
    const double b = std::clamp (a * mapping.scale, 0.0, 1.0);
    const double c = mapping.valueInverted ? 1.0 - b : b;
    return mapping.minValue + (mapping.maxValue - mapping.minValue) * c;
}

double MidiControlController::mappedValue (const MidiControlMapping& mapping, const juce::MidiMessage& message)
{
    return normalizeInput (mapping, getMidiValueFromMessage (message) / 127.0);
}

// Decides from the raw message alone. A controller fires from 64 upwards and a note on its press
// only, so letting go of a button does not fire a second time.
bool MidiControlController::shouldTrigger (const juce::MidiMessage& m, int messageType)
{
    switch (messageType)
    {
        case midiMessageCC:      return m.isController() && m.getControllerValue() > 63;
        case midiMessageNote:    return isNoteOnPressed (m);
        case midiMessageProgram: return m.isProgramChange();
        default:                 return false;
    }
}

bool MidiControlController::shouldFire (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event)
{
    // Absolute mode judges the mapped value, so scale, inversion and range all count. For an
    // inverted note mapping with scale 1 and range 0 to 1, velocity 100 maps to about 0.21 and
    // does not fire, while the release maps to 1.0 and does.
    if (mapping.interactionMode == interactionAbsolute)
        return mappedValue (mapping, event.message) >= 0.5;
    return shouldTrigger (event.message, mapping.messageType);
}

// Turns an encoder's value into signed steps. interactionIncDec2 counts from the centre 63, so 64
// is +1 and 62 is -1. Other modes read the value as two's complement in seven bits: 1 is +1, 127
// is -1 and 65 is -63.
int MidiControlController::getRelativeDelta (int mode, int value)
{
    const int v = std::clamp (value, 0, 127);
    if (mode == interactionIncDec2)
        return v - 63;
    // 63 means no movement in this encoding too; without this test it would reach the last line
    // and come out as -65.
    if (v == 0 || v == 63)
        return 0;
    return v < 63 ? v : v - 128;
}

int MidiControlController::eventDelta (const MidiControlMapping& mapping, const juce::MidiMessage& message)
{
    // Only the inversion applies to steps, as a change of sign; scale and range are not used here.
    const int d = getRelativeDelta (mapping.interactionMode, getMidiValueFromMessage (message));
    return mapping.valueInverted ? -d : d;
}

// Runs normalizeInput backwards to find the control position that gives x: out of the range, undo
// the inversion, divide by the scale. With range 0.2 to 0.8 and scale 0.5, 0.35 lies at 0.25 of
// the range and gives position 0.5, which normalizeInput maps back to 0.35.
double MidiControlController::normalizeFeedback (const MidiControlMapping& mapping, double x)
{
    const double range = mapping.maxValue - mapping.minValue;
    // An empty or reversed range has no position to recover and would divide by zero or a negative
    // number, so the result is the fixed low end, or the high end when inverted.
    if (range <= 0.0)
        return mapping.valueInverted ? 1.0 : 0.0;
    if (mapping.scale <= 0.0)
        return 0.0;
    const double c = std::clamp ((std::clamp (x, mapping.minValue, mapping.maxValue) - mapping.minValue) / range, 0.0, 1.0);
    const double c2 = mapping.valueInverted ? 1.0 - c : c;
    return std::clamp (c2 / mapping.scale, 0.0, 1.0);
}

int MidiControlController::feedbackToMidiValue (const MidiControlMapping& mapping, double x)
{
    return std::clamp ((int) std::lround (normalizeFeedback (mapping, x) * 127.0), 0, 127);
}

// Returns -1 when the mapping belongs to another bank or preset, otherwise one point for each that
// equals the active one. Zero stands for any. With bank 2 and preset 3 active, a mapping for bank
// 2 and any preset scores 1, one for bank 2 and preset 3 scores 2, and one for bank 1 scores -1.
int MidiControlController::computeContextScore (const MidiControlMapping& mapping) const
{
    if ((mapping.bank != 0 && mapping.bank != activeBank) || (mapping.preset != 0 && mapping.preset != activePreset))
        return -1;
    return (mapping.bank == activeBank ? 1 : 0) + (mapping.preset == activePreset ? 1 : 0);
}

// Tells whether this mapping owns its control in the active context, which decides who may send
// feedback. Only a strictly higher score beats it, so mappings with equal scores all count as most
// specific. The device names must be the same text, so a mapping for any device does not compete
// here with one that names a device.
bool MidiControlController::isMostSpecificMapping (const MidiControlMapping& mapping) const
{
    const int score = computeContextScore (mapping);
    if (score < 0)
        return false;
    // Every mapping with the same device, type, channel and data byte is filed
    // with it. The numbers are compared before the texts: on a control with
    // bank layers most of the others are told apart by their bank alone.
    for (const auto i : matchIndex.sameAddressAs (mapping))
    {
        if (i >= mappings.size())
            break;
        const auto& other = mappings[i];
        if (! other.enabled || other.messageType != mapping.messageType || other.channel != mapping.channel
            || other.data1 != mapping.data1 || computeContextScore (other) <= score)
            continue;
        if (other.inputDeviceName == mapping.inputDeviceName && other.mappingId != mapping.mappingId)
            return false;
    }
    return true;
}

// Soft takeover: returns true when the wanted value may be applied, and holds it back while the
// control is away from the target's present value, so that the target does not jump. Both values
// are compared as MIDI steps in 0 to 127, after the mapping's range, inversion and scale are
// undone.
bool MidiControlController::applyPickup (const juce::String& key, const juce::String& identity, std::int64_t sequence,
                                         const MidiControlMapping& mapping, double current, double wanted)
{
    auto& state = pickupStates[key];
    const int cur = feedbackToMidiValue (mapping, current);
    const int want = feedbackToMidiValue (mapping, wanted);
    // A new identity or sequence means the key now stands for another target, so what was learned
    // about the old one is dropped and the control must meet the new value first. A lastSent of -1
    // means nothing has been let through yet.
    if (state.identity != identity || state.sequence != sequence)
    {
        state.identity = identity;
        state.sequence = sequence;
        state.needsPickup = true;
        state.lastSent = -1;
    }
    // The target no longer holds what this control last set, so something else moved it and the
    // control has to catch it again.
    if (state.lastSent >= 0 && cur != state.lastSent)
        state.needsPickup = true;
    if (state.needsPickup)
    {
        // Catches within one step: with the target at 80, the control is ignored until it sends
        // 79, 80 or 81. The early return leaves needsPickup set for the next message.
        if (std::abs (cur - want) >= 2)
            return false;
        state.needsPickup = false;
    }
    state.lastSent = want;
    return true;
}

// Flips the state remembered under the key and returns the new state, not the previous one. The
// target itself is not consulted.
bool MidiControlController::toggle (const juce::String& key)
{
    auto& state = toggleStates[key];
    state = ! state;
    return state;
}

// Works in two passes: the first collects the enabled mappings that match and finds the best
// context score, the second runs those that reach it. Scores are taken before any action runs, so
// an action that switches bank or preset does not change which mappings this message triggers.
void MidiControlController::dispatchEvent (const MidiMessageQueue::Entry& event)
{
    // Learn does not consume the message; it goes on to be matched like any other.
    handleLearnMessage (event);

    candidates.clear();
    bool matched = false;
    int best = -1;
    matchIndex.findCandidates (event.message, event.deviceName, indexed);
    for (const auto i : indexed)
    {
        if (i >= mappings.size())
            break;
        const auto& m = mappings[i];
        if (! processEvent (m, event))
            continue;
        // Set before the enabled and context checks, so a message that only met skipped mappings
        // is not reported as unmatched as well.
        matched = true;
        if (! m.enabled)
        {
            recordMonitorEvent (event, &m, "Skipped (disabled)");
            continue;
        }
        const int score = computeContextScore (m);
        if (score < 0)
        {
            recordMonitorEvent (event, &m, "Skipped (inactive context)");
            continue;
        }
        candidates.emplace_back (i, score);
        best = std::max (best, score);
    }

    // Indexes stay valid: an action may rewrite a mapping but never resizes the list.
    for (const auto& [index, score] : candidates)
    {
        if (index >= mappings.size())
            break;
        // Ties all run: with scores 0, 1 and 1, the last two are executed and the first is only
        // reported.
        if (score != best)
        {
            recordMonitorEvent (event, &mappings[index], "Skipped (less specific mapping)");
            continue;
        }
        const MidiControlMapping mapping = mappings[index];   // the action may rebind the stored one
        // Must come before the monitor line, which reads the dispatchStatus this call leaves
        // behind.
        executeMapping (mapping, event);
        recordMonitorEvent (event, &mapping, dispatchStatus == statusDispatched ? "Dispatched"
                                           : dispatchStatus == statusUnavailable ? "Target unavailable" : "Skipped");
    }

    if (! matched)
        recordMonitorEvent (event, nullptr, "Unmatched");
}

void MidiControlController::executeMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event)
{
    // Reset for each mapping, so the status of the one before cannot show up when an action type
    // has no handler.
    dispatchStatus = statusSkipped;
    switch (mapping.actionType)
    {
        case actionSource:      dispatchSourceMapping (mapping, event, false); break;
        case actionMedia:       dispatchSourceMapping (mapping, event, true); break;
        case actionScene:       dispatchSceneMapping (mapping, event); break;
        case actionTransition:  dispatchTransitionMapping (mapping, event); break;
        case actionHotkey:      dispatchHotkeyMapping (mapping, event); break;
        case actionBankPreset:  dispatchContextMapping (mapping, event); break;
        case actionLastTouched: dispatchLastTouchedMapping (mapping, event); break;
        case actionEffectParm:  dispatchEffectParmMapping (mapping, event); break;
        default: break;
    }
}

void MidiControlController::recordMonitorEvent (const MidiMessageQueue::Entry& event, const MidiControlMapping* mapping,
                                                const juce::String& outcome)
{
    // Leaves before any text is put together, so dispatching costs little while nobody watches the
    // monitor.
    if (! monitorCapture)
        return;

    MidiControlMonitorEvent line;
    line.timeMs = juce::Time::currentTimeMillis();
    line.midiMessage = event.message;
    line.samplePosition = event.samplePosition;
    line.deviceName = event.deviceName;
    line.deviceIdentifier = event.deviceIdentifier;
    line.outcome = outcome;
    if (mapping != nullptr)
    {
        line.mappingLabel = mapping->label.isNotEmpty() ? mapping->label : mapping->mappingId;
        for (const auto& choice : getActionTypeChoices())
            if (choice.value == mapping->actionType)
                line.actionName = choice.label;
        line.targetText = mapping->targetName.isNotEmpty() ? mapping->targetName : mapping->targetUuid;
        if (mapping->targetLayerName.isNotEmpty())
            line.targetText << " / " << mapping->targetLayerName;
        if (mapping->targetParameterName.isNotEmpty())
            line.targetText << " / " << mapping->targetParameterName;
    }
    // Drops the oldest line once the queue is full, so memory stays bounded if nobody collects the
    // events.
    if ((int) monitorQueue.size() >= monitorCapacity)
        monitorQueue.pop_front();
    monitorQueue.push_back (std::move (line));
}

void MidiControlController::setMonitorCaptureEnabled (bool enabled)
{
    monitorCapture = enabled;
    if (! enabled)
        monitorQueue.clear();
}

// Hands over the waiting lines, oldest first, and empties the queue, so each line is delivered
// once.
std::vector<MidiControlMonitorEvent> MidiControlController::takeMonitorEvents()
{
    std::vector<MidiControlMonitorEvent> events (monitorQueue.begin(), monitorQueue.end());
    monitorQueue.clear();
    return events;
}

// Arms learn for one message. Calling it again while learn is active just changes the mapping that
// will receive the message.
void MidiControlController::startLearn (const juce::String& mappingId)
{
    learnState.active = true;
    learnState.mappingId = mappingId;
    learnState.lastError.clear();
    notifyLearnState();
}

// Leaves learnCounter as it was, so a listener that compares counters can tell a cancelled learn
// from a captured message.
void MidiControlController::cancelLearn()
{
    learnState.active = false;
    learnState.mappingId.clear();
    learnState.lastError.clear();
    notifyLearnState();
}

void MidiControlController::handleLearnMessage (const MidiMessageQueue::Entry& event)
{
    if (! learnState.active)
        return;
    const auto& m = event.message;
    // Releases are ignored, so letting go of a key that was held when learn began does not end it.
    // Other kinds of message leave learn active too.
    const int type = m.isController() ? midiMessageCC : isNoteOnPressed (m) ? midiMessageNote
                   : m.isProgramChange() ? midiMessageProgram : -1;
    if (type < 0)
        return;

    learnState.lastMessage = m;
    learnState.lastSamplePosition = event.samplePosition;
    learnState.lastDeviceName = event.deviceName;
    learnState.lastDeviceIdentifier = event.deviceIdentifier;
    ++learnState.learnCounter;
    // Cleared before the mapping is updated and listeners are told, so one message ends the learn
    // whether or not the update succeeds.
    learnState.active = false;

    auto it = std::find_if (mappings.begin(), mappings.end(), [&] (const auto& x) { return x.mappingId == learnState.mappingId; });
    // An id that is not in the list still ends learn normally: the message details and the counter
    // are set for the listeners, and no mapping is changed.
    if (it != mappings.end())
    {
        // Edits a copy and hands it to updateMapping, whose error text reaches the listeners
        // through lastError. Controller 7 on channel 3 gives channel 3, type CC and data1 7; the
        // action, target and range are kept.
        auto learned = *it;
        learned.inputDeviceName = event.deviceName;
        learned.channel = m.getChannel();
        learned.messageType = type;
        learned.data1 = type == midiMessageCC ? m.getControllerNumber()
                      : type == midiMessageNote ? m.getNoteNumber() : m.getProgramChangeNumber();
        juce::String error;
        updateMapping (learnState.mappingId, learned, error);
        learnState.lastError = error;
    }
    notifyLearnState();
}
} // namespace zel
