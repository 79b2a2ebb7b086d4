// mirovane-stagelink_scanner <plugin-identifier>
//
// Scans one plug-in file and prints one "SCANRESULT" document on standard
// output (exit code 0), or the usage line on standard error (exit code 1).
// Crashes and hangs of the plug-in are the caller's to handle: this process
// exists so that they end here and not in OBS.

#include "scanner/ScanDocument.h"

#include <iostream>

namespace
{
// Arguments arrive as bytes; a path that is not UTF-8 cannot name a file
// JUCE can open, so its malformed bytes are shown as U+FFFD.
juce::String argumentText (const char* bytes)
{
    juce::String text;
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    while (*p != 0)
    {
        const auto lead = *p;
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        bool ok = length > 0;
        for (int i = 1; ok && i < length; ++i)
            ok = (p[i] & 0xc0) == 0x80;
        if (ok && length > 1)
        {
            juce::juce_wchar c = lead & (0xff >> (length + 1));
            for (int i = 1; i < length; ++i)
                c = (c << 6) | (p[i] & 0x3f);
            const juce::juce_wchar least[] = { 0, 0, 0x80, 0x800, 0x10000 };
            ok = c >= least[length] && c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
            if (ok)
                text += juce::String::charToString (c);
        }
        else if (ok)
            text += juce::String::charToString ((juce::juce_wchar) lead);
        if (! ok)
        {
            text += juce::String::charToString ((juce::juce_wchar) 0xfffd);
            p += 1;
            continue;
        }
        p += length;
    }
    return text;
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
