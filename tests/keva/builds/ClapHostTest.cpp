// KEVA.clap loaded the way a CLAP host loads it: dlopen, clap_entry, the
// plug-in factory, and the plug-in's extensions.

#include "keva/builds/clap/ClapAbi.h"
#include "tests/support/NonFiniteBursts.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// Drives the built KEVA.clap through its C interface without an editor: parameters, audio, state
// and port configurations. SetUp loads the library, creates the one plug-in its factory lists and
// fetches the params extension, which idOf, valueOf, textOf and flush rely on. Parameter changes
// travel as InputEvents, either through flush or with each block in processAll, while OutputEvents
// and the counters in TestHost record what the plug-in reports back. A bypassed run should be the
// input delayed by latencyAt48k, 1168 samples, so expectDelayedCopy can compare sample for sample.
constexpr int latencyAt48k = 1024 + 144;

struct TestHost
{
    // host_data leads the lambdas back to this object's address, so it must not move while the
    // plug-in lives. As a fixture member it is destroyed only after TearDown has destroyed the
    // plug-in.
    TestHost()
    {
        host.clap_version = clapVersionInit;
        host.host_data = this;
        host.name = "KEVA test host";
        host.vendor = "test";
        host.url = "";
        host.version = "1";
        host.get_extension = [] (const clap_host_t* h, const char* id) -> const void* {
            auto& self = *static_cast<TestHost*> (h->host_data);
            if (std::strcmp (id, clapExtParams) == 0)
                return &self.params;
            if (std::strcmp (id, clapExtLatency) == 0)
                return &self.latency;
            return nullptr;
        };
        host.request_restart = [] (const clap_host_t*) {};
        host.request_process = [] (const clap_host_t*) {};
        host.request_callback = [] (const clap_host_t*) {};
        params.rescan = [] (const clap_host_t* h, clap_param_rescan_flags) { ++static_cast<TestHost*> (h->host_data)->rescans; };
        params.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [] (const clap_host_t* h) { ++static_cast<TestHost*> (h->host_data)->flushRequests; };
        latency.changed = [] (const clap_host_t* h) { ++static_cast<TestHost*> (h->host_data)->latencyChanges; };
    }

    clap_host_t host {};
    clap_host_params_t params {};
    clap_host_latency_t latency {};
    int rescans = 0, flushRequests = 0, latencyChanges = 0;
};

// A list of parameter value events, as a host hands them to the plug-in.
struct InputEvents
{
    InputEvents()
    {
        list.ctx = this;
        list.size = [] (const clap_input_events_t* l) { return (uint32_t) static_cast<InputEvents*> (l->ctx)->events.size(); };
        // The header is the first member of the event, so the plug-in can read its type and then
        // cast the pointer to the whole event. It points into the vector: another add may move the
        // storage and invalidate it.
        list.get = [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            return &static_cast<InputEvents*> (l->ctx)->events[i].header;
        };
    }

    void add (clap_id id, double value)
    {
        clap_event_param_value_t e {};
        // Time 0 puts the event at the first frame of the block. With equal times the order of the
        // add calls is kept, and the list stays sorted by time as CLAP wants it.
        e.header = { sizeof (e), 0, clapCoreEventSpaceId, CLAP_EVENT_PARAM_VALUE, 0 };
        e.param_id = id;
        // -1 is CLAP's wildcard for note, port, channel and key, so the value applies to the
        // parameter as a whole.
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = value;
        events.push_back (e);
    }

    std::vector<clap_event_param_value_t> events;
    clap_input_events_t list {};
};

struct OutputEvents
{
    OutputEvents()
    {
        list.ctx = this;
        // Accepts each event and only counts it; the tests need to know whether the plug-in
        // reported anything, not what.
        list.try_push = [] (const clap_output_events_t* l, const clap_event_header_t* e) {
            static_cast<OutputEvents*> (l->ctx)->count++;
            (void) e;
            return true;
        };
    }

    int count = 0;
    clap_output_events_t list {};
};

class ClapHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        library = dlopen (KEVA_CLAP_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (library, nullptr) << dlerror();
        entry = static_cast<const clap_plugin_entry_t*> (dlsym (library, "clap_entry"));
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (entry->init (KEVA_CLAP_BINARY));
        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (clapPluginFactoryId));
        ASSERT_NE (factory, nullptr);
        ASSERT_EQ (factory->get_plugin_count (factory), 1u);
        descriptor = factory->get_plugin_descriptor (factory, 0);
        ASSERT_NE (descriptor, nullptr);
        plugin = factory->create_plugin (factory, &testHost.host, descriptor->id);
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->init (plugin));
        params = static_cast<const clap_plugin_params_t*> (plugin->get_extension (plugin, clapExtParams));
        ASSERT_NE (params, nullptr);
    }

    // The null checks cover a SetUp that stopped early. The plug-in goes first, then deinit, then
    // dlclose, because the code of the first two lives in the library.
    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->destroy (plugin);
        if (entry != nullptr)
            entry->deinit();
        if (library != nullptr)
            dlclose (library);
    }

    // Looks the id up by name, so the tests depend on the names and not on how ids are chosen. An
    // unknown name is a non-fatal failure and gives clapInvalidId, with which the test runs on.
    clap_id idOf (const std::string& name) const
    {
        for (uint32_t i = 0; i < params->count (plugin); ++i)
        {
            clap_param_info_t info {};
            if (params->get_info (plugin, i, &info) && name == info.name)
                return info.id;
        }
        ADD_FAILURE() << "no parameter " << name;
        return clapInvalidId;
    }

    double valueOf (const std::string& name) const
    {
        // Outside each parameter's range (the lowest minimum is -100), so a get_value that writes
        // nothing cannot pass for a real value.
        double value = -1000.0;
        EXPECT_TRUE (params->get_value (plugin, idOf (name), &value));
        return value;
    }

    std::string textOf (const std::string& name, double value) const
    {
        char text[64] {};
        EXPECT_TRUE (params->value_to_text (plugin, idOf (name), value, text, sizeof (text)));
        return text;
    }

    void flush (InputEvents& in, OutputEvents& out) const { params->flush (plugin, &in.list, &out.list); }

    void setBypass (double value) const
    {
        InputEvents events;
        events.add (idOf ("Bypass"), value);
        OutputEvents none;
        flush (events, none);
    }

    static std::vector<std::vector<float>> noise (int channels, int length)
    {
        // The fixed seed gives the same signal on each call, and channel 0 of a shorter call is
        // the start of channel 0 of a longer one. The channels are filled one after the other from
        // one generator, so they differ and a mix-up of left and right would show.
        std::mt19937 random (5);
        std::uniform_real_distribution<float> sample (-0.7f, 0.7f);
        std::vector<std::vector<float>> signal ((size_t) channels, std::vector<float> ((size_t) length));
        for (auto& channel : signal)
            for (auto& x : channel)
                x = sample (random);
        return signal;
    }

    // Runs `input` through the active plug-in as a host would, in blocks of
    // at most `block` frames of 32- or 64-bit samples, with a bypass event
    // (unchanged value) in every block.
    std::vector<std::vector<float>> processAll (const std::vector<std::vector<float>>& input, bool doublePrecision, uint32_t block)
    {
        const auto channels = (uint32_t) input.size();
        const auto length = (int) input[0].size();
        // One block of storage per channel, reused for each block. The pointer arrays below stay
        // valid because the vectors are not resized after this.
        std::vector<std::vector<float>> in32 (channels, std::vector<float> (block)), out32 = in32;
        std::vector<std::vector<double>> in64 (channels, std::vector<double> (block)), out64 = in64;
        std::vector<float*> in32p, out32p;
        std::vector<double*> in64p, out64p;
        for (uint32_t c = 0; c < channels; ++c)
        {
            in32p.push_back (in32[c].data());
            out32p.push_back (out32[c].data());
            in64p.push_back (in64[c].data());
            out64p.push_back (out64[c].data());
        }

        // Read once and sent with each block: the repeated event must neither alter the sound nor
        // be reported back.
        const auto bypass = valueOf ("Bypass");
        std::vector<std::vector<float>> output (channels);
        for (int start = 0; start < length; start += (int) block)
        {
            // The last block may be shorter: 3216 frames in blocks of 512 make six full ones and
            // one of 144.
            const auto frames = (uint32_t) std::min ((int) block, length - start);
            // Each sample is stored as float first, so the 64-bit buffer holds exactly the 32-bit
            // value and a bypassed run converts back without loss.
            for (uint32_t c = 0; c < channels; ++c)
                for (uint32_t i = 0; i < frames; ++i)
                    in64[c][i] = in32[c][i] = input[c][(size_t) start + i];

            clap_audio_buffer_t inBuffer { nullptr, nullptr, channels, 0, 0 };
            clap_audio_buffer_t outBuffer { nullptr, nullptr, channels, 0, 0 };
            if (doublePrecision)
            {
                inBuffer.data64 = in64p.data();
                outBuffer.data64 = out64p.data();
            }
            else
            {
                inBuffer.data32 = in32p.data();
                outBuffer.data32 = out32p.data();
            }
            InputEvents events;
            events.add (idOf ("Bypass"), bypass);
            OutputEvents out;
            clap_process_t process { start, frames, nullptr, &inBuffer, &outBuffer, 1, 1, &events.list, &out.list };
            EXPECT_EQ (plugin->process (plugin, &process), CLAP_PROCESS_CONTINUE);
            EXPECT_EQ (out.count, 0); // the host's own change is not echoed
            for (uint32_t c = 0; c < channels; ++c)
                for (uint32_t i = 0; i < frames; ++i)
                    output[c].push_back (doublePrecision ? (float) out64[c][i] : out32[c][i]);
        }
        return output;
    }

    // The first 1168 output samples must be zeros; from there output[1168] equals input[0],
    // output[1169] equals input[1], and so on. There is no tolerance, since bypass must not touch
    // the samples. The ASSERT stops at the first difference, so a shifted signal gives one message
    // instead of thousands.
    static void expectDelayedCopy (const std::vector<std::vector<float>>& output, const std::vector<std::vector<float>>& input)
    {
        ASSERT_EQ (output.size(), input.size());
        for (size_t c = 0; c < output.size(); ++c)
            for (size_t i = 0; i < output[c].size(); ++i)
                ASSERT_EQ (output[c][i], i < (size_t) latencyAt48k ? 0.0f : input[c][i - latencyAt48k]) << c << " " << i;
    }

    TestHost testHost;
    void* library = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    const clap_plugin_descriptor_t* descriptor = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
};
} // namespace

// Also asks for things that do not exist: another factory, index 1 of a list of one and a foreign
// plug-in id all have to come back as null.
TEST_F (ClapHostTest, EntryAndFactoryDescribeKeva)
{
    EXPECT_EQ (entry->clap_version.major, 1u);
    EXPECT_EQ (entry->get_factory ("clap.other-factory"), nullptr);
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);
    EXPECT_EQ (factory->create_plugin (factory, &testHost.host, "some.other.plugin"), nullptr);

    EXPECT_STREQ (descriptor->name, "KEVA");
    EXPECT_STREQ (descriptor->vendor, "Ondrel Audio");
    EXPECT_STREQ (descriptor->version, KEVA_VERSION_STRING);
    EXPECT_STREQ (descriptor->description, "Voice leveler & finisher for podcast and YouTube");
    EXPECT_GT (std::strlen (descriptor->id), 0u);
    std::vector<std::string> features;
    for (auto* f = descriptor->features; *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "compressor", "limiter", "mono", "stereo" }));
    EXPECT_EQ (plugin->desc, descriptor);
    EXPECT_EQ (plugin->get_extension (plugin, "clap.no-such-extension"), nullptr);
}

TEST_F (ClapHostTest, ParametersCarryRangesDefaultsFlagsAndTexts)
{
    struct Case
    {
        const char* name;
        double min, max, defaultValue;
        bool stepped, bypass;
    };
    // Listed in the plug-in's own order, since row i is compared with get_info at index i; a
    // reordering fails even if the parameters are the same.
    const Case cases[] = {
        { "Amount", 0, 100, 50, false, false },     { "Brightness", -100, 100, 0, false, false },
        { "Target Loudness", -30, -9, -16, false, false }, { "Low Cut", 0, 4, 2, true, false },
        { "Ceiling", 0, 3, 0, true, false },         { "Noise Cleanup", 0, 1, 1, true, false },
        { "Bypass", 0, 1, 0, true, true },
    };
    ASSERT_EQ (params->count (plugin), std::size (cases));
    std::vector<clap_id> ids;
    for (uint32_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        clap_param_info_t info {};
        ASSERT_TRUE (params->get_info (plugin, i, &info));
        EXPECT_STREQ (info.name, c.name);
        EXPECT_DOUBLE_EQ (info.min_value, c.min);
        EXPECT_DOUBLE_EQ (info.max_value, c.max);
        EXPECT_DOUBLE_EQ (info.default_value, c.defaultValue);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, c.stepped);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, c.bypass);
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_DOUBLE_EQ (valueOf (c.name), c.defaultValue);
        ids.push_back (info.id);
    }
    // unique drops only neighbouring repeats, which is why the ids are sorted first; the end it
    // returns equals end() only if no two ids are the same.
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (std::unique (ids.begin(), ids.end()), ids.end());
    clap_param_info_t info {};
    // The seven parameters have indices 0 to 6, so 7 is the first one past the end.
    EXPECT_FALSE (params->get_info (plugin, 7, &info));

    // Texts round, so 49.6 reads as 50%. For a stepped parameter the value is an index into its
    // choices: Low Cut at 2 is 80 Hz, not 2 Hz.
    EXPECT_EQ (textOf ("Amount", 49.6), "50%");
    EXPECT_EQ (textOf ("Brightness", 0.0), "Neutral");
    EXPECT_EQ (textOf ("Target Loudness", -16.0), "-16.0 LUFS");
    EXPECT_EQ (textOf ("Low Cut", 2.0), "80 Hz");
    EXPECT_EQ (textOf ("Ceiling", 3.0), "-3 dBTP");

    double value = 0.0;
    EXPECT_TRUE (params->text_to_value (plugin, idOf ("Target Loudness"), "-20.0 LUFS", &value));
    EXPECT_DOUBLE_EQ (value, -20.0);
    EXPECT_FALSE (params->get_value (plugin, clapInvalidId, &value));
}

TEST_F (ClapHostTest, ProcessesWithTheReportedLatencyAndBypass)
{
    auto* ports = static_cast<const clap_plugin_audio_ports_t*> (plugin->get_extension (plugin, clapExtAudioPorts));
    auto* latency = static_cast<const clap_plugin_latency_t*> (plugin->get_extension (plugin, clapExtLatency));
    ASSERT_NE (ports, nullptr);
    ASSERT_NE (latency, nullptr);
    for (const auto isInput : { true, false })
    {
        ASSERT_EQ (ports->count (plugin, isInput), 1u);
        clap_audio_port_info_t info {};
        ASSERT_TRUE (ports->get (plugin, 0, isInput, &info));
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, clapPortStereo);
        EXPECT_NE (info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
        EXPECT_FALSE (ports->get (plugin, 1, isInput, &info));
    }

    // The same instance runs both formats in turn, so the second pass also covers activating again
    // after deactivate. The latency counter is not reset between them and must still read 1.
    for (const auto doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision ? "64-bit" : "32-bit");
        constexpr uint32_t block = 512;
        setBypass (1.0); // before activation, so that it starts without a fade
        ASSERT_TRUE (plugin->activate (plugin, 48000.0, 32, block));
        EXPECT_EQ (latency->get (plugin), (uint32_t) latencyAt48k);
        EXPECT_EQ (testHost.latencyChanges, 1); // told once, by the first activation
        ASSERT_TRUE (plugin->start_processing (plugin));

        const int length = latencyAt48k + 4 * (int) block;
        const auto input = noise (2, length);
        const auto output = processAll (input, doublePrecision, block);

        expectDelayedCopy (output, input);
        EXPECT_DOUBLE_EQ (valueOf ("Bypass"), 1.0);

        // Processing again: finite output that is no longer the dry signal.
        setBypass (0.0);
        const auto fresh = noise (2, 48000);
        const auto processed = processAll (fresh, doublePrecision, block);
        double difference = 0.0;
        // Starts at 2336, twice the latency, which leaves the first moments after the switch out
        // of the comparison. Taking the input 1168 samples earlier lines the two up, so a mere
        // delay adds nothing to the sum.
        for (size_t i = 2 * latencyAt48k; i < processed[0].size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (processed[0][i])) << i;
            difference += std::abs (processed[0][i] - fresh[0][i - latencyAt48k]);
        }
        EXPECT_GT (difference, 1.0);

        plugin->stop_processing (plugin);
        plugin->deactivate (plugin);
    }
}

TEST_F (ClapHostTest, StateSavesAndLoadsThroughPartialStreams)
{
    struct Stream
    {
        std::vector<char> bytes;
        size_t position = 0;
    } stream;
    clap_ostream_t ostream { &stream, [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                                auto& self = *static_cast<Stream*> (s->ctx);
                                const auto n = std::min<uint64_t> (size, 100); // hosts may take less than offered
                                self.bytes.insert (self.bytes.end(), (const char*) data, (const char*) data + n);
                                return (int64_t) n;
                            } };
    clap_istream_t istream { &stream, [] (const clap_istream_t* s, void* data, uint64_t size) -> int64_t {
                                auto& self = *static_cast<Stream*> (s->ctx);
                                // The least of what is asked, 77 bytes and what is left. Once all
                                // bytes are read this is 0, which in CLAP means the end of the
                                // stream.
                                const auto n = std::min<uint64_t> ({ size, 77, self.bytes.size() - self.position });
                                std::memcpy (data, self.bytes.data() + self.position, n);
                                self.position += n;
                                return (int64_t) n;
                            } };

    auto* state = static_cast<const clap_plugin_state_t*> (plugin->get_extension (plugin, clapExtState));
    ASSERT_NE (state, nullptr);

    InputEvents changes;
    changes.add (idOf ("Amount"), 30.0);
    changes.add (idOf ("Target Loudness"), -20.0);
    changes.add (idOf ("Low Cut"), 4.0);
    OutputEvents echoed;
    flush (changes, echoed);
    EXPECT_EQ (echoed.count, 0);
    EXPECT_DOUBLE_EQ (valueOf ("Amount"), 30.0);

    ASSERT_TRUE (state->save (plugin, &ostream));
    // More than the 100 bytes a single write accepts, so save must have gone on with the rest
    // after a partial write.
    EXPECT_GT (stream.bytes.size(), 100u);

    // Moves two parameters away from the saved values, so that the load below has something to
    // restore. Target Loudness stays at -20 and shows that an unchanged one comes through as well.
    InputEvents later;
    later.add (idOf ("Amount"), 80.0);
    later.add (idOf ("Low Cut"), 0.0);
    flush (later, echoed);
    EXPECT_DOUBLE_EQ (valueOf ("Amount"), 80.0);

    ASSERT_TRUE (state->load (plugin, &istream));
    EXPECT_DOUBLE_EQ (valueOf ("Amount"), 30.0);
    EXPECT_DOUBLE_EQ (valueOf ("Target Loudness"), -20.0);
    EXPECT_DOUBLE_EQ (valueOf ("Low Cut"), 4.0);
    // A single rescan for the whole load, though two parameters changed.
    EXPECT_EQ (testHost.rescans, 1);
    EXPECT_EQ (testHost.flushRequests, 0); // the host's own load is not reported back as a change

    // Data that is not a saved state changes nothing.
    stream.bytes.assign (64, 'x');
    // Rewinds the reader. Left at the end of the saved state, position would lie past the 64
    // bytes, and the unsigned subtraction in the read callback would wrap round to a huge count.
    stream.position = 0;
    state->load (plugin, &istream);
    EXPECT_DOUBLE_EQ (valueOf ("Amount"), 30.0);
}

TEST_F (ClapHostTest, SwitchesToMonoByPortConfiguration)
{
    auto* configs = static_cast<const clap_plugin_audio_ports_config_t*> (plugin->get_extension (plugin, clapExtAudioPortsConfig));
    auto* ports = static_cast<const clap_plugin_audio_ports_t*> (plugin->get_extension (plugin, clapExtAudioPorts));
    ASSERT_NE (configs, nullptr);
    ASSERT_NE (ports, nullptr);
    ASSERT_EQ (configs->count (plugin), 2u);

    clap_id monoId = clapInvalidId, stereoId = clapInvalidId;
    for (uint32_t i = 0; i < 2; ++i)
    {
        clap_audio_ports_config_t config {};
        ASSERT_TRUE (configs->get (plugin, i, &config));
        EXPECT_EQ (config.input_port_count, 1u);
        EXPECT_EQ (config.output_port_count, 1u);
        EXPECT_EQ (config.main_input_channel_count, config.main_output_channel_count);
        (config.main_output_channel_count == 1 ? monoId : stereoId) = config.id;
    }
    // If both configurations were mono, or neither, one of the two ids would still be invalid
    // here.
    ASSERT_NE (monoId, clapInvalidId);
    ASSERT_NE (stereoId, clapInvalidId);
    EXPECT_FALSE (configs->select (plugin, 99));

    ASSERT_TRUE (configs->select (plugin, monoId));
    clap_audio_port_info_t info {};
    ASSERT_TRUE (ports->get (plugin, 0, false, &info));
    EXPECT_EQ (info.channel_count, 1u);
    EXPECT_STREQ (info.port_type, clapPortMono);

    setBypass (1.0);
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 256));
    EXPECT_FALSE (configs->select (plugin, stereoId)); // not while active
    // 2168 frames in blocks of 256 end with a short block of 120, so a partial block is covered
    // too.
    const auto input = noise (1, latencyAt48k + 1000);
    expectDelayedCopy (processAll (input, false, 256), input);
    plugin->deactivate (plugin);

    ASSERT_TRUE (configs->select (plugin, stereoId));
    ASSERT_TRUE (ports->get (plugin, 0, true, &info));
    EXPECT_EQ (info.channel_count, 2u);
}

// Speech with a NaN and an infinite burst, in 32- and 64-bit samples, through
// a fresh plug-in per run: the bursts come out as the silence in their place
// would, everything is finite, and three seconds after the last burst the
// level is the clean run's.
TEST_F (ClapHostTest, NonFiniteInputBurstsComeOutAsSilenceAndTheLevelRecovers)
{
    const auto material = zel::test::speechWithNonFiniteBursts (48000.0, 20.0);
    // The order sets the meaning of outputs below: 0 is the clean run, 1 the one with bursts, 2
    // the one with silence in their place.
    const std::vector<std::vector<float>>* inputs[] = { &material.clean, &material.bursts, &material.silenced };
    for (const auto doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision ? "64-bit" : "32-bit");
        std::vector<std::vector<float>> outputs[3];
        for (int k = 0; k < 3; ++k)
        {
            // The runs are compared with each other, so none may inherit state from the one
            // before. plugin is overwritten straight after destroy, so TearDown does not destroy
            // the old instance again, and params has to be fetched anew because it came from that
            // instance.
            plugin->destroy (plugin);
            plugin = factory->create_plugin (factory, &testHost.host, descriptor->id);
            ASSERT_NE (plugin, nullptr);
            ASSERT_TRUE (plugin->init (plugin));
            params = static_cast<const clap_plugin_params_t*> (plugin->get_extension (plugin, clapExtParams));
            ASSERT_NE (params, nullptr);
            ASSERT_TRUE (plugin->activate (plugin, 48000.0, 32, 512));
            ASSERT_TRUE (plugin->start_processing (plugin));
            outputs[k] = processAll (*inputs[k], doublePrecision, 512);
            plugin->stop_processing (plugin);
            plugin->deactivate (plugin);
        }

        EXPECT_EQ (zel::test::firstNonFinite (outputs[1]), -1);
        // Compared for exact equality: a burst must leave no trace, in its place or after it. NaN
        // is unequal to itself, so one left in the output would fail here as well.
        EXPECT_TRUE (outputs[1] == outputs[2]) << "the bursts did not come out as silence would";
        // The last 5 of the 20 seconds, from frame 720000 on, in both the clean run and the burst
        // run.
        const auto from = (size_t) (15.0 * 48000.0), to = outputs[0][0].size();
        EXPECT_NEAR (zel::test::rmsDb (outputs[1], from, to), zel::test::rmsDb (outputs[0], from, to), 0.1);
    }
}

// What a host hands the parameter and state extensions, byte for byte: texts
// that are not a bounded, well-formed UTF-8 text or give no number are
// refused (the value untouched); streams that fail, give more than asked or
// go on past any state KEVA could have written are refused before they fill
// memory, and the parameters keep their values.
TEST_F (ClapHostTest, OutsideTextsAndStreamsAreRefusedOrRead)
{
    struct TextCase
    {
        const char* what;
        std::string parameter;
        std::string text;
        bool accepted;
        double value;
    };
    // Numbers beyond the range are accepted and clamped: 1e999 gives Amount's maximum of 100, and
    // the huge negative number gives -30, the minimum of Target Loudness. A choice reads as its
    // index, so "100 Hz" on Low Cut gives 3, and "50" followed by a broken sequence is refused as
    // a whole, not read as 50.
    const TextCase texts[] {
        { "a cut-off UTF-8 sequence", "Amount", "\xe2", false, 0.0 },
        { "a cut-off sequence after digits", "Amount", "50\xe2\x82", false, 0.0 },
        { "an overlong form", "Amount", "\xc0\xb5\x30", false, 0.0 },
        { "a surrogate code point", "Amount", "\xed\xa0\x80", false, 0.0 },
        { "longer than any parameter text", "Amount", std::string (5000, '5'), false, 0.0 },
        { "a text with no number reads as 0, as typed texts do", "Amount", "nan", true, 0.0 },
        { "a number past the range is kept in it", "Amount", "1e999", true, 100.0 },
        { "an exponent too long for JUCE's own reader", "Amount", "1e7777777777777777", true, 100.0 },
        { "a negative one", "Target Loudness", "-1e7777777777777777", true, -30.0 },
        { "a switch by a number too long for JUCE's own reader", "Bypass", "99999999999999999999", true, 1.0 },
        { "the amount's own text", "Amount", "42%", true, 42.0 },
        { "a loudness with its unit", "Target Loudness", "-20.0 LUFS", true, -20.0 },
        { "a choice by its name", "Low Cut", "100 Hz", true, 3.0 },
        { "a switch by its name", "Bypass", "On", true, 1.0 },
    };
    for (const auto& c : texts)
    {
        SCOPED_TRACE (c.what);
        // No parameter can take this value, so finding it afterwards shows that a refused text
        // wrote nothing.
        double value = -12345.0;
        EXPECT_EQ (params->text_to_value (plugin, idOf (c.parameter), c.text.c_str(), &value), c.accepted);
        EXPECT_DOUBLE_EQ (value, c.accepted ? c.value : -12345.0);
    }

    auto* state = static_cast<const clap_plugin_state_t*> (plugin->get_extension (plugin, clapExtState));
    ASSERT_NE (state, nullptr);
    struct Stream
    {
        std::vector<char> bytes;
        uint64_t position = 0;
        // A plain function pointer, so that the one read callback below can serve each case; the
        // chosen function gets the Stream as an argument because it cannot capture it.
        int64_t (*give) (Stream&, void*, uint64_t) = nullptr;
    };
    // Captures nothing, so it converts to the function pointer in StreamCase. Once the bytes are
    // used up it returns 0, the end of the stream.
    const auto fromBytes = [] (Stream& s, void* data, uint64_t size) -> int64_t {
        const auto n = std::min<uint64_t> (size, s.bytes.size() - s.position);
        std::memcpy (data, s.bytes.data() + s.position, n);
        s.position += n;
        return (int64_t) n;
    };
    struct StreamCase
    {
        const char* what;
        int64_t (*give) (Stream&, void*, uint64_t);
        bool accepted;
        uint64_t mostRead; // the stream may be read no further
    };
    // mostRead bounds position, which the callbacks advance: a failing read leaves it at 0, a
    // false count must stop the load within 1 MiB, and the endless stream may be read for at most
    // 16 + 1 = 17 MiB.
    const StreamCase streams[] {
        { "a failing read", [] (Stream&, void*, uint64_t) -> int64_t { return -1; }, false, 0 },
        { "a read that claims more than it was asked for",
          [] (Stream& s, void*, uint64_t size) -> int64_t { s.position += size; return (int64_t) size + 1; }, false, 1u << 20 },
        { "a stream that never ends",
          [] (Stream& s, void* data, uint64_t size) -> int64_t {
              std::memset (data, '<', size);
              s.position += size;
              return (int64_t) size;
          },
          false, (16u << 20) + (1u << 20) },
        { "KEVA's own saved state", fromBytes, true, 1u << 20 },
    };
    for (const auto& c : streams)
    {
        SCOPED_TRACE (c.what);
        // Amount is 33 before the load and 61 in the saved bytes, so the value afterwards tells
        // the outcome: 61 for an accepted stream, 33 for a refused one.
        InputEvents set;
        set.add (idOf ("Amount"), 33.0);
        OutputEvents echoed;
        flush (set, echoed);

        Stream stream;
        {
            // The saved state of Amount 61.
            InputEvents saved;
            saved.add (idOf ("Amount"), 61.0);
            flush (saved, echoed);
            clap_ostream_t out { &stream, [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                                    auto& self = *static_cast<Stream*> (s->ctx);
                                    self.bytes.insert (self.bytes.end(), (const char*) data, (const char*) data + size);
                                    return (int64_t) size;
                                } };
            ASSERT_TRUE (state->save (plugin, &out));
            // Puts Amount back to 33 after the save. A flush only reads the events, so the same
            // list can be sent again.
            flush (set, echoed);
        }
        stream.give = c.give;
        clap_istream_t in { &stream, [] (const clap_istream_t* s, void* data, uint64_t size) -> int64_t {
                               auto& self = *static_cast<Stream*> (s->ctx);
                               return self.give (self, data, size);
                           } };
        EXPECT_EQ (state->load (plugin, &in), c.accepted);
        EXPECT_LE (stream.position, c.mostRead);
        EXPECT_DOUBLE_EQ (valueOf ("Amount"), c.accepted ? 61.0 : 33.0);
    }
}
