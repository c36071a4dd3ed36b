// The far-end camera pad in a real popup on the test's X server: its window kind, the picture
// each kind paints, the six buttons' places and values, auto-repeat while a button is held, and
// the two ways a popup closes.

#include "NDFECCWidget.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"

namespace
{
const QColor kTopLeft(200, 40, 40);
const QColor kBottomLeft(40, 60, 200);

struct ButtonCase
{
    const char* name;
    QPoint position;
    int value;
};

const ButtonCase kButtons[] = {
    {"FECCButtonUp", {45, 35}, 0},      {"FECCButtonDown", {45, 104}, 1},
    {"FECCButtonRight", {75, 70}, 2},   {"FECCButtonLeft", {15, 70}, 3},
    {"FECCButtonZoomIn", {130, 50}, 4}, {"FECCButtonZoomOut", {130, 90}, 5},
};

class NDFECCWidgetX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NDTestServePicture(cache.manager, QStringLiteral(":/images/fecc_background_top_left.png"),
                           {176, 164}, kTopLeft);
        NDTestServePicture(cache.manager,
                           QStringLiteral(":/images/fecc_background_bottom_left.png"), {176, 164},
                           kBottomLeft);
        qRegisterMetaType<NDFeccWidgets::FECCButtonType>();
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(900, 700)));
    }

    std::unique_ptr<NDFECCWidget> OpenPad(int kind)
    {
        auto pad = std::make_unique<NDFECCWidget>(kind);
        pad->setGeometry(300, 200, 176, 164);
        pad->show();
        pad->raise();
        pad->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pad.get()));
        return pad;
    }

    NDTestImageCache cache;
};

TEST_F(NDFECCWidgetX11, EachKindIsATranslucentPopupPaintingItsPicture)
{
    for (const auto& [kind, colour] : {std::pair{1, kTopLeft}, std::pair{2, kBottomLeft}})
    {
        SCOPED_TRACE(kind);
        auto pad = OpenPad(kind);
        EXPECT_EQ(pad->GetKind(), kind);
        EXPECT_EQ(
            pad->windowFlags() & (Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
            Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(pad->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_TRUE(pad->testAttribute(Qt::WA_NoSystemBackground));
        const NDXWindowInfo info = NDXProbe::Window(pad.get());
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(info.position, QPoint(300, 200));
        EXPECT_EQ(info.size, QSize(176, 164));

        // Outside the buttons the grab is the picture; on screen too.
        const QImage grab = NDTestGrab(*pad);
        QRegion outside(QRect(0, 0, 176, 164));
        for (const ButtonCase& button : kButtons) outside -= QRect(button.position, QSize(35, 35));
        int differing = 0;
        for (const QRect& rect : outside)
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    differing += QColor(grab.pixel(x, y)) != colour;
        EXPECT_EQ(differing, 0);
        NDXProbe probe;
        EXPECT_TRUE(probe.SameAsGrab(pad.get()));
        EXPECT_EQ(probe.Pixel(5, 5), colour);
    }
}

TEST_F(NDFECCWidgetX11, EachButtonStandsInItsPlaceAndOneClickSendsOneValue)
{
    auto pad = OpenPad(2);
    QSignalSpy pressed(pad.get(), &NDFECCWidget::FECCButtonPressed);
    for (const ButtonCase& button : kButtons)
    {
        SCOPED_TRACE(button.name);
        auto* widget = pad->findChild<QPushButton*>(QString::fromLatin1(button.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), QRect(button.position, QSize(35, 35)));
        EXPECT_TRUE(widget->isFlat());
        EXPECT_TRUE(widget->autoRepeat());
        EXPECT_EQ(widget->autoRepeatInterval(), 100);
        EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
        pressed.clear();
        ASSERT_TRUE(NDXProbe::MouseMove(widget, QPoint(17, 17)));
        ASSERT_TRUE(NDXProbe::Click());
        QTest::qWait(50);
        ASSERT_EQ(pressed.count(), 1);
        EXPECT_EQ(pressed.at(0).at(0).value<NDFeccWidgets::FECCButtonType>(), button.value);
    }
    EXPECT_TRUE(pad->isVisible());
}

TEST_F(NDFECCWidgetX11, HoldingAButtonRepeatsItsValue)
{
    auto pad = OpenPad(1);
    QSignalSpy pressed(pad.get(), &NDFECCWidget::FECCButtonPressed);
    auto* up = pad->findChild<QPushButton*>(QStringLiteral("FECCButtonUp"));
    ASSERT_TRUE(NDXProbe::MouseMove(up, QPoint(17, 17)));
    ASSERT_TRUE(NDXProbe::MouseDown());
    QTest::qWait(1000);
    ASSERT_TRUE(NDXProbe::MouseUp());
    QTest::qWait(50);
    // 300 ms before the first repeat, then one every 100 ms, and the click at the release.
    EXPECT_GE(pressed.count(), 6);
    EXPECT_LE(pressed.count(), 9);
    for (const QList<QVariant>& arguments : pressed)
        EXPECT_EQ(arguments.at(0).value<NDFeccWidgets::FECCButtonType>(),
                  NDFeccWidgets::FECC_BUTTON_UP);
}

TEST_F(NDFECCWidgetX11, AnOutsideClickAndEscapeCloseItOnceAndHideIt)
{
    for (const bool escape : {false, true})
    {
        SCOPED_TRACE(escape);
        auto pad = OpenPad(2);
        QPointer<NDFECCWidget> alive(pad.get());
        QSignalSpy closed(pad.get(), &NDFECCWidget::OnClosed);
        QSignalSpy pressed(pad.get(), &NDFECCWidget::FECCButtonPressed);
        if (escape)
        {
            ASSERT_TRUE(QTest::qWaitForWindowActive(pad.get()));
            ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Escape")));
        }
        else
        {
            ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(900, 700)));
            ASSERT_TRUE(NDXProbe::Click());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pad->isVisible(); }, 5000));
        QTest::qWait(50);
        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(pressed.count(), 0);
        EXPECT_FALSE(alive.isNull());
    }
}
}  // namespace
