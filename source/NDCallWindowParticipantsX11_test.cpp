// The call window's participants pane and chat badge on a real X server: the pane lists the
// participants' names in their rows and the server shows the pane where the form puts it; the
// chat button's badge for unseen messages is on the screen as the button draws it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include "NDAttendee.h"
#include "NDCallWindow.h"
#include "NDControlsListViewAttendeeRowWidget.h"
#include "NDFloatingToolbar.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDToolBarButton.h"
#include "NDXProbe.h"

namespace
{
// The spy records the window's requests only once their type is known.
int CallWindowPaneX11RequestType()
{
    return qRegisterMetaType<NDRequestResponse*>();
}

// A shown call window without a controller; what it sends is freed at the end.
class CallWindowPaneX11Harness
{
public:
    CallWindowPaneX11Harness()
        : liveBefore((CallWindowPaneX11RequestType(), NDRequestResponseLiveCount())),
          window(new NDCallWindow(nullptr, nullptr)),
          requests(window, &NDCallWindow::SendRequest)
    {
        window->resize(1000, 700);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
    }
    ~CallWindowPaneX11Harness()
    {
        for (const auto& arguments : requests) delete arguments.at(0).value<NDRequestResponse*>();
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    CallWindowPaneX11Harness(const CallWindowPaneX11Harness&) = delete;
    CallWindowPaneX11Harness& operator=(const CallWindowPaneX11Harness&) = delete;

    int liveBefore;
    NDCallWindow* window;
    QSignalSpy requests;
};
}  // namespace

TEST(NDCallWindowParticipantsX11, ThePaneListsTheParticipantsWhereTheFormPutsIt)
{
    CallWindowPaneX11Harness h;
    h.window->ShowParticipants();
    auto* list = new NDRequestResponseGetAttendeesList;
    const QStringList names = {QStringLiteral("Anna Berg"), QStringLiteral("Carl Dahl"),
                               QStringLiteral("Dora Ek")};
    for (const QString& name : names)
    {
        NDAttendee participant;
        participant.SetDisplayName(name);
        participant.SetUri(name.left(4).toLower() + QStringLiteral("@x"));
        list->GetAttendees().append(participant);
    }
    h.window->OnResponse(list);
    QCoreApplication::processEvents();

    // Every name is the text its row paints.
    QStringList shown;
    for (auto* row : h.window->findChildren<NDControlsListViewAttendeeRowWidget*>())
        shown << row->GetAttendee().GetDisplayName();
    shown.sort();
    EXPECT_EQ(names, shown);

    QWidget* pane = h.window->findChild<QWidget*>(QStringLiteral("Attendees"));
    ASSERT_NE(nullptr, pane);
    EXPECT_EQ(0, pane->x());
    EXPECT_EQ(300, pane->width());
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(pane, 20000)) << probe.GrabDifference(pane);
}

TEST(NDCallWindowParticipantsX11, TheChatBadgeCountsUnseenMessagesOnTheScreen)
{
    CallWindowPaneX11Harness h;
    h.window->CreateFloatingToolbar();
    NDFloatingToolbar* toolbar = h.window->GetFloatingToolbar();
    NDToolBarButton* chat = toolbar->GetButton(1);
    ASSERT_NE(nullptr, chat);
    h.window->HideChatPane();
    const QImage without = chat->grab().toImage();
    for (const char* text : {"one", "two"})
        h.window->OnResponse(new NDRequestResponseGroupChatMessage(
            QStringLiteral("q@x"), QStringLiteral("Q"), QString::fromLatin1(text), true));
    EXPECT_EQ(2, chat->GetNotificationCount());
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar->isVisible(); }, 20000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar, 20000));
    // The badge changes the button's picture, and the screen shows the picture.
    EXPECT_NE(without, chat->grab().toImage());
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(chat, 20000)) << probe.GrabDifference(chat);
}

TEST(NDCallWindowParticipantsX11, TypingIntoTheChatBoxAndTheSearchBar)
{
    CallWindowPaneX11Harness h;
    h.window->activateWindow();
    h.window->CreateFloatingToolbar();
    h.window->ShowParticipants();
    h.window->ShowChatPane();
    auto* list = new NDRequestResponseGetAttendeesList;
    for (const char* name : {"Anna Berg", "Carl Dahl", "Dora Berger"})
    {
        NDAttendee participant;
        participant.SetDisplayName(QString::fromLatin1(name));
        participant.SetUri(QString::fromLatin1(name).left(4) + QStringLiteral("@x"));
        list->GetAttendees().append(participant);
    }
    h.window->OnResponse(list);
    QCoreApplication::processEvents();

    // The chat box takes what is typed; the send button sends it.
    auto* box = h.window->findChild<QWidget*>(QStringLiteral("ChatBox"));
    auto* send = h.window->findChild<QWidget*>(QStringLiteral("SendChatButton"));
    ASSERT_TRUE(NDXProbe::MouseMove(box, QPoint(20, 10)));
    ASSERT_TRUE(NDXProbe::Click());
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }, 20000));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("hello q")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return send->isEnabled(); }, 20000));
    ASSERT_TRUE(NDXProbe::MouseMove(send, QPoint(send->width() / 2, send->height() / 2)));
    ASSERT_TRUE(NDXProbe::Click());
    NDRequestResponseGroupChatMessage* sent = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            for (const auto& arguments : h.requests)
                if (auto* m = dynamic_cast<NDRequestResponseGroupChatMessage*>(
                        arguments.at(0).value<NDRequestResponse*>()))
                    sent = m;
            return sent != nullptr;
        },
        20000));
    EXPECT_EQ(QStringLiteral("hello q<br>"), sent->GetText());

    // The participant search follows what is typed into its bar.
    auto* bar = h.window->findChild<QWidget*>(QStringLiteral("attendeeSearchBar"));
    auto* rows = h.window->findChild<QListWidget*>(QStringLiteral("AttendeesList"));
    ASSERT_NE(nullptr, rows);
    EXPECT_EQ(3, rows->count());
    ASSERT_TRUE(NDXProbe::MouseMove(bar, QPoint(30, bar->height() / 2)));
    ASSERT_TRUE(NDXProbe::Click());
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("berg")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows->count() == 2; }, 20000)) << rows->count();
}
