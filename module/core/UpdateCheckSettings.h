#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace zel
{
// Where the update check asks and what it works with. The defaults describe
// the public release service; tests point the addresses at a local server and
// replace the version-file location, the clock and the browser.
//
// Threading: copied into the check on creation; the check reads the values and
// calls the three functions on the message thread only.
struct UpdateCheckSettings
{
    // The service's web address, ending with "/": the repository's web
    // address is this followed by owner + "/" + repository.
    juce::String webAddress { "https://code.mirovane.com/" };
    // The service's programming-interface address, without a trailing "/".
    juce::String apiAddress { "https://code.mirovane.com/api/v1" };
    juce::String owner { "mirovane" };
    juce::String repository { "mirovane-stagelink" };

    // The running build's version and timestamp.
    juce::String moduleVersion;
    juce::String buildTimestamp;

    // Per request: the connection time-out, and the limit on the whole
    // request including redirects and the body, after which it is abandoned.
    int connectionTimeoutMs = 5000;
    int requestTimeLimitMs = 20000;

    // The "version" settings file; an empty File when there is none.
    std::function<juce::File()> locateVersionFile;
    // The current time in milliseconds since 1970.
    std::function<juce::int64()> currentTimeMillis;
    // Opens an address in the default web browser.
    std::function<void (const juce::URL&)> openInBrowser;

    // This build's values, the "version" settings file of the module's
    // configuration directory, the system clock and the system browser.
    static UpdateCheckSettings createDefault();
};
} // namespace zel
