// The device-list watch stops within its bound even when a poll is stuck in a
// backend's system call that would never return by itself, as libjack's open
// is when the server lost track of the request: OBS's quit waits for it.

#include "module/devices/DeviceListWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>

#include <unistd.h>

namespace zel::test
{
namespace
{
    // A backend whose scan blocks in a read from a pipe nobody writes to,
    // and that gives up, as libjack does, when the read fails.
    class BlockedBackend : public juce::AudioIODeviceType
    {
    public:
        BlockedBackend (int readEnd, juce::WaitableEvent& enteredScan, std::atomic<int>& scanErrno)
            : juce::AudioIODeviceType ("Blocked"), fd (readEnd), entered (enteredScan), lastErrno (scanErrno)
        {
        }

        void scanForDevices() override
        {
            entered.signal();
            char byte = 0;
            const auto got = ::read (fd, &byte, 1);
            lastErrno = got < 0 ? errno : 0;
        }

        juce::StringArray getDeviceNames (bool) const override { return {}; }
        int getDefaultDeviceIndex (bool) const override { return -1; }
        int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
        bool hasSeparateInputsAndOutputs() const override { return true; }
        juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }

    private:
        const int fd;
        juce::WaitableEvent& entered;
        std::atomic<int>& lastErrno;
    };

    TEST (DeviceListWatch, StopEndsAPollStuckInItsBackendWithinTheBound)
    {
        int pipeEnds[2] {};
        ASSERT_EQ (::pipe (pipeEnds), 0);
        juce::WaitableEvent entered;
        std::atomic<int> scanErrno { -1 };
        std::atomic<int> changes { 0 };

        auto watch = std::make_unique<DeviceListWatch> (
            DeviceListWatch::Factories { { "Blocked", [&] { return new BlockedBackend (pipeEnds[0], entered, scanErrno); } } },
            [&] { ++changes; });
        watch->start();
        ASSERT_TRUE (entered.wait (10000)) << "the watch's first poll never reached the backend";

        auto stopped = std::async (std::launch::async, [&] { return watch->stop(); });
        // The bound and a margin for a loaded machine.
        const auto limit = std::chrono::milliseconds (DeviceListWatch::stopBoundMs + 10000);
        const bool returned = stopped.wait_for (limit) == std::future_status::ready;
        if (! returned)
        {
            // Frees the read, so that the test ends instead of hanging with it.
            const char byte = 0;
            EXPECT_EQ (::write (pipeEnds[1], &byte, 1), 1);
        }
        EXPECT_TRUE (returned) << "stop waited on the stuck poll without a bound";
        EXPECT_TRUE (stopped.get()) << "the poll did not end when interrupted";
        EXPECT_EQ (scanErrno.load(), EINTR) << "the backend's read was not interrupted";
        EXPECT_EQ (changes.load(), 0) << "an interrupted poll reported a change";

        watch.reset();
        ::close (pipeEnds[0]);
        ::close (pipeEnds[1]);
    }
} // namespace
} // namespace zel::test
