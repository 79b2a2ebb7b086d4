/*
 * Holds an exclusive flock on one lock file between processes. The descriptor doubles as the
 * state: enter opens it when it is negative, and exit unlocks, closes and resets it, so a second
 * exit does nothing.
 */
#include "UserFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zel
{
UserFileLock::UserFileLock (const juce::String& name, const juce::File& folder)
    : lockFile (folder == juce::File() ? juce::File() : folder.getChildFile (name + ".lock"))
{
}

UserFileLock::~UserFileLock()
{
    exit();
}

bool UserFileLock::enter()
{
    if (fd < 0)
    {
        if (lockFile.getFullPathName().isEmpty())
            return false;
        lockFile.getParentDirectory().createDirectory();
        fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
    }
    int result;
    // A signal can interrupt the blocking wait; only then is it tried again.
    while ((result = ::flock (fd, LOCK_EX)) != 0 && errno == EINTR) {}
    if (result == 0)
        return true;
    // Closes the descriptor so that the next enter opens the file afresh.
    exit();
    return false;
}

void UserFileLock::exit()
{
    if (fd >= 0)
    {
        ::flock (fd, LOCK_UN);
        ::close (fd);
        fd = -1;
    }
}
} // namespace zel
