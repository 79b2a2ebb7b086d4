/*
 * Maps a private block with one inaccessible page at each end and opens only the middle for
 * reading and writing. The object remembers both the whole mapping, which munmap needs, and the
 * inner address it hands out; moving transfers the two together.
 */
#include "module/core/SystemPages.h"

#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace zel
{
SystemPages::SystemPages (std::size_t wanted)
{
    if (wanted == 0)
        return;

    const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192, and the mapping with its
    // guards takes 16384.
    const auto rounded = (wanted + page - 1) / page * page;
    // The guard pages on either side are mapped without access from the start.
    auto* whole = ::mmap (nullptr, rounded + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (whole == MAP_FAILED)
        throw std::bad_alloc();

    auto* inner = static_cast<char*> (whole) + page;
    if (::mprotect (inner, rounded, PROT_READ | PROT_WRITE) != 0)
    {
        ::munmap (whole, rounded + 2 * page);
        throw std::bad_alloc();
    }

    // Set only once both calls have succeeded. A constructor that throws gets no destructor call,
    // so the failure path above unmaps the block itself.
    mapping = whole;
    mappedBytes = rounded + 2 * page;
    usable = inner;
    bytes = wanted;
}

SystemPages::~SystemPages()
{
    release();
}

SystemPages::SystemPages (SystemPages&& other) noexcept
    : mapping (std::exchange (other.mapping, nullptr)),
      mappedBytes (std::exchange (other.mappedBytes, 0)),
      usable (std::exchange (other.usable, nullptr)),
      bytes (std::exchange (other.bytes, 0))
{
}

SystemPages& SystemPages::operator= (SystemPages&& other) noexcept
{
    // Without this test, self-assignment would unmap the very pages it means to keep.
    if (this != &other)
    {
        release();
        mapping = std::exchange (other.mapping, nullptr);
        mappedBytes = std::exchange (other.mappedBytes, 0);
        usable = std::exchange (other.usable, nullptr);
        bytes = std::exchange (other.bytes, 0);
    }
    return *this;
}

void SystemPages::release() noexcept
{
    if (mapping != nullptr)
        ::munmap (mapping, mappedBytes);
    // Cleared so that a further release finds nothing to unmap.
    mapping = usable = nullptr;
    mappedBytes = bytes = 0;
}
} // namespace zel
