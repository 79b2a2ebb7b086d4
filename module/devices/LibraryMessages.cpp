/*
 * Takes over the message handlers of ALSA and JACK, keeps one line per kind of message and hands
 * these lines to the log later. Each handler builds a key for the message's kind, lets note()
 * decide whether to go on, then formats the text into a fixed buffer and passes it to keep().
 * drainToLog() takes the kept lines out again on a thread that may allocate and write.
 */
#include "module/devices/LibraryMessages.h"

#include "module/core/Log.h"
#include "module/devices/JackClientLink.h"
#include "module/devices/OncePerKindLines.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zel::LibraryMessages
{
namespace
{
    OncePerKindLines& alsaLines()
    {
        static OncePerKindLines lines;
        return lines;
    }

    OncePerKindLines& jackLines()
    {
        static OncePerKindLines lines;
        return lines;
    }

    std::atomic<bool> routed { false };

    // What libjack says inside an open when it frees every client of a
    // server that went away.
    constexpr const char* libjackFreesItsClients = "Jack server was closed but clients are still allocated";

    // An ALSA message's kind is its place in ALSA's sources.
    void alsaHandler (const char* file, int line, const char* function, int err, const char* fmt, ...)
    {
        // Asked before any formatting, so a repeated message costs an audio thread little.
        if (! alsaLines().note (OncePerKindLines::kindOf (file, line)))
            return;

        OncePerKindLines::Line entry {};
        // snprintf returns the length it wanted, which can exceed the buffer. The message is added
        // only if the head fitted; otherwise the size left would wrap round to a huge number.
        const int head = std::snprintf (entry.text, sizeof (entry.text), "%s:%d (%s): ", file != nullptr ? file : "?", line,
                                        function != nullptr ? function : "?");
        if (head > 0 && (std::size_t) head < sizeof (entry.text) && fmt != nullptr)
        {
            va_list args;
            va_start (args, fmt);
            std::vsnprintf (entry.text + head, sizeof (entry.text) - (std::size_t) head, fmt, args);
            va_end (args);
        }
        if (err != 0)
        {
            // Measured afresh, because the text may have been cut. It is always terminated, so at
            // least one byte is left and a full buffer simply gains nothing.
            const auto used = std::strlen (entry.text);
            std::snprintf (entry.text + used, sizeof (entry.text) - used, ": %s", snd_strerror (err));
        }
        alsaLines().keep (entry);
    }

    // A JACK message's kind is its text up to its first digit (numbers in it vary).
    void jackHandler (const char* message)
    {
        // Must come before note(), which ends the handler for a kind already seen: the client
        // links have to hear of this message each time, not just the first.
        if (message != nullptr && std::strncmp (message, libjackFreesItsClients, std::strlen (libjackFreesItsClients)) == 0)
            JackClientLink::noteLibjackFreedItsClients();

        char kindText[128] {};
        // Digits are dropped wherever they stand, with a minus sign right before one: "error -12
        // on port 3" and "error 7 on port 10" both give "error  on port ". At most 127 characters
        // enter the key, which leaves room for the terminator.
        std::size_t n = 0;
        const auto digit = [] (char c) { return c >= '0' && c <= '9'; };
        for (const char* c = message != nullptr ? message : ""; *c != '\0' && n + 1 < sizeof (kindText); ++c)
            if (! digit (*c) && ! (*c == '-' && digit (c[1])))
                kindText[n++] = *c;
        if (! jackLines().note (OncePerKindLines::kindOf (kindText)))
            return;
        OncePerKindLines::Line entry {};
        std::snprintf (entry.text, sizeof (entry.text), "%s", message != nullptr ? message : "");
        jackLines().keep (entry);
    }

    void drain (OncePerKindLines& lines, const char* category)
    {
        while (auto entry = lines.take())
            logWarning (category, juce::String::fromUTF8 (entry->text) + " (later messages of this kind are not logged)");
    }
} // namespace

void route()
{
    snd_lib_error_set_handler (&alsaHandler);
    // JACK's handlers are set only by the first call, or the first after stopRouting(); ALSA's is
    // set by every call.
    if (! routed.exchange (true))
    {
        jack_set_error_function (&jackHandler);
        jack_set_info_function (&jackHandler);
    }
}

void stopRouting()
{
    // Without a route() before it this does nothing, so handlers set by others stay in place.
    if (routed.exchange (false))
    {
        snd_lib_error_set_handler (nullptr);
        jack_set_error_function (nullptr);
        jack_set_info_function (nullptr);
    }
}

void drainToLog()
{
    drain (alsaLines(), "ALSA");
    drain (jackLines(), "JACK");
}

int alsaKindsSeen() noexcept { return alsaLines().kindsSeen(); }
long long alsaMessagesSeen() noexcept { return alsaLines().messagesSeen(); }
int jackKindsSeen() noexcept { return jackLines().kindsSeen(); }
} // namespace zel::LibraryMessages
