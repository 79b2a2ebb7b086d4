#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace zel
{
// One GET request of the update check, made on a thread of its own so that a
// slow or stalled server never holds up the message thread. Redirects are
// followed here rather than by the HTTP library, so that none leads from HTTPS
// to plain HTTP, and the whole request (connection, redirects, body) is
// abandoned once the time limit has passed.
//
// Threading: created, started and destroyed on the message thread, where the
// completion also runs (at most once, never after destruction). The request
// thread owns the stream; the message thread only cancels it, under
// streamLock. Destruction cancels the request and waits for its thread, which
// the cancelled stream lets go within about a second.
class UpdateCheckRequest : private juce::Thread,
                           private juce::AsyncUpdater,
                           private juce::Timer
{
public:
    struct Options
    {
        int connectionTimeoutMs = 5000;
        int timeLimitMs = 20000;
        int maxRedirects = 5;
    };

    struct Response
    {
        // A stream was opened and the status code is 200; body holds the whole body.
        bool succeeded = false;
        // The last status code received; 0 when no connection was made.
        int statusCode = 0;
        juce::String body;
    };

    using Completion = std::function<void (const Response&)>;

    // The completion must not destroy this request.
    UpdateCheckRequest (juce::URL url, Options options, Completion completion);
    ~UpdateCheckRequest() override;

    void start();

    // True once the completion has run.
    bool isFinished() const noexcept { return finished; }

    // The address a redirect from `from` to `location` leads to, or an empty
    // text when it must not be followed (from HTTPS to anything but HTTPS, or to
    // a scheme other than HTTP or HTTPS).
    static juce::String resolveRedirect (const juce::String& from, const juce::String& location);

private:
    void run() override;
    void handleAsyncUpdate() override;
    void timerCallback() override;

    Response fetch();
    juce::WebInputStream* openStream (const juce::URL& address);
    void closeStream();
    void cancelStream();

    const juce::URL url;
    const Options options;
    Completion completion;

    std::mutex streamLock;
    std::unique_ptr<juce::WebInputStream> stream;

    // Written by the request thread before it publishes resultReady.
    Response result;
    juce::String problem;
    std::atomic<bool> resultReady { false };
    std::atomic<bool> timedOut { false };

    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (UpdateCheckRequest)
};
} // namespace zel
