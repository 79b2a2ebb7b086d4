#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace keva
{
// How far one thread has written a recording that measurements on other
// threads read behind it (the loaded file as it is decoded, the render's
// output as it is rendered): frames [0, ready) are final and no longer
// change.
//
// Threading: one writer calls `publish` (with growing counts) and, if it
// ends early, `stop`; any number of followers call `waitBeyond` / `follow`,
// which block on a mutex and condition variable (never on an audio thread).
// The mutex orders the writer's samples before the count that covers them.
// The writer publishes in steps large enough that the lock is rare.
class WrittenFrames
{
public:
    static constexpr std::int64_t stopped = -1;

    void publish (std::int64_t frames)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ready = frames;
        }
        changed.notify_all();
    }
    // The writer ended early (cancelled or failed): the followers stop.
    void stop() { publish (stopped); }

    // Blocks until more than `have` frames are ready; the new count, or `stopped`.
    std::int64_t waitBeyond (std::int64_t have)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [&] { return ready == stopped || ready > have; });
        return ready;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t ready = 0;
};

// Calls `take (from, to)` for each newly written stretch until all
// `numFrames` are taken; false when the writer stopped first. Without a
// writer (null) the whole recording is one stretch.
template <typename Take>
bool follow (WrittenFrames* written, std::int64_t numFrames, Take&& take)
{
    if (written == nullptr)
    {
        take (std::int64_t { 0 }, numFrames);
        return true;
    }
    std::int64_t done = 0;
    while (done < numFrames)
    {
        const auto ready = written->waitBeyond (done);
        if (ready == WrittenFrames::stopped)
            return false;
        take (done, std::min (ready, numFrames));
        done = ready;
    }
    return true;
}

// Stops the followers when the writer leaves early, an exception included.
struct StopFollowersOnExit
{
    WrittenFrames& written;
    bool finished = false;
    ~StopFollowersOnExit()
    {
        if (! finished)
            written.stop();
    }
};
} // namespace keva
