// DeviceIo2 over fake devices: preparing off the audio thread, routing, gains,
// the mutes, and its state text.

#include "DeviceFilterFixture.h"

#include "module/filters/DeviceIo2.h"

#include <cmath>

namespace zel::test
{
namespace
{
    // At 48 kHz a block of 480 frames is 10 ms, so the 0.02 s fade below spans exactly two blocks;
    // changing either constant shifts the expected fade levels.
    constexpr int frames = 480;
    constexpr double rate = 48000.0;

    // Builds a subscription state from its text form. In the texts used here, "IN:" and "OUT:"
    // give a count, followed by that many entries of type, device, channel index and direction:
    // "IN:1;ALSA|Fake A:0:in" is one input, channel 0 of "Fake A". The result can be handed
    // straight to setSubscriptions.
    AudioClientState subscriptions (const char* text)
    {
        AudioClientState state;
        state.deserialize (text);
        return state;
    }

    class DeviceIo2Module : public FakeDeviceServer
    {
    protected:
        // The device name must match the one in the subscription texts and in the saved state
        // below.
        void SetUp() override { startWith ({ { "Fake A", {} } }); }

        // One block after the buffers for its configuration were built.
        void processPrepared (DeviceIo2& io, ObsBlock& block)
        {
            // The first process() on a new configuration passes the block through and leaves a
            // request behind; prepareIfNeeded() answers that request, so calling it without the
            // process() before it would have nothing to build for. The last process() then runs
            // with the buffers in place.
            if (! io.isPreparedFor (block.channels(), block.frames(), rate))
            {
                io.process (block.planes(), block.channels(), block.frames(), rate);
                io.prepareIfNeeded();
            }
            io.process (block.planes(), block.channels(), block.frames(), rate);
        }
    };

    TEST_F (DeviceIo2Module, PassesBlocksThroughUntilItsBuffersAreBuiltOffTheAudioThread)
    {
        DeviceIo2 io;
        ObsBlock block ({ 0.25f, -0.5f }, frames);
        // Nothing is built yet, so this call leaves the samples alone and only notes that buffers
        // for two channels of 480 frames are wanted.
        io.process (block.planes(), 2, frames, rate);
        EXPECT_EQ (block.last (0), 0.25f);
        EXPECT_FALSE (io.isPreparedFor (2, frames, rate));

        // The test makes this call itself, so the moment the buffers appear is fixed and no
        // messages need to run.
        io.prepareIfNeeded();
        ASSERT_TRUE (io.isPreparedFor (2, frames, rate));
        // Stereo, identity matrices, no subscriptions: out equals in.
        io.process (block.planes(), 2, frames, rate);
        EXPECT_EQ (block.first (0), 0.25f);
        EXPECT_EQ (block.last (1), -0.5f);

        // A longer block than any before asks again and passes untouched.
        ObsBlock longer ({ 0.125f, 0.125f }, 2 * frames);
        // 960 frames do not fit what was built for 480. The block has to come out as it went in,
        // and the filter counts as unprepared for this size until the next prepareIfNeeded().
        io.process (longer.planes(), 2, 2 * frames, rate);
        EXPECT_EQ (longer.last (0), 0.125f);
        EXPECT_FALSE (io.isPreparedFor (2, 2 * frames, rate));
        io.prepareIfNeeded();
        EXPECT_TRUE (io.isPreparedFor (2, 2 * frames, rate));
        // With no device channels subscribed, the client side is as wide as the OBS side.
        EXPECT_EQ (io.getNumClientChannels(), 2);

        // A non-finite sample never goes on.
        block.audio.setSample (0, 7, std::nanf (""));
        io.process (block.planes(), 2, frames, rate);
        EXPECT_EQ (block.audio.getSample (0, 7), 0.0f);
        EXPECT_EQ (io.getNonFiniteSamples(), 1u);
    }

    TEST_F (DeviceIo2Module, SceneMuteFadesOverTheFadeTimeAndRestartsFromTheLastTarget)
    {
        struct Case
        {
            const char* what;
            DeviceIo2Settings settings;
            int blocks;
            float expectedLast; // of the last block, OBS channel 0, input 1.0
        };
        // The settings below are copied from one another, and apart from the step from unknown to
        // hidden each copy changes a single field, so a failing case points at that field.
        DeviceIo2Settings unknown;
        unknown.followScene = true;
        unknown.sceneStateKnown = false;
        unknown.fadeSeconds = 0.02; // 960 samples: two blocks
        auto hidden = unknown;
        hidden.sceneStateKnown = true;
        hidden.sceneHidden = true;
        auto shown = hidden;
        shown.sceneHidden = false;
        auto instant = hidden;
        // 1.0e-6 s at 48 kHz is 0.048 samples, which leaves no ramp to play, so the first block
        // must already be silent.
        instant.fadeSeconds = 1.0e-6;
        auto notFollowing = hidden;
        notFollowing.followScene = false;

        const Case cases[] = {
            { "undecided scene state mutes: half way after one block", unknown, 1, 0.5f },
            { "undecided scene state mutes: silent after two", unknown, 2, 0.0f },
            { "hidden mutes", hidden, 2, 0.0f },
            { "shown stays", shown, 2, 1.0f },
            { "a fade shorter than a sample switches at once", instant, 1, 0.0f },
            { "not following never mutes", notFollowing, 2, 1.0f },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            DeviceIo2 io;
            ObsBlock block ({ 1.0f, 1.0f }, frames);
            // Preparing happens under the default settings, before the case's own are applied. The
            // blocks counted below are therefore the first ones of the fade; a block passed
            // through for want of buffers would come out at 1.0 and spoil the count.
            processPrepared (io, block);
            io.applySettings (c.settings);
            for (int i = 0; i < c.blocks; ++i)
            {
                // process() works in place, so without a refill the second block would start from
                // the already faded output of the first.
                block.fill ({ 1.0f, 1.0f });
                io.process (block.planes(), 2, frames, rate);
            }
            // After 480 of 960 samples the ramp stands at 0.5, after 960 at 0. One step is 1/960,
            // about 0.00104, so the tolerance forgives an end that lies one step off.
            EXPECT_NEAR (block.last (0), c.expectedLast, 2.0e-3f);
            EXPECT_NEAR (block.last (1), c.expectedLast, 2.0e-3f);
        }

        // Unmuting in the middle of a fade starts from the previous target (0),
        // not from the level reached.
        DeviceIo2 io;
        ObsBlock block ({ 1.0f, 1.0f }, frames);
        processPrepared (io, block);
        io.applySettings (hidden);
        block.fill ({ 1.0f, 1.0f });
        io.process (block.planes(), 2, frames, rate);
        ASSERT_NEAR (block.last (0), 0.5f, 2.0e-3f);
        io.applySettings (shown);
        block.fill ({ 1.0f, 1.0f });
        io.process (block.planes(), 2, frames, rate);
        // The new ramp climbs from 0 to 1 in 960 steps, so its first sample is about 0.00104 and
        // its 480th is 0.5. The tolerance admits roughly 0.00004 to 0.00204: neither a first
        // sample of exactly 0 nor one near the 0.5 already reached would pass.
        EXPECT_NEAR (block.first (0), 1.0f / 960.0f, 1.0e-3f);
        EXPECT_NEAR (block.last (0), 0.5f, 2.0e-3f);
    }

    TEST_F (DeviceIo2Module, RoutesDeviceChannelsWithGainsAndFollowsTheSourceVolume)
    {
        DeviceIo2 io;
        io.getClient().setSubscriptions (subscriptions ("IN:1;ALSA|Fake A:0:in;OUT:1;ALSA|Fake A:1:out"));
        // Subscriptions take effect while messages run, so the counts are polled instead of read
        // straight after the call.
        ASSERT_TRUE (runMessagesUntil ([&] { return io.getClient().getNumInputSubscriptions() == 1
                                                     && io.getClient().getNumOutputSubscriptions() == 1; }, 5000));
        // Device input 0 replaces OBS channel 1; client 0 also goes to the device output.
        io.setInputMapping ({ { true, false }, { false, false }, { false, true } });
        io.setOutputMapping ({ { true, false }, { false, true }, { true, false } });

        struct Case
        {
            const char* what;
            float inputDb, outputDb, volume;
            bool follow, muted;
            float obs1, device;
        };
        // 6 dB is a factor of about 1.995. The first case thus expects 0.1 * 1.995 = 0.1995 on OBS
        // 1 and 0.5 / 1.995 = 0.2506 at the device; with the volume followed, the device gets 0.5
        // * 0.5 = 0.25.
        const auto dB6 = std::pow (10.0f, 6.0f / 20.0f);
        const Case cases[] = {
            { "gains on device channels only", 6.0f, -6.0f, 1.0f, false, false, 0.1f * dB6, 0.5f / dB6 },
            { "volume followed", 0.0f, 0.0f, 0.5f, true, false, 0.1f, 0.25f },
            { "muted source silences the device only", 0.0f, 0.0f, 1.0f, true, true, 0.1f, 0.0f },
            { "follow off ignores volume and mute", 0.0f, 0.0f, 0.5f, false, true, 0.1f, 0.5f },
        };
        // Fetched once the subscriptions are active and used by all the cases, so the
        // subscriptions must stay as they are until the loop ends.
        auto* device = fakeType->lastCreatedDevice();
        ASSERT_NE (device, nullptr);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            DeviceIo2Settings s;
            s.inputGainDb = c.inputDb;
            s.outputGainDb = c.outputDb;
            s.sourceVolume = c.volume;
            s.followSourceVolume = c.follow;
            s.sourceMuted = c.muted;
            io.applySettings (s);

            ObsBlock block ({ 0.5f, 0.5f }, frames);
            // Written on the audio thread and read on this one, hence atomic. They are declared
            // outside the inner scope because the thread's lambda holds them by reference.
            std::atomic<float> obs0 { 0 }, obs1 { 0 };
            std::atomic<int> blocks { 0 };
            {
                PacedAudioThread obs (frames, rate, [&] (int n, double r) {
                    block.fill ({ 0.5f, 0.5f });
                    io.process (block.planes(), 2, n, r);
                    obs0 = block.last (0);
                    obs1 = block.last (1);
                    ++blocks;
                });
                // Polled because the first blocks pass through until the message thread has built
                // the buffers, and because the device may still be playing the level of the case
                // before.
                ASSERT_TRUE (runMessagesUntil ([&] { return blocks > 5 && std::abs (obs1.load() - c.obs1) < 2.0e-3f
                                                             && std::abs (device->lastOut1.load() - c.device) < 2.0e-3f; }, 8000))
                    << "OBS 1 " << obs1.load() << ", device " << device->lastOut1.load();
            }
            // OBS 0 is fed from client 0, which carries OBS 0 alone, so it stays at 0.5 even in
            // the cases with gain, volume or mute.
            EXPECT_NEAR (obs0.load(), 0.5f, 1.0e-6f) << "OBS planes never get the device gains";
        }
        io.getClient().setSubscriptions ({});
    }

    // Run under ThreadSanitizer too: the audio thread adopts buffers, plans and
    // matrices that the message thread replaces all the while.
    TEST_F (DeviceIo2Module, SubscriptionsAndRoutingChangeWhileBlocksRun)
    {
        DeviceIo2 io;
        // The plans differ in their number of device channels (one, two and none each way), so
        // every switch changes the channel layout under the running audio thread.
        const char* plans[] = { "IN:1;ALSA|Fake A:0:in;OUT:1;ALSA|Fake A:1:out",
                                "IN:2;ALSA|Fake A:0:in;ALSA|Fake A:1:in;OUT:2;ALSA|Fake A:0:out;ALSA|Fake A:1:out",
                                "IN:0;OUT:0" };
        const std::vector<float> levels { 0.5f, 0.25f };
        ObsBlock block (levels, frames);
        std::atomic<int> blocks { 0 };
        std::atomic<bool> finite { true };
        {
            PacedAudioThread obs (frames, rate, [&] (int n, double r) {
                block.fill (levels);
                DeviceIo2Settings s;
                // Following flips every 7 blocks and hiding every 13, so the two drift apart:
                // blocks 0 to 6 follow a hidden scene, 7 to 12 ignore it, 13 follows neither a
                // hidden scene nor a scene at all, and fades get interrupted at varying points.
                s.followScene = (blocks.load() / 7) % 2 == 0;
                s.sceneStateKnown = true;
                s.sceneHidden = (blocks.load() / 13) % 2 == 0;
                io.applySettings (s);
                io.process (block.planes(), 2, n, r);
                // Once false this stays false, so a single bad block is still seen after the
                // thread has ended.
                finite = finite && std::isfinite (block.last (0)) && std::isfinite (block.last (1));
                ++blocks;
            });
            // Plans cycle by 3, matrices by 2 and delays by 5 (0 to 160 ms). 24 rounds meet every
            // pair of plan and matrix four times and every pair of plan and delay at least once,
            // including matrices whose row count does not match the plan's channels.
            for (int i = 0; i < 24; ++i)
            {
                io.getClient().setSubscriptions (subscriptions (plans[i % 3]));
                io.setOutputDelayMs ((float) (i % 5) * 40.0f);
                io.setInputMapping (i % 2 == 0 ? ChannelMappingState::Matrix { { true, false }, { false, true }, { true, true } }
                                               : ChannelMappingState::Matrix { { false, true }, { true, false } });
                // The text is not looked at; saving is here to read the state while the audio
                // thread is running.
                std::string state;
                io.getState (state);
                runMessagesFor (40); // the audio thread plays blocks between the changes
            }
        }
        // 24 rounds of 40 ms leave time for about 96 blocks, so this low bound still holds when a
        // slowed run plays far fewer.
        EXPECT_GT (blocks.load(), 20);
        EXPECT_TRUE (finite.load());
        io.getClient().setSubscriptions ({});
    }

    TEST_F (DeviceIo2Module, StateTextRoundTripsAndLeavesWhatItDoesNotName)
    {
        DeviceIo2 io;
        // Written just as the filter writes it, down to indentation, section order and "250.0",
        // since the whole text is compared. Three input rows are two OBS channels and the one
        // subscribed device input; two output rows mean no device output.
        const std::string saved = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
                                  "<DeviceIo2State outputDelayMs=\"250.0\">\n"
                                  "  <InputMapping>\n    <Row data=\"10\"/>\n    <Row data=\"01\"/>\n    <Row data=\"11\"/>\n  </InputMapping>\n"
                                  "  <OutputMapping>\n    <Row data=\"10\"/>\n    <Row data=\"01\"/>\n  </OutputMapping>\n"
                                  "  <Subscriptions>\n    <InputSub device=\"Fake A\" deviceType=\"ALSA\" channel=\"1\"/>\n  </Subscriptions>\n"
                                  "</DeviceIo2State>\n";
        io.setState (saved);
        ASSERT_TRUE (runMessagesUntil ([&] { return io.getClient().getNumInputSubscriptions() == 1; }, 5000));
        std::string written;
        io.getState (written);
        // JUCE writes its default format with CR LF line ends.
        EXPECT_EQ (juce::String (written), juce::String (saved).replace ("\n", "\r\n"));

        // No "Subscriptions": they stay; childless "InputMapping": it stays.
        io.setState ("<DeviceIo2State><InputMapping/><OutputMapping><Row data=\"01\"/><Row data=\"11\"/></OutputMapping></DeviceIo2State>");
        // These are the rows "10", "01" and "11" of the first state: a "1" is true, and the first
        // character stands for client channel 0.
        EXPECT_EQ (io.getInputMapping(), (ChannelMappingState::Matrix { { true, false }, { false, true }, { true, true } }));
        EXPECT_EQ (io.getOutputMapping(), (ChannelMappingState::Matrix { { false, true }, { true, true } }));
        runMessagesFor (100); // the subscriptions may not be dropped meanwhile
        EXPECT_EQ (io.getClient().getNumInputSubscriptions(), 1);

        // A mapping of other characters than "0" and "1" (no writer makes one)
        // refuses the state as a whole: nothing changes, and a save writes the
        // refused text back rather than destroy it.
        const std::string garbled = "<DeviceIo2State><OutputMapping><Row data=\"1x\"/><Row data=\"?1\"/></OutputMapping></DeviceIo2State>";
        io.setState (garbled);
        EXPECT_EQ (io.getOutputMapping(), (ChannelMappingState::Matrix { { false, true }, { true, true } }));
        io.getState (written);
        EXPECT_EQ (written, garbled);

        // An empty "Subscriptions" removes them all; text that is no XML changes nothing.
        io.setState ("<DeviceIo2State><Subscriptions/></DeviceIo2State>");
        ASSERT_TRUE (runMessagesUntil ([&] { return io.getClient().getNumInputSubscriptions() == 0; }, 5000));
        io.getState (written);
        // A state that is accepted ends the keeping of the refused text, so this save is written
        // afresh. The delay is still that of the first state, because no text since then has named
        // it.
        EXPECT_NE (written.find ("outputDelayMs=\"250.0\""), std::string::npos) << written;
        io.setState ("<DeviceIo2State outputDelayMs=");
        // Empty text does not displace the refused text before it, which is what the next save
        // returns.
        io.setState ("");
        io.getState (written);
        EXPECT_EQ (written, "<DeviceIo2State outputDelayMs=") << "kept for the save";
        EXPECT_EQ (io.getOutputMapping(), (ChannelMappingState::Matrix { { false, true }, { true, true } }));
        // A second refusal in a row: its text is the one kept.
        io.setState ("&nothing;");
        io.getState (written);
        EXPECT_EQ (written, "&nothing;");

        // A delay beyond the line, or not a number, is read as a sound one.
        io.setState ("<DeviceIo2State outputDelayMs=\"1e9\"/>");
        io.getState (written);
        EXPECT_NE (written.find ("outputDelayMs=\"10000.0\""), std::string::npos) << written;
        // Not a number becomes 0.0; the 10000.0 set just before does not survive.
        io.setState ("<DeviceIo2State outputDelayMs=\"nan\"/>");
        io.getState (written);
        EXPECT_NE (written.find ("outputDelayMs=\"0.0\""), std::string::npos) << written;
    }
} // namespace
} // namespace zel::test
