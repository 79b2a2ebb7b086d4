#pragma once

// Shared pieces of the audio server tests: a log capture, and (from
// tests/support) the paced audio thread and the server fixture.

#include "tests/support/AudioServerFixture.h"
#include "tests/support/JuceMessageLoop.h"
#include "module/core/Log.h"
#include "module/devices/AudioServer.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

namespace zel::test
{
// Collects every log line while alive (debug lines included).
class LogCapture
{
public:
    LogCapture()
    {
        instance() = this;
        logging::setEnabled (true);
        logging::setWriter ([] (int, const char* line) {
            if (auto* self = instance())
            {
                const std::lock_guard<std::mutex> lock (self->mutex);
                self->lines.add (line);
                if (std::getenv ("STAGELINK_TEST_ECHO_LOG") != nullptr)
                    std::fprintf (stderr, "%s\n", line);
            }
        });
    }

    ~LogCapture()
    {
        logging::setWriter (nullptr);
        logging::setEnabled (false);
        instance() = nullptr;
    }

    int count (const juce::String& fragment)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int n = 0;
        for (const auto& line : lines)
            n += line.contains (fragment) ? 1 : 0;
        return n;
    }

private:
    static LogCapture*& instance()
    {
        static LogCapture* current = nullptr;
        return current;
    }

    std::mutex mutex;
    juce::StringArray lines;
};

} // namespace zel::test
