#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
// A named lock between the processes of one user: an exclusive flock on the
// file "<name>.lock" in a folder of that user's own (the module's OBS
// configuration folder). juce::InterProcessLock uses a fixed file in
// /var/tmp on Linux instead, which a second user of the machine cannot
// open, and then reports the lock as held without holding it.
//
// Threading: enter/exit on any thread, but a flock does not exclude threads
// of one process from each other; callers hold an in-process lock around
// it. enter blocks until the lock is free. Not reentrant.
class UserFileLock
{
public:
    UserFileLock (const juce::String& name, const juce::File& folder);
    ~UserFileLock();

    // False when the lock file cannot be opened or locked, or there is no
    // folder (nothing is held).
    bool enter();
    void exit();

    juce::File getLockFile() const { return lockFile; }

    class ScopedLock
    {
    public:
        explicit ScopedLock (UserFileLock& l) : lock (l), held (l.enter()) {}
        ~ScopedLock() { if (held) lock.exit(); }
        bool isLocked() const { return held; }

    private:
        UserFileLock& lock;
        const bool held;
        JUCE_DECLARE_NON_COPYABLE (ScopedLock)
    };

private:
    const juce::File lockFile;
    int fd = -1;
    JUCE_DECLARE_NON_COPYABLE (UserFileLock)
};
} // namespace zel
