// The match index against matching every mapping: on crowded lists (few
// devices, channels and data bytes, so that many mappings share an address)
// it must find exactly the mappings a linear scan finds, in list order.

#include "module/midicontrol/MidiControlController.h"
#include "module/midicontrol/MidiControlMatchIndex.h"

#include <gtest/gtest.h>

namespace zel::test
{
namespace
{
// Kept to three names, the empty one included, and used for mappings and events alike, so that
// they often meet.
const char* const devices[] = { "", "Pads", "Keys" };

// Draws from 3 devices, 3 message types, 4 channels and 4 data bytes, which makes 144 addresses. A
// list of 200 mappings therefore has to repeat some.
MidiControlMapping randomMapping (juce::Random& random)
{
    MidiControlMapping m;
    m.mappingId = createMappingId();
    m.inputDeviceName = devices[random.nextInt (3)];
    m.messageType = random.nextInt (3);
    m.channel = random.nextInt (4);   // 0 is any channel
    m.data1 = random.nextInt (4);
    return m;
}

juce::MidiMessage randomMessage (juce::Random& random)
{
    // Events carry a real channel, 1 to 3, while a mapping may also hold 0.
    const auto channel = 1 + random.nextInt (3);
    const auto data = random.nextInt (4);
    switch (random.nextInt (6))
    {
        case 0:  return juce::MidiMessage::controllerEvent (channel, data, random.nextInt (128));
        // Velocity starts at 1, because a note on with velocity 0 means note off; that form has
        // its own case below.
        case 1:  return juce::MidiMessage::noteOn (channel, data, (juce::uint8) (1 + random.nextInt (127)));
        case 2:  return juce::MidiMessage::noteOff (channel, data);
        case 3:  return juce::MidiMessage (0x90 | (channel - 1), data, 0);   // a note off as note on, velocity 0
        case 4:  return juce::MidiMessage::programChange (channel, data);
        default: return juce::MidiMessage::pitchWheel (channel, random.nextInt (16384));
    }
}

TEST (MidiControlMatchIndex, FindsWhatALinearScanFindsInListOrder)
{
    // The fixed seed gives the same lists and events in each run, so a failure can be repeated.
    juce::Random random (36);
    for (int round = 0; round < 50; ++round)
    {
        std::vector<MidiControlMapping> list;
        // Counts down to 0 inclusive, so a list has 1 to 200 mappings and is never empty.
        for (int i = random.nextInt (200); i >= 0; --i)
            list.push_back (randomMapping (random));
        MidiControlMatchIndex index;
        index.rebuild (list);

        // Reused for all events of a round, so findCandidates has to replace the old content
        // rather than add to it.
        std::vector<std::uint32_t> candidates;
        for (int k = 0; k < 100; ++k)
        {
            const MidiMessageQueue::Entry event { randomMessage (random), 0, devices[random.nextInt (3)], {} };

            std::vector<std::uint32_t> scanned, indexed;
            for (std::uint32_t i = 0; i < list.size(); ++i)
                if (MidiControlController::processEvent (list[i], event))
                    scanned.push_back (i);
            index.findCandidates (event.message, event.deviceName, candidates);
            // The index may offer more than really matches, so its candidates go through the same
            // processEvent as the scan. Comparing the vectors then catches a missing mapping, a
            // duplicate and a wrong order.
            for (auto i : candidates)
                if (MidiControlController::processEvent (list[i], event))
                    indexed.push_back (i);

            ASSERT_EQ (indexed, scanned) << event.message.getDescription() << " from \"" << event.deviceName << "\"";
        }

        // Every mapping with the same address is filed with it.
        for (const auto& m : list)
        {
            std::vector<std::uint32_t> same;
            for (std::uint32_t i = 0; i < list.size(); ++i)
                if (list[i].inputDeviceName == m.inputDeviceName && list[i].messageType == m.messageType
                    && list[i].channel == m.channel && list[i].data1 == m.data1)
                    same.push_back (i);
            // Checked in one direction: the mappings with this address must be there, but further
            // ones are allowed.
            const auto& filed = index.sameAddressAs (m);
            for (auto i : same)
                ASSERT_NE (std::find (filed.begin(), filed.end(), i), filed.end());
        }
    }
}

TEST (MidiControlMatchIndex, ARebuildForgetsTheOldList)
{
    std::vector<MidiControlMapping> list (3);
    for (auto& m : list)
        m.data1 = 7;
    MidiControlMatchIndex index;
    index.rebuild (list);
    std::vector<std::uint32_t> candidates;
    index.findCandidates (juce::MidiMessage::controllerEvent (1, 7, 1), {}, candidates);
    EXPECT_EQ (candidates.size(), 3u);

    // Positions 1 and 2 no longer exist now. If the index kept them, a caller would read past the
    // end of the list.
    list.resize (1);
    index.rebuild (list);
    index.findCandidates (juce::MidiMessage::controllerEvent (1, 7, 1), {}, candidates);
    EXPECT_EQ (candidates, std::vector<std::uint32_t> { 0 });
    // candidates still holds position 0 from the call before, so an empty result shows that it is
    // cleared even when the message type has no mappings.
    index.findCandidates (juce::MidiMessage::pitchWheel (1, 100), {}, candidates);
    EXPECT_TRUE (candidates.empty());
}
} // namespace
} // namespace zel::test
