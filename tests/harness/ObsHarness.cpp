/*
 * Runs a real libobs inside a test process and gives tests the means to observe it. The harness
 * creates its config folder and starts libobs; a test then resets video and audio before it opens
 * a module, and shutdown ends the run. Log lines may arrive from several libobs threads, so the
 * capture guards its list with a mutex and hands out copies. The free functions pump Qt events and
 * prepare files and folders.
 */
#include "ObsHarness.h"

#include <obs-nix-platform.h>
#include <util/base.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zel::test
{
void* openXDisplay();

ObsLogCapture::ObsLogCapture()
{
    base_set_log_handler (&ObsLogCapture::handler, this);
}

ObsLogCapture::~ObsLogCapture()
{
    base_set_log_handler (nullptr, nullptr);
}

void ObsLogCapture::handler (int level, const char* format, va_list args, void* self)
{
    // A line longer than 8191 characters is cut to fit, as vsnprintf keeps one byte for the
    // terminating null. Formatting happens before the lock is taken, so threads hold it just for
    // the append.
    char buffer[8192];
    va_list copy;
    va_copy (copy, args);
    std::vsnprintf (buffer, sizeof (buffer), format, copy);
    va_end (copy);

    if (std::getenv ("STAGELINK_TEST_ECHO_OBS_LOG") != nullptr)
        std::fprintf (stderr, "[obs %d] %s\n", level, buffer);

    auto* capture = static_cast<ObsLogCapture*> (self);
    const std::lock_guard<std::mutex> lock (capture->mutex);
    capture->captured.emplace_back (buffer);
}

std::vector<std::string> ObsLogCapture::lines() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return captured;
}

void ObsLogCapture::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    captured.clear();
}

int ObsLogCapture::find (const std::string& text, int from) const
{
    // Searches a snapshot, so logging can go on meanwhile. A negative `from` starts at 0, and one
    // past the end gives -1.
    const auto all = lines();
    for (int i = std::max (0, from); i < static_cast<int> (all.size()); ++i)
        if (all[(size_t) i].find (text) != std::string::npos)
            return i;
    return -1;
}

int ObsLogCapture::count (const std::string& text) const
{
    int n = 0;
    for (const auto& line : lines())
        if (line.find (text) != std::string::npos)
            ++n;
    return n;
}

ObsHarness::ObsHarness (const std::string& workDir)
    : configDir (workDir + "/module-config")
{
    std::filesystem::create_directories (configDir);
    // As OBS's own front end does: libobs's OpenGL needs the X display.
    obs_set_nix_platform (OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display (openXDisplay());
    // The log member is constructed before this body runs and destroyed after the destructor's
    // body, so it also captures what libobs logs during startup and shutdown.
    isStarted = obs_startup ("en-US", configDir.c_str(), nullptr);
}

ObsHarness::~ObsHarness()
{
    shutdown();
}

void ObsHarness::shutdown()
{
    // The flag makes a second call do nothing, so a test may shut down early and still let the
    // destructor run.
    if (isStarted)
    {
        obs_shutdown();
        isStarted = false;
    }
}

bool ObsHarness::resetVideo()
{
    obs_video_info info {};
    info.graphics_module = "libobs-opengl";
    info.fps_num = 30;
    info.fps_den = 1;
    info.base_width = info.output_width = 640;
    info.base_height = info.output_height = 360;
    info.output_format = VIDEO_FORMAT_NV12;
    info.colorspace = VIDEO_CS_709;
    info.range = VIDEO_RANGE_PARTIAL;
    info.scale_type = OBS_SCALE_BILINEAR;
    info.adapter = 0;
    info.gpu_conversion = true;
    return obs_reset_video (&info) == OBS_VIDEO_SUCCESS;
}

bool ObsHarness::resetAudio (uint32_t sampleRate, speaker_layout layout)
{
    obs_audio_info info {};
    info.samples_per_sec = sampleRate;
    info.speakers = layout;
    return obs_reset_audio (&info);
}

bool ObsHarness::openAndInitModule (const std::string& binaryPath, const std::string& dataDir, obs_module_t** out)
{
    obs_module_t* module = nullptr;

    if (obs_open_module (&module, binaryPath.c_str(), dataDir.c_str()) != MODULE_SUCCESS)
        return false;

    // Handed out before the init, so the caller has the module record even when the init returns
    // false.
    if (out != nullptr)
        *out = module;

    return obs_init_module (module);
}

bool processEventsUntil (const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();

    while (! condition())
    {
        // The condition gets one last check after the deadline, since the events just processed
        // may have fulfilled it.
        if (timer.elapsed() > timeoutMs)
            return condition();

        QCoreApplication::processEvents (QEventLoop::AllEvents, 10);
        QThread::msleep (1);
    }

    return true;
}

std::string builtModulePath() { return STAGELINK_TEST_MODULE_PATH; }
std::string moduleDataDir()   { return STAGELINK_TEST_DATA_DIR; }

void writeModuleLoggingSetting (const std::string& moduleConfigDir, bool enabled)
{
    const auto dir = std::filesystem::path (moduleConfigDir) / "mirovane-stagelink";
    std::filesystem::create_directories (dir);
    std::ofstream out (dir / "Mirovane Plugin for OBS.settings");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<PROPERTIES>\n  <VALUE name=\"global.logging.enabled\" val=\"" << (enabled ? 1 : 0) << "\"/>\n</PROPERTIES>\n";
}

std::string makeTempDir (const std::string& name)
{
    auto base = std::filesystem::temp_directory_path() / ("stagelink-" + name + "-XXXXXX");
    std::string pattern = base.string();
    // mkdtemp replaces the six X's in place, so `pattern` then holds the real folder name. On
    // failure the result is an empty string.
    if (mkdtemp (pattern.data()) == nullptr)
        return {};
    return pattern;
}
} // namespace zel::test
