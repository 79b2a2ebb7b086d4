/*
 * Supplies the settings for a check started without arguments: this build's version and timestamp,
 * the version file, the system clock and the default browser. Fields not set here keep the values
 * UpdateCheckSettings gives them.
 */
#include "UpdateCheck.h"
#include "UpdateCheckBuildInfo.h"

#include "module/core/SettingsFile.h"

namespace zel
{
UpdateCheckSettings UpdateCheckSettings::createDefault()
{
    UpdateCheckSettings settings;
    settings.moduleVersion = buildinfo::getModuleVersion();
    settings.buildTimestamp = buildinfo::getBuildTimestamp();
    settings.locateVersionFile = [] { return getSettingsFile ("version"); };
    settings.currentTimeMillis = [] { return juce::Time::currentTimeMillis(); };
    settings.openInBrowser = [] (const juce::URL& address) { address.launchInDefaultBrowser(); };
    return settings;
}

void startUpdateCheck()
{
    startUpdateCheck (UpdateCheckSettings::createDefault());
}
} // namespace zel
