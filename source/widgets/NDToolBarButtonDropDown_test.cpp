// The drop-down panel and its placement by the toolbar button: the window it is, its arrow on
// grab(), its show and hide signals offscreen; under Xvfb the places the button gives it, read
// back with xwininfo, closing by an outside click, and the button's tooltip window.

#include "NDToolBarButtonDropDown.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "NDToolBarButton.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"

namespace
{
// A panel that Setup gives a chosen size.
class SizedPanel : public NDToolBarButtonDropDown
{
public:
    explicit SizedPanel(QSize size, QWidget* parent = nullptr)
        : NDToolBarButtonDropDown(parent), setupSize(size)
    {
    }
    void Setup() override { resize(setupSize); }

    QSize setupSize;
};

bool WhiteAt(const QImage& image, int x, int y)
{
    const QColor colour = image.pixelColor(x, y);
    return colour.alpha() > 64 && colour.red() > 240 && colour.green() > 240 && colour.blue() > 240;
}

TEST(NDToolBarButtonDropDownTest, APopupWhoseArrowTipPointsDown)
{
    NDToolBarButtonDropDown panel;
    EXPECT_EQ(panel.windowFlags(), Qt::Popup | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                                       Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(panel.CanShrinkToScreen());
    EXPECT_EQ(panel.GetArrowOffset(), 0);

    const int h = 60;
    panel.resize(101, h);
    QImage image = NDTestGrab(panel);
    // 50.5 truncated.
    EXPECT_TRUE(WhiteAt(image, 50, h - 2));
    EXPECT_FALSE(WhiteAt(image, 39, h - 2));
    EXPECT_EQ(image.pixelColor(39, h - 2).alpha(), 0);
    // The base at the body's bottom edge is 20 pixels wide; the body itself is not painted.
    EXPECT_TRUE(WhiteAt(image, 45, h - 19));
    EXPECT_EQ(image.pixelColor(50, h - 22).alpha(), 0);

    panel.SetArrowOffset(30);
    image = NDTestGrab(panel);
    EXPECT_TRUE(WhiteAt(image, 80, h - 2));
    EXPECT_FALSE(WhiteAt(image, 50, h - 2));
}

TEST(NDToolBarButtonDropDownTest, EveryShowIsActiveAndAFocusLossHidesOnce)
{
    NDToolBarButtonDropDown panel;
    panel.resize(80, 60);
    QSignalSpy active(&panel, &NDToolBarButtonDropDown::DropDownActive);
    QSignalSpy inactive(&panel, &NDToolBarButtonDropDown::DropDownInActive);
    for (int i = 1; i <= 2; ++i)
    {
        panel.show();
        ASSERT_EQ(active.size(), i);
        EXPECT_EQ(active.last()[0].value<NDToolBarButtonDropDown*>(), &panel);
        QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(&panel, &focusOut);
        EXPECT_FALSE(panel.isVisible());
        ASSERT_EQ(inactive.size(), i);
        EXPECT_EQ(inactive.last()[0].value<NDToolBarButtonDropDown*>(), &panel);
    }
}

TEST(NDToolBarButtonDropDownTest, TheButtonStampsItsIdIntoTheMessages)
{
    NDToolBarButton button(8, 1, QString(), QString());
    NDToolBarButtonDropDown panel;
    button.AddDropDown(&panel, false);
    QSignalSpy relayed(&button, &NDToolBarButton::SendDropDownMessage);
    NDToolBarButtonMessage message;
    message.type = ND_TB_MSG_SET_MIC_VOLUME;
    message.value = 4000;
    message.checkedIds = {3, 5};
    message.fromList = true;
    emit panel.SendMessage(message);
    ASSERT_EQ(relayed.size(), 1);
    const auto got = relayed[0][0].value<NDToolBarButtonMessage>();
    EXPECT_EQ(got.buttonId, 8);
    EXPECT_EQ(got.type, ND_TB_MSG_SET_MIC_VOLUME);
    EXPECT_EQ(got.value, 4000);
    EXPECT_EQ(got.checkedIds, QVector<int>({3, 5}));
    EXPECT_TRUE(got.fromList);
    EXPECT_EQ(got.item, nullptr);
    // A new message is all zero.
    const NDToolBarButtonMessage fresh;
    EXPECT_EQ(fresh.buttonId + fresh.type + fresh.value, 0);
    EXPECT_TRUE(fresh.checkedIds.isEmpty());
    EXPECT_FALSE(fresh.fromList);
}

// Real windows on the test's X server.
class NDToolBarButtonDropDownX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The pointer on the screen, away from the windows the cases place.
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(screen.center() + QPoint(0, 200)));
    }

    // A frameless host window at a global point with a button of the given width at its origin.
    NDToolBarButton* Host(QWidget& window, QPoint at, int buttonWidth)
    {
        window.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        window.setGeometry(QRect(at, QSize(buttonWidth, 47)));
        auto* button = new NDToolBarButton(4, 1, QString(), QString());
        button->setParent(&window);
        button->setGeometry(0, 0, buttonWidth, 47);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return button;
    }

    QRect screen;
    NDTestImageCache cache;
};

TEST_F(NDToolBarButtonDropDownX11, PlacesOnTheScreenAsXReadsThem)
{
    struct Case
    {
        const char* name;
        QSize panel;  // what Setup gives
        bool canShrink;
        // The button's middle (x) and top (y), in global coordinates.
        QPoint g;
        QRect expected;
        int offset;
    };
    const int w = screen.width();
    const Case cases[] = {
        // x = trunc(427 - 101 / 2 + 1) = 377, bottom 8 above the top at 500.
        {"fits", {101, 60}, true, {427, 500}, {377, 412, 101, 80}, 0},
        // x = -179 moved to 0; c = trunc(-179 + 200) = 21, offset trunc(21 - 200).
        {"left edge", {400, 60}, true, {20, 500}, {0, 412, 400, 80}, -179},
        // x = w - 219 ends past the edge by 181; c = w - 19.
        {"right edge", {400, 60}, true, {w - 20, 500}, {w - 400, 412, 400, 80}, 181},
        // x = trunc(660 - (w + 120) / 2 + 1); cut to the screen, c = x + (w + 120) / 2.
        {"wider, shrinking",
         {w + 120, 60},
         true,
         {660, 500},
         {0, 412, w, 80},
         static_cast<int>(std::trunc(660 - (w + 120) / 2.0 + 1.0)) + (w + 120) / 2 - w / 2},
        {"wider, kept",
         {w + 120, 60},
         false,
         {660, 500},
         {static_cast<int>(std::trunc(660 - (w + 120) / 2.0 + 1.0)), 412, w + 120, 80},
         0},
        // x = trunc(427 - 50 + 1), y = 50 - 120 - 8 = -78; the top is cut to 0, the bottom stays
        // at 42.
        {"above the top, shrinking", {100, 100}, true, {427, 50}, {378, 0, 100, 42}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QWidget window;
        NDToolBarButton* button = Host(window, QPoint(c.g.x() - 20, c.g.y()), 40);
        auto* panel = new SizedPanel(c.panel, button);
        panel->SetCanShrinkToScreen(c.canShrink);
        button->AddDropDown(panel, false);
        button->ShowDropDown();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        EXPECT_EQ(panel->GetArrowOffset(), c.offset);
        NDXWindowInfo info;
        ASSERT_TRUE(QTest::qWaitFor(
            [&]
            {
                info = NDXProbe::Window(panel);
                return info.valid && QRect(info.position, info.size) == c.expected;
            },
            3000))
            << "X has " << info.position.x() << "," << info.position.y() << " " << info.size.width()
            << "x" << info.size.height();
        EXPECT_EQ(info.depth, 32);
        EXPECT_TRUE(info.overrideRedirect);
        button->HideDropDown();
    }
}

TEST_F(NDToolBarButtonDropDownX11, AnOutsideClickClosesThePanelAndTheNextToggleClearsTheMark)
{
    QWidget window;
    NDToolBarButton* button = Host(window, QPoint(400, 500), 55);
    auto* panel = new SizedPanel({120, 80}, button);
    button->AddDropDown(panel, true);
    QSignalSpy inactive(panel, &NDToolBarButtonDropDown::DropDownInActive);
    EXPECT_TRUE(button->ToggleDropDown(false));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_TRUE(button->IsDropDownShown());

    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(1000, 900)));
    ASSERT_TRUE(NDXProbe::Click(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 20000));
    // Closed, then hidden.
    EXPECT_EQ(inactive.size(), 2);
    // The mark outlives the panel's own closing.
    EXPECT_TRUE(button->IsDropDownShown());
    EXPECT_TRUE(button->ToggleDropDown(false));
    EXPECT_FALSE(button->IsDropDownShown());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(button->ToggleDropDown(false));
    EXPECT_TRUE(button->IsDropDownShown());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(panel));
    button->HideDropDown();
}

TEST_F(NDToolBarButtonDropDownX11, TheTooltipShowsAboveTheButton)
{
    QWidget window;
    NDToolBarButton* button = Host(window, QPoint(500, 600), 55);
    button->setToolTip(QStringLiteral("Mute the microphone"));
    // The toolkit shows tooltips for the active window.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(NDXProbe::MouseMove(button, QPoint(27, 30)));
    QWidget* tip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->inherits("QTipLabel") && top->isVisible())
                    tip = top;
            return tip != nullptr;
        },
        5000));
    // The toolkit puts the label 16 pixels below the point it is given, so a one-line tooltip
    // rises 19 pixels above the button's top: its top lies above the button, centred on the
    // cursor, and its last row reaches the button's first when the label is 20 pixels tall.
    const QRect geometry = tip->geometry();
    const QPoint cursor = button->mapToGlobal(QPoint(27, 30));
    const int top = button->mapToGlobal(QPoint(0, 0)).y();
    EXPECT_EQ(geometry.top(), top - 35 + 16);
    EXPECT_LE(std::abs(geometry.center().x() - cursor.x()), 10)
        << "tooltip from " << geometry.left() << " width " << geometry.width();
    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(100, 100)));
}
}  // namespace
