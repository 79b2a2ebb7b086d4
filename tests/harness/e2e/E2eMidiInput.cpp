// Test-only, linked into the MIDI end-to-end build of the module and never
// into the shipped one. OBS runs here without an ALSA sequencer, so a virtual
// input stands in for a controller: the run appends messages to the file named
// by STAGELINK_E2E_MIDI_FILE, one per line as hex bytes ("90 3c 7f"), and a
// thread of its own delivers each line through the MIDI server's device seam
// once the server has the input open. A line not yet delivered is tried again
// on the next poll, so the run may write before the module opened the port.
//
// Threading: startMidiInput and stopMidiInput run on OBS's module load/unload
// thread; the feeder thread only reads the file and calls the rig, which may
// be called from any thread.

#include "module/devices/MidiServer.h"
#include "tests/support/VirtualMidiDevices.h"

#include <obs-module.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace zel::e2e
{
namespace
{
    constexpr const char* inputName = "Stagelink E2E Pads";
    constexpr const char* inputIdentifier = "e2e:0";

    // One short channel message: one to three hex bytes, status byte first.
    bool parseLine (const juce::String& line, juce::MidiMessage& out)
    {
        auto tokens = juce::StringArray::fromTokens (line.trim(), " ", {});
        tokens.removeEmptyStrings();
        if (tokens.isEmpty() || tokens.size() > 3)
            return false;

        juce::uint8 bytes[3] {};
        for (int i = 0; i < tokens.size(); ++i)
        {
            if (tokens[i].length() != 2 || ! tokens[i].containsOnly ("0123456789abcdefABCDEF"))
                return false;
            bytes[i] = (juce::uint8) tokens[i].getHexValue32();
        }
        if (bytes[0] < 0x80 || bytes[0] >= 0xf0
            || juce::MidiMessage::getMessageLengthFromFirstByte (bytes[0]) != tokens.size())
            return false;
        out = juce::MidiMessage (bytes, tokens.size());
        return true;
    }

    struct Feeder
    {
        std::shared_ptr<test::VirtualMidiRig> rig = std::make_shared<test::VirtualMidiRig>();
        juce::File file;
        std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;
        int delivered = 0;   // lines of the file handled so far
        bool reportedOpen = false, reportedWaiting = false;
        std::thread thread;

        void run()
        {
            std::unique_lock<std::mutex> guard (lock);
            while (! stopping)
            {
                guard.unlock();
                poll();
                guard.lock();
                wake.wait_for (guard, std::chrono::milliseconds (100), [this] { return stopping; });
            }
        }

        void poll()
        {
            if (! reportedOpen && rig->isInputOpen (inputIdentifier))
            {
                reportedOpen = true;
                blog (LOG_INFO, "[stagelink-e2e-midi] the MIDI server opened '%s'", inputName);
            }
            // Test files are a few lines; anything large is not ours.
            if (! file.existsAsFile() || file.getSize() > 65536)
                return;
            juce::StringArray lines;
            lines.addLines (file.loadFileAsString());
            while (delivered < lines.size() && lines[delivered].trim().isNotEmpty())
            {
                juce::MidiMessage message;
                if (! parseLine (lines[delivered], message))
                {
                    blog (LOG_WARNING, "[stagelink-e2e-midi] line %d refused: '%s'", delivered + 1,
                          lines[delivered].toRawUTF8());
                }
                else if (! rig->sendFromInput (inputIdentifier, message))
                {
                    // The server has not opened (or started) the input yet.
                    if (! reportedWaiting)
                        blog (LOG_INFO, "[stagelink-e2e-midi] line %d waits for the input (open: %s)", delivered + 1,
                              rig->isInputOpen (inputIdentifier) ? "yes" : "no");
                    reportedWaiting = true;
                    return;
                }
                else
                {
                    blog (LOG_INFO, "[stagelink-e2e-midi] delivered line %d: %s", delivered + 1,
                          lines[delivered].trim().toRawUTF8());
                    // Also beside the log, which can lose a line when two threads log at once.
                    file.getSiblingFile (file.getFileName() + ".done")
                        .appendText ("delivered line " + juce::String (delivered + 1) + ": " + lines[delivered].trim() + "\n");
                }
                ++delivered;
            }
        }
    };

    std::unique_ptr<Feeder> feeder;
} // namespace

void startMidiInput()
{
    const char* path = std::getenv ("STAGELINK_E2E_MIDI_FILE");
    if (path == nullptr || *path == 0 || ! juce::File::isAbsolutePath (path))
    {
        blog (LOG_WARNING, "[stagelink-e2e-midi] STAGELINK_E2E_MIDI_FILE is not an absolute path; no virtual input");
        return;
    }

    feeder = std::make_unique<Feeder>();
    feeder->file = juce::File (path);
    feeder->rig->plugInput (inputName, inputIdentifier);
    if (! MidiServer::getInstance()->setDeviceIo (feeder->rig->createDeviceIo()))
    {
        feeder.reset();
        return;
    }
    feeder->thread = std::thread ([f = feeder.get()] { f->run(); });
    blog (LOG_INFO, "[stagelink-e2e-midi] virtual input '%s' reads %s", inputName, path);
}

void stopMidiInput()
{
    if (feeder == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> guard (feeder->lock);
        feeder->stopping = true;
    }
    feeder->wake.notify_all();
    feeder->thread.join();
    // The rig lives on with the device layer the server holds.
    feeder.reset();
}
} // namespace zel::e2e
