#include "DuplicateGuard.h"

#include "ModuleHandle.h"
#include "ModuleStartup.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace zel
{
namespace
{
    bool duplicateMessageShown = false;

    juce::String orUnknown (const char* text)
    {
        return text != nullptr ? juce::String::fromUTF8 (text) : juce::String ("(unknown)");
    }
} // namespace

std::optional<DuplicateModule> findDuplicateModule (const char* moduleName, obs_module_t* self)
{
    auto* other = obs_get_module (moduleName);

    if (other == nullptr || other == self)
        return std::nullopt;

    return DuplicateModule { orUnknown (obs_get_module_file_name (other)),
                             orUnknown (obs_get_module_binary_path (other)) };
}

void showDuplicateModuleError (const DuplicateModule& duplicate)
{
    if (duplicateMessageShown)
        return;

    duplicateMessageShown = true;

    const char* ownPath = getModuleHandle() != nullptr ? obs_get_module_binary_path (getModuleHandle()) : nullptr;

    const auto text = QString ("Another Stagelink installation is already loaded in this OBS session.\n\n"
                               "Plugin name: %1\nAttempted version: %2\nLoaded module file: %3\n"
                               "Loaded module path: %4\nAttempted module path: %5\n\n"
                               "OBS will skip loading this plugin to avoid duplicate registration.\n"
                               "Please keep only one Stagelink installation/version and restart OBS.")
                          // One pass, so a path containing "%2" is not substituted again.
                          .arg (QString::fromUtf8 (startup::moduleName),
                                QString::fromUtf8 (startup::moduleVersion),
                                QString::fromUtf8 (duplicate.fileName.toRawUTF8()),
                                QString::fromUtf8 (duplicate.binaryPath.toRawUTF8()),
                                QString::fromUtf8 (ownPath != nullptr ? ownPath : ""));

    QMessageBox::critical (static_cast<QWidget*> (obs_frontend_get_main_window()),
                           QString ("Mirovane Plugin Load Error"), text,
                           QMessageBox::Ok, QMessageBox::NoButton);
}
} // namespace zel
