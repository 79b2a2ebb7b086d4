#include "PluginFileVetting.h"

#include "module/core/Log.h"
#include "module/pluginhost/SandboxedScanner.h"

#include <thread>

namespace zel
{
namespace
{
    constexpr const char* category = "PluginFileVetting::vet";

    // The scanner program beside the module's library, one child process per
    // file. Without the program nothing is scanned in this process: an
    // unknown file then stays unloaded.
    bool scanOutOfProcess (const juce::String& file, const juce::String& formatName,
                           juce::OwnedArray<juce::PluginDescription>& found, juce::String& error,
                           const std::atomic<bool>& cancel)
    {
        const auto program = SandboxedScanner::getScannerExecutable();
        if (! program.existsAsFile())
        {
            error = "no scanner program at " + program.getFullPathName();
            return false;
        }
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();
        for (int i = 0; i < formats.getNumFormats(); ++i)
        {
            auto* format = formats.getFormat (i);
            if (format->getName() != formatName)
                continue;
            SandboxedScanner scanner (program);
            scanner.setCancelFlag (&cancel);
            scanner.findPluginTypesFor (*format, found, file);
            if (! scanner.getFailedScans().empty())
            {
                error = "the scanner program could not scan it";
                return false;
            }
            return true;
        }
        error = "no plug-in format " + formatName;
        return false;
    }

} // namespace

// Shared with the scan threads: they answer only while the vetting lives.
struct PluginFileVetting::Alive
{
    std::atomic<bool> valid { true };
    // Set with valid's end: a scan still running is cut short, so that the
    // destructor's join (on the message thread) does not wait for a hanging
    // plug-in's time-out.
    std::atomic<bool> cancelled { false };
};

PluginFileVetting::PluginFileVetting (juce::KnownPluginList& list) : known (list), alive (std::make_shared<Alive>()) {}

PluginFileVetting::~PluginFileVetting()
{
    alive->valid.store (false);
    alive->cancelled.store (true);
    for (auto& scan : scans)
        if (scan.joinable())
            scan.join();
}

const juce::PluginDescription* PluginFileVetting::findKnown (const juce::KnownPluginList& list, const juce::PluginDescription& requested,
                                                            juce::PluginDescription& storage)
{
    for (const auto& type : list.getTypes())
        if (type.pluginFormatName == requested.pluginFormatName && type.isDuplicateOf (requested))
        {
            storage = type;
            return &storage;
        }
    return nullptr;
}

void PluginFileVetting::vet (const juce::PluginDescription& requested, Answer answer)
{
    juce::PluginDescription storage;
    if (auto* entry = findKnown (known, requested, storage))
    {
        answer (true, *entry, {});
        return;
    }

    // The scan takes up to the scanner's time limit: never on the message thread.
    scans.emplace_back ([requested, answer = std::move (answer), alive = alive, list = &known]() mutable
    {
        auto found = std::make_shared<juce::OwnedArray<juce::PluginDescription>>();
        juce::String error;
        const bool scanned = scanOutOfProcess (requested.fileOrIdentifier, requested.pluginFormatName, *found, error, alive->cancelled);

        juce::MessageManager::callAsync ([requested, answer = std::move (answer), alive, list, found, scanned, error]
        {
            if (! alive->valid.load())
                return;
            juce::PluginDescription match;
            bool matched = false;
            if (scanned)
                for (auto* type : *found)
                {
                    list->addType (*type);
                    if (! matched && type->pluginFormatName == requested.pluginFormatName && type->isDuplicateOf (requested))
                    {
                        match = *type;
                        matched = true;
                    }
                }
            if (matched)
            {
                answer (true, match, {});
                return;
            }
            const auto reason = "not loaded: the scan of " + requested.fileOrIdentifier
                              + (scanned ? juce::String (" did not find the plug-in") : " failed" + (error.isNotEmpty() ? ": " + error : juce::String()));
            logWarning (category, reason);
            answer (false, requested, reason);
        });
    });
}
} // namespace zel
