// The call window's participants pane and chat badge on a real X server: the pane lists the
// participants' names in their rows and the server shows the pane where the form puts it; the
// chat button's badge for unseen messages is on the screen as the button draws it; the waiting
// room shows its picture as the resources hold it, with the small video window at the bottom right.

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QResource>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "NDAttendee.h"
#include "NDCallWindow.h"
#include "NDControlsListViewAttendeeRowWidget.h"
#include "NDFloatingToolbar.h"
#include "NDImageTestSupport.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseLecture.h"
#include "NDTestPath.h"
#include "NDToolBarButton.h"
#include "NDWidget.h"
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
    // The floating toolbar shows 250 ms after the application becomes active, over the whole
    // chat box: a click that came later (a busy machine) landed on the toolbar, and the box never
    // had the focus. Its showing on activation is put out of the test's way (a timer already
    // running restarts with the new interval).
    NDCallWindowIntervals intervals = h.window->GetIntervals();
    intervals.showFloatingToolbarOnActivation = 600000;
    h.window->SetIntervalsForTest(intervals);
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
    // On a busy machine the window's layout may put the opened pane in its place a few turns
    // of the event loop later: the box is aimed at once it lies inside the window.
    const QRect windowArea(h.window->mapToGlobal(QPoint(0, 0)), h.window->size());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return windowArea.contains(QRect(box->mapToGlobal(QPoint(0, 0)), box->size())); },
        20000));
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

TEST(NDCallWindowParticipantsX11, TheWaitingRoomShowsItsImageAndTheSmallVideoArea)
{
    // The program's pictures, as the program has them.
    ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
    const std::unique_ptr<const char, void (*)(const char*)> pictures(
        "", [](const char*) { QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC)); });
    NDTestImageCache cache;
    CallWindowPaneX11Harness h;
    NDCallWindowIntervals intervals = h.window->GetIntervals();
    intervals.waitingRoomVideoAfterMove = 20;
    h.window->SetIntervalsForTest(intervals);
    h.window->CreateFloatingToolbar();
    h.window->CreateLectureStatusToolbar();
    // Lecture mode, then a presenter change without a presenter: the waiting room.
    for (const int notification : {0, 3})
        h.window->OnResponse(new NDRequestResponseLecture(
            static_cast<NDRequestResponseLectureDefs::Notification>(notification)));
    ASSERT_TRUE(h.window->IsInWaitingRoom());
    QWidget* video = h.window->GetVideoWidget();
    ASSERT_NE(nullptr, video);
    const int width = h.window->width();
    const int height = h.window->height();
    // Placed again once the window settled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return video->geometry().y() == height - 176; }, 20000));

    // The picture on the screen is the resource's, pixel for pixel, in the window's middle.
    const QImage expected =
        QImage(QStringLiteral(":/images/WaitingRoom.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(QSize(400, 400), expected.size());
    NDImageWidget* image = h.window->GetWaitingRoomImage();
    ASSERT_NE(nullptr, image);
    const QRect place(image->mapTo(h.window, QPoint(0, 0)), image->size());
    EXPECT_EQ(QRect(width / 2 - 200, height / 2 - 200, 400, 400), place);
    NDXProbe probe;
    long differing = -1;
    const bool same = QTest::qWaitFor(
        [&]
        {
            if (!probe.Capture(h.window))
                return false;
            const QImage shown = probe.Captured().copy(place).convertToFormat(QImage::Format_RGB32);
            differing = 0;
            for (int y = 0; y < expected.height(); ++y)
                for (int x = 0; x < expected.width(); ++x)
                    if (shown.size() != expected.size() ||
                        shown.pixel(x, y) != expected.pixel(x, y))
                        ++differing;
            return differing == 0;
        },
        20000);
    EXPECT_TRUE(same);
    EXPECT_EQ(0, differing);

    // Round the picture and the small video area the background is drawn: nothing of it is left
    // black, as an unpainted area of a translucent window shows without a compositor.
    auto* background = h.window->findChild<QWidget*>(QStringLiteral("backgroundWidget"));
    ASSERT_NE(nullptr, background);
    const QRect around(background->mapTo(h.window, QPoint(0, 0)), background->size());
    const QRect small(video->mapTo(h.window, QPoint(0, 0)), video->size());
    long black = -1;
    long seen = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            if (!probe.Capture(h.window))
                return false;
            const QImage shown = probe.Captured().convertToFormat(QImage::Format_RGB32);
            black = 0;
            seen = 0;
            for (int y = around.top(); y <= around.bottom(); ++y)
                for (int x = around.left(); x <= around.right(); ++x)
                {
                    const QPoint p(x, y);
                    if (place.contains(p) || small.adjusted(-1, -1, 1, 1).contains(p) ||
                        !shown.rect().contains(p))
                        continue;
                    ++seen;
                    if ((shown.pixel(p) & 0xffffffu) == 0)
                        ++black;
                }
            return seen > 0 && black == 0;
        },
        20000))
        << black << " of " << seen << " black";

    // The video area is its own X window: 221 x 161, at the window's right edge, its bottom in
    // the status bar's band at the window's bottom.
    const NDXWindowInfo top = NDXProbe::Window(h.window->winId());
    const NDXWindowInfo area = NDXProbe::Window(video->winId());
    ASSERT_TRUE(top.valid);
    ASSERT_TRUE(area.valid);
    EXPECT_EQ(QSize(221, 161), area.size);
    const QPoint inWindow = area.position - top.position;
    EXPECT_EQ(video->mapTo(h.window, QPoint(0, 0)), inWindow);
    EXPECT_EQ(width, inWindow.x() + 221);
    EXPECT_LE(height - 20, inWindow.y() + 161) << inWindow.y();
    EXPECT_GE(height, inWindow.y() + 161) << inWindow.y();
}
