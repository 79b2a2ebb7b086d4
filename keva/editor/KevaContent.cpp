/*
 * Wires KEVA's controls to the processor and keeps the window in step with it. Parameter changes
 * travel through attachments, other actions through button and box callbacks. In the other
 * direction a timer copies the meter atomics into the display, the meter, the activity rows and
 * the shown fields, from which the status line and the audiobook tip are built. The same tick
 * picks up changes of preset, audiobook view, Before and undo state made elsewhere. The sync
 * methods set controls without notification, so an update from the processor does not come back as
 * a user action.
 */
#include "keva/editor/KevaContent.h"

#include "keva/editor/KevaStyle.h"
#include "keva/processor/KevaParameters.h"
#include "keva/processor/KevaProcessor.h"

#include <cmath>

namespace
{
using namespace kevaui;

const juce::Identifier uiWidthProperty { "uiWidth" };
const juce::Identifier acxViewProperty { "acxView" };

constexpr int customPlatformId = 10;

struct Platform
{
    int id;
    const char* name;
    float target;
};
// syncPlatformBox repeats these ids and targets in its own chain of tests, so a new or changed row
// must be matched there; otherwise the box shows Custom for it.
constexpr Platform platforms[] {
    { 1, "Apple Podcasts", -16.0f },
    { 2, "YouTube / Spotify", -14.0f },
    { 3, "Speech (AES)", -18.0f },
    { 4, "Broadcast (EBU)", -23.0f },
};

// These areas are canvas coordinates and must cover what the paint methods draw. The Target
// caption, for example, spans x 262 to 402 and ends at y 513, inside this block.
const juce::Rectangle<int> knobArea { 0, 388, 420, 144 };
const juce::Rectangle<int> statusArea { 0, 532, 940, 28 };
const juce::Rectangle<int> tipArea { 0, 36, 856, 40 };

void makeFramed (juce::Component& c)
{
    c.getProperties().set ("framed", true);
}

// Filters out changes too small to repaint for: -16.00 and -16.04 count as equal, -16.00 and
// -16.06 do not.
bool differs (float a, float b)
{
    return std::abs (a - b) > 0.05f;
}
} // namespace

// Order matters here. Boxes get their items before an attachment or a selection picks one, and the
// knob attachments deliver their first values before the onValueChange callbacks exist, so those
// values are passed on by hand afterwards.
KevaContent::KevaContent (KevaProcessor& p)
    : processor (p),
      levelerRow ("Leveler", Palette::leveler, 18.0f, true),
      compressorRow ("Compressor", Palette::accent, 12.0f, false),
      deEsserRow ("De-esser", Palette::deEsser, 12.0f, false),
      limiterRow ("Limiter", Palette::reduction, 6.0f, false),
      cleanupRow ("Noise cleanup", Palette::cleanup, 9.0f, false)
{
    auto& state = processor.parameters;
    const auto& presets = getFactoryPresets();

    presetBox.setTextWhenNothingSelected ("Presets");
    presetBox.setTooltip ("Factory presets");
    makeFramed (presetBox);
    presetBox.getProperties().set ("centred", true);
    // An item's id is its preset index plus one, even when unnamed presets are left out, because
    // id 0 means no selection. Index 3 gets id 4, and the callback subtracts one again.
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name.isNotEmpty())
            presetBox.addItem (presets[i].name, (int) i + 1);
    presetBox.onChange = [this] {
        const auto i = presetBox.getSelectedId() - 1;
        if (i >= 0 && i != processor.getCurrentProgram())
            processor.setCurrentProgram (i);
        lastPreset = i;
    };
    addAndMakeVisible (presetBox);

    prevPresetButton.setTooltip ("Previous preset");
    prevPresetButton.onClick = [this] { stepPreset (-1); };
    nextPresetButton.setTooltip ("Next preset");
    nextPresetButton.onClick = [this] { stepPreset (+1); };
    slotAButton.setTooltip ("A/B compare: slot A");
    slotAButton.onClick = [this] { processor.selectSlot (0); syncSlotButtons(); };
    slotBButton.setTooltip ("A/B compare: slot B");
    slotBButton.onClick = [this] { processor.selectSlot (1); syncSlotButtons(); };
    copyButton.setTooltip ("Copy the current settings to the other slot");
    copyButton.onClick = [this] { processor.copyToOtherSlot(); };
    undoButton.setTooltip ("Undo");
    undoButton.onClick = [this] { processor.undoManager.undo(); };
    redoButton.setTooltip ("Redo");
    redoButton.onClick = [this] { processor.undoManager.redo(); };

    bypassButton.setTooltip ("Bypass (latency compensated, click-free)");
    bypassButton.setClickingTogglesState (true);
    bypassButton.setColour (juce::TextButton::textColourOnId, Palette::reduction);
    // The attachment can also toggle this button, for instance from host automation, and the veil
    // covers the children, so any state change repaints everything.
    bypassButton.onStateChange = [this] { repaint(); };

    beforeButton.setTooltip ("Before: hear the original at the same loudness as KEVA's output, so you judge the "
                             "processing, not just the volume");
    beforeButton.setClickingTogglesState (true);
    beforeButton.setColour (juce::TextButton::textColourOnId, Palette::good);
    beforeButton.setToggleState (processor.beforeEnabled.load(), juce::dontSendNotification);
    beforeButton.onClick = [this] {
        processor.beforeEnabled.exchange (beforeButton.getToggleState());
        repaint();
    };

    acxButton.setTooltip ("ACX check: RMS, peak and noise floor of KEVA's output since Reset, against the ACX "
                          "audiobook limits");
    acxButton.setClickingTogglesState (true);
    acxButton.setColour (juce::TextButton::textColourOnId, Palette::good);
    acxButton.setToggleState ((bool) state.state.getProperty (acxViewProperty, false), juce::dontSendNotification);
    acxButton.onClick = [this] { setAcxView (acxButton.getToggleState()); };

    fileButton.setTooltip ("File mode: open a recording, get suggested settings, process it and export");
    fileButton.setClickingTogglesState (true);
    fileButton.setColour (juce::TextButton::textColourOnId, Palette::accent);
    makeFramed (fileButton);

    for (auto* button : { &prevPresetButton, &nextPresetButton, &slotAButton, &slotBButton, &copyButton,
                          &undoButton, &redoButton, &bypassButton, &beforeButton, &acxButton })
        addAndMakeVisible (*button);
    makeFramed (acxButton);
    makeFramed (prevPresetButton);
    makeFramed (nextPresetButton);
    bypassAttachment = std::make_unique<ButtonAttachment> (state, KevaParameters::bypass, bypassButton);

    addAndMakeVisible (display);
    addAndMakeVisible (meter);

    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        fileButton.onClick = [this] { setFileMode (fileButton.getToggleState()); };
        addAndMakeVisible (fileButton);
        filePanel = std::make_unique<kevaui::FilePanel> (processor);
        addChildComponent (*filePanel);
    }

    setupKnob (amountKnob, false, Palette::accent,
               "Amount: how much KEVA does. Leveling, compression, de-essing and pause cleanup move together.\n"
               "Start around 50% and adjust by ear.");
    setupKnob (brightnessKnob, true, Palette::brightness,
               "Brightness: presence and air. Right for clarity, left for a warmer voice. The de-esser follows.");
    setupKnob (targetKnob, false, Palette::good, "Target loudness in LUFS. Double-click for -16 (Apple Podcasts).");
    targetKnob.setDoubleClickReturnValue (true, -16.0, juce::ModifierKeys::altModifier);
    amountAttachment = std::make_unique<SliderAttachment> (state, KevaParameters::amount, amountKnob);
    brightnessAttachment = std::make_unique<SliderAttachment> (state, KevaParameters::brightness, brightnessKnob);
    targetAttachment = std::make_unique<SliderAttachment> (state, KevaParameters::target, targetKnob);
    amountKnob.onValueChange = [this] { updateKnobDisplays(); };
    brightnessKnob.onValueChange = [this] { updateKnobDisplays(); };
    targetKnob.onValueChange = [this] {
        display.target = (float) targetKnob.getValue();
        display.repaint();
        syncPlatformBox();
        updateKnobDisplays();
        repaintStatusLine();
    };
    updateKnobDisplays();

    for (const auto& platform : platforms)
        platformBox.addItem (juce::String (platform.name) + "  (" + formatDb (platform.target, 0) + ")", platform.id);
    platformBox.addItem ("Custom", customPlatformId);
    // Custom reports a target that matches no platform. Code can still select it, but the user
    // cannot, as it carries no value to set.
    platformBox.setItemEnabled (customPlatformId, false);
    platformBox.getProperties().set ("centred", true);
    platformBox.setTooltip ("Pick the platform you publish to; KEVA sets the loudness target for you");
    platformBox.onChange = [this] { choosePlatform(); };
    addAndMakeVisible (platformBox);

    levelerRow.setTooltip ("Slow automatic gain riding: lifts quiet passages, tames loud ones");
    compressorRow.setTooltip ("Evens out syllables and gives the voice body");
    deEsserRow.setTooltip ("Softens harsh S / SH / T sounds");
    limiterRow.setTooltip ("True-peak limiter: keeps peaks under the ceiling");
    cleanupRow.setTooltip ("How much room noise, hum and hiss is being removed");
    for (auto* row : { &levelerRow, &compressorRow, &deEsserRow, &limiterRow, &cleanupRow })
        addAndMakeVisible (*row);

    resetButton.setTooltip ("Reset integrated loudness, true peak and the ACX readings");
    resetButton.onClick = [this] { processor.resetRequested.exchange (true); };
    addAndMakeVisible (resetButton);

    lowCutBox.addItemList (KevaParameters::makeLowCutChoices(), 1);
    lowCutBox.setTooltip ("Removes rumble, handling noise and desk thumps below this frequency");
    lowCutAttachment = std::make_unique<ComboBoxAttachment> (state, KevaParameters::lowCut, lowCutBox);
    ceilingBox.addItemList (KevaParameters::makeCeilingChoices(), 1);
    ceilingBox.setTooltip ("Maximum true peak: -1 dBTP for podcasts and streaming, -3 for audiobooks (ACX)");
    ceilingAttachment = std::make_unique<ComboBoxAttachment> (state, KevaParameters::ceiling, ceilingBox);
    ceilingBox.onChange = [this] { repaintStatusLine(); };
    cleanupToggle.setTooltip ("Removes steady room noise, hum and hiss, and turns breaths down between phrases");
    pauseAttachment = std::make_unique<ButtonAttachment> (state, KevaParameters::pause, cleanupToggle);
    for (auto* c : std::initializer_list<juce::Component*> { &lowCutBox, &ceilingBox, &cleanupToggle })
        addAndMakeVisible (*c);

    display.target = (float) targetKnob.getValue();
    display.repaint();
    presetBox.setSelectedId (processor.getCurrentProgram() + 1, juce::dontSendNotification);
    // Recorded now so that opening the editor on an audiobook preset does not count as a change
    // and force the audiobook view on.
    lastPreset = processor.getCurrentProgram();
    syncSlotButtons();
    syncPlatformBox();
    startTimer (33);
}

KevaContent::~KevaContent()
{
    // Ends the ticks before the members that timerCallback uses are destroyed.
    stopTimer();
}

void KevaContent::setupKnob (juce::Slider& knob, bool bipolar, juce::Colour accent, const juce::String& tooltip)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // Angles run clockwise from the top, so the sweep goes from 225 to 495 degrees: 270 in all,
    // with the gap at the bottom and the middle pointing straight up. The final true stops a drag
    // at the ends.
    knob.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    knob.setMouseDragSensitivity (240);
    knob.getProperties().set ("bipolar", bipolar);
    knob.getProperties().set ("accent", (int) accent.getARGB());
    knob.setTooltip (tooltip);
    // Each drag opens its own undo step, so separate drags are not merged into one undo.
    knob.onDragStart = [this] { processor.undoManager.beginNewTransaction(); };
    addAndMakeVisible (knob);
}

// Called by the button, by a preset change and by the timer. It updates both the button and the
// stored property, because the timer compares the two and would otherwise call it again on the
// next tick.
void KevaContent::setAcxView (bool on)
{
    acxButton.setToggleState (on, juce::dontSendNotification);
    // The null undo manager keeps a change of view out of the undo history.
    processor.parameters.state.setProperty (acxViewProperty, on, nullptr);
    repaintStatusLine();
    repaintCanvas (tipArea);
}

// Swaps the panel with the display and meter, which share its area, and disables Before and Bypass
// meanwhile. Without a panel it does nothing.
void KevaContent::setFileMode (bool on)
{
    if (filePanel == nullptr)
        return;
    fileButton.setToggleState (on, juce::dontSendNotification);
    filePanel->setVisible (on);
    filePanel->setActive (on);
    display.setVisible (! on);
    meter.setVisible (! on);
    beforeButton.setEnabled (! on);
    bypassButton.setEnabled (! on);
    repaint();
}

void KevaContent::stepPreset (int delta)
{
    const auto n = (int) getFactoryPresets().size();
    // Adding n keeps the sum from going negative when stepping back: with 8 presets, index 0 gives
    // (8 + 0 - 1) % 8 = 7, and index 7 steps forward to 0. A negative current program counts as 0.
    processor.setCurrentProgram ((n + std::max (processor.getCurrentProgram(), 0) + delta) % n);
    syncPresetBox();
}

void KevaContent::syncPresetBox()
{
    const auto p = processor.getCurrentProgram();
    presetBox.setSelectedId (p + 1, juce::dontSendNotification);
    const auto& presets = getFactoryPresets();
    // An audiobook preset turns the audiobook view on when it becomes current. Afterwards p equals
    // lastPreset, so a user who switches the view off is not overruled. The value -2 means no
    // program is recorded yet.
    if (lastPreset != -2 && p != lastPreset && p >= 0 && p < (int) presets.size()
        && presets[(size_t) p].name.startsWith ("Audiobook"))
        setAcxView (true);
    lastPreset = p;
}

void KevaContent::syncSlotButtons()
{
    slotAButton.setToggleState (processor.getCurrentSlot() == 0, juce::dontSendNotification);
    slotBButton.setToggleState (processor.getCurrentSlot() == 1, juce::dontSendNotification);
}

void KevaContent::syncPlatformBox()
{
    const auto t = (float) targetKnob.getValue();
    auto id = customPlatformId;
    if (std::abs (t + 23.0f) < 0.01f)
        id = 4;
    else if (std::abs (t + 18.0f) < 0.01f)
        id = 3;
    else if (std::abs (t + 14.0f) < 0.01f)
        id = 2;
    else if (std::abs (t + 16.0f) < 0.01f)
        id = 1;
    // A notification here would run choosePlatform and write the target back as a new undo step.
    platformBox.setSelectedId (id, juce::dontSendNotification);
}

void KevaContent::choosePlatform()
{
    const auto id = platformBox.getSelectedId();
    // Custom is not in the table, and neither is 0 for no selection, so both leave the target
    // unchanged.
    for (const auto& platform : platforms)
    {
        if (platform.id != id)
            continue;
        auto* parameter = processor.parameters.getParameter (KevaParameters::target);
        if (parameter == nullptr)
            return;
        processor.undoManager.beginNewTransaction ("Target");
        parameter->beginChangeGesture();
        // The setter takes a normalised 0 to 1 value, so the target is snapped to the parameter's
        // range, then converted. The gesture calls mark one complete change for the host. The
        // attachment then moves the knob, whose callback updates the display.
        parameter->setValueNotifyingHost (
            parameter->convertTo0to1 (parameter->getNormalisableRange().snapToLegalValue (platform.target)));
        parameter->endChangeGesture();
        return;
    }
}

// The captions are not components: each text is stored as a property on its knob and drawn by
// drawKnobCaption, hence the repaint of knobArea.
void KevaContent::updateKnobDisplays()
{
    amountKnob.getProperties().set ("display", juce::String (juce::roundToInt (amountKnob.getValue())) + "%");

    const auto r = juce::roundToInt (brightnessKnob.getValue());
    brightnessKnob.getProperties().set ("display", r == 0 ? juce::String ("0")
                                                   : r > 0 ? "+" + juce::String (r)
                                                           : formatDb ((float) r, 0));

    targetKnob.getProperties().set ("display", formatDb ((float) targetKnob.getValue(), 1));
    repaintCanvas (knobArea);
}

void KevaContent::repaintStatusLine()
{
    repaintCanvas (statusArea);
}

kevaui::StatusLine KevaContent::makeStatusLine() const
{
    const auto readings = getShownReadings();
    return acxButton.getToggleState() ? makeAcxStatus (readings) : makeLoudnessStatus (readings);
}

void KevaContent::repaintStatusTextIfChanged()
{
    const auto line = makeStatusLine();
    if (line.looksLike (askedStatus))
        return;
    const auto right = layoutStatusLine (line, makeFont (11.5f), makeFont (12.5f)).right;
    // The wider of the old and new text is used so that a shrinking line is erased too: right
    // edges of 342.6 before and 310.2 now give a width of 343. The edge can serve as a width
    // because statusArea starts at x 0.
    repaintCanvas (statusArea.withWidth ((int) std::ceil (std::max (right, askedStatusRight))));
    askedStatus = line;
    askedStatusRight = right;
}

void KevaContent::repaintCanvas (juce::Rectangle<int> area)
{
    repaint (area.getIntersection (getLocalBounds()));
}

void KevaContent::timerCallback()
{
    const auto in = processor.meterInMomentary.load();
    const auto out = processor.meterOutMomentary.load();
    const auto shortTerm = processor.meterOutShortTerm.load();
    // The de-esser counts at half in this combined figure: 3 of compression, 1 of limiting and 4
    // of de-essing give 3 + 1 + 2 = 6.
    const auto reduction = processor.meterCompressorReduction.load() + processor.meterLimiterReduction.load()
                         + 0.5f * processor.meterDeEsserReduction.load();

    display.push (in, out, reduction, shortTerm);
    meter.setLevels (in, out, reduction, (float) targetKnob.getValue());

    levelerRow.setValue (processor.meterLevelerGain.load());
    compressorRow.setValue (processor.meterCompressorReduction.load());
    deEsserRow.setValue (processor.meterDeEsserReduction.load());
    limiterRow.setValue (processor.meterLimiterReduction.load());
    cleanupRow.setValue (processor.meterCleanupReduction.load());

    const auto integrated = processor.meterOutIntegrated.load();
    const auto peak = processor.meterOutPeak.load();
    const auto rms = processor.meterRms.load();
    const auto acxPeak = processor.meterPeak.load();
    const auto floor = processor.meterNoiseFloor.load();
    const auto seconds = processor.meterSeconds.load();
    const auto floorValid = processor.meterNoiseFloorValid.load();
    // The audiobook readings count here while their view is on. Elapsed time matters just where it
    // crosses 10 seconds, when the tip may first appear: 9.98 to 10.01 repaints, 12 to 13 does
    // not.
    if (differs (integrated, shownIntegrated) || differs (peak, shownTruePeak)
        || (acxButton.getToggleState()
            && (differs (rms, shownRms) || differs (acxPeak, shownAcxPeak) || differs (floor, shownNoiseFloor)
                || floorValid != shownNoiseFloorValid || (seconds >= 10.0f) != (shownSeconds >= 10.0f))))
    {
        // Held until a change is accepted, so small steps add up: -16.00, then -16.03, then -16.06
        // passes the threshold on the third reading.
        shownIntegrated = integrated;
        shownTruePeak = peak;
        // The tip and the BEFORE caption's gain are drawn over the display
        // only in their views; elsewhere the area holds the display's own
        // pixels, which repaint themselves.
        if (acxButton.getToggleState() || beforeButton.getToggleState())
            repaintCanvas (tipArea);
    }
    // Taken on every tick, even with the audiobook view off, so turning it on shows current
    // readings at once.
    shownRms = rms;
    shownAcxPeak = acxPeak;
    shownNoiseFloor = floor;
    shownSeconds = seconds;
    shownNoiseFloorValid = floorValid;
    // Must follow the assignments above, because the new line is built from the shown values.
    repaintStatusTextIfChanged();

    const auto acxView = (bool) processor.parameters.state.getProperty (acxViewProperty, false);
    if (acxView != acxButton.getToggleState())
        setAcxView (acxView);

    if (const auto before = processor.beforeEnabled.load(); before != beforeButton.getToggleState())
        beforeButton.setToggleState (before, juce::dontSendNotification);

    if (lastPreset != processor.getCurrentProgram())
        syncPresetBox();

    // Both fields start true, like newly made buttons, so the first tick disables a button that
    // has nothing to undo or redo.
    const auto canUndo = processor.undoManager.canUndo();
    const auto canRedo = processor.undoManager.canRedo();
    if (canUndo != undoEnabled || canRedo != redoEnabled)
    {
        undoButton.setEnabled (canUndo);
        redoButton.setEnabled (canRedo);
        undoEnabled = canUndo;
        redoEnabled = canRedo;
    }
}

void KevaContent::resized()
{
    fileButton.setBounds (238, 7, 42, 22);
    acxButton.setBounds (288, 7, 42, 22);
    prevPresetButton.setBounds (338, 7, 22, 22);
    presetBox.setBounds (364, 7, 212, 22);
    nextPresetButton.setBounds (580, 7, 22, 22);
    slotAButton.setBounds (612, 6, 24, 24);
    slotBButton.setBounds (636, 6, 24, 24);
    copyButton.setBounds (660, 6, 34, 24);
    undoButton.setBounds (702, 6, 50, 24);
    redoButton.setBounds (752, 6, 50, 24);
    bypassButton.setBounds (812, 6, 60, 24);
    beforeButton.setBounds (874, 6, 58, 24);
    display.setBounds (0, 36, 856, 352);
    meter.setBounds (856, 36, 84, 352);
    if (filePanel != nullptr)
        filePanel->setBounds (0, 36, 940, 352);
    amountKnob.setBounds (52, 398, 80, 80);
    brightnessKnob.setBounds (172, 398, 80, 80);
    targetKnob.setBounds (292, 398, 80, 80);
    // Centred under the knob: x is 292 - 38 = 254 and the width 156, so the middle is 332, the
    // same as the knob's.
    platformBox.setBounds (targetKnob.getX() - 38, targetKnob.getBottom() + 34, 156, 18);

    int i = 0;
    for (auto* row : { &levelerRow, &compressorRow, &deEsserRow, &limiterRow, &cleanupRow })
        row->setBounds (436, 403 + 24 * i++, 476, 22);

    // Placed from right to left, each control relative to the one before, so the order matters: x
    // is 816, then 710, 582 and 464.
    cleanupToggle.setBounds (816, 536, 108, 20);
    ceilingBox.setBounds (cleanupToggle.getX() - 106, 536, 86, 20);
    lowCutBox.setBounds (ceilingBox.getX() - 128, 536, 70, 20);
    resetButton.setBounds (lowCutBox.getX() - 118, 536, 46, 20);
}

// Combines the values held since the last tick with the target and ceiling, which are read live
// from their controls.
kevaui::StatusReadings KevaContent::getShownReadings() const
{
    kevaui::StatusReadings r;
    r.integrated = shownIntegrated;
    r.truePeak = shownTruePeak;
    r.rms = shownRms;
    r.acxPeak = shownAcxPeak;
    r.noiseFloor = shownNoiseFloor;
    r.seconds = shownSeconds;
    r.noiseFloorValid = shownNoiseFloorValid;
    r.target = (float) targetKnob.getValue();
    r.ceilingIndex = ceilingBox.getSelectedItemIndex();
    return r;
}
