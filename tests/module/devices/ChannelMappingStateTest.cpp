/*
 * Checks how a pair of boolean matrices, one per direction, routes audio between OBS channels,
 * extra channels and a processor's channels. The routing tests set a matrix on a fresh state, run
 * one block of constant signals through it and compare the last sample of the channels with sums
 * worked out by hand. Further tests cover which matrices the setters take, when the pair counts as
 * the identity, how resizing treats existing bits, and the XML form. The last one replaces the
 * matrices on one thread while another applies them.
 */
#include "module/devices/ChannelMappingState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using zel::ChannelMappingState;
using Matrix = ChannelMappingState::Matrix;

// The helpers read back the sample at index 15, so a block that was processed only in part shows
// up as a wrong value.
constexpr int numSamples = 16;

// Source channel k carries the constant 2^k, so every output sample names
// exactly which sources were summed into it.
struct Planes
{
    // Sizes data fully before any pointer is taken. The pointers refer to the inner vectors'
    // storage, so data must not be resized afterwards, and a copied Planes would still point into
    // the original.
    Planes (int channels, float base) : data (static_cast<std::size_t> (channels), std::vector<float> (numSamples))
    {
        for (int c = 0; c < channels; ++c)
        {
            std::fill (data[static_cast<std::size_t> (c)].begin(), data[static_cast<std::size_t> (c)].end(), base * static_cast<float> (1 << c));
            pointers.push_back (data[static_cast<std::size_t> (c)].data());
        }
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
    float value (int c) const { return data[static_cast<std::size_t> (c)][numSamples - 1]; }
};

// The JUCE buffer counterpart of Planes: with base 100 its channels hold 100, 200 and 400, which
// keeps extra sources distinguishable from OBS sources at 1 and 2 in a sum.
juce::AudioBuffer<float> constantBuffer (int channels, float base)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), base * static_cast<float> (1 << c), numSamples);
    return buffer;
}

std::vector<float> lastSamples (const juce::AudioBuffer<float>& buffer)
{
    std::vector<float> values;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        values.push_back (buffer.getSample (c, numSamples - 1));
    return values;
}

TEST (ChannelMappingStateTest, NewStateRoutesTwoChannelsStraightThrough)
{
    ChannelMappingState state;
    const Matrix identity { { true, false }, { false, true } };
    EXPECT_EQ (state.getInputMapping(), identity);
    EXPECT_EQ (state.getOutputMapping(), identity);
}

TEST (ChannelMappingStateTest, SettersRejectRaggedMatricesOnly)
{
    ChannelMappingState state;
    // The default 2x2 identity, held by both sides at this point, so it also serves below as the
    // expected output mapping.
    const auto before = state.getInputMapping();

    state.setInputMapping ({ { true, false }, { false, true, true } });
    EXPECT_EQ (state.getInputMapping(), before) << "rows of lengths 2 and 3 must be ignored";

    // A single row of three columns is accepted: rows must agree in length with each other, not
    // with their number or with the mapping being replaced.
    state.setInputMapping ({ { true, false, true } });
    EXPECT_EQ (state.getInputMapping(), (Matrix { { true, false, true } }));
    EXPECT_EQ (state.getOutputMapping(), before) << "setting one side keeps the other";

    // No rows at all is a valid mapping too, and it is stored as empty rather than turned back
    // into a default.
    state.setOutputMapping ({});
    EXPECT_TRUE (state.getOutputMapping().empty());
    EXPECT_EQ (state.getInputMapping(), (Matrix { { true, false, true } }));
}

// Input side: which sources end up in which processor channel.
TEST (ChannelMappingStateTest, InputRowsSplitBetweenObsAndExtraChannels)
{
    struct Case
    {
        const char* name;
        Matrix matrix;
        int numObs, numExtraRows;
        std::vector<float> expected; // per processor channel; OBS k = 2^k, extra k = 100 * 2^k
    };
    // Rows are sources and columns are processor channels; the last numExtraRows rows belong to
    // the extra channels. In the first case rows 2 and 3 are extra 0 and 1, so channel 0 gets OBS
    // 0 plus extra 1 (1 + 200) and channel 2 gets both extras (100 + 200).
    const Case cases[] = {
        { "four rows, two of them extra", { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 1 } }, 2, 2, { 1 + 200, 2, 100 + 200 } },
        { "one OBS channel leaves row 1 silent", { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 1 } }, 1, 2, { 1 + 200, 0, 100 + 200 } },
        { "fewer rows than extra channels: all extra", { { 1, 1, 0 }, { 0, 0, 1 } }, 2, 3, { 100, 100, 200 } },
        { "unset column stays silent", { { 1, 0, 0 }, { 1, 0, 0 } }, 2, 0, { 3, 0, 0 } },
        { "rows longer than the processor is wide", { { 0, 0, 0, 1 }, { 0, 1, 0, 1 } }, 2, 0, { 0, 2, 0 } },
    };

    for (const auto& c : cases)
    {
        ChannelMappingState state;
        state.setInputMapping (c.matrix);
        // Two planes exist even when a case passes numObs 1, so reading past numObs would add a
        // visible 2 to channel 1.
        Planes obs (2, 1.0f);
        auto extra = constantBuffer (3, 100.0f);
        auto dest = constantBuffer (3, -7.0f); // stale contents must go

        state.applyInputMapping (obs.pointers.data(), extra, dest, c.numObs, numSamples, c.numExtraRows);
        EXPECT_EQ (lastSamples (dest), c.expected) << c.name;
    }
}

TEST (ChannelMappingStateTest, EmptyInputMatrixCopiesObsChannelsAndLeavesTheRest)
{
    ChannelMappingState state;
    state.setInputMapping ({});
    Planes obs (2, 1.0f);
    juce::AudioBuffer<float> extra (1, numSamples);
    extra.clear();
    // Channels start at -1, -2 and -4. The two OBS channels overwrite the first two, and channel 2
    // keeps its -4: without a matrix, the destination is not cleared first.
    auto dest = constantBuffer (3, -1.0f);

    state.applyInputMapping (obs.pointers.data(), extra, dest, 2, numSamples, 1);
    EXPECT_EQ (lastSamples (dest), (std::vector<float> { 1, 2, -4 }));
}

TEST (ChannelMappingStateTest, OutputRowsFeedObsAndExtraDestinations)
{
    struct Case
    {
        const char* name;
        Matrix matrix;
        int numObs, numExtraRows;
        std::vector<float> expectedObs;   // OBS channels start at -1, -2, -4
        std::vector<float> expectedExtra; // processor channel k = 2^k
    };
    // Here rows are destinations and columns are processor channels, with the extra rows again
    // last. In the first case row 0 feeds OBS 0 from channel 1, giving 2, and row 1 feeds extra 0
    // from both channels, giving 1 + 2 = 3.
    const Case cases[] = {
        { "fewer OBS rows than OBS channels keep their input", { { 0, 1 }, { 1, 1 } }, 3, 1, { 2, -2, -4 }, { 3, 0 } },
        { "one processor channel reaches two destinations", { { 1, 0 }, { 1, 0 }, { 1, 0 } }, 2, 1, { 1, 1, -4 }, { 1, 0 } },
        { "all rows extra", { { 0, 1 }, { 1, 0 } }, 3, 2, { -1, -2, -4 }, { 2, 1 } },
        { "empty matrix copies channel for channel", {}, 3, 2, { 1, 2, -4 }, { 0, 0 } },
    };

    for (const auto& c : cases)
    {
        ChannelMappingState state;
        state.setOutputMapping (c.matrix);
        auto src = constantBuffer (2, 1.0f);
        Planes obs (3, -1.0f);
        // Starts at 50 and 100, so an expected 0 proves that an extra channel without a row is
        // silenced, whereas an OBS channel without one keeps its samples.
        auto extra = constantBuffer (2, 50.0f);

        state.applyOutputMapping (src, obs.pointers.data(), extra, c.numObs, numSamples, c.numExtraRows);
        EXPECT_EQ ((std::vector<float> { obs.value (0), obs.value (1), obs.value (2) }), c.expectedObs) << c.name;
        EXPECT_EQ (lastSamples (extra), c.expectedExtra) << c.name;
    }
}

// A caller skips the matrices (and their copies) when this says they would
// hand every channel on as it came: only both sides the same-sized identity.
TEST (ChannelMappingStateTest, IdentityOnlyWhenBothSidesAreTheIdentityOfTheSize)
{
    const Matrix identity2 { { 1, 0 }, { 0, 1 } };
    const Matrix identity3 { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    struct Case
    {
        const char* name;
        Matrix input, output;
        int numChannels;
        bool expected;
    };
    // Each false case breaks one condition: the requested size, agreement of the two sides, the
    // diagonal, or squareness. Two empty matrices are not an identity even for zero channels,
    // although both sizes match.
    const Case cases[] = {
        { "both the identity of the size", identity3, identity3, 3, true },
        { "the identity of another size", identity3, identity3, 2, false },
        { "sides of different sizes", identity2, identity3, 2, false },
        { "input channels swapped", { { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } }, identity3, 3, false },
        { "one output row empty", identity3, { { 1, 0, 0 }, { 0, 0, 0 }, { 0, 0, 1 } }, 3, false },
        { "an extra bit beside the diagonal", { { 1, 1, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }, identity3, 3, false },
        { "rows wider than square", { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } }, identity3, 3, false },
        { "both empty", {}, {}, 0, false },
    };
    for (const auto& c : cases)
    {
        ChannelMappingState state;
        state.setInputMapping (c.input);
        state.setOutputMapping (c.output);
        EXPECT_EQ (state.isIdentity (c.numChannels), c.expected) << c.name;
    }

    // Each change is seen by the next call.
    ChannelMappingState state;
    state.resetToDiagonal (3);
    EXPECT_TRUE (state.isIdentity (3));
    state.setOutputMapping ({ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 1, 1 } });
    EXPECT_FALSE (state.isIdentity (3));
    state.setOutputMapping (identity3);
    EXPECT_TRUE (state.isIdentity (3));
}

TEST (ChannelMappingStateTest, ResizeKeepsBitsAndPutsNewRowsOnTheDiagonal)
{
    ChannelMappingState state;
    // Growing from the default two rows pads the old rows with zeros and sets the diagonal bit in
    // rows 2 and 3.
    state.resize (4);
    const Matrix identity4 { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } };
    EXPECT_EQ (state.getInputMapping(), identity4);
    EXPECT_EQ (state.getOutputMapping(), identity4);

    // The input is now 2x2 and the output still 4x4, so the next resize to 3 grows one side and
    // cuts the other.
    state.setInputMapping ({ { 0, 1 }, { 1, 1 } });
    state.resize (3);
    EXPECT_EQ (state.getInputMapping(), (Matrix { { 0, 1, 0 }, { 1, 1, 0 }, { 0, 0, 1 } }));
    EXPECT_EQ (state.getOutputMapping(), (Matrix { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }));

    // Shrinking keeps the top left bit as it was, which is 0 for the input. A surviving row is not
    // put back on the diagonal.
    state.resize (1);
    EXPECT_EQ (state.getInputMapping(), (Matrix { { 0 } }));
    EXPECT_EQ (state.getOutputMapping(), (Matrix { { 1 } }));

    state.setInputMapping ({ { 1, 1, 1 } });
    state.resize (1);
    EXPECT_EQ (state.getInputMapping(), (Matrix { { 1, 1, 1 } })) << "matching row counts change nothing";

    state.resetToDiagonal (0);
    EXPECT_TRUE (state.getInputMapping().empty());
    EXPECT_TRUE (state.getOutputMapping().empty());
}

TEST (ChannelMappingStateTest, RowsRoundTripAsRowElementsWithDataStrings)
{
    // The middle row has no set bits, so the round trip also shows that an unrouted row keeps its
    // place and width.
    const Matrix matrix { { 1, 0, 1 }, { 0, 0, 0 }, { 0, 1, 1 } };
    auto xml = ChannelMappingState::matrixToXml (matrix, "InputMapping");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "InputMapping");
    ASSERT_EQ (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "Row");
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("data"), "101");
    EXPECT_EQ (xml->getChildElement (2)->getStringAttribute ("data"), "011");

    const auto text = xml->toString();
    auto parsed = juce::parseXML (text);
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (ChannelMappingState::matrixFromXml (*parsed), matrix);
}

TEST (ChannelMappingStateTest, ReadingTakesEveryChildAndOnlyOnesAsSetBits)
{
    // The x reads as 0 but still takes up a column, the tag name of a child does not matter, and a
    // child without data becomes an empty row. The result is ragged, a shape that the setters
    // ignore.
    auto parsed = juce::parseXML ("<OutputMapping><Row data=\"1x01\"/><Other data=\"11\"/><Row/></OutputMapping>");
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (ChannelMappingState::matrixFromXml (*parsed), (Matrix { { 1, 0, 0, 1 }, { 1, 1 }, {} }));
}

// The audio thread keeps applying while the message thread swaps between two
// mappings; every block must come from one whole mapping, never a mixture.
TEST (ChannelMappingStateTest, ConcurrentChangesNeverTearAMapping)
{
    ChannelMappingState state;
    const Matrix straight { { 1, 0 }, { 0, 1 } };
    const Matrix swapped { { 0, 1 }, { 1, 0 } };
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };

    // A mixture of the two mappings, such as row 0 of straight with row 1 of swapped, sends both
    // sources to channel 0 and gives 3 and 0 instead of 1 and 2 in either order. Blocks run before
    // the first change see the default identity, which passes as well.
    std::thread audio ([&] {
        Planes obs (2, 1.0f);
        juce::AudioBuffer<float> extra (1, numSamples);
        extra.clear();
        juce::AudioBuffer<float> dest (2, numSamples);
        while (! done.load())
        {
            state.applyInputMapping (obs.pointers.data(), extra, dest, 2, numSamples, 0);
            const auto v = lastSamples (dest);
            if (! ((v[0] == 1 && v[1] == 2) || (v[0] == 2 && v[1] == 1)))
                torn.fetch_add (1);
        }
    });

    for (int i = 0; i < 2000; ++i)
    {
        state.setInputMapping (i % 2 == 0 ? swapped : straight);
        // The output side changes in the opposite phase, so writes to the other matrix also
        // overlap with the input being applied.
        state.setOutputMapping (i % 2 == 0 ? straight : swapped);
    }
    // The flag must be set before the join, or the loop would never end. The join in turn comes
    // before the count is read and before the locals captured by reference go away.
    done.store (true);
    audio.join();
    EXPECT_EQ (torn.load(), 0);
}
} // namespace
