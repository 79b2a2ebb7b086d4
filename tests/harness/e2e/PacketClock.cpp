// The "stagelink_e2e_packet_clock" audio filter: placed first in a media
// source's filter list, it sees each packet on the source's own thread before
// any of the module's filters do, and logs the packets that reach it late:
//   [stagelink-e2e-probe] packet of '<source>' reached its filters <ms> ms late (<frames> frames)
// Late is against the packet's own timestamp: a media source hands a packet
// over when its time is due, so the arrival minus the timestamp is the same
// for every packet but what the thread lost on the way (a wait for a
// processor, a page fault). The least such difference of the last packets is
// the baseline. A source that sends its first packets ahead of time would
// lower the baseline, so a packet counts as late only by as much as it also
// came after the previous one's end. What a late packet then costs further
// on (an underrun of a buffer it feeds) tells whether the module's own code
// added to the delay.
//
// Threading: filter_audio runs on the source's thread only; create and
// destroy on whichever thread OBS uses, never during filter_audio.

#include "PacketClock.h"

#include <obs-module.h>
#include <util/platform.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace
{
// Packets at least this late are logged.
constexpr std::int64_t loggedLatenessNs = 5000000;
// A difference this far above the baseline is a new timeline (the media
// restarted or was seeked), not a late packet: the baseline starts over.
constexpr std::int64_t newTimelineNs = 1000000000;

struct PacketClock
{
    obs_source_t* self = nullptr;
    std::array<std::int64_t, 64> recent {};
    std::size_t count = 0, next = 0;
    std::int64_t previousEndNs = 0; // the previous packet's arrival plus its length
};

const char* getName (void*) { return "Packet clock (tests)"; }

void* create (obs_data_t*, obs_source_t* source)
{
    auto* clock = new PacketClock();
    clock->self = source;
    return clock;
}

void destroy (void* data) { delete static_cast<PacketClock*> (data); }

obs_audio_data* filterAudio (void* data, obs_audio_data* audio)
{
    auto* clock = static_cast<PacketClock*> (data);
    const auto now = (std::int64_t) os_gettime_ns();
    const auto difference = now - (std::int64_t) audio->timestamp;
    if (clock->count > 0)
    {
        const auto baseline = *std::min_element (clock->recent.begin(), clock->recent.begin() + (std::ptrdiff_t) clock->count);
        const auto late = std::min (difference - baseline, now - clock->previousEndNs);
        if (difference - baseline >= newTimelineNs || difference - baseline <= -newTimelineNs)
            clock->count = clock->next = 0;
        else if (late >= loggedLatenessNs)
            blog (LOG_INFO, "[stagelink-e2e-probe] packet of '%s' reached its filters %.1f ms late (%u frames)",
                  obs_source_get_name (obs_filter_get_parent (clock->self)), (double) late / 1.0e6, audio->frames);
    }
    clock->recent[clock->next] = difference;
    clock->next = (clock->next + 1) % clock->recent.size();
    clock->count = std::min (clock->count + 1, clock->recent.size());
    const auto rate = (std::int64_t) audio_output_get_sample_rate (obs_get_audio());
    clock->previousEndNs = now + (rate > 0 ? (std::int64_t) audio->frames * 1000000000 / rate : 0);
    return audio;
}
} // namespace

void registerPacketClockFilter()
{
    obs_source_info info {};
    info.id = "stagelink_e2e_packet_clock";
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_AUDIO;
    info.get_name = getName;
    info.create = create;
    info.destroy = destroy;
    info.filter_audio = filterAudio;
    obs_register_source (&info);
}
