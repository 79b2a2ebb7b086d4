#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace zel
{
// Bounded multi-producer, multi-consumer queue with a sequence number per cell.
// A producer that wins an enqueue position writes the cell's payload and then
// publishes it with a release store of the sequence; a consumer that wins a
// dequeue position reads the payload after an acquire load of the sequence and
// hands the cell back for the next lap with another release store.
//
// Threading contract: tryPush and tryPop are lock-free, never allocate and may
// be called from any number of threads at once, real-time threads included.
// clear() is not thread-safe: call it only while no thread pushes or pops.
template <typename Payload, std::size_t Capacity>
class MpmcRing
{
    static_assert (Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
    static_assert (std::is_trivially_copyable_v<Payload>, "payloads are copied in and out of the cells");

public:
    MpmcRing() noexcept { clear(); }

    MpmcRing (const MpmcRing&) = delete;
    MpmcRing& operator= (const MpmcRing&) = delete;

    static constexpr std::size_t capacity() noexcept { return Capacity; }

    // Both positions back to 0 and cell i's sequence to i: an empty ring.
    // Release stores rather than a fence: the sanitizer that checks the
    // ring's ordering understands those (and they cost a plain store here).
    void clear() noexcept
    {
        enqueuePosition.store (0, std::memory_order_release);
        dequeuePosition.store (0, std::memory_order_release);
        for (std::size_t i = 0; i < Capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_release);
    }

    // false when the ring is full.
    bool tryPush (const Payload& payload) noexcept
    {
        auto position = enqueuePosition.load (std::memory_order_relaxed);
        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            const auto difference = static_cast<std::int64_t> (sequence - position);

            if (difference == 0)
            {
                if (enqueuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.payload = payload;
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = enqueuePosition.load (std::memory_order_relaxed);
            }
        }
    }

    // Nothing when the ring is empty.
    std::optional<Payload> tryPop() noexcept
    {
        auto position = dequeuePosition.load (std::memory_order_relaxed);
        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            const auto difference = static_cast<std::int64_t> (sequence - (position + 1));

            if (difference == 0)
            {
                if (dequeuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    Payload payload = cell.payload;
                    cell.sequence.store (position + Capacity, std::memory_order_release);
                    return payload;
                }
            }
            else if (difference < 0)
            {
                return std::nullopt;
            }
            else
            {
                position = dequeuePosition.load (std::memory_order_relaxed);
            }
        }
    }

    // A hint only: about how many entries a run of pops tried now would find.
    std::size_t approximateSize() const noexcept
    {
        const auto out = dequeuePosition.load (std::memory_order_relaxed);
        const auto in = enqueuePosition.load (std::memory_order_relaxed);
        return in > out ? static_cast<std::size_t> (in - out) : 0;
    }

private:
    static constexpr std::uint64_t mask = Capacity - 1;

    struct Cell
    {
        std::atomic<std::uint64_t> sequence { 0 };
        Payload payload {};
    };

    alignas (64) std::atomic<std::uint64_t> enqueuePosition { 0 };
    alignas (64) std::atomic<std::uint64_t> dequeuePosition { 0 };
    alignas (64) Cell cells[Capacity];
};
} // namespace zel
