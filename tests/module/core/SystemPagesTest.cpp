/*
 * Checks that SystemPages hands out zeroed, writable memory of the size asked for, gives it up
 * when moved from, and faults on a write one byte outside either end.
 */
#include "module/core/SystemPages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace
{
using zel::SystemPages;

TEST (SystemPagesTest, HoldsZeroedWritableMemoryAndMovesItsOwnership)
{
    // One byte, exactly one 4 KiB page, one byte over, and 4 MiB, so sizes on and off a page
    // boundary are covered.
    for (const std::size_t bytes : { (std::size_t) 1, (std::size_t) 4096, (std::size_t) 4097, (std::size_t) 4 << 20 })
    {
        SystemPages pages (bytes);
        ASSERT_NE (pages.data(), nullptr) << bytes;
        EXPECT_EQ (pages.size(), bytes);
        auto* p = static_cast<unsigned char*> (pages.data());
        EXPECT_EQ (p[0], 0);
        EXPECT_EQ (p[bytes - 1], 0);
        std::memset (p, 0x5a, bytes);

        SystemPages moved (std::move (pages));
        EXPECT_EQ (pages.data(), nullptr);
        EXPECT_EQ (moved.data(), p);
        EXPECT_EQ (static_cast<unsigned char*> (moved.data())[bytes - 1], 0x5a);
    }
    EXPECT_EQ (SystemPages (0).data(), nullptr);
}

TEST (SystemPagesTest, ARunPastEitherEndFaultsAtOnce)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // A whole number of 4 KiB pages, so the block can end exactly where the next page begins.
    const std::size_t bytes = 8192;
    EXPECT_DEATH ({
        SystemPages pages (bytes);
        static_cast<volatile unsigned char*> (pages.data())[bytes] = 1;
    }, "");
    EXPECT_DEATH ({
        SystemPages pages (bytes);
        static_cast<volatile unsigned char*> (pages.data())[-1] = 1;
    }, "");
}
} // namespace
