/*
 * Fetches one address on a background thread and reports the outcome on the message thread.
 * start() arms the time limit and launches the thread; run() stores what fetch() returns,
 * publishes it through resultReady and posts the update that calls the completion. The timer and
 * the destructor abort in the same way: they raise the thread's exit flag, then cancel the open
 * stream.
 */
#include "UpdateCheckRequest.h"

#include "module/core/Log.h"
#include "saferead/SafeText.h"

namespace zel
{
namespace
{
    constexpr const char* category = "UpdateCheckRequest";

    bool isRedirectStatus (int status) noexcept
    {
        // Other 3xx codes, such as 304, are left to fetch(), which treats them as any reply other
        // than 200.
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    // The scheme of an absolute address ("https" of "https://..."), lower case;
    // empty when the text does not start with one.
    juce::String schemeOf (const juce::String& address)
    {
        const auto colon = address.indexOfChar (':');
        if (colon <= 0)
            return {};

        // For "/path:1" this is "/path", which does not start with a letter, so a relative address
        // containing a colon is not taken for an absolute one.
        const auto scheme = address.substring (0, colon);
        if (! juce::CharacterFunctions::isLetter (scheme[0])
            || ! scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
            return {};

        return scheme.toLowerCase();
    }
} // namespace

UpdateCheckRequest::UpdateCheckRequest (juce::URL urlToFetch, Options requestOptions, Completion onDone)
    : juce::Thread ("UpdateCheckRequest"),
      url (std::move (urlToFetch)),
      options (requestOptions),
      completion (std::move (onDone))
{
}

UpdateCheckRequest::~UpdateCheckRequest()
{
    stopTimer();
    cancelPendingUpdate();
    // The flag goes up before the cancel: a stream already stored is cancelled, and one opened
    // later is refused by openStream(). Either way the thread can end within the wait below.
    signalThreadShouldExit();
    cancelStream();
    stopThread (10000);
}

void UpdateCheckRequest::start()
{
    // A request runs once; further calls do nothing, whether it is still running or done.
    if (isThreadRunning() || finished || resultReady.load (std::memory_order_acquire))
        return;

    startTimer (juce::jmax (1, options.timeLimitMs));
    startThread();
}

void UpdateCheckRequest::run()
{
    result = fetch();
    // result and problem are plain members. This release store, paired with the acquire load in
    // handleAsyncUpdate(), makes them visible there, so the thread must not write them afterwards.
    resultReady.store (true, std::memory_order_release);
    triggerAsyncUpdate();
}

void UpdateCheckRequest::handleAsyncUpdate()
{
    if (finished || ! resultReady.load (std::memory_order_acquire))
        return;

    stopTimer();
    // Set before the completion runs, so isFinished() is already true inside it.
    finished = true;

    if (timedOut.load (std::memory_order_acquire))
        logWarning (category, "request abandoned after " + juce::String (options.timeLimitMs)
                                  + " ms; url=\"" + url.toString (true) + "\"");
    else if (problem.isNotEmpty())
        logWarning (category, problem);

    // Moved into a local so that whatever the callback captured is released when this function
    // ends, not when the request is destroyed.
    const auto done = std::move (completion);
    completion = nullptr;
    if (done)
        done (result);
}

void UpdateCheckRequest::timerCallback()
{
    // A JUCE timer repeats until stopped. No result is delivered here: the request thread returns
    // from the cancelled call and reports in the usual way.
    stopTimer();
    timedOut.store (true, std::memory_order_release);
    signalThreadShouldExit();
    cancelStream();
}

UpdateCheckRequest::Response UpdateCheckRequest::fetch()
{
    Response response;
    auto address = url;

    // With maxRedirects at 5, up to six requests are made: redirects is 0 for the first and 5 for
    // the sixth, whose own redirect is returned without being followed.
    for (int redirects = 0;; ++redirects)
    {
        auto* web = openStream (address);
        // The exit flag was already up. The response keeps the status of the previous hop, or 0 on
        // the first round.
        if (web == nullptr)
            return response;

        const bool connected = web->connect (nullptr);
        // JUCE answers -1 for a stream cancelled before any response arrived.
        response.statusCode = juce::jmax (0, web->getStatusCode());

        if (! connected || threadShouldExit())
        {
            closeStream();
            return response;
        }

        if (isRedirectStatus (response.statusCode))
        {
            // Read before closeStream(), which destroys the stream that web points to.
            const auto location = web->getResponseHeaders()["Location"].trim();
            closeStream();

            if (location.isEmpty() || redirects >= options.maxRedirects)
                return response;

            const auto from = address.toString (true);
            const auto next = resolveRedirect (from, location);
            if (next.isEmpty())
            {
                // Only stored here; handleAsyncUpdate() logs it on the message thread.
                problem = "refused redirect from \"" + from + "\" to \"" + location + "\"";
                return response;
            }

            address = juce::URL (next);
            continue;
        }

        if (response.statusCode != 200)
        {
            closeStream();
            return response;
        }

        // Release replies are small; a longer or malformed body is no answer.
        response.body = saferead::readStreamText (*web, 4u << 20).value_or (juce::String());
        closeStream();

        // A body cut short by the time limit is not an answer.
        response.succeeded = ! threadShouldExit();
        if (! response.succeeded)
            response.body = {};
        return response;
    }
}

juce::WebInputStream* UpdateCheckRequest::openStream (const juce::URL& address)
{
    auto web = std::make_unique<juce::WebInputStream> (address, false);
    web->withConnectionTimeout (options.connectionTimeoutMs);
    // Redirects are followed by fetch(), which checks where each one leads.
    web->withNumRedirectsToFollow (0);

    // Testing the flag and storing the stream under one lock leaves no gap: a cancelStream() that
    // came earlier has its flag seen here, and a later one finds the stream.
    const std::lock_guard<std::mutex> lock (streamLock);
    if (threadShouldExit())
        return nullptr;

    stream = std::move (web);
    return stream.get();
}

void UpdateCheckRequest::closeStream()
{
    // Declared outside the block so that the stream is destroyed after the lock is released, and a
    // slow teardown cannot hold up cancelStream() on the message thread.
    std::unique_ptr<juce::WebInputStream> old;
    {
        const std::lock_guard<std::mutex> lock (streamLock);
        old = std::move (stream);
    }
}

void UpdateCheckRequest::cancelStream()
{
    const std::lock_guard<std::mutex> lock (streamLock);
    if (stream != nullptr)
        stream->cancel();
}

juce::String UpdateCheckRequest::resolveRedirect (const juce::String& from, const juce::String& location)
{
    const auto fromScheme = schemeOf (from);
    const auto authorityStart = from.indexOf ("://");
    if (fromScheme.isEmpty() || authorityStart < 0)
        return {};

    const auto target = location.trim();
    if (target.isEmpty())
        return {};

    juce::String next;

    if (schemeOf (target).isNotEmpty())
    {
        next = target;
    }
    else if (target.startsWith ("//"))
    {
        next = fromScheme + ":" + target;
    }
    else
    {
        // Adding 3 skips "://", so this finds the first slash after the host.
        const auto pathStart = from.indexOfChar (authorityStart + 3, '/');
        const auto origin = pathStart < 0 ? from.upToFirstOccurrenceOf ("?", false, false)
                                                .upToFirstOccurrenceOf ("#", false, false)
                                          : from.substring (0, pathStart);
        const auto withoutFragment = from.upToFirstOccurrenceOf ("#", false, false);
        const auto withoutQuery = withoutFragment.upToFirstOccurrenceOf ("?", false, false);

        // From a page at /x/y?q=1, the target /z leads to /z, ?p=2 to /x/y?p=2, and z to /x/z.
        if (target.startsWithChar ('/'))
            next = origin + target;
        else if (target.startsWithChar ('?'))
            next = withoutQuery + target;
        else if (pathStart < 0)
            next = origin + "/" + target;
        else
            next = withoutQuery.upToLastOccurrenceOf ("/", true, false) + target;
    }

    // Checked on the finished text, whichever branch built it, so a target such as a file address
    // is refused too.
    const auto nextScheme = schemeOf (next);
    if (nextScheme != "https" && nextScheme != "http")
        return {};

    if (fromScheme == "https" && nextScheme != "https")
        return {};

    return next;
}
} // namespace zel
