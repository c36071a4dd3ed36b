// The placeholder line edits in real windows on the test's X server, read back with ImageMagick's
// import: the tip's colour on screen only after the delay, and the guest input frame's picture
// (one flat colour per frame, from the pictures fixture) once the field has lost the focus; the
// guest login button beside them.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QResource>
#include <QTest>

#include "NDFancyPlaceHolderLineEdit.h"
#include "NDFavoritesTestSupport.h"
#include "NDGuestLoginButton.h"
#include "NDImageTestSupport.h"
#include "NDXProbe.h"

namespace
{
const QColor kTipBackground(0xfa, 0xfa, 0xc2);
const QColor kPlainFrame(0x3a, 0x6e, 0xa5);
const QColor kActiveFrame(0xe0, 0x70, 0x20);

// Pixels of the last capture inside the rectangle that have the colour.
int CountColour(const NDXProbe& probe, const QRect& rect, const QColor& colour)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (probe.Pixel(x, y) == colour)
                ++count;
    return count;
}

bool FocusWindow(QWidget& window)
{
    return !NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL),
                          {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                           QString::number(window.winId())})
                .isNull() &&
           QTest::qWaitForWindowActive(&window);
}

class NDFancyPlaceHolderLineEditX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setGeometry(200, 200, 320, 110);
        plain = new QLineEdit(&window);
        plain->setGeometry(10, 60, 300, 40);
        plain->setFocus();
    }
    void ShowAndFocus()
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(FocusWindow(window));
        ASSERT_TRUE(plain->hasFocus());
    }

    QWidget window;
    QLineEdit* plain = nullptr;
    NDXProbe probe;
};

TEST_F(NDFancyPlaceHolderLineEditX11, TipShowsOnScreenAfterTheDelay)
{
    auto* field = new NDFancyPlaceHolderLineEdit(&window);
    field->setGeometry(10, 10, 300, 40);
    field->SetPlaceHolderText(QStringLiteral("Guest name"));
    ShowAndFocus();
    auto* tip = field->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(tip->isHidden());

    QElapsedTimer clock;
    clock.start();
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    const QRect tipArea(field->mapTo(&window, tip->geometry().topLeft()), tip->size());
    ASSERT_TRUE(window.rect().contains(tipArea));
    // Captured before the event loop runs again, so before the tip's timer can fire.
    ASSERT_TRUE(probe.Capture(&window));
    EXPECT_TRUE(tip->isHidden());
    EXPECT_EQ(0, CountColour(probe, tipArea, kTipBackground));

    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.elapsed() >= 1600; }, 20000));
    ASSERT_FALSE(tip->isHidden());
    // Most of the label is its background (the text and the rounded border take the rest).
    const int wanted = tipArea.width() * tipArea.height() / 4;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        { return probe.Capture(&window) && CountColour(probe, tipArea, kTipBackground) > wanted; },
        20000))
        << CountColour(probe, tipArea, kTipBackground) << " of " << tipArea.width() << "x"
        << tipArea.height();
    // Nothing of the tip's colour outside it.
    EXPECT_EQ(CountColour(probe, window.rect(), kTipBackground),
              CountColour(probe, tipArea, kTipBackground));
}

TEST_F(NDFancyPlaceHolderLineEditX11, GuestFrameShowsAfterTheFocusLeft)
{
    const QString pictures = NDTestPicture("guest.rcc");
    ASSERT_TRUE(QResource::registerResource(pictures));
    auto* guest = new NDFancyGuestPlaceHolderLineEdit(&window);
    guest->setGeometry(10, 10, 300, 40);
    guest->SetTipEnabled(false);
    ShowAndFocus();
    // Inside the frame, away from the text.
    const QPoint corner = guest->geometry().topLeft() + QPoint(3, 3);
    const QPoint farEnd = guest->geometry().bottomRight() - QPoint(3, 3);

    ASSERT_TRUE(probe.Capture(&window));
    EXPECT_NE(kPlainFrame, probe.Pixel(corner.x(), corner.y()));
    EXPECT_NE(kActiveFrame, probe.Pixel(corner.x(), corner.y()));

    guest->setFocus();
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        { return probe.Capture(&window) && probe.Pixel(corner.x(), corner.y()) == kActiveFrame; },
        20000));
    plain->setFocus();
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            return probe.Capture(&window) && probe.Pixel(corner.x(), corner.y()) == kPlainFrame &&
                   probe.Pixel(farEnd.x(), farEnd.y()) == kPlainFrame;
        },
        20000))
        << probe.Pixel(corner.x(), corner.y()).name().toStdString();
    window.hide();
    delete guest;
    QResource::unregisterResource(pictures);
}

// The guest window's connect button draws the popover button's green picture (flat #00b050 in
// the fixture) over its whole area, the white caption aside, and a real click reaches it.
TEST_F(NDFancyPlaceHolderLineEditX11, GuestLoginButtonOnScreen)
{
    NDTestFavoritesPictures favorites;
    ASSERT_TRUE(favorites.Registered());
    window.resize(360, 110);
    auto* button = new NDGuestLoginButton(&window);
    button->move(10, 10);
    button->SetText(QStringLiteral("Join"));
    int clicks = 0;
    QObject::connect(button, &NDPopoverButton::clicked, [&] { ++clicks; });
    ShowAndFocus();
    const QRect area = button->geometry();
    ASSERT_EQ(QSize(340, 40), area.size());
    const QColor green(0x00, 0xb0, 0x50);
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            return probe.Capture(&window) &&
                   CountColour(probe, area, green) > area.width() * area.height() * 3 / 4;
        },
        20000))
        << CountColour(probe, area, green);
    // On the padding, beside the caption.
    ASSERT_TRUE(NDXProbe::MouseMove(button, QPoint(4, 20)));
    ASSERT_TRUE(NDXProbe::Click());
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, 20000));
}
}  // namespace
