// The preferences window offscreen, requested through the real controller: one window, its empty
// form, and the front in its normal state on every request.

#include "NDPreferencesWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>

#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDRecordingBridge.h"

namespace
{
int PreferencesWindows()
{
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<NDPreferencesWindow*>(top) != nullptr)
            ++count;
    return count;
}
}  // namespace

TEST(NDPreferencesWindow, TwoRequestsShowOneEmptyWindowInFrontEachTime)
{
    auto* controller = new NDController(nullptr, [] { return new NDRecordingBridge; });
    ASSERT_EQ(0, PreferencesWindows());
    controller->OnShowPreferencesWindow();
    NDPreferencesWindow* window = controller->GetPreferencesWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(nullptr, window->parentWidget());
    EXPECT_EQ(QStringLiteral("NDPreferencesWindow"), window->objectName());
    EXPECT_EQ(QStringLiteral("Form"), window->windowTitle());
    EXPECT_EQ(QSize(632, 414), window->size());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Qt::WindowNoState, window->windowState());
    EXPECT_EQ(window, QApplication::activeWindow());

    // No controls: every widget in it is a plain widget, the two areas among them.
    for (QWidget* child : window->findChildren<QWidget*>())
        EXPECT_EQ(&QWidget::staticMetaObject, child->metaObject())
            << child->metaObject()->className() << " " << child->objectName().toStdString();
    auto* top = window->findChild<QWidget*>(QStringLiteral("widget"));
    auto* bottom = window->findChild<QWidget*>(QStringLiteral("widget_2"));
    ASSERT_NE(nullptr, top);
    ASSERT_NE(nullptr, bottom);
    EXPECT_EQ(QSizePolicy::Expanding, top->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, top->sizePolicy().verticalPolicy());
    EXPECT_EQ(60, top->minimumHeight());
    EXPECT_EQ(QSizePolicy::Expanding, bottom->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Expanding, bottom->sizePolicy().verticalPolicy());
    auto* layout = window->findChild<QVBoxLayout*>(QStringLiteral("verticalLayout"));
    ASSERT_NE(nullptr, layout);
    EXPECT_EQ(0, layout->spacing());
    EXPECT_EQ(QMargins(0, 0, 0, 0), layout->contentsMargins());
    ASSERT_EQ(2, layout->count());
    EXPECT_EQ(top, layout->itemAt(0)->widget());
    EXPECT_EQ(bottom, layout->itemAt(1)->widget());

    // Minimised, maximised, full screen or closed, the next request shows the same window again
    // in its normal state, in front.
    for (const Qt::WindowState state :
         {Qt::WindowMinimized, Qt::WindowMaximized, Qt::WindowFullScreen, Qt::WindowNoState})
    {
        SCOPED_TRACE(state);
        if (state == Qt::WindowNoState)
            EXPECT_TRUE(window->close());
        else
            window->setWindowState(state);
        QApplication::setActiveWindow(nullptr);
        controller->OnShowPreferencesWindow();
        EXPECT_EQ(window, controller->GetPreferencesWindow());
        EXPECT_EQ(1, PreferencesWindows());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(Qt::WindowNoState, window->windowState());
        EXPECT_EQ(window, QApplication::activeWindow());
    }
    NDTestDeleteLongLivedWindows(controller);
    delete controller;
}
