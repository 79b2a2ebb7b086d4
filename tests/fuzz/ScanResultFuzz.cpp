#include "FuzzSupport.h"

#include "module/pluginhost/OutsideXml.h"
#include "scanner/ScanDocument.h"

// The scanner program's answer as the sandboxed scanner reads it (the bytes
// of the child's output, whatever they are). Round trip: what was read,
// written again by the scanner's own writer between lines of junk, reads
// back the same.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view output (reinterpret_cast<const char*> (data), size);
    juce::OwnedArray<juce::PluginDescription> found;
    if (! zel::readScanResult (output, "VST3", found))
    {
        FUZZ_CHECK (found.isEmpty());
        return 0;
    }
    for (auto* d : found)
        FUZZ_CHECK (d->pluginFormatName == "VST3");
    if (found.isEmpty())
        return 0;

    const auto written = "plug-in says <hello> & \"bye\"\r\n"
                       + zel::scanner::documentText (*zel::scanner::documentFor ("/x.vst3", "VST3", found))
                       + "\r\n</SCANRESULT> after\n";
    juce::OwnedArray<juce::PluginDescription> again;
    FUZZ_CHECK (zel::readScanResult (written.toStdString(), "VST3", again));
    FUZZ_CHECK (again.size() == found.size());
    for (int i = 0; i < found.size(); ++i)
        FUZZ_CHECK (again[i]->createXml()->toString() == found[i]->createXml()->toString());
    return 0;
}
