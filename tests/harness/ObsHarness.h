#pragma once

// A headless libobs for tests: starts libobs with private folders, captures
// its log, and opens the built module the way OBS does. Needs an X display
// (tests run under with-display.sh) and a QApplication created by the test's
// main before libobs starts.

#include <obs.h>

#include <QString>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zel::test
{
// Every line libobs logs while a capture is installed.
class ObsLogCapture
{
public:
    ObsLogCapture();
    ~ObsLogCapture();

    std::vector<std::string> lines() const;
    void clear();

    // Index of the first line containing `text` at or after `from`, or -1.
    int find (const std::string& text, int from = 0) const;
    int count (const std::string& text) const;

private:
    static void handler (int level, const char* format, va_list args, void* self);

    mutable std::mutex mutex;
    std::vector<std::string> captured;
};

class ObsHarness
{
public:
    // Starts libobs with a fresh module-config folder under `workDir`.
    explicit ObsHarness (const std::string& workDir);
    ~ObsHarness();   // obs_shutdown, which unloads every loaded module

    bool started() const noexcept { return isStarted; }
    const std::string& moduleConfigDir() const noexcept { return configDir; }

    // Sets up video (OpenGL on the X display), which also starts OBS's
    // graphics thread and with it the sources' video_tick.
    bool resetVideo();

    // Sets up audio at 48 kHz stereo, as OBS's default.
    bool resetAudio (uint32_t sampleRate = 48000, speaker_layout layout = SPEAKERS_STEREO);

    // obs_open_module + obs_init_module on a module binary; its locale comes
    // from `dataDir`. Returns the init result; the module record in `out`.
    bool openAndInitModule (const std::string& binaryPath, const std::string& dataDir, obs_module_t** out = nullptr);

    void shutdown();

    ObsLogCapture log;

private:
    std::string configDir;
    bool isStarted = false;
};

// Runs Qt's event loop until the condition holds or the time runs out.
bool processEventsUntil (const std::function<bool()>& condition, int timeoutMs);

// Writes the module's settings file under a module-config folder with the
// logging switch set, as the module reads it at load.
void writeModuleLoggingSetting (const std::string& moduleConfigDir, bool enabled);

// The paths the build gives the tests (compile definitions of the harness).
std::string builtModulePath();
std::string moduleDataDir();
std::string makeTempDir (const std::string& name);
} // namespace zel::test
