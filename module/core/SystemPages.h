#pragma once

#include <cstddef>

namespace zel
{
// Zeroed memory taken straight from the operating system's pages, given back
// to it when freed, with an inaccessible page on each side so that a run
// past either end faults at once. For the large sample stores that come and
// go with filters (a clock-bridging ring keeps a million samples a channel):
// once the C allocator has freed one mapped block it serves every smaller
// one from its arenas, and there the holes such blocks leave stay resident
// long after the filter that owned them has gone.
//
// Threading contract: construction, assignment and destruction map and unmap
// pages, so they belong off the audio thread; data and size are plain reads.
// One owner at a time.
class SystemPages
{
public:
    SystemPages() noexcept = default;
    // Throws std::bad_alloc when the system refuses. Zero bytes holds nothing.
    explicit SystemPages (std::size_t bytes);
    ~SystemPages();

    SystemPages (SystemPages&& other) noexcept;
    SystemPages& operator= (SystemPages&& other) noexcept;
    SystemPages (const SystemPages&) = delete;
    SystemPages& operator= (const SystemPages&) = delete;

    void* data() const noexcept { return usable; }
    std::size_t size() const noexcept { return bytes; }

private:
    void release() noexcept;

    void* mapping = nullptr;
    std::size_t mappedBytes = 0;
    void* usable = nullptr;
    std::size_t bytes = 0;
};
} // namespace zel
