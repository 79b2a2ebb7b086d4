/*
 * Prepares, rewrites and dates the small file that remembers a skipped build.
 * ensureVersionFileExists() makes sure there is a file to write to, and replaceContent() then
 * changes its text; both report failure through their return value.
 */
#include "UpdateCheck.h"
#include "UpdateCheckVersionFile.h"

#include "module/core/Log.h"

#if JUCE_LINUX
 #include <fcntl.h>
 #include <sys/stat.h>
#endif

namespace zel
{
namespace versionfile
{
    juce::int64 getCreationTimeMs (const juce::File& file)
    {
       #if JUCE_LINUX && defined (STATX_BTIME)
        struct statx info {};
        // The mask is tested too, since statx can succeed on a file system that keeps no birth
        // time; the JUCE value is used then.
        if (statx (AT_FDCWD, file.getFullPathName().toRawUTF8(), 0, STATX_BTIME, &info) == 0
            && (info.stx_mask & STATX_BTIME) != 0)
            return (juce::int64) info.stx_btime.tv_sec * 1000 + (juce::int64) info.stx_btime.tv_nsec / 1000000;
       #endif
        return file.getCreationTime().toMilliseconds();
    }

    bool replaceContent (const juce::File& file, const juce::String& text)
    {
        juce::FileOutputStream out (file);
        if (! out.openedOk())
            return false;

        // JUCE opens an existing file at its end, so without going back to 0 and truncating there,
        // the new text would follow the old.
        if (! out.setPosition (0) || out.truncate().failed())
            return false;

        if (! out.write (text.toRawUTF8(), text.getNumBytesAsUTF8()))
            return false;

        // Written bytes may still sit in the stream's buffer, so the status is read only after the
        // flush.
        out.flush();
        return out.getStatus().wasOk();
    }
} // namespace versionfile

bool UpdateCheck::ensureVersionFileExists (const juce::File& versionFile)
{
    constexpr const char* category = "UpdateCheck::ensureVersionFileExists";

    if (versionFile.getFullPathName().isEmpty())
    {
        logWarning (category, "settings file path is empty; unable to persist version state");
        return false;
    }

    const auto directory = versionFile.getParentDirectory();
    if (! directory.isDirectory() && directory.createDirectory().failed())
    {
        logWarning (category, "failed to create settings directory; path=\"" + directory.getFullPathName() + "\"");
        return false;
    }

    // An existing file is left alone and keeps its content.
    if (! versionFile.exists() && versionFile.create().failed())
    {
        logWarning (category, "failed to create version file; path=\"" + versionFile.getFullPathName() + "\"");
        return false;
    }

    return true;
}
} // namespace zel
