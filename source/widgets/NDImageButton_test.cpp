// The image button: size hints, the state pictures (hover, held down, disabled, hot-spot), text,
// opacity, fading, busy rotation, clicks and the handles it owns, offscreen, with ImageMagick's
// references of the same files as the judge; and a real window under Xvfb read with import.

#include "NDImageButton.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "NDImageTestSupport.h"

namespace
{
// Counts the paint events, so that tests can tell an immediate repaint from a scheduled one and
// notice repeated painting.
class CountingButton : public NDImageButton
{
public:
    using NDImageButton::NDImageButton;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        NDImageButton::paintEvent(event);
    }
};

// What the button paints over white.
QImage OnWhite(QWidget& widget)
{
    // Blending onto opaque white turns the button's partial opacity into plain colours, comparable
    // with the references whose names end in on_white.
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    widget.render(&image);
    return image;
}

// A frameless 120 x 60 window with a 40 x 20 button at (10, 10), given its normal and pressed
// pictures by path. The window stays hidden until a test calls Show().
class NDImageButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setGeometry(100, 100, 120, 60);
        button = new CountingButton(&window);
        button->setGeometry(10, 10, 40, 20);
        button->SetImages(NDTestPicture("quad.png"), NDTestPicture("pressed.png"));
    }

    void Show()
    {
        window.show();
        // A failing ASSERT leaves just this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Delivers paints still pending, so that paint counts read afterwards start from a settled
        // state.
        QCoreApplication::processEvents();
    }

    // Puts the cursor at a point of the button and sends the move there.
    void MoveTo(QPoint local)
    {
        // UpdateHoverState() runs on the event yet reads QCursor::pos(), so the cursor has to be
        // in place before the move is sent.
        QCursor::setPos(button->mapToGlobal(local));
        QTest::mouseMove(button, local);
        QCoreApplication::processEvents();
    }

    void MoveAway()
    {
        // The button spans x 10 to 49 and y 10 to 29 of the window, so (110, 55) is well outside.
        // The cursor moves first: a leave handled while it is still over the button would keep the
        // hover state.
        QCursor::setPos(window.mapToGlobal(QPoint(110, 55)));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
    }

    // Declared before the window, so it is destroyed after the window and the button inside it.
    NDTestImageCache cache;
    QWidget window;
    CountingButton* button = nullptr;
};
using NDImageButtonStates = NDImageButtonTest;
using NDImageButtonBehaviour = NDImageButtonTest;

TEST(NDImageButtonConstruction, SizeHintsFlagsAndTheDoNothingCalls)
{
    NDTestImageCache cache;
    NDImageButton button;
    EXPECT_TRUE(button.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(button.testAttribute(Qt::WA_NoSystemBackground));
    EXPECT_TRUE(button.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(button.hasMouseTracking());
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_FALSE(button.IsHighDensityDisplay());
    EXPECT_EQ(button.GetHoverState(), 0);
    EXPECT_DOUBLE_EQ(button.GetOpacity(), 1.0);
    EXPECT_EQ(button.sizeHint(), QSize(120, 20));
    EXPECT_EQ(button.minimumSizeHint(), QSize(120, 20));
    button.SetImages(NDTestPicture("held.png"), NDTestPicture("pressed.png"));
    // Replaces the normal picture; the button stays enabled, so the file called disabled.png
    // serves as the normal picture here and is compared at full opacity below.
    button.SetImageSet(NDTestPicture("disabled.png"), NDTestPicture("pressed.png"), QString());
    EXPECT_EQ(button.sizeHint(), QSize(40, 20));
    EXPECT_EQ(button.minimumSizeHint(), QSize(40, 20));

    button.resize(40, 20);
    const QImage before = NDTestGrab(button);
    const Qt::WindowFlags flags = button.windowFlags();
    button.setAutoDefault(true);
    EXPECT_EQ(button.windowFlags(), flags);
    EXPECT_EQ(NDTestGrab(button), before);
    EXPECT_EQ(NDTestPixelDifference(before, NDTestPicture("disabled.png")), 0);
}

TEST_F(NDImageButtonStates, NormalHoveredHeldDownAndDisabledPictures)
{
    button->SetHeldDownImage(NDTestPicture("held.png"));
    Show();
    const QPoint centre(20, 10);
    EXPECT_EQ(NDTestPixelDifference(NDTestGrab(*button), NDTestPicture("quad.png")), 0);

    MoveTo(centre);
    EXPECT_EQ(button->GetHoverState(), 1);
    EXPECT_EQ(NDTestPixelDifference(NDTestGrab(*button), NDTestPicture("pressed.png")), 0);

    // The pressed and held-down pictures are both drawn, the held-down one on top, so the
    // reference is the two combined.
    QTest::mousePress(button, Qt::LeftButton, {}, centre);
    EXPECT_TRUE(button->isDown());
    EXPECT_EQ(NDTestPixelDifference(NDTestGrab(*button), NDTestPicture("pressed_held.png")), 0);
    QTest::mouseRelease(button, Qt::LeftButton, {}, centre);

    // Held down with the cursor gone: still pressed and held-down.
    QTest::mousePress(button, Qt::LeftButton, {}, centre);
    // Hover drops to 0, and isDown() alone keeps the pressed branch of paintEvent().
    MoveAway();
    EXPECT_EQ(button->GetHoverState(), 0);
    EXPECT_TRUE(button->isDown());
    EXPECT_EQ(NDTestPixelDifference(NDTestGrab(*button), NDTestPicture("pressed_held.png")), 0);
    // The release carries a point inside the button, but the cursor is still away and a release
    // does not update the hover state, so the normal picture returns.
    QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
    EXPECT_EQ(NDTestPixelDifference(NDTestGrab(*button), NDTestPicture("quad.png")), 0);

    // Disabled without a disabled picture: as enabled, hovered or not.
    button->setEnabled(false);
    EXPECT_EQ(NDTestPixelDifference(NDTestGrab(*button), NDTestPicture("quad.png")), 0);
    // A disabled widget gets no mouse moves, so the button is enabled to pick up the hover and
    // then disabled with it still set.
    button->setEnabled(true);
    MoveTo(centre);
    button->setEnabled(false);
    EXPECT_EQ(NDTestPixelDifference(NDTestGrab(*button), NDTestPicture("pressed.png")), 0);

    // With one: only that picture at 0.4, also while hovered and whatever the opacity.
    button->SetImageSet(NDTestPicture("quad.png"), NDTestPicture("pressed.png"),
                        NDTestPicture("disabled.png"));
    EXPECT_EQ(button->GetHoverState(), 1);
    EXPECT_EQ(NDTestPixelDifference(OnWhite(*button), NDTestPicture("disabled_04_on_white.png")),
              0);
    // DrawAt() replaces the painter's opacity: 0.9 and 0.4 would give 0.36 if they multiplied, and
    // the reference would no longer match.
    button->SetOpacity(0.9);
    EXPECT_EQ(NDTestPixelDifference(OnWhite(*button), NDTestPicture("disabled_04_on_white.png")),
              0);
    // SetImages keeps the disabled picture.
    button->SetImages(NDTestPicture("pressed.png"), NDTestPicture("quad.png"));
    // The normal and pressed pictures were just swapped, so a lost disabled picture would show up
    // as a different image.
    EXPECT_EQ(NDTestPixelDifference(OnWhite(*button), NDTestPicture("disabled_04_on_white.png")),
              0);
    button->setEnabled(true);
    button->SetOpacity(0.5);
    MoveAway();
    button->SetImages(NDTestPicture("quad.png"), NDTestPicture("pressed.png"));
    EXPECT_EQ(NDTestPixelDifference(OnWhite(*button), NDTestPicture("quad_half_on_white.png")), 0);
}

TEST_F(NDImageButtonStates, FromTheBodyOntoTheHotSpotWithOneImmediateRepaint)
{
    button->SetHotSpotImages(NDTestPicture("off.png"), NDTestPicture("on.png"),
                             QRect(18, 8, 20, 12));
    Show();
    // Covers x 18 to 37 and y 8 to 19, so (5, 5) lies on the body, and (25, 12) and (30, 15) lie
    // in the hot-spot.
    const QRect hotSpot(18, 8, 20, 12);
    MoveTo(QPoint(5, 5));
    ASSERT_EQ(button->GetHoverState(), 1);
    QImage body = NDTestGrab(*button);
    const QImage pressed(NDTestPicture("pressed.png"));
    const QImage normal(NDTestPicture("quad.png"));
    EXPECT_EQ(body.pixel(5, 5), pressed.pixel(5, 5));
    // With the cursor on the body the pressed picture shows, and the hot-spot's off picture still
    // lies over it.
    EXPECT_EQ(body.pixel(25, 12), qRgb(0x30, 0x30, 0x30));

    // Clears pending paints first, so that the one counted below comes from the move.
    QCoreApplication::processEvents();
    const int paints = button->paints;
    QCursor::setPos(button->mapToGlobal(QPoint(25, 12)));
    QTest::mouseMove(button, QPoint(25, 12));
    // Painted before any event loop could run a scheduled update, and only once.
    EXPECT_EQ(button->paints, paints + 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(button->paints, paints + 1);
    EXPECT_EQ(button->GetHoverState(), 2);
    const QImage arrow = NDTestGrab(*button);
    // Counts the pixels that differ from the on picture's cyan within the hot-spot and from the
    // normal picture elsewhere, since state 2 no longer selects the pressed one.
    int wrong = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            wrong += arrow.pixel(x, y) !=
                     (hotSpot.contains(x, y) ? qRgb(0, 0xff, 0xff) : normal.pixel(x, y));
    EXPECT_EQ(wrong, 0);
    // A move within the hot-spot changes nothing and repaints nothing.
    QCoreApplication::processEvents();
    const int still = button->paints;
    MoveTo(QPoint(30, 15));
    EXPECT_EQ(button->paints, still);

    MoveAway();
    EXPECT_EQ(button->GetHoverState(), 0);
}

TEST_F(NDImageButtonStates, TextIsCentredAsMeasuredInItsColour)
{
    button->SetImages(NDTestPicture("clear.png"), NDTestPicture("clear.png"));
    // Wider and higher than the picture: the text's left comes from the picture's half width,
    // its top from the button's half height.
    button->setGeometry(10, 10, 70, 40);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    button->setFont(font);
    button->setText(QStringLiteral("Ab"));
    button->SetTextColor(QStringLiteral("#535353"));
    const QSize measured = QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("Ab"));
    // The left edge starts from 20, half the picture's width, not from 35, half the button's;
    // centring by the button would move the ink 15 pixels to the right.
    const QRect expected(20 - measured.width() / 2, 20 - measured.height() / 2, measured.width(),
                         measured.height());
    const QImage image = NDTestGrab(*button);
    int inked = 0;
    int outside = 0;
    int maxAlpha = 0;
    QRgb darkest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0)
                continue;
            ++inked;
            outside += !expected.contains(x, y);
            // Antialiased edges have partial alpha, so the colour is read from the most opaque
            // pixel; at alpha 255 it is exact.
            if (qAlpha(p) > maxAlpha)
            {
                maxAlpha = qAlpha(p);
                darkest = p;
            }
        }
    // Without this, the check for ink outside the rectangle would pass on an empty image.
    EXPECT_GT(inked, 20);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(maxAlpha, 255);
    EXPECT_EQ(QColor(darkest).name(), QStringLiteral("#535353"));
}

TEST_F(NDImageButtonBehaviour, OpacityRepaintsOnceAndFadesAnimateIt)
{
    Show();
    const int paints = button->paints;
    button->SetOpacity(0.5);
    // SetOpacity() schedules with update(), so nothing is painted until events run.
    EXPECT_EQ(button->paints, paints);
    QCoreApplication::processEvents();
    EXPECT_EQ(button->paints, paints + 1);
    EXPECT_DOUBLE_EQ(button->GetOpacity(), 0.5);

    std::unique_ptr<QPropertyAnimation> in(button->CreateFadeAnimation(true, 300));
    EXPECT_EQ(in->parent(), nullptr);
    EXPECT_EQ(in->targetObject(), button);
    EXPECT_EQ(in->propertyName(), QByteArray("opacity"));
    EXPECT_EQ(in->startValue().toDouble(), 0.0);
    EXPECT_EQ(in->endValue().toDouble(), 1.0);
    EXPECT_EQ(in->duration(), 300);
    EXPECT_EQ(in->easingCurve().type(), QEasingCurve::Linear);

    button->SetOpacity(1.0);
    // The QPointer turns null when the stopped animation deletes itself, which needs the event
    // processing of qWaitFor(); the 5000 ms are a generous limit for a 200 ms fade.
    QPointer<QPropertyAnimation> out = button->Fade(false, 200);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out->startValue().toDouble(), 1.0);
    EXPECT_EQ(out->endValue().toDouble(), 0.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.isNull(); }, 5000));
    EXPECT_DOUBLE_EQ(button->GetOpacity(), 0.0);
}

TEST_F(NDImageButtonBehaviour, BusyStepsWrapAndAResetKeepsTheStep)
{
    int expected = 0;
    // 72 steps of 5 degrees are 360, one full turn back to 0.
    for (int i = 0; i < 72; ++i)
    {
        button->OnLoaderImageRotation();
        expected = (expected + 5) % 360;
        ASSERT_EQ(button->GetRotation(), expected) << "step " << i;
    }
    EXPECT_EQ(button->GetRotation(), 0);
    for (int i = 0; i < 10; ++i) button->OnLoaderImageRotation();
    EXPECT_EQ(button->GetRotation(), 50);
    // Resets the painted angle alone; the step count stays at 50, so the next step gives 55 rather
    // than 5.
    button->OnResetImageRotation();
    EXPECT_EQ(button->GetRotation(), 0);
    button->OnLoaderImageRotation();
    EXPECT_EQ(button->GetRotation(), 55);

    // The pictures turn about the middle of a button of the picture's size.
    button->SetRotation(180);
    EXPECT_EQ(NDTestPixelDifference(NDTestGrab(*button), NDTestPicture("quad_rotate180.png")), 0);
}

TEST_F(NDImageButtonBehaviour, ClickedOnReleaseInsideOnly)
{
    Show();
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(clicked.count(), 1);
    // Pressed inside and released at (80, 40), outside the 40 x 20 button: the press ends without
    // a second clicked().
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseMove(button, QPoint(80, 40));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(80, 40));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_FALSE(button->isDown());
}

TEST_F(NDImageButtonBehaviour, PicturesSetByPathLeaveOneSetOfHandles)
{
    // The fixture's own button already holds two handles, so the test compares differences.
    const int64_t before = NDImage::LiveHandleCount();
    {
        NDImageButton b;
        for (int i = 0; i < 100; ++i)
            b.SetImageSet(NDTestPicture("quad.png"), NDTestPicture("pressed.png"),
                          NDTestPicture("disabled.png"));
        // Three slots hold a handle made from a path; the 297 made in the earlier 99 rounds were
        // deleted as they were replaced.
        EXPECT_EQ(NDImage::LiveHandleCount() - before, 3);
        for (int i = 0; i < 100; ++i)
        {
            b.SetHeldDownImage(NDTestPicture("held.png"));
            b.SetHotSpotImages(NDTestPicture("off.png"), NDTestPicture("on.png"), {});
        }
        EXPECT_EQ(NDImage::LiveHandleCount() - before, 6);

        // Handles given as objects stay the caller's: the button's own go, these stay.
        NDImage normal(NDTestPicture("quad.png"));
        NDImage pressed(NDTestPicture("pressed.png"));
        b.SetImageObjects(&normal, &pressed, nullptr);
        b.SetHotSpotImageObjects(&normal, &pressed, {});
        // Of the button's six handles five are replaced and deleted and the held-down one stays;
        // with the two local ones that makes three.
        EXPECT_EQ(NDImage::LiveHandleCount() - before, 3);
        b.resize(40, 20);
        // Not hovered: the normal picture, the hot-spot's off picture (the same) over it.
        EXPECT_EQ(NDTestPixelDifference(NDTestGrab(b), NDTestPicture("quad.png")), 0);
        // The button was declared first and outlives the two local handles, so its slots let go of
        // them here.
        b.SetImageObjects(nullptr, nullptr, nullptr);
        b.SetHotSpotImageObjects(nullptr, nullptr, {});
    }
    EXPECT_EQ(NDImage::LiveHandleCount(), before);
}

// Real windows on the test's X server, read back with ImageMagick's import.
class NDImageButtonX11 : public ::testing::Test
{
protected:
    NDImageButton* Place(QWidget& window, QPoint at)
    {
        window.setWindowFlags(Qt::FramelessWindowHint);
        // The white window behind the button makes a picture drawn at 0.4 blend as in the on_white
        // reference.
        window.setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::white);
        window.setPalette(palette);
        window.setGeometry(QRect(at, QSize(40, 20)));
        auto* button = new NDImageButton(&window);
        button->setGeometry(0, 0, 40, 20);
        return button;
    }

    NDTestImageCache cache;
};

TEST_F(NDImageButtonX11, NormalHoveredAndDisabledAsCaptured)
{
    QWidget window;
    // The windows start at x 200 and 300 and are 40 wide, so neither covers the other in a
    // capture.
    NDImageButton* button = Place(window, QPoint(200, 200));
    button->SetImages(NDTestPicture("quad.png"), NDTestPicture("pressed.png"));
    QWidget disabledWindow;
    NDImageButton* disabled = Place(disabledWindow, QPoint(300, 200));
    disabled->SetImageSet(NDTestPicture("quad.png"), NDTestPicture("pressed.png"),
                          NDTestPicture("disabled.png"));
    disabled->setEnabled(false);
    // The cursor starts away from both.
    ASSERT_TRUE(
        NDTestRun(QStringLiteral(ND_TEST_XDOTOOL),
                  {QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("10")}));
    window.show();
    disabledWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&disabledWindow));

    EXPECT_EQ(NDTestCaptureDifference(&window, NDTestPicture("quad.png")), 0);
    EXPECT_EQ(NDTestCaptureDifference(&disabledWindow, NDTestPicture("disabled_04_on_white.png")),
              0);

    const QPoint centre = button->mapToGlobal(QPoint(20, 10));
    ASSERT_TRUE(NDTestRun(
        QStringLiteral(ND_TEST_XDOTOOL),
        {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
    // The move reaches the button through the X server at its own pace, so the hover state is
    // waited for, not read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->GetHoverState() == 1; }, 5000));
    EXPECT_EQ(NDTestCaptureDifference(&window, NDTestPicture("pressed.png")), 0);
}
}  // namespace
