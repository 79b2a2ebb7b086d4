#include "DuplicateGuard.h"

#include "ModuleHandle.h"
#include "module/core/ModuleIdentity.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QVariant>
#include <QString>
#include <QWidget>

#include <utility>

namespace zel
{
namespace
{
    // Each installed copy is a library of its own with its own statics, so the
    // "shown once per process" mark is kept on the one Qt application object.
    constexpr const char* shownProperty = "mirovane.duplicateModuleMessageShown";
    bool duplicateMessageShownWithoutQt = false;

    bool markDuplicateMessageShown()
    {
        if (auto* app = QCoreApplication::instance())
        {
            if (app->property (shownProperty).toBool())
                return false;
            app->setProperty (shownProperty, true);
            return true;
        }
        return ! std::exchange (duplicateMessageShownWithoutQt, true);
    }

    juce::String orUnknown (const char* text)
    {
        return text != nullptr ? juce::String::fromUTF8 (text) : juce::String ("(unknown)");
    }
} // namespace

std::optional<DuplicateModule> findDuplicateModule (const char* moduleName, obs_module_t* self)
{
    // obs_get_module returns only the first module of the name, which may be
    // this very copy; every opened module is looked at instead.
    struct Search { const char* name; obs_module_t* self; obs_module_t* other = nullptr; };
    Search search { moduleName, self };

    obs_enum_modules ([] (void* param, obs_module_t* module)
    {
        auto* s = static_cast<Search*> (param);
        // libobs names a module after its file, without the extension.
        const auto file = juce::String::fromUTF8 (obs_get_module_file_name (module));
        const auto name = file.upToLastOccurrenceOf (".", false, false);
        // Modules are listed newest first: the last match is the copy that loaded first.
        if (module != s->self && name == s->name)
            s->other = module;
    }, &search);

    auto* other = search.other;
    if (other == nullptr)
        return std::nullopt;

    return DuplicateModule { orUnknown (obs_get_module_file_name (other)),
                             orUnknown (obs_get_module_binary_path (other)) };
}

void showDuplicateModuleError (const DuplicateModule& duplicate)
{
    if (! markDuplicateMessageShown())
        return;

    const char* ownPath = getModuleHandle() != nullptr ? obs_get_module_binary_path (getModuleHandle()) : nullptr;

    const auto text = QString ("Another Stagelink installation is already loaded in this OBS session.\n\n"
                               "Plugin name: %1\nAttempted version: %2\nLoaded module file: %3\n"
                               "Loaded module path: %4\nAttempted module path: %5\n\n"
                               "OBS will skip loading this plugin to avoid duplicate registration.\n"
                               "Please keep only one Stagelink installation/version and restart OBS.")
                          // One pass, so a path containing "%2" is not substituted again.
                          .arg (QString::fromUtf8 (moduleName),
                                QString::fromUtf8 (moduleVersion),
                                QString::fromUtf8 (duplicate.fileName.toRawUTF8()),
                                QString::fromUtf8 (duplicate.binaryPath.toRawUTF8()),
                                QString::fromUtf8 (ownPath != nullptr ? ownPath : ""));

    QMessageBox::critical (static_cast<QWidget*> (obs_frontend_get_main_window()),
                           QString ("Mirovane Plugin Load Error"), text,
                           QMessageBox::Ok, QMessageBox::NoButton);
}
} // namespace zel
