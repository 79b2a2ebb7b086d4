// The "Mirovane Plugin" tools-menu dialog, driven while its modal loop runs.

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
