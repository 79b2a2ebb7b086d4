#include "FuzzSupport.h"

#include "module/pluginhost/OutsideXml.h"
#include "scanner/ScanDocument.h"

// The scanner program's answer as the sandboxed scanner reads it (the bytes
// of the child's output, whatever they are). Round trip: what was read,
// written again by the scanner's own writer between lines of junk, reads
// back as the writer wrote it.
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

    // The writer puts U+FFFD for what XML cannot hold: what it wrote is what reads back.
    const auto document = zel::scanner::documentFor ("/x.vst3", "VST3", found);
    const auto written = "plug-in says <hello> & \"bye\"\r\n" + zel::scanner::documentText (*document)
                       + "\r\n</SCANRESULT> after\n";
    juce::OwnedArray<juce::PluginDescription> again;
    FUZZ_CHECK (zel::readScanResult (written.toStdString(), "VST3", again));
    FUZZ_CHECK (again.size() == found.size() && document->getNumChildElements() == found.size());
    for (int i = 0; i < found.size(); ++i)
        FUZZ_CHECK (again[i]->createXml()->toString() == document->getChildElement (i)->toString());
    return 0;
}
