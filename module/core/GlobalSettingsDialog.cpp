#include "GlobalSettingsDialog.h"

#include "GlobalSettings.h"
#include "module/core/ModuleIdentity.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace zel
{
namespace
{
    QLabel* makeHeading (const char* text, QWidget* parent)
    {
        auto* label = new QLabel (QString::fromUtf8 (text), parent);
        label->setStyleSheet ("font-weight: bold;");
        return label;
    }

    // The one open dialog. Its parent (OBS's main window) may delete it first.
    QPointer<QDialog> openDialog;
} // namespace

void showGlobalSettingsDialog()
{
    if (openDialog != nullptr)
    {
        openDialog->raise();
        openDialog->activateWindow();
        return;
    }

    // Modal, but without an event loop of its own: OBS's whole quit (a Ctrl+C,
    // its main window closing and deleting its children) would otherwise run
    // inside this call, and the main window would delete a dialog this call
    // still owned.
    auto* created = new QDialog (static_cast<QWidget*> (obs_frontend_get_main_window()));
    created->setAttribute (Qt::WA_DeleteOnClose);
    created->setWindowModality (Qt::ApplicationModal);
    openDialog = created;
    auto& dialog = *created;
    dialog.setWindowTitle ("Mirovane");

    auto* layout = new QVBoxLayout (&dialog);
    layout->addWidget (makeHeading ("Mirovane", &dialog));
    layout->addWidget (makeHeading ("Settings", &dialog));

    auto* logging = new QCheckBox ("Enable logging", &dialog);
    logging->setChecked (GlobalSettings::isLoggingEnabled());
    QObject::connect (logging, &QCheckBox::toggled, &dialog, [] (bool enabled)
    {
        GlobalSettings::setLoggingEnabled (enabled);
        // Written whatever the switch now says, so the change itself is on record.
        blog (LOG_INFO, "[Mirovane][SETTINGS] logging %s", enabled ? "enabled" : "disabled");
    });
    layout->addWidget (logging);

    auto* separator = new QFrame (&dialog);
    separator->setFrameShape (QFrame::HLine);
    separator->setFrameShadow (QFrame::Sunken);
    layout->addWidget (separator);

    layout->addWidget (makeHeading ("About", &dialog));

    auto* about = new QLabel (QString ("Mirovane Plugin") + "<br>" + moduleVersion, &dialog);
    about->setTextFormat (Qt::RichText);
    about->setOpenExternalLinks (true);
    about->setTextInteractionFlags (Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    about->setWordWrap (true);
    layout->addWidget (about);

    // Wide enough for each line of text unwrapped and for the title bar's
    // title beside the window manager's buttons (Qt's narrow default cut the
    // title to "M… e" and wrapped the About line).
    const QFontMetrics metrics (dialog.font());
    const auto margins = layout->contentsMargins();
    const int widestLine = std::max ({ metrics.horizontalAdvance ("Mirovane Plugin"), metrics.horizontalAdvance (moduleVersion),
                                       logging->sizeHint().width() });
    constexpr int titleBarButtons = 160;
    dialog.setMinimumWidth (std::max ({ widestLine + margins.left() + margins.right() + metrics.averageCharWidth() * 4,
                                        metrics.horizontalAdvance (dialog.windowTitle()) + titleBarButtons, 320 }));

    dialog.show();
}

void closeGlobalSettingsDialog()
{
    // Deleted now, not later: after OBS's exit event or the unload no event
    // loop may be left to run a deferred deletion of the module's objects.
    delete openDialog.data();
}
} // namespace zel
