// The "Mirovane Plugin" tools-menu dialog, driven while it is shown modal.

#include "harness/ObsHarness.h"

#include "module/core/GlobalSettings.h"
#include "module/core/GlobalSettingsDialog.h"
#include "module/core/Log.h"
#include "module/core/ModuleIdentity.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTimer>

TEST (GlobalSettingsDialog, TogglingLoggingIsAlwaysOnRecord)
{
    zel::test::ObsLogCapture obsLog;
    const bool loggingBefore = zel::GlobalSettings::isLoggingEnabled();
    ASSERT_FALSE (loggingBefore);

    QString title;
    QStringList labels;
    bool initiallyChecked = true;
    bool loggingAfterFirstToggle = false;
    bool found = false;

    QTimer::singleShot (0, [&]
    {
        auto* dialog = qobject_cast<QDialog*> (QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        auto* box = dialog->findChild<QCheckBox*>();
        if (box == nullptr)
        {
            dialog->reject();
            return;
        }

        found = true;
        title = dialog->windowTitle();
        for (auto* label : dialog->findChildren<QLabel*>())
            labels << label->text();
        initiallyChecked = box->isChecked();

        box->click();
        loggingAfterFirstToggle = zel::GlobalSettings::isLoggingEnabled();
        box->click();
        dialog->accept();
    });

    zel::showGlobalSettingsDialog();
    zel::test::processEventsUntil ([&] { return found && QApplication::activeModalWidget() == nullptr; }, 5000);

    ASSERT_TRUE (found) << "no modal dialog with a check box";
    EXPECT_EQ (title, "Mirovane");
    EXPECT_EQ (labels, (QStringList { "Mirovane", "Settings", "About", QString ("Mirovane Plugin<br>") + zel::moduleVersion }));
    EXPECT_FALSE (initiallyChecked);
    EXPECT_TRUE (loggingAfterFirstToggle);
    EXPECT_FALSE (zel::GlobalSettings::isLoggingEnabled());

    // Switching logging off is written even though logging is now off.
    const auto on = obsLog.find ("[Mirovane][SETTINGS] logging enabled");
    EXPECT_GE (on, 0);
    EXPECT_GT (obsLog.find ("[Mirovane][SETTINGS] logging disabled"), on);
}

namespace
{
QDialog* settingsDialog (int* count = nullptr)
{
    QDialog* found = nullptr;
    int open = 0;
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*> (widget); dialog != nullptr && widget->windowTitle() == "Mirovane")
        {
            found = dialog;
            ++open;
        }
    if (count != nullptr)
        *count = open;
    return found;
}

int openSettingsDialogs()
{
    int open = 0;
    settingsDialog (&open);
    return open;
}
} // namespace

TEST (GlobalSettingsDialog, IsOneWindowThatCloseDeletesAtOnce)
{
    // A dialog closed by an earlier test waits for its deferred deletion,
    // which only an event loop (not processEvents) runs.
    QCoreApplication::sendPostedEvents (nullptr, QEvent::DeferredDelete);
    ASSERT_EQ (openSettingsDialogs(), 0);

    // Shown without a loop of its own: the call returns with the dialog up.
    zel::showGlobalSettingsDialog();
    zel::showGlobalSettingsDialog();
    EXPECT_EQ (openSettingsDialogs(), 1);
    ASSERT_NE (settingsDialog(), nullptr);
    EXPECT_TRUE (settingsDialog()->isVisible());
    EXPECT_EQ (settingsDialog()->windowModality(), Qt::ApplicationModal);

    // As at OBS's exit event: gone now, with no event loop run afterwards.
    zel::closeGlobalSettingsDialog();
    EXPECT_EQ (openSettingsDialogs(), 0);
    zel::closeGlobalSettingsDialog();

    // Closed by the user, it deletes itself; the next use makes a new one.
    zel::showGlobalSettingsDialog();
    auto* dialog = settingsDialog();
    ASSERT_NE (dialog, nullptr);
    dialog->reject();
    QCoreApplication::sendPostedEvents (nullptr, QEvent::DeferredDelete);
    EXPECT_EQ (openSettingsDialogs(), 0);
    zel::closeGlobalSettingsDialog();
}
