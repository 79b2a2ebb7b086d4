/*
 * Loads presets through the host's program calls and applies suggested engine settings, then reads
 * the parameters back. Both routes end in the same parameters and the same undo history. Undo sees
 * a change once the parameter values have been copied into the state tree, so these tests call
 * `copyState` themselves instead of waiting for a timer.
 */
#include "KevaProcessorFixture.h"

using FactoryPresetsTest = KevaProcessorFixture;

// The processor's programs are the preset records: loading one makes every
// parameter the processor reports what the record says (the record itself is
// data, not restated here), and no two rows load the same sound.
TEST_F (FactoryPresetsTest, EachProgramSetsTheParametersOfItsRecord)
{
    const auto& presets = getFactoryPresets();
    ASSERT_EQ (processor.getNumPrograms(), (int) presets.size());
    ASSERT_EQ (presets.size(), 9u);

    std::vector<std::vector<float>> loaded;
    // Load in reverse so that every row changes something from the one before.
    for (int index = (int) presets.size() - 1; index >= 0; --index)
    {
        const auto& preset = presets[(size_t) index];
        SCOPED_TRACE (preset.name);
        EXPECT_EQ (processor.getProgramName (index), preset.name);

        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), index);
        EXPECT_FLOAT_EQ (valueOf ("amount"), preset.amount);
        EXPECT_FLOAT_EQ (valueOf ("brightness"), preset.brightness);
        EXPECT_FLOAT_EQ (valueOf ("target"), preset.target);
        EXPECT_FLOAT_EQ (valueOf ("lowcut"), (float) preset.lowCutIndex);
        EXPECT_FLOAT_EQ (valueOf ("ceiling"), (float) preset.ceilingIndex);
        // The switch is stored as a float, so it is compared with the record's bool through a
        // threshold.
        EXPECT_EQ (valueOf ("pause") > 0.5f, preset.noiseCleanup);
        EXPECT_FLOAT_EQ (valueOf ("bypass"), 0.0f);

        std::vector<float> values;
        // Bypass is left out because it reads 0 after every load and couldn't tell two rows apart.
        // A difference in one of the six values is enough.
        for (const auto* id : { "amount", "brightness", "target", "lowcut", "ceiling", "pause" })
            values.push_back (valueOf (id));
        for (const auto& other : loaded)
            EXPECT_NE (values, other) << "loads the same parameters as another preset";
        loaded.push_back (values);
    }
}

TEST_F (FactoryPresetsTest, ProgramsOutsideTheListChangeNothing)
{
    processor.setCurrentProgram (3);
    // The nine programs run from 0 to 8, so 9 is the first index past the end.
    for (const auto index : { 9, -1, 1000 })
    {
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 3);
        EXPECT_FLOAT_EQ (valueOf ("amount"), 85.0f);
        EXPECT_EQ (processor.getProgramName (index), juce::String());
    }
    processor.changeProgramName (3, "Renamed");
    EXPECT_EQ (processor.getProgramName (3), "Interview Guest / Remote");
}

TEST_F (FactoryPresetsTest, LoadingAPresetIsOneUndoStep)
{
    // The order matters: the defaults must be in the tree before the history is cleared, or
    // writing them later could count as an undoable change.
    processor.parameters.copyState(); // settle the defaults into the tree
    processor.undoManager.clearUndoHistory();

    processor.setCurrentProgram (5);
    processor.parameters.copyState(); // the tree takes the new values (as the state timer would)

    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Load preset");
    EXPECT_EQ (processor.getParameters()[2]->getCurrentValueAsText(), "-20.0 LUFS");
    EXPECT_EQ (processor.getParameters()[1]->getCurrentValueAsText(), "Neutral");
    EXPECT_EQ (processor.getParameters()[3]->getCurrentValueAsText(), "80 Hz");
    EXPECT_EQ (processor.getParameters()[4]->getCurrentValueAsText(), "-3 dBTP");

    ASSERT_TRUE (processor.undoManager.undo());
    EXPECT_FLOAT_EQ (valueOf ("amount"), 50.0f);
    EXPECT_FLOAT_EQ (valueOf ("target"), -16.0f);
    EXPECT_FLOAT_EQ (valueOf ("ceiling"), 0.0f);
    // One undo brought several parameters back, and nothing is left to undo, so the load was
    // recorded as a single step.
    EXPECT_FALSE (processor.undoManager.canUndo());
}

TEST_F (FactoryPresetsTest, SuggestionsSnapToTheNearestChoices)
{
    struct Case
    {
        double lowCutHz;
        int lowCutIndex;
        double ceilingDb;
        int ceilingIndex;
    };
    // A value takes a choice only when it is very close to it, otherwise index 0. 59 Hz becomes 60
    // Hz (index 1), but 78.9 Hz and 90 Hz become Off. Likewise -2.005 dB becomes -2 dB (index 2),
    // while -2.5 dB falls back to -1 dB.
    const Case cases[] = {
        { 90.0, 0, -1.0, 0 },   { 100.5, 3, -2.5, 0 }, { 80.0, 2, -3.0, 3 }, { 59.0, 1, -2.005, 2 },
        { 121.0, 4, -1.5, 1 },  { 0.0, 0, -6.0, 0 },   { 78.9, 0, -2.99, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lowCutHz) + " Hz, " + juce::String (c.ceilingDb) + " dB");
        // Amount and brightness are fractions here and percentages as parameters: 0.37 must arrive
        // as 37 and -0.2 as -20.
        EngineSettings suggestion { 0.37, -0.2, -19.0, c.lowCutHz, c.ceilingDb, false };
        processor.applySuggestion (suggestion);
        EXPECT_NEAR (valueOf ("amount"), 37.0f, 1e-4f);
        EXPECT_NEAR (valueOf ("brightness"), -20.0f, 1e-4f);
        EXPECT_FLOAT_EQ (valueOf ("target"), -19.0f);
        EXPECT_FLOAT_EQ (valueOf ("lowcut"), (float) c.lowCutIndex);
        EXPECT_FLOAT_EQ (valueOf ("ceiling"), (float) c.ceilingIndex);
        EXPECT_FLOAT_EQ (valueOf ("pause"), 0.0f);
    }
    processor.parameters.copyState();
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Apply suggestion");
}
