// The search bar, the popover button and a favourites list in real windows on the test's X
// server, driven by xdotool (keys, pointer, Ctrl) and read back with ImageMagick's import.

#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "NDClickableLabel.h"
#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDFavoritesListViewContext.h"
#include "NDFavoritesRowWidget.h"
#include "NDFavoritesTestSupport.h"
#include "NDPopoverButton.h"
#include "NDSearchBarControl.h"

namespace
{
// The tests assert on the result, so an input command that could not be run stops the test at once
// and not at some later timeout.
bool Xdotool(const QStringList& arguments)
{
    return NDTestRun(QStringLiteral(ND_TEST_XDOTOOL), arguments);
}

// The pointer is moved by the X server, outside this process, so the helper waits up to 5 seconds
// until Qt reports exactly the requested global position. Clicks sent after it then land where the
// test means them to.
bool MovePointer(QPoint global)
{
    return Xdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                    QString::number(global.y())}) &&
           QTest::qWaitFor([&] { return QCursor::pos() == global; }, 5000);
}

// Typed keys go to the window that holds the X focus. Waiting for xdotool's sync is not enough,
// because Qt learns of the focus through its own events, hence the second wait.
bool Focus(QWidget& window)
{
    return Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                    QString::number(window.winId())}) &&
           QTest::qWaitForWindowActive(&window);
}

// The window as the X server shows it equals what the widget that fills it paints by itself.
long CaptureAgainstGrab(QWidget& window, QWidget& painted)
{
    const QString path = QDir::tempPath() + QStringLiteral("/nd-grab.png");
    // A picture that cannot be saved gives -1, which the callers' comparison with 0 reports as a
    // failure.
    if (!NDTestGrab(painted).save(path))
        return -1;
    return NDTestCaptureDifference(&window, path);
}

class NDFavoritesWidgetsX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pictures.Registered());
        // Parked at (2, 2) the pointer is outside the windows the tests open, at (200, 200), (300,
        // 300) and (400, 100), so no hover state carries over from an earlier test.
        ASSERT_TRUE(MovePointer(QPoint(2, 2)));
    }
    NDTestFavoritesPictures pictures;
    NDTestEnglishTexts texts;
};

TEST_F(NDFavoritesWidgetsX11, TypedSearchIsReportedAfterThePause)
{
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setGeometry(200, 200, 300, 40);
    auto* bar = new NDSearchBarControl(&window);
    bar->setGeometry(0, 5, 300, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(Focus(window));
    bar->setFocus();
    QElapsedTimer clock;
    clock.start();
    qint64 lastEdit = 0;
    // Each edit overwrites the time, so it ends up as that of the last key, from which the pause
    // is measured.
    QObject::connect(bar, &QLineEdit::textEdited, [&] { lastEdit = clock.elapsed(); });
    std::vector<qint64> at;
    QStringList reported;
    QObject::connect(bar, &NDSearchBarControl::TextChanged,
                     [&](const QString& text)
                     {
                         at.push_back(clock.elapsed());
                         reported << text;
                     });
    // xdotool's default 12 ms between keys keeps restarting the delay.
    ASSERT_TRUE(Xdotool({QStringLiteral("type"), QStringLiteral("  jo  ")}));
    QTRY_COMPARE_WITH_TIMEOUT(bar->text(), QStringLiteral("  jo  "), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 5000);
    // The extra wait gives a wrong second report time to arrive before the list is compared. The
    // expected text keeps its outer spaces: the bar reports what was typed, untrimmed.
    QTest::qWait(100);
    EXPECT_EQ(QStringList{QStringLiteral("  jo  ")}, reported);
    EXPECT_GE(at[0] - lastEdit, 700);
    EXPECT_LE(at[0] - lastEdit, 1500);
}

TEST_F(NDFavoritesWidgetsX11, PopoverButtonUnderThePointer)
{
    NDPopoverButton button(nullptr, QPoint(0, 0), QString(), QStringLiteral("x"));
    button.setWindowFlags(Qt::FramelessWindowHint);
    button.move(300, 300);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // Both signals write into one list, so the comparison checks their order as well as their
    // number.
    std::vector<std::string> order;
    QObject::connect(&button, &NDPopoverButton::clicked, [&] { order.push_back("clicked"); });
    QObject::connect(&button, &NDPopoverButton::clickedWithInternalContact,
                     [&](NDContact*) { order.push_back("contact"); });
    // The point (4, 20) lies in the padding beside the caption. A press here shows the pressed
    // picture and its release sends both signals, while the caption at (170, 20) gives only the
    // plain click.
    const QPoint padding = button.mapToGlobal(QPoint(4, 20));
    ASSERT_TRUE(MovePointer(padding));
    ASSERT_TRUE(Xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(button.IsPressed(), 5000);
    EXPECT_EQ(0, NDTestCaptureDifference(&button, NDTestPicture("btn_green_tap_340x40.png")));
    ASSERT_TRUE(Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2u, 5000);
    EXPECT_EQ((std::vector<std::string>{"clicked", "contact"}), order);
    EXPECT_EQ(0, CaptureAgainstGrab(button, button));

    // The caption: no pressed picture, one signal.
    order.clear();
    ASSERT_TRUE(MovePointer(button.mapToGlobal(QPoint(170, 20))));
    ASSERT_TRUE(Xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // There is no change to wait for when nothing should happen, so a fixed pause lets the press
    // arrive before the state is read.
    QTest::qWait(50);
    EXPECT_FALSE(button.IsPressed());
    ASSERT_TRUE(Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 1u, 5000);
    EXPECT_EQ(std::vector<std::string>{"clicked"}, order);
}

TEST_F(NDFavoritesWidgetsX11, FavouritesListAsTheServerShowsIt)
{
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setGeometry(400, 100, 300, 200);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new NDControlsListView(&window);
    // Without frame, scroll bar or layout margins the viewport fills the whole window, which the
    // later comparison of the window's capture with the viewport's own painting needs.
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(view);
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    const auto add = [&](int type, const char* id, const char* name, int memberStatus, bool locked)
    {
        NDContact contact;
        contact.SetEntityType(type);
        contact.SetEntityID(QString::fromLatin1(id));
        contact.SetOwnerID(QString::fromLatin1(id));
        contact.SetDisplayName(QString::fromLatin1(name));
        contact.SetFavorite(1);
        contact.SetIsInMyContacts(true);
        contact.SetMemberStatus(memberStatus);
        contact.SetMemberMode(1);
        contact.SetRoomStatus(1);
        contact.SetIsLocked(locked);
        contact.UpdateStatusPresentation();
        model.AddContact(&contact);
    };
    add(ND_ENTITY_TYPE_MEMBER, "a", "Online", 1, false);
    add(ND_ENTITY_TYPE_MEMBER, "b", "Offline", 2, false);
    add(ND_ENTITY_TYPE_ROOM, "c", "Room", 0, false);
    add(ND_ENTITY_TYPE_ROOM, "d", "Locked room", 0, true);
    add(ND_ENTITY_TYPE_BANNER, "ND-BANNER-EXTERNAL", "Nothing found", 0, false);
    NDFavoritesListViewContext context(view, false);
    context.SetModel(&model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Setting the model is enough to fill the list: five contacts give five rows, with no refresh
    // asked for.
    ASSERT_EQ(5, view->count());
    EXPECT_EQ(0, CaptureAgainstGrab(window, *view->viewport()));

    // The icon column at x 10 of every row but the banner, in the row's own picture.
    const QImage shown = NDTestGrab(*view->viewport());
    int icons = 0;
    for (int i = 0; i < view->count(); ++i)
    {
        auto* row = static_cast<NDFavoritesRowWidget*>(view->itemWidget(view->item(i)));
        const QRect area = view->visualItemRect(view->item(i));
        // The mask drops the alpha byte and compares colours only. The pixel at x 9 must differ
        // from the one at x 10, and x 10 must equal x 38, so the icon's edge has to fall between 9
        // and 10.
        const QRgb left = shown.pixel(area.left() + 9, area.top() + 14) & 0xffffff;
        const QRgb inside = shown.pixel(area.left() + 10, area.top() + 14) & 0xffffff;
        if (row->GetContact()->GetEntityType() == ND_ENTITY_TYPE_BANNER)
            continue;
        EXPECT_NE(left, inside) << i;
        EXPECT_EQ(inside, shown.pixel(area.left() + 38, area.top() + 14) & 0xffffff) << i;
        ++icons;
    }
    // Five rows less the banner. Without the count, a loop that skipped every row would pass too.
    EXPECT_EQ(4, icons);

    // A Ctrl-click asks for the popover without selecting.
    NDFavoritesRowWidget* online = context.GetRowForEntityID(QStringLiteral("a"));
    int popovers = 0;
    QObject::connect(&context, &NDFavoritesListViewContext::ActivatePopover, [&] { ++popovers; });
    ASSERT_TRUE(MovePointer(online->mapToGlobal(QPoint(150, 15))));
    ASSERT_TRUE(Xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl")}));
    ASSERT_TRUE(Xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    // Ctrl is released before the next click, which would otherwise count as a second Ctrl-click.
    // That plain click asks for the popover again, and this time it selects the row.
    ASSERT_TRUE(Xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")}));
    QTRY_COMPARE_WITH_TIMEOUT(popovers, 1, 5000);
    EXPECT_EQ(0, context.GetMultiSelectedCount());
    ASSERT_TRUE(Xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_COMPARE_WITH_TIMEOUT(popovers, 2, 5000);
    EXPECT_EQ(1, context.GetMultiSelectedCount());
    EXPECT_TRUE(online->GetIsSelected());
}
}  // namespace
