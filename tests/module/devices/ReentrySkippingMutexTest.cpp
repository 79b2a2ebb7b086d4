#include "module/devices/ReentrySkippingMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace zel
{
namespace
{
ReentrySkippingMutex* interruptedMutex = nullptr;
volatile std::sig_atomic_t nestedOwned = -1;

// Stands for OBS's SIGINT handler running the shut-down that reaches the MIDI
// layer again on the interrupted thread.
void comeBackForTheLock (int)
{
    ReentrySkippingMutex::Guard nested (*interruptedMutex);
    nestedOwned = nested.ownsLock() ? 1 : 0;
}

TEST (ReentrySkippingMutex, ANestedEntryFromASignalHandlerIsTurnedAwayInsteadOfWaitingForItself)
{
    ReentrySkippingMutex mutex;
    interruptedMutex = &mutex;
    auto* previous = std::signal (SIGUSR1, comeBackForTheLock);

    {
        ReentrySkippingMutex::Guard outer (mutex);
        ASSERT_TRUE (outer.ownsLock());
        std::raise (SIGUSR1);   // waits for itself here without the depth check
        EXPECT_EQ (nestedOwned, 0);
    }

    // Released cleanly: the next entry on this thread owns it again.
    nestedOwned = -1;
    std::raise (SIGUSR1);
    EXPECT_EQ (nestedOwned, 1);
    std::signal (SIGUSR1, previous);
}

TEST (ReentrySkippingMutex, OtherThreadsStillWaitForTheHolder)
{
    ReentrySkippingMutex mutex;
    std::atomic<bool> entered { false };
    std::atomic<bool> owned { false };

    std::unique_ptr<std::thread> other;
    {
        ReentrySkippingMutex::Guard holder (mutex);
        other = std::make_unique<std::thread> ([&]
        {
            ReentrySkippingMutex::Guard guard (mutex);
            owned = guard.ownsLock();
            entered = true;
        });
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        EXPECT_FALSE (entered.load()) << "another thread got in while the lock was held";

        holder.unlock();
        other->join();
    }
    EXPECT_TRUE (entered.load());
    EXPECT_TRUE (owned.load());
}
} // namespace
} // namespace zel
