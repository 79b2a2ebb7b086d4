// The "Mirovane Plugin" dialog as a user sees it, framed by a window manager
// (openbox): every text whole on its lines and the title beside the title
// bar's buttons. The screenshot is kept in artefacts/windows.

#include "harness/ObsHarness.h"
#include "tests/support/ScreenShot.h"

#include "module/core/GlobalSettingsDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>

namespace
{
QDialog* settingsDialog()
{
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*> (widget); dialog != nullptr && dialog->windowTitle() == "Mirovane")
            return dialog;
    return nullptr;
}

TEST (GlobalSettingsDialogWindow, HoldsEveryTextUnwrappedAndItsTitle)
{
    zel::showGlobalSettingsDialog();
    QPointer<QDialog> dialog = settingsDialog();
    ASSERT_NE (dialog, nullptr);
    // Framed once the window manager has taken it.
    ASSERT_TRUE (zel::test::processEventsUntil ([&] { return dialog->isVisible() && dialog->frameGeometry().top() < dialog->geometry().top(); }, 5000));
    zel::test::processEventsUntil ([] { return false; }, 300);

    for (auto* label : dialog->findChildren<QLabel*>())
    {
        const QFontMetrics metrics (label->font());
        const auto lines = label->text().split ("<br>");
        for (const auto& line : lines)
            EXPECT_LE (metrics.horizontalAdvance (line), label->contentsRect().width()) << line.toStdString();
        EXPECT_LE (label->heightForWidth (label->contentsRect().width()), (int) lines.size() * metrics.lineSpacing() + 2)
            << "wrapped: " << label->text().toStdString();
    }
    auto* box = dialog->findChild<QCheckBox*>();
    ASSERT_NE (box, nullptr);
    EXPECT_LE (box->sizeHint().width(), box->width());

    // The title bar holds the title (in a bold face, as openbox draws it)
    // beside the icon and three buttons, each about as wide as the bar is
    // high, with as much again for the paddings between them.
    const auto frame = dialog->frameGeometry(), inner = dialog->geometry();
    const int barHeight = inner.top() - frame.top();
    auto titleFont = dialog->font();
    titleFont.setBold (true);
    const int titleWidth = QFontMetrics (titleFont).horizontalAdvance (dialog->windowTitle());
    EXPECT_GE (frame.width(), titleWidth + 6 * barHeight) << "title bar " << barHeight << " px high";

    EXPECT_TRUE (zel::test::saveScreenArea ({ frame.x(), frame.y(), frame.width(), frame.height() },
                                            juce::File (STAGELINK_WINDOW_ARTEFACTS).getChildFile ("settings-dialog.png")));
    zel::closeGlobalSettingsDialog();
}
} // namespace
