// The popover button: its sizes from the measuring font, the caption label, the three background
// pictures (compared with ImageMagick's scaling of the same file), presses on the padding and on
// the caption, the click signals and the contact they carry, the clickable flag and the custom
// icon, offscreen.

#include "NDPopoverButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>
#include <string>
#include <vector>

#include "NDClickableLabel.h"
#include "NDContactTestSupport.h"
#include "NDFavoritesTestSupport.h"
#include "NDImage.h"
#include "NDLog.h"

namespace
{
// The measuring font, built here from its description.
QSize Measured(const QString& text)
{
    // The antialiasing preference of the button's own font is left out; the test below expects
    // equal extents without it.
    QFont font(QApplication::font().family());
    font.setPixelSize(19);
    font.setWeight(QFont::Light);
    const QFontMetrics metrics(font);
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

// Leaves the alpha byte at zero, unlike qRgb(), so that the result compares equal to a masked
// pixel: Rgb(0x00, 0xb0, 0x50) is 0x00b050.
constexpr QRgb Rgb(int r, int g, int b)
{
    return QRgb((r << 16) | (g << 8) | b);
}

// Takes a new picture of the widget on each call, so it reads the state after the latest change.
// The mask drops the alpha byte to match Rgb().
QRgb At(QWidget& widget, int x, int y)
{
    return NDTestGrab(widget).pixel(x, y) & 0xffffff;
}

class NDPopoverButtonTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so missing pictures are reported
    // once and not as a series of wrong colours.
    void SetUp() override { ASSERT_TRUE(pictures.Registered()); }
    NDTestFavoritesPictures pictures;
};

// Follows the size from the measured text through both sizing constructors, the setters and a
// plain resize, checking the label's rectangle along with the button's.
TEST_F(NDPopoverButtonTest, SizesFollowTheMeasuredText)
{
    NDPopoverButton shortText(nullptr, QPoint(7, 9), QStringLiteral("Call"),
                              QStringLiteral("Call"));
    // The short text measures below the default minimum, so 340 x 40 applies and the label keeps
    // 340 - 20 by 40 - 10.
    EXPECT_EQ(QRect(7, 9, 340, 40), shortText.geometry());
    EXPECT_EQ(QRect(10, 5, 320, 30), shortText.GetLabel()->geometry());
    EXPECT_EQ(QStringLiteral("QLabel {color : #ffffff;}"), shortText.GetLabel()->styleSheet());
    EXPECT_EQ(Qt::AlignCenter, shortText.GetLabel()->alignment());
    EXPECT_EQ(17, shortText.GetLabel()->font().pixelSize());
    EXPECT_EQ(QFont::Light, shortText.GetLabel()->font().weight());
    EXPECT_EQ(QStringLiteral("Call"), shortText.GetLabel()->text());
    EXPECT_EQ(Qt::PointingHandCursor, shortText.cursor().shape());

    // Long enough that measured width + 20 reaches 340, whatever face the machine has.
    QString longText = QStringLiteral("Join the weekly planning meeting");
    while (Measured(longText).width() + 20 < 340) longText += QStringLiteral(" again");
    const QSize extent = Measured(longText);
    EXPECT_EQ(extent, NDPopoverButton::getTextExtent(longText));
    // The caption differs from the measured text to show that only the latter sets the width. The
    // height is compared with 40 as well, because the line height depends on the machine's font.
    NDPopoverButton wide(nullptr, QPoint(0, 0), QStringLiteral("shown"), longText);
    EXPECT_EQ(QSize(extent.width() + 20, std::max(extent.height() + 10, 40)), wide.size());

    // The rectangle form: the given size is the new minimum.
    NDPopoverButton given(nullptr, QRect(3, 4, 200, 30), QStringLiteral("Ok"),
                          QStringLiteral("Ok"));
    // "Ok" plus padding is expected to fit in 200 x 30, so the given rectangle comes back
    // unchanged; under the default minimum it would have grown to 340 x 40.
    EXPECT_EQ(QRect(3, 4, 200, 30), given.geometry());
    EXPECT_EQ(QSize(200, 30), given.GetMinimumButtonSize());
    EXPECT_EQ(QRect(10, 5, 180, 20), given.GetLabel()->geometry());

    // A longer caption keeps the size; a new minimum lays out again.
    given.SetText(longText);
    EXPECT_EQ(QSize(200, 30), given.size());
    EXPECT_EQ(longText, given.GetLabel()->text());
    // Both sides grow from 200 x 30, the position stays, and the label follows with 260 - 20 by 44
    // - 10.
    given.SetMinimumButtonSize(QSize(260, 44));
    EXPECT_EQ(QRect(3, 4, 260, 44), given.geometry());
    EXPECT_EQ(QRect(10, 5, 240, 34), given.GetLabel()->geometry());
    // A resize keeps the label's place and height.
    given.show();
    // Qt holds back the resize event of a hidden widget until it is shown, so the button has to be
    // on the screen before the label can follow a resize.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&given));
    given.resize(300, 44);
    QTRY_COMPARE(given.width(), 300);
    // Only the width is recomputed, 300 - 20; the height of 34 is left from the layout for 260 x
    // 44.
    EXPECT_EQ(QRect(10, 5, 280, 34), given.GetLabel()->geometry());
}

TEST_F(NDPopoverButtonTest, PaddingPressesCaptionClicksAndTheContact)
{
    // The caption is empty so that no glyphs disturb the comparison with the picture, which is
    // made for the minimum size of 340 x 40.
    NDPopoverButton button(nullptr, QPoint(0, 0), QString(), QStringLiteral("x"));
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // Both signals write into one list, which records their order as well as their number.
    std::vector<std::string> order;
    std::vector<NDContact*> carried;
    QObject::connect(&button, &NDPopoverButton::clicked, [&] { order.push_back("clicked"); });
    QObject::connect(&button, &NDPopoverButton::clickedWithInternalContact,
                     [&](NDContact* contact)
                     {
                         order.push_back("contact");
                         carried.push_back(contact);
                     });
    // The label starts at x = 10, so x = 4 hits the bare button, while (170, 20) is the button's
    // centre and lies on the label.
    const QPoint padding(4, 20);
    const QPoint caption(170, 20);

    EXPECT_EQ(Rgb(0x00, 0xb0, 0x50), At(button, 2, 2));
    QTest::mousePress(&button, Qt::LeftButton, {}, padding);
    EXPECT_TRUE(button.IsPressed());
    // The pressed picture stretched over the button, as ImageMagick stretches the same file.
    EXPECT_EQ(0,
              NDTestPixelDifference(NDTestGrab(button), NDTestPicture("btn_green_tap_340x40.png")));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, padding);
    EXPECT_FALSE(button.IsPressed());
    EXPECT_EQ((std::vector<std::string>{"clicked", "contact"}), order);
    ASSERT_EQ(1u, carried.size());
    // No contact has been set yet, but the signal still carries the button's own one, with an
    // empty ID.
    EXPECT_TRUE(carried[0]->GetEntityID().isEmpty());

    // The caption keeps presses to itself: no pressed picture; its release is one signal.
    order.clear();
    carried.clear();
    // Subtracting the label's origin turns button coordinates into label coordinates: (170, 20)
    // becomes (160, 15).
    QTest::mousePress(button.GetLabel(), Qt::LeftButton, {}, caption - QPoint(10, 5));
    EXPECT_FALSE(button.IsPressed());
    EXPECT_EQ(Rgb(0x00, 0xb0, 0x50), At(button, 2, 2));
    QTest::mouseRelease(button.GetLabel(), Qt::LeftButton, {}, caption - QPoint(10, 5));
    EXPECT_EQ((std::vector<std::string>{"clicked"}), order);

    NDContact room;
    room.SetEntityID(QStringLiteral("room-7"));
    // From here on the contact has an ID, which switches a caption click from clicked() to the
    // signal with the contact.
    button.SetInternalContact(room);
    order.clear();
    QTest::mouseClick(button.GetLabel(), Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ((std::vector<std::string>{"contact"}), order);
    ASSERT_EQ(1u, carried.size());
    EXPECT_EQ(QStringLiteral("room-7"), carried[0]->GetEntityID());
    // The button's own copy, not the caller's.
    EXPECT_NE(&room, carried[0]);

    // Leaving while held returns to the normal picture.
    QTest::mousePress(&button, Qt::LeftButton, {}, padding);
    ASSERT_TRUE(button.IsPressed());
    // The event is sent by hand and handled before sendEvent() returns. No release comes first, so
    // only the leave handler can have cleared the pressed state.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.IsPressed());
    EXPECT_EQ(Rgb(0x00, 0xb0, 0x50), At(button, 2, 2));
}

// Clicks both the padding and the caption, since each has its own way to the signals: the button's
// flag stops the first and the disabled label the second.
TEST_F(NDPopoverButtonTest, NotClickableShowsTheDisabledPictureAndStaysSilent)
{
    NDPopoverButton button(nullptr, QPoint(0, 0), QStringLiteral("Join"), QStringLiteral("Join"));
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QSignalSpy clicked(&button, &NDPopoverButton::clicked);
    QSignalSpy contact(&button, &NDPopoverButton::clickedWithInternalContact);
    button.SetClickable(false);
    EXPECT_EQ(Qt::ArrowCursor, button.cursor().shape());
    EXPECT_FALSE(button.GetLabel()->isEnabled());
    EXPECT_EQ(Rgb(0x90, 0x90, 0x90), At(button, 2, 2));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(4, 20));
    QTest::mouseClick(button.GetLabel(), Qt::LeftButton, {}, QPoint(150, 15));
    EXPECT_FALSE(button.IsPressed());
    EXPECT_EQ(0, clicked.count());
    EXPECT_EQ(0, contact.count());
    button.SetClickable(true);
    EXPECT_EQ(Qt::PointingHandCursor, button.cursor().shape());
    EXPECT_TRUE(button.GetLabel()->isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(4, 20));
    // The spies have counted since before the button was disabled, so a total of one also confirms
    // that the earlier clicks added nothing.
    EXPECT_EQ(1, clicked.count());
}

TEST_F(NDPopoverButtonTest, CustomIconOverTheBackground)
{
    // Has to exist before the call with null, whose log message it collects.
    NDTestLogCapture capture;
    NDPopoverButton button(nullptr, QPoint(0, 0), QString(), QStringLiteral("x"));
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    button.SetCustomImage(nullptr, QRect(1, 1, 5, 5));
    EXPECT_EQ(std::vector<std::string>{"Null image"}, NDTestLogMessages(capture, ND_LOG_ERROR));
    // (3, 3) lies inside the refused rectangle, so the plain background there shows that nothing
    // was stored.
    EXPECT_EQ(Rgb(0x00, 0xb0, 0x50), At(button, 3, 3));

    NDImage lock(QStringLiteral(":/images/FavoritesWindow-4-2014/list_room_lock.png"));
    button.SetCustomImage(&lock, QRect(300, 10, 20, 20));
    const QImage painted = NDTestGrab(button);
    // The icon covers x from 300 to 319 and y from 10 to 29. The centre and the top left corner
    // must show it, while x = 298 and x = 321 just outside must show the background.
    EXPECT_EQ(Rgb(0x60, 0x30, 0x00), painted.pixel(310, 20) & 0xffffff);
    EXPECT_EQ(Rgb(0x60, 0x30, 0x00), painted.pixel(300, 10) & 0xffffff);
    EXPECT_EQ(Rgb(0x00, 0xb0, 0x50), painted.pixel(298, 20) & 0xffffff);
    EXPECT_EQ(Rgb(0x00, 0xb0, 0x50), painted.pixel(321, 20) & 0xffffff);
}
}  // namespace
