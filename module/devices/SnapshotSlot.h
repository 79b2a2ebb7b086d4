#pragma once

#include <atomic>
#include <iterator>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zel
{
// Publishes an immutable value, held by a shared pointer, from one configuring
// thread to any number of real-time readers.
//
// Threading contract:
// - load() may be called from any thread, real-time threads included, any
//   number at once and concurrently with store(). It never allocates or frees:
//   it holds a one-byte spin flag only for the copy of one shared pointer.
// - store() is called from one publishing thread at a time (as a rule the
//   message thread); stores on one slot must not overlap. It may allocate and
//   free, and it is the only place where a replaced value is destroyed: a
//   value a reader still holds stays on the retired list until a later store
//   finds the list to be its last owner.
// - No thread may load or store while the slot is destroyed.
//
// Because every replaced value that anybody else still references sits on the
// retired list, a reader dropping its copy never drops the last reference.
template <typename T>
class SnapshotSlot
{
public:
    using Pointer = std::shared_ptr<T>;

    SnapshotSlot() : spinFlag (std::make_unique<std::atomic<std::uint8_t>> (std::uint8_t { 0 })) {}

    SnapshotSlot (const SnapshotSlot&) = delete;
    SnapshotSlot& operator= (const SnapshotSlot&) = delete;

    ~SnapshotSlot() = default;

    Pointer load() const noexcept
    {
        acquireFlag();
        Pointer copy = current;
        releaseFlag();
        return copy;
    }

    void store (Pointer desired)
    {
        Pointer previous;
        acquireFlag();
        previous = std::move (current);
        current = std::move (desired);
        releaseFlag();

        if (previous != nullptr)
            retired.push_back (std::move (previous));

        sweepRetired();
    }

private:
    void acquireFlag() const noexcept
    {
        auto& flag = *spinFlag;
        for (;;)
        {
            std::uint8_t expected = 0;
            if (flag.compare_exchange_weak (expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;

            while (flag.load (std::memory_order_relaxed) != 0)
            {
               #if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
               #endif
            }
        }
    }

    void releaseFlag() const noexcept { spinFlag->store (0, std::memory_order_release); }

    // Frees, on this thread, every retired value that nobody but the list holds,
    // keeping the others in the order they were replaced.
    void sweepRetired()
    {
        auto kept = retired.begin();
        for (auto it = retired.begin(); it != retired.end(); ++it)
        {
            if (it->use_count() == 1)
                it->reset();
            else if (kept++ != it)
                *std::prev (kept) = std::move (*it);
        }
        retired.erase (kept, retired.end());
    }

    Pointer current;
    std::unique_ptr<std::atomic<std::uint8_t>> spinFlag;
    std::vector<Pointer> retired;
};
} // namespace zel
