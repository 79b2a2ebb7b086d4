// Docks by identifier. Without an OBS front end obs_frontend_add_dock does
// nothing, so this covers the module's own record of its docks: one per
// identifier, content owned by exactly one side, and removal.

#include "module/core/ObsDocks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QPointer>

using namespace zel::obsx;

namespace
{
void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents (nullptr, QEvent::DeferredDelete);
}
} // namespace

TEST (ObsDocks, OneDockPerIdentifierUntilRemoved)
{
    QPointer<QLabel> content = new QLabel ("editor");
    auto* dock = addDock ("stagelink_test_dock", "Test Dock", content);
    ASSERT_NE (dock, nullptr);
    EXPECT_EQ (dock->objectName(), "stagelink_test_dock");
    EXPECT_EQ (dock->windowTitle(), "Test Dock");
    EXPECT_EQ (dock->widget(), content.data());
    EXPECT_EQ (findDock ("stagelink_test_dock"), dock);

    // A second dock under the identifier is refused and its content stays with the caller.
    auto* second = new QLabel ("second");
    EXPECT_EQ (addDock ("stagelink_test_dock", "Again", second), nullptr);
    EXPECT_EQ (second->parent(), nullptr);
    EXPECT_EQ (dock->widget(), content.data());
    delete second;

    auto* unnamed = new QLabel ("unnamed");
    EXPECT_EQ (addDock ({}, "No Id", unnamed), nullptr);
    delete unnamed;

    EXPECT_TRUE (removeDock ("stagelink_test_dock"));
    EXPECT_EQ (findDock ("stagelink_test_dock"), nullptr);
    EXPECT_FALSE (removeDock ("stagelink_test_dock"));
    runDeferredDeletes();
    EXPECT_TRUE (content.isNull()) << "the dock's content outlived it";
}

TEST (ObsDocks, ADockDeletedElsewhereIsForgotten)
{
    auto* dock = addDock ("stagelink_closed_dock", "Closed", new QLabel ("a"));
    ASSERT_NE (dock, nullptr);
    delete dock;

    EXPECT_EQ (findDock ("stagelink_closed_dock"), nullptr);
    EXPECT_FALSE (removeDock ("stagelink_closed_dock"));

    auto* again = addDock ("stagelink_closed_dock", "Closed", new QLabel ("b"));
    EXPECT_NE (again, nullptr);
    EXPECT_TRUE (removeDock ("stagelink_closed_dock"));
    runDeferredDeletes();
}

// A dock kind with one content widget: a refused widget is deleted, not left
// to the caller; removing takes the widget at once and the frame later.
TEST (ObsDocks, TheOneWidgetOfADockKindIsAddedOrDeletedAndRemovedWithItsDock)
{
    QPointer<QLabel> content = new QLabel ("one");
    ASSERT_TRUE (addDockOrDelete ("stagelink_single_dock", "Single", content));
    EXPECT_EQ (findDock ("stagelink_single_dock")->widget(), content.data());

    QPointer<QLabel> refused = new QLabel ("two");
    EXPECT_FALSE (addDockOrDelete ("stagelink_single_dock", "Single", refused));
    EXPECT_TRUE (refused.isNull());
    EXPECT_EQ (findDock ("stagelink_single_dock")->widget(), content.data());

    QPointer<QDockWidget> frame = findDock ("stagelink_single_dock");
    removeDockAndContent ("stagelink_single_dock", content);
    EXPECT_TRUE (content.isNull()) << "the widget goes before the events run";
    EXPECT_EQ (findDock ("stagelink_single_dock"), nullptr);
    runDeferredDeletes();
    EXPECT_TRUE (frame.isNull());
}
