#pragma once

#include "module/core/FilterRefusalLog.h"
#include "module/devices/SyncBuffer.h"

#include <obs.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel
{
// The "mirovane_source_mixer" input source: mixes other OBS sources, picked
// by name in numbered slots, each with a gain and switches that follow the
// picked source's mute and fader. Each slot's audio crosses from its source's
// clock to OBS's mix clock through a SyncBuffer.
//
// Threading contract:
// - create, update, getProperties, destroy: whichever thread OBS calls them
//   on (its UI thread, mostly). videoTick: OBS graphics thread. capture: the
//   thread that emits a bound source's audio (real time). mix: the OBS audio
//   output thread (real time).
// - The slot table never moves: slots are allocated once, published with a
//   release store and kept until the mixer is destroyed; dropping a slot only
//   unbinds it and lowers the live count. So the capture and mix callbacks can
//   walk the table while update adds or drops slots.
// - `lock` guards each slot's binding (weak reference, name, last lookup);
//   only update, videoTick, getProperties and the destructor take it, and a
//   mixer takes another mixer's lock only with its own released. Lookups,
//   capture registration and releases happen outside it.
// - capture and mix take no lock and never allocate: they see a slot's
//   binding only through its `source` pointer, which videoTick publishes
//   once the slot's SyncBuffer is sized and prepared for OBS's format there,
//   and which unbinding (or videoTick, when the bound source is gone)
//   clears. A buffer to be emptied is asked to (requestReset); its reader
//   empties it at its next read. The SyncBuffer's own sides only try-lock.
// - A slot is never bound to this mixer itself or to a mixer whose bound
//   slots lead back to it (checked when binding, on the graphics thread, where
//   all bindings happen one after another); the refusal is logged once.
// - The mix's scratch buffers are sized when a slot or the mixer is made; a
//   longer mix block is mixed in pieces of that size. Capture writes each
//   packet whole, straight from OBS's planes into the slot's buffer.
class SourceMixer
{
public:
    static constexpr int initialSlots = 8;
    static constexpr int maxNamedSlots = 1000;
    static constexpr int maxSlots = maxNamedSlots + 2;
    static constexpr std::uint64_t lookupIntervalNs = 3000000000ull;

    struct Slot
    {
        Slot();

        std::atomic<obs_source_t*> source { nullptr }; // the bound source, published for capture and mix; no reference held
        obs_weak_source_t* weakSource = nullptr;        // under lock
        std::string name;                                // under lock; empty: no source
        std::uint64_t lastResolveNs = 0;                 // under lock
        std::string refusedName;                         // under lock; the name last refused as a loop (logged once)

        std::atomic<float> gain { 0.0f };
        std::atomic<bool> postMute { false };
        std::atomic<bool> postFader { false };

        SyncBuffer buffer { "SourceMixer" };
        std::vector<std::vector<float>> mixScratch;
        std::vector<float*> mixPointers;

        std::atomic<bool> active { false };
        std::atomic<std::uint64_t> lastCaptureNs { 0 };

        // Set before every write or read of the buffer. A reset zeroes the
        // whole ring (megabytes), so one that would find the buffer already
        // empty is skipped: unbound slots and muted Post-Mute sources would
        // otherwise clear it on every block.
        std::atomic<bool> bufferUsed { false };
    };

    SourceMixer (obs_data_t* settings, obs_source_t* source);
    ~SourceMixer();

    void update (obs_data_t* settings);
    obs_properties_t* getProperties();
    void videoTick();

    int getSlotCount() const noexcept { return slotCount.load (std::memory_order_acquire); }

    // For diagnostics and tests, from any thread: the clock-bridging buffer
    // of a slot below getSlotCount (only its thread-safe getters).
    const SyncBuffer& getSlotBuffer (int index) const noexcept { return slotAt (index).buffer; }

private:
    static void captureThunk (void* param, obs_source_t* source, const audio_data* audio, bool muted);
    static void mixThunk (void* param, size_t mixIndex, audio_data* data);

    enum class Loop { none, itself, throughOthers };

    // Graphics thread: whether binding `candidate` would mix this mixer into
    // itself. Takes each other mixer's lock in turn, never two at once.
    Loop findLoop (obs_source_t* candidate) const;
    static bool reaches (obs_source_t* from, obs_source_t* target, int depth);

    void capture (obs_source_t* caller, const audio_data* audio, bool muted);
    void mix (const audio_data* data);

    Slot& slotAt (int index) const noexcept { return *slotTable[(size_t) index].load (std::memory_order_acquire); }
    void resizeSlots (int count);                   // UI thread
    void unbind (obs_weak_source_t* weak, Slot& slot);
    static void resetBuffer (Slot& slot) noexcept;
    int countNamedSlots();

    obs_source_t* const self;
    obsx::FilterRefusalLog refusals { "SourceMixer" };
    std::mutex lock;
    std::atomic<int> layout { 0 };

    std::array<std::atomic<Slot*>, maxSlots> slotTable {};
    std::vector<std::unique_ptr<Slot>> ownedSlots; // UI thread; every slot ever allocated
    std::atomic<int> allocatedSlots { 0 };
    std::atomic<int> slotCount { 0 };

    obs_source_audio audio {};
    std::vector<std::vector<float>> outBuffers;
};

// The OBS source record of the Source Mixer.
const obs_source_info& getSourceMixerInfo();
} // namespace zel
