/*
 * Pins down what a host sees of the processor: its parameters, their texts in both directions, the
 * engine settings derived from them and the accepted bus layouts. Most tests walk a table of cases
 * and compare the processor's answers with it. Hosts deal in normalised values from 0 to 1, so the
 * tests convert to and from real units around each call.
 */
#include "KevaProcessorFixture.h"

#include "keva/processor/KevaParameters.h"

namespace
{
// What one parameter must report, in real units rather than normalised ones.
struct ParameterCase
{
    const char* id;
    const char* name;
    float start, end, interval, defaultValue;
    const char* label;
};

// Row order is the order in which the host must list the parameters. Choices appear as index
// ranges, so five low cut settings run from 0 to 4 in steps of 1, and switches run from 0 to 1.
const ParameterCase parameterCases[] = {
    { "amount", "Amount", 0.0f, 100.0f, 0.1f, 50.0f, "%" },
    { "brightness", "Brightness", -100.0f, 100.0f, 0.1f, 0.0f, "" },
    { "target", "Target Loudness", -30.0f, -9.0f, 0.5f, -16.0f, "LUFS" },
    { "lowcut", "Low Cut", 0.0f, 4.0f, 1.0f, 2.0f, "" },
    { "ceiling", "Ceiling", 0.0f, 3.0f, 1.0f, 0.0f, "" },
    { "pause", "Noise Cleanup", 0.0f, 1.0f, 1.0f, 1.0f, "" },
    { "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 0.0f, "" },
};
} // namespace

using KevaParametersTest = KevaProcessorFixture;

TEST_F (KevaParametersTest, HostsSeeTheSevenParametersInOrderWithTheirRangesAndDefaults)
{
    const auto& all = processor.getParameters();
    // An assertion rather than an expectation, because the loop below uses the same index for the
    // table and would read past its end if there were more parameters.
    ASSERT_EQ (all.size(), (int) std::size (parameterCases));

    for (int index = 0; index < all.size(); ++index)
    {
        const auto& expected = parameterCases[index];
        SCOPED_TRACE (expected.id);
        // The processor's list holds base class pointers, while the range and its conversions
        // belong to the ranged type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[index]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), expected.id);
        EXPECT_EQ (p->getName (100), expected.name);
        EXPECT_EQ (p->getLabel(), expected.label);
        EXPECT_EQ (p->getVersionHint(), 1);
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.start);
        EXPECT_FLOAT_EQ (range.end, expected.end);
        EXPECT_FLOAT_EQ (range.interval, expected.interval);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        // The default is stored normalised: -16 LUFS in the range from -30 to -9 is 14 / 21, about
        // 0.667, and must convert back to -16.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), expected.defaultValue);
        EXPECT_FLOAT_EQ (valueOf (expected.id), expected.defaultValue);
    }

    EXPECT_EQ (processor.getBypassParameter(), processor.parameters.getParameter ("bypass"));
}

TEST_F (KevaParametersTest, ValueTextsFollowTheirFormats)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Brightness is rounded before its text is chosen, so 0.4 and -0.4 both read as Neutral
    // instead of a signed zero. Other values carry an explicit sign.
    const Case cases[] = {
        { "amount", 49.6f, "50%" },
        { "amount", 12.5f, "12%" }, // ties go to the even integer
        { "amount", 13.5f, "14%" },
        { "brightness", 0.4f, "Neutral" },
        { "brightness", -0.4f, "Neutral" },
        { "brightness", 25.0f, "+25" },
        { "brightness", -25.0f, "-25" },
        { "target", -16.0f, "-16.0 LUFS" },
        { "target", -9.5f, "-9.5 LUFS" },
        { "lowcut", 0.0f, "Off" },
        { "lowcut", 4.0f, "120 Hz" },
        { "ceiling", 1.0f, "-1.5 dBTP" },
        { "ceiling", 3.0f, "-3 dBTP" },
    };
    for (const auto& c : cases)
    {
        auto& p = parameter (c.id);
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), 100), c.text) << c.id << " " << c.value;
    }

    EXPECT_EQ (KevaParameters::makeLowCutChoices(), juce::StringArray ({ "Off", "60 Hz", "80 Hz", "100 Hz", "120 Hz" }));
    EXPECT_EQ (KevaParameters::makeCeilingChoices(), juce::StringArray ({ "-1 dBTP", "-1.5 dBTP", "-2 dBTP", "-3 dBTP" }));
}

TEST_F (KevaParametersTest, EngineSettingsAreReadFromTheRawValues)
{
    // Untouched parameters must give the same settings as a default-constructed `EngineSettings`,
    // so the two sets of defaults have to be changed together.
    EXPECT_EQ (processor.getEngineSettings(), EngineSettings {});

    struct Case
    {
        float amount, brightness, target, lowCut, ceiling, pause;
        EngineSettings expected;
    };
    // Percentages become fractions and choice indices become physical values: amount 25 gives
    // 0.25, low cut index 1 gives 60 Hz and ceiling index 2 gives -2 dB. Low cut index 0, Off, is
    // passed on as 0 Hz. Every row sets all six parameters, so nothing carries over from the row
    // before.
    const Case cases[] = {
        { 100.0f, 0.0f, -16.0f, 4.0f, 3.0f, 1.0f, { 1.0, 0.0, -16.0, 120.0, -3.0, true } },
        { 0.0f, -100.0f, -30.0f, 0.0f, 1.0f, 0.0f, { 0.0, -1.0, -30.0, 0.0, -1.5, false } },
        { 25.0f, 50.0f, -9.0f, 1.0f, 2.0f, 1.0f, { 0.25, 0.5, -9.0, 60.0, -2.0, true } },
    };
    for (const auto& c : cases)
    {
        set ("amount", c.amount);
        set ("brightness", c.brightness);
        set ("target", c.target);
        set ("lowcut", c.lowCut);
        set ("ceiling", c.ceiling);
        set ("pause", c.pause);
        const auto s = processor.getEngineSettings();
        EXPECT_DOUBLE_EQ (s.amount, c.expected.amount);
        EXPECT_DOUBLE_EQ (s.brightness, c.expected.brightness);
        EXPECT_DOUBLE_EQ (s.targetLufs, c.expected.targetLufs);
        EXPECT_EQ (s.lowCutHz, c.expected.lowCutHz);
        EXPECT_EQ (s.ceilingDb, c.expected.ceilingDb);
        EXPECT_EQ (s.noiseCleanup, c.expected.noiseCleanup);
    }
}

TEST_F (KevaParametersTest, BusLayoutsMustMatchAndBeMonoOrStereo)
{
    using Set = juce::AudioChannelSet;
    // Builds a layout with one input and one output bus.
    auto layout = [] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    // Input and output match here, but three channels are still refused, so matching alone isn't
    // enough.
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (Set::createLCR(), Set::createLCR())));

    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getName(), "KEVA");
}

// Typed texts as a host or a user hands them over: the number they start
// with, 0 without one, a number beyond float's range held by the range, and
// digit runs JUCE's own readers overflow on read without overflowing.
TEST_F (KevaParametersTest, TypedTextsReadAsTheNumberTheyStartWith)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };
    // Results are held to each parameter's own range, so the same kind of text ends differently: a
    // huge negative number gives 0 for amount, -100 for brightness and -30 for target. An enormous
    // negative exponent reads as 0. Bypass also understands words, and a huge number there ends at
    // 1.
    const Case cases[] {
        { "amount", "42%", 42.0f },
        { "amount", "  +7.5 percent", 7.5f },
        { "amount", ".5", 0.5f },
        { "amount", "5.", 5.0f },
        { "amount", "nan", 0.0f },
        { "amount", "1e7777777777777777", 100.0f },
        { "amount", "1e-7777777777777777", 0.0f },
        { "amount", "-1e39", 0.0f },
        { "brightness", "Neutral", 0.0f },
        { "brightness", "+25", 25.0f },
        { "brightness", "-99999999999999999999", -100.0f },
        { "target", "-20.0 LUFS", -20.0f },
        { "target", "-1e7777777777777777", -30.0f },
        { "bypass", "ON", 1.0f },
        { "bypass", "no", 0.0f },
        { "bypass", "99999999999999999999", 1.0f },
        { "bypass", "0", 0.0f },
    };
    for (const auto& c : cases)
    {
        auto& p = parameter (c.id);
        // `getValueForText` returns a normalised value, so it is converted back before comparing:
        // "-20.0 LUFS" becomes 10 / 21, about 0.476, and then -20 again.
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValueForText (c.text)), c.value) << c.id << ": " << c.text;
    }
}
