#pragma once

// A JACK client of the test's own on the server JACK_DEFAULT_SERVER names
// (JackDummyServer sets it): each of its outputs ("play_1", ...) plays a
// constant level, and each of its inputs ("rec_1", ...) reports the mean level
// of the last period it received. Wired to a device's ports with jack_connect,
// it is an outside source and sink that shares no clock with the test's OBS
// thread, so the levels say what arrived, whatever the latency. Made with a
// number of frames to record, it also keeps the first that many samples that
// reach "rec_1", for tests that look at the waveform itself.
//
// Threading contract: the constructor and destructor run on the test's
// thread (the destructor closes the client, after which JACK calls nothing);
// JACK's process thread touches only the port buffers and the atomics; the
// setters and getters may be called from any thread.

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <algorithm>
#include <cerrno>
#include <vector>

namespace zel::test
{
class JackLevelProbe
{
public:
    static constexpr int numPorts = 2;

    explicit JackLevelProbe (int framesToRecord = 0) : recording ((size_t) juce::jmax (0, framesToRecord), 0.0f)
    {
        client = jack_client_open ("stagelink-probe", JackNoStartServer, nullptr);
        if (client == nullptr)
            return;
        name = jack_get_client_name (client);
        for (int i = 0; i < numPorts; ++i)
        {
            const auto n = juce::String (i + 1);
            outs[(size_t) i] = jack_port_register (client, ("play_" + n).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            ins[(size_t) i] = jack_port_register (client, ("rec_" + n).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        jack_set_process_callback (client, process, this);
        if (jack_activate (client) != 0)
        {
            jack_client_close (client);
            client = nullptr;
        }
    }

    ~JackLevelProbe()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    bool isOpen() const noexcept { return client != nullptr; }
    juce::String playPort (int i) const { return name + ":play_" + juce::String (i + 1); }
    juce::String recordPort (int i) const { return name + ":rec_" + juce::String (i + 1); }

    // Connects two ports of the server (any clients'); true when they are
    // connected afterwards, also when they already were.
    bool connect (const juce::String& from, const juce::String& to) const
    {
        if (client == nullptr)
            return false;
        const int rc = jack_connect (client, from.toRawUTF8(), to.toRawUTF8());
        return rc == 0 || rc == EEXIST;
    }

    void setLevel (int port, float level) noexcept { levels[(size_t) port].store (level); }
    float getReceived (int port) const noexcept { return received[(size_t) port].load(); }
    int getPeriods() const noexcept { return periods.load(); }
    // What "rec_1" has received so far, from the first period on.
    std::vector<float> getRecording() const
    {
        const auto n = (size_t) recorded.load (std::memory_order_acquire);
        return { recording.begin(), recording.begin() + (std::ptrdiff_t) n };
    }

private:
    static int process (jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<JackLevelProbe*> (arg);
        for (size_t i = 0; i < (size_t) numPorts; ++i)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (self.outs[i], frames));
            const auto level = self.levels[i].load (std::memory_order_relaxed);
            for (jack_nframes_t n = 0; n < frames; ++n)
                out[n] = level;

            const auto* in = static_cast<const float*> (jack_port_get_buffer (self.ins[i], frames));
            double sum = 0.0;
            for (jack_nframes_t n = 0; n < frames; ++n)
                sum += in[n];
            self.received[i].store (frames > 0 ? (float) (sum / frames) : 0.0f, std::memory_order_relaxed);
            if (i == 0)
            {
                const auto at = (size_t) self.recorded.load (std::memory_order_relaxed);
                const auto n = std::min ((size_t) frames, self.recording.size() - at);
                std::copy (in, in + n, self.recording.begin() + (std::ptrdiff_t) at);
                self.recorded.store ((int) (at + n), std::memory_order_release);
            }
        }
        self.periods.fetch_add (1, std::memory_order_release);
        return 0;
    }

    jack_client_t* client = nullptr;
    juce::String name;
    std::array<jack_port_t*, numPorts> outs {}, ins {};
    std::array<std::atomic<float>, numPorts> levels {}, received {};
    std::atomic<int> periods { 0 };
    std::vector<float> recording; // sized before the client is activated
    std::atomic<int> recorded { 0 };
};
} // namespace zel::test
