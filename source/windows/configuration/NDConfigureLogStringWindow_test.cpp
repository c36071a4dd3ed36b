// The log filter window offscreen, made by the real controller over the recording bridge: its form
// as typed from the dialog's description, OK sending the text exactly as typed, Cancel and the
// window manager's close sending nothing, and the text kept for the next showing.

#include "NDConfigureLogStringWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <vector>

#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDLog.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDTestSupport.h"

namespace
{
class LogFilterHarness
{
public:
    LogFilterHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; }))
    {
        // As the configuration window's hidden key asks for it.
        controller->OnLoggingEvent(ND_LOGGING_OPERATION_LOG_FILTER);
        window = controller->GetConfigureLogStringWindow();
    }
    ~LogFilterHarness()
    {
        for (NDRequestResponse* request : Settle()) delete request;
        bridge->TakeRequests();
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    LogFilterHarness(const LogFilterHarness&) = delete;
    LogFilterHarness& operator=(const LogFilterHarness&) = delete;

    // What the bridge received so far, once everything sent before has arrived.
    std::vector<NDRequestResponse*> Settle()
    {
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
        std::vector<NDRequestResponse*> all;
        for (const auto& received : bridge->Requests()) all.push_back(received.request);
        return all;
    }
    // The filters of the log-control requests received, each checked for operation 0.
    std::vector<QString> Filters()
    {
        std::vector<QString> filters;
        for (NDRequestResponse* request : Settle())
        {
            EXPECT_EQ(ND_REQUEST_TYPE_LOG_CONTROL, request->GetRequestType());
            auto* control = dynamic_cast<NDRequestResponseLogControl*>(request);
            if (control == nullptr)
                continue;
            EXPECT_EQ(0, control->GetOperation());
            filters.push_back(control->GetLogFilter());
        }
        return filters;
    }

    template <typename T>
    T* Child(const char* name) const
    {
        return window->findChild<T*>(QLatin1String(name));
    }
    QLineEdit* Edit() const { return Child<QLineEdit>("LogStringEdit"); }
    QPushButton* Ok() const { return Child<QPushButton>("ConfigLogStringApplyButton"); }
    QPushButton* Cancel() const { return Child<QPushButton>("ConfigLogStringCancelButton"); }

    int liveBefore;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
    NDConfigureLogStringWindow* window = nullptr;
};

QSet<QWidget*> VisibleTopLevels()
{
    QSet<QWidget*> shown;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            shown.insert(top);
    return shown;
}

QWidget* ParentOf(QWidget* window, const char* name)
{
    QWidget* widget = window->findChild<QWidget*>(QLatin1String(name));
    return widget != nullptr ? widget->parentWidget() : nullptr;
}
}  // namespace

TEST(NDConfigureLogStringWindow, Form)
{
    LogFilterHarness h;
    ASSERT_NE(nullptr, h.window);
    QWidget* w = h.window;
    EXPECT_EQ(QStringLiteral("NDConfigureLogStringWindow"), w->objectName());
    EXPECT_EQ(QStringLiteral("Log Filter"), w->windowTitle());
    EXPECT_EQ(QSize(391, 172), w->size());
    EXPECT_EQ(QSize(391, 172), w->minimumSize());
    EXPECT_EQ(QSize(391, 172), w->maximumSize());
    EXPECT_EQ(QSizePolicy::Fixed, w->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, w->sizePolicy().verticalPolicy());

    // The frame: each widget in the layout of the one before, with the layout's name, spacing
    // and margins.
    struct Frame
    {
        const char* widget;
        const char* parent;
        const char* layout;
        int spacing;
        QMargins margins;
    };
    const Frame frames[] = {
        {"ClientArea", "NDConfigureLogStringWindow", "verticalLayout_10", 0, {0, 0, 0, 0}},
        {"Content_3", "ClientArea", "verticalLayout_11", 0, {0, 0, 0, 0}},
        {"LogStringClient", "Content_3", "verticalLayout_12", 0, {5, 5, 5, 0}},
        {"BottomWidget_LogString", "LogStringClient", "verticalLayout_13", 3, {0, 0, 0, 0}},
    };
    for (const Frame& f : frames)
    {
        SCOPED_TRACE(f.widget);
        auto* widget = w->findChild<QWidget*>(QLatin1String(f.widget));
        ASSERT_NE(nullptr, widget);
        EXPECT_EQ(QLatin1String(f.parent), widget->parentWidget()->objectName());
        ASSERT_NE(nullptr, widget->layout());
        EXPECT_EQ(QLatin1String(f.layout), widget->layout()->objectName());
        EXPECT_EQ(f.spacing, widget->layout()->spacing());
        EXPECT_EQ(f.margins, widget->layout()->contentsMargins());
        ASSERT_EQ(1, widget->layout()->count());
    }
    EXPECT_EQ(QRect(0, 0, 391, 172), h.Child<QWidget>("ClientArea")->geometry());
    auto* content = h.Child<QWidget>("Content_3");
    EXPECT_EQ(QSizePolicy::Expanding, content->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    auto* client = h.Child<QWidget>("LogStringClient");
    EXPECT_EQ(QSizePolicy::Preferred, client->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Preferred, client->sizePolicy().verticalPolicy());
    // The chain: each layout holds the next widget.
    EXPECT_EQ(content, h.Child<QWidget>("ClientArea")->layout()->itemAt(0)->widget());
    EXPECT_EQ(client, content->layout()->itemAt(0)->widget());
    EXPECT_EQ(h.Child<QWidget>("BottomWidget_LogString"), client->layout()->itemAt(0)->widget());
    auto* inner = h.Child<QWidget>("LogStringWidget");
    EXPECT_EQ(inner, h.Child<QWidget>("BottomWidget_LogString")->layout()->itemAt(0)->widget());
    EXPECT_EQ(11, inner->font().pointSize());
    EXPECT_EQ(QFont::Normal, inner->font().weight());

    // The controls, placed by fixed geometry in the inner widget.
    struct Control
    {
        const char* name;
        const char* parent;
        QRect geometry;  // null: placed by the buttons' layout
        const char* text;
    };
    const Control controls[] = {
        {"label", "LogStringWidget", {20, 50, 111, 16}, "Filter expression:"},
        {"LogStringEdit", "LogStringWidget", {20, 70, 341, 22}, ""},
        {"layoutWidget", "LogStringWidget", {160, 120, 201, 32}, nullptr},
        {"ConfigLogStringApplyButton", "layoutWidget", {}, "OK"},
        {"ConfigLogStringCancelButton", "layoutWidget", {}, "Cancel"},
    };
    for (const Control& c : controls)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QLatin1String(c.parent), ParentOf(w, c.name)->objectName());
        auto* widget = w->findChild<QWidget*>(QLatin1String(c.name));
        if (!c.geometry.isNull())
        {
            EXPECT_EQ(c.geometry, widget->geometry());
        }
        if (auto* label = qobject_cast<QLabel*>(widget))
        {
            EXPECT_EQ(QLatin1String(c.text), label->text());
        }
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
        {
            EXPECT_EQ(QLatin1String(c.text), edit->text());
        }
        if (auto* button = qobject_cast<QPushButton*>(widget))
        {
            EXPECT_EQ(QLatin1String(c.text), button->text());
            // Read by an assistive tool by its text, not by a name of its own.
            EXPECT_EQ(QString(), button->accessibleName());
            EXPECT_EQ(Qt::PointingHandCursor, button->cursor().shape());
        }
    }
    QLayout* buttons = h.Child<QWidget>("layoutWidget")->layout();
    EXPECT_EQ(QStringLiteral("horizontalLayout"), buttons->objectName());
    EXPECT_EQ(QMargins(0, 0, 0, 0), buttons->contentsMargins());
    ASSERT_EQ(2, buttons->count());
    EXPECT_EQ(h.Ok(), buttons->itemAt(0)->widget());
    EXPECT_EQ(h.Cancel(), buttons->itemAt(1)->widget());
}

TEST(NDConfigureLogStringWindow, OkSendsTheTextExactlyAsTypedAndHides)
{
    const std::vector<QString> texts = {
        QStringLiteral("DEBUG@AppGui"),
        QStringLiteral("  error  "),
        QString(),
        QStringLiteral("\tINFO@App, -DEBUG@AppGui"),
        QStringLiteral("bogus"),
    };
    for (const QString& text : texts)
    {
        SCOPED_TRACE(text.toStdString());
        LogFilterHarness h;
        ASSERT_TRUE(h.window->isVisible());
        h.Edit()->setText(text);
        NDTestLogCapture log;
        const QSet<QWidget*> shownBefore = VisibleTopLevels();
        QTest::mouseClick(h.Ok(), Qt::LeftButton);
        EXPECT_EQ(std::vector<QString>{text}, h.Filters());
        EXPECT_FALSE(h.window->isVisible());
        EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_DEBUG, "Setting log filter"));
        // No answer, no message: nothing else opens, whatever the text.
        QCoreApplication::processEvents();
        EXPECT_EQ(nullptr, QApplication::activeModalWidget());
        EXPECT_EQ(shownBefore - QSet<QWidget*>{h.window}, VisibleTopLevels());
        // The next showing has the same text.
        h.controller->OnLoggingEvent(ND_LOGGING_OPERATION_LOG_FILTER);
        EXPECT_EQ(h.window, h.controller->GetConfigureLogStringWindow());
        EXPECT_TRUE(h.window->isVisible());
        EXPECT_EQ(text, h.Edit()->text());
    }
}

TEST(NDConfigureLogStringWindow, TypedBlanksStayAndTwoPressesSendTwoRequests)
{
    LogFilterHarness h;
    h.Edit()->setFocus();
    QTest::keyClicks(h.Edit(), QStringLiteral(" DEBUG@AppGui "));
    QTest::mouseClick(h.Ok(), Qt::LeftButton);
    h.controller->OnLoggingEvent(ND_LOGGING_OPERATION_LOG_FILTER);
    QTest::mouseClick(h.Ok(), Qt::LeftButton);
    EXPECT_EQ(
        (std::vector<QString>{QStringLiteral(" DEBUG@AppGui "), QStringLiteral(" DEBUG@AppGui ")}),
        h.Filters());
}

TEST(NDConfigureLogStringWindow, CancelAndTheWindowManagersCloseSendNothing)
{
    LogFilterHarness h;
    NDSettings()->remove(QStringLiteral("NDConfigureLogStringWindow"));
    h.Edit()->setText(QStringLiteral("DEBUG"));
    QTest::mouseClick(h.Cancel(), Qt::LeftButton);
    EXPECT_FALSE(h.window->isVisible());
    h.controller->OnLoggingEvent(ND_LOGGING_OPERATION_LOG_FILTER);
    EXPECT_TRUE(h.window->isVisible());
    EXPECT_EQ(QStringLiteral("DEBUG"), h.Edit()->text());
    // The window manager's close reaches the window as a close event.
    EXPECT_TRUE(h.window->close());
    EXPECT_FALSE(h.window->isVisible());
    EXPECT_TRUE(h.Filters().empty());
    // The window base kept its place under the window's name.
    EXPECT_TRUE(
        NDSettingsRead(QStringLiteral("NDConfigureLogStringWindow"), QStringLiteral("bounds"))
            .isValid());
    // Kept: the controller shows the same window with the same text.
    h.controller->OnLoggingEvent(ND_LOGGING_OPERATION_LOG_FILTER);
    EXPECT_EQ(h.window, h.controller->GetConfigureLogStringWindow());
    EXPECT_EQ(QStringLiteral("DEBUG"), h.Edit()->text());
    EXPECT_TRUE(h.Filters().empty());
}
