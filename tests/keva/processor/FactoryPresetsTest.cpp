#include "KevaProcessorFixture.h"

namespace
{
struct PresetCase
{
    const char* name;
    float amount, brightness, target;
    int lowCut, ceiling;
    bool cleanup;
};

const PresetCase presetCases[] = {
    { "Podcast - Natural", 40, 0, -16, 2, 0, true },
    { "Podcast - Radio Voice", 75, 25, -16, 2, 0, true },
    { "YouTube Voiceover", 60, 20, -14, 2, 0, true },
    { "Interview Guest / Remote", 85, 35, -16, 3, 0, true },
    { "Live Stream", 65, 15, -14, 2, 0, false },
    { "Audiobook (ACX-style)", 45, 0, -20, 2, 3, true },
    { "Broadcast (EBU R128)", 50, 0, -23, 2, 0, true },
    { "Deep Voice - Clarity", 55, 30, -16, 3, 0, true },
    { "Gentle Touch", 20, 0, -16, 1, 0, false },
};
} // namespace

using FactoryPresetsTest = KevaProcessorFixture;

TEST_F (FactoryPresetsTest, EachProgramLoadsItsRow)
{
    ASSERT_EQ (processor.getNumPrograms(), 9);
    ASSERT_EQ (getFactoryPresets().size(), 9u);

    // Load in reverse so that every row changes something from the one before.
    for (int index = 8; index >= 0; --index)
    {
        const auto& expected = presetCases[index];
        SCOPED_TRACE (expected.name);
        EXPECT_EQ (processor.getProgramName (index), expected.name);

        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), index);
        EXPECT_FLOAT_EQ (valueOf ("amount"), expected.amount);
        EXPECT_FLOAT_EQ (valueOf ("brightness"), expected.brightness);
        EXPECT_FLOAT_EQ (valueOf ("target"), expected.target);
        EXPECT_FLOAT_EQ (valueOf ("lowcut"), (float) expected.lowCut);
        EXPECT_FLOAT_EQ (valueOf ("ceiling"), (float) expected.ceiling);
        EXPECT_EQ (valueOf ("pause") > 0.5f, expected.cleanup);
        EXPECT_FLOAT_EQ (valueOf ("bypass"), 0.0f);
    }
}

TEST_F (FactoryPresetsTest, ProgramsOutsideTheListChangeNothing)
{
    processor.setCurrentProgram (3);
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
    const Case cases[] = {
        { 90.0, 0, -1.0, 0 },   { 100.5, 3, -2.5, 0 }, { 80.0, 2, -3.0, 3 }, { 59.0, 1, -2.005, 2 },
        { 121.0, 4, -1.5, 1 },  { 0.0, 0, -6.0, 0 },   { 78.9, 0, -2.99, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lowCutHz) + " Hz, " + juce::String (c.ceilingDb) + " dB");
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
