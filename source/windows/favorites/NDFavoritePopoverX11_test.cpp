// The favourite popover in real windows on the test's X server with openbox, in a process whose
// application object is the program's own (signed in as "me-1" over the recording bridge): the
// ways it closes when the user works elsewhere (xdotool keys and focus changes, a second X client
// of the test's own, a frame press, resizes), and a member's popover opened beside a favourites
// row, read back from the server.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

#include "NDControlsListView.h"
#include "NDFavoritePopover.h"
#include "NDFavoritePopoverTestSupport.h"
#include "NDFavoritesRowWidget.h"
#include "NDSearchBarControl.h"
#include "NDTestWindowManager.h"
#include "NDX11TestWindows.h"
#include "NDXProbe.h"

namespace
{
using namespace NDPopoverTest;

bool ActivateX(unsigned long window)
{
    return !NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL),
                          {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                           QString::number(window)})
                .isNull();
}

// Counts the events of one type that reach an object (after the application's filters).
class Arrivals : public QObject
{
public:
    Arrivals(QObject* target, QEvent::Type type) : type(type) { target->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type)
            ++count;
        return false;
    }
    QEvent::Type type;
    int count = 0;
};

class NDFavoritePopoverSignedInX11 : public Fixture
{
protected:
    static void SetUpTestSuite()
    {
        SignedInApplication::Start();
        NDTestWindowManager::Start();
    }
    static void TearDownTestSuite()
    {
        NDTestWindowManager::Stop();
        SignedInApplication::Stop();
    }

    void SetUp() override
    {
        Fixture::SetUp();
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        window = SignedInApplication::FavoritesWindow({Member("m-1", "Alpha")});
        ASSERT_NE(window, nullptr);
        window->setGeometry(60, 300, 374, 600);
        ASSERT_TRUE(NDTestWindowManager::ShowMapped(window));
        ASSERT_TRUE(ActivateX(window->winId()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
    }
    void TearDown() override
    {
        popover.reset();
        window->hide();
        QCoreApplication::processEvents();
        Fixture::TearDown();
    }

    // A member's popover beside the window, shown as the favourites window shows it; true once
    // it is mapped.
    bool OpenPopover()
    {
        NDContact alpha = Member("m-1", "Alpha");
        popover = std::make_unique<NDFavoritePopover>(&alpha, SignedInApplication::Controller(),
                                                      false, false);
        const QSize size = popover->CalculateSize();
        const QPoint left = window->mapToGlobal(QPoint(25, 100));
        const QPoint right = window->mapToGlobal(QPoint(window->width() - 12, 100));
        popover->setGeometry(QRect(popover->CalculatePosition(left, right, size), size));
        popover->show();
        closed = std::make_unique<QSignalSpy>(popover.get(), &NDFavoritePopover::PopoverClosed);
        return QTest::qWaitForWindowExposed(popover.get(), 20000);
    }

    // The server has handled everything sent so far, and the toolkit what came back.
    static void Settle()
    {
        NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL), {QStringLiteral("getactivewindow")});
        QTest::qWait(120);
    }

    bool WaitClosed()
    {
        return QTest::qWaitFor([&] { return !popover->isVisible() && closed->size() == 1; }, 20000);
    }

    NDFavoritesWindow* window = nullptr;
    std::unique_ptr<NDFavoritePopover> popover;
    std::unique_ptr<QSignalSpy> closed;
};

TEST_F(NDFavoritePopoverSignedInX11, EscapeAnywhereInTheApplicationCloses)
{
    auto* search = window->findChild<NDSearchBarControl*>(QStringLiteral("SearchBar"));
    ASSERT_NE(search, nullptr);
    search->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->hasFocus(); }, 20000));
    ASSERT_TRUE(OpenPopover());
    Settle();
    ASSERT_TRUE(popover->isVisible());
    EXPECT_EQ(closed->size(), 0);
    Arrivals keys(search, QEvent::KeyPress);
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Escape")));
    ASSERT_TRUE(WaitClosed());
    // Seen, not taken: the search bar still had its key.
    EXPECT_GE(keys.count, 1);
    Settle();
    EXPECT_EQ(closed->size(), 1);

    // With the focus inside the popover itself.
    ASSERT_TRUE(OpenPopover());
    ASSERT_TRUE(ActivateX(popover->winId()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(popover.get(), 20000));
    Settle();
    ASSERT_TRUE(popover->isVisible()) << "the focus moving into the popover does not close it";
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Escape")));
    ASSERT_TRUE(WaitClosed());
}

TEST_F(NDFavoritePopoverSignedInX11, WorkElsewhereClosesAndWorkInsideDoesNot)
{
    struct Case
    {
        const char* name;
        std::function<bool()> act;
        bool closes;
    };
    NDX11TestWindows others;
    ASSERT_TRUE(others.IsOpen());
    QWidget otherWidget;
    otherWidget.setGeometry(900, 600, 200, 100);
    otherWidget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&otherWidget, 20000));
    auto* list = window->findChild<NDControlsListView*>(QStringLiteral("FavoritesListWidget"));
    ASSERT_NE(list, nullptr);
    const Case cases[] = {
        {"another client's window takes the focus",
         [&]
         {
             const unsigned long id =
                 others.Create(QStringLiteral("Other client"), QImage(), QSize(200, 150));
             return id != 0 && ActivateX(id);
         },
         true},
        {"another widget of the application takes the focus",
         [&]
         {
             list->setFocus();
             return QTest::qWaitFor([&] { return list->hasFocus(); }, 20000);
         },
         true},
        {"a window frame is pressed",
         [&]
         {
             // X11 frames belong to the window manager: the toolkit's event stands for it.
             QCoreApplication::postEvent(
                 window,
                 new QMouseEvent(QEvent::NonClientAreaMouseButtonPress, QPointF(5, -10),
                                 QPointF(65, 290), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
             return true;
         },
         true},
        {"the favourites window is resized",
         [&]
         {
             window->resize(window->width() + 30, window->height());
             return true;
         },
         true},
        {"the focus moves inside the popover",
         [&]
         {
             if (!ActivateX(popover->winId()) || !QTest::qWaitForWindowActive(popover.get(), 20000))
                 return false;
             auto* box = popover->findChild<QCheckBox*>(QStringLiteral("ShareScreenCheckbox"));
             box->setFocus();
             return QTest::qWaitFor([&] { return box->hasFocus(); }, 20000);
         },
         false},
        {"another widget is resized",
         [&]
         {
             otherWidget.resize(260, 120);
             return QTest::qWaitFor([&] { return otherWidget.width() == 260; }, 20000);
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Focus on the list first, so that a later focus change has somewhere else to go. A
        // focus change still on its way from the previous case (a window being mapped on a busy
        // machine) closes the new popover as it shows, as it should: it is opened again until it
        // stays open.
        bool open = false;
        for (int attempt = 0; attempt < 5 && !open; ++attempt)
        {
            ASSERT_TRUE(ActivateX(window->winId()));
            ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
            auto* search = window->findChild<NDSearchBarControl*>(QStringLiteral("SearchBar"));
            search->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return search->hasFocus(); }, 20000));
            open = OpenPopover();
            Settle();
            open = open && popover->isVisible() && closed->size() == 0;
        }
        ASSERT_TRUE(open);
        ASSERT_TRUE(c.act());
        if (c.closes)
        {
            EXPECT_TRUE(WaitClosed());
        }
        else
        {
            Settle();
            EXPECT_TRUE(popover->isVisible());
            EXPECT_EQ(closed->size(), 0);
        }
        popover.reset();
    }
}

TEST_F(NDFavoritePopoverSignedInX11, MemberPopoverBesideTheRow)
{
    NDFavoritesRowWidget* row = window->GetListContext()->GetRowForEntityID(QStringLiteral("m-1"));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->isVisible() && row->width() > 100; }, 20000));
    QPoint rightAnchor;
    QObject::connect(window->GetListContext(), &NDFavoritesListViewContext::ActivatePopover, window,
                     [&](NDContact* contact, QPoint leftMost, QPoint rightMost, bool forcedRoom)
                     {
                         if (popover != nullptr)
                             return;
                         // The favourites window's calling order.
                         popover = std::make_unique<NDFavoritePopover>(
                             contact, SignedInApplication::Controller(), forcedRoom, false);
                         const QSize size = popover->CalculateSize();
                         const QPoint at = popover->CalculatePosition(leftMost, rightMost, size);
                         popover->setGeometry(QRect(at, size));
                         popover->show();
                         rightAnchor = rightMost;
                     });
    ASSERT_TRUE(NDXProbe::MouseMove(row, QPoint(60, row->height() / 2)));
    ASSERT_TRUE(NDXProbe::Click());
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover != nullptr; }, 20000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.get(), 20000));
    EXPECT_EQ(rightAnchor, row->mapToGlobal(QPoint(row->width() - 12, row->height() / 2)));
    EXPECT_TRUE(popover->IsArrowOnLeft());
    // As the server has it: 10 pixels right of the row's right anchor, centred on the row.
    const NDXWindowInfo info = NDXProbe::Window(popover.get());
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.position.x(), rightAnchor.x() + 10);
    EXPECT_EQ(info.position.y(), rightAnchor.y() - 345 / 2 - 1);
    EXPECT_EQ(info.size, QSize(400, 345));
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(popover.get(), 20000));
    EXPECT_TRUE(popover->isVisible());
}

// The whole screen as the X server shows it.
QImage ScreenNow()
{
    QProcess process;
    process.start(QStringLiteral(ND_TEST_IMPORT),
                  {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return {};
    return QImage::fromData(process.readAllStandardOutput(), "PNG")
        .convertToFormat(QImage::Format_RGB32);
}

// The popover is a window of its own; without a compositing manager a transparent pixel of it
// shows black. Laid over the favourites window, only its frame and its arrow may cover what was
// there: the margin round the frame still shows the window behind.
TEST_F(NDFavoritePopoverSignedInX11, TheMarginRoundTheFrameShowsWhatLiesBehind)
{
    window->setGeometry(60, 300, 700, 600);
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            const NDXWindowInfo info = NDXProbe::Window(window);
            return info.valid && info.size == QSize(700, 600);
        },
        20000));
    NDContact alpha = Member("m-1", "Alpha");
    popover = std::make_unique<NDFavoritePopover>(&alpha, SignedInApplication::Controller(), false,
                                                  false);
    const QSize size = popover->CalculateSize();
    // The anchors of a row at the window's left, so the popover lies over the window.
    const QPoint left = window->mapToGlobal(QPoint(10, 250));
    const QPoint right = window->mapToGlobal(QPoint(40, 250));
    const QRect placed(popover->CalculatePosition(left, right, size), size);
    ASSERT_TRUE(popover->IsArrowOnLeft());
    ASSERT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(placed));
    Settle();
    const QImage before = ScreenNow();
    ASSERT_FALSE(before.isNull());
    popover->setGeometry(placed);
    popover->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.get(), 20000));
    popover->raise();
    const QRect frame(20, 20, size.width() - 38, size.height() - 38);
    // The popover is on the screen over the window once points of its frame show as the popover
    // draws them.
    const QImage own = popover->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(size, own.size());
    const QPoint samples[] = {frame.topLeft() + QPoint(15, 15), frame.center(),
                              frame.bottomRight() - QPoint(15, 15),
                              QPoint(frame.left() + 15, frame.bottom() - 15)};
    QImage after;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            after = ScreenNow();
            if (after.isNull())
                return false;
            for (const QPoint& p : samples)
                if (after.pixel(placed.topLeft() + p) != own.pixel(p))
                    return false;
            return true;
        },
        20000));
    // The arrow sits in the left margin beside the anchor.
    const int arrowY = left.y() - placed.y();
    long margin = 0;
    long kept = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
        {
            if (frame.adjusted(-1, -1, 1, 1).contains(x, y) ||
                (x < 22 && std::abs(y - arrowY) <= 14))
                continue;
            const QPoint p = placed.topLeft() + QPoint(x, y);
            ++margin;
            if (after.pixel(p) == before.pixel(p))
                ++kept;
        }
    ASSERT_GT(margin, 0);
    EXPECT_GE(kept * 100, margin * 95) << kept << " of " << margin;
}
}  // namespace
