// mirovane-stagelink_scanner <plugin-identifier>
//
// Scans one plug-in file and prints one "SCANRESULT" document on standard
// output (exit code 0), or the usage line on standard error (exit code 1).
// Crashes and hangs of the plug-in are the caller's to handle: this process
// exists so that they end here and not in OBS.

#include "saferead/SafeText.h"
#include "scanner/ScanDocument.h"

#include <iostream>

namespace
{
// Arguments arrive as bytes. A path that is not UTF-8 cannot name a file
// JUCE opens, so it is answered as an unknown format, its bytes beyond
// ASCII shown as U+FFFD.
juce::String argumentText (const char* bytes)
{
    if (const auto text = zel::saferead::stringFromUtf8 (bytes))
        return *text;
    juce::String shown;
    for (const auto* p = reinterpret_cast<const unsigned char*> (bytes); *p != 0; ++p)
        shown += juce::String::charToString (*p < 0x80 ? (juce::juce_wchar) *p : (juce::juce_wchar) 0xfffd);
    return shown;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "Usage: " << (argc > 0 ? argv[0] : "mirovane-stagelink_scanner") << " <plugin-identifier>" << std::endl;
        return 1;
    }

    // Plug-ins that need a message thread while they load find one.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    const auto document = zel::scanner::scanToDocument (formats, argumentText (argv[1]));
    std::cout << zel::scanner::documentText (*document).toStdString() << juce::NewLine::getDefault() << std::flush;
    return 0;
}
