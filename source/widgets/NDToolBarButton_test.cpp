// The toolbar button offscreen: states and clicks, the arrow zone of a hosted panel, the badge and
// the text line on grab(), the tooltip's point, and the lecture status button's click square.

#include "NDToolBarButton.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "NDLectureStatusButton.h"
#include "NDLog.h"
#include "NDTestSupport.h"
#include "NDToolbarTestSupport.h"

namespace
{
// Both pictures and the buttons from Make() have this size; the last pixel is (54, 46), while the
// closed bounds checked below reach (55, 47).
const QSize kButtonSize(55, 47);

// GoogleTest builds a fresh fixture for each test, so the log capture is made anew every time and
// tests can ask for exact counts of messages.
class NDToolBarButtonTest : public ::testing::Test
{
protected:
    // Both fills are far from pure red and keep green at 128 or below, so the badge test can count
    // red pixels and take green above 180 as white.
    void SetUp() override
    {
        regular =
            NDTestFlatPicture(QStringLiteral("tb_regular.png"), kButtonSize, QColor(128, 128, 128));
        pressed =
            NDTestFlatPicture(QStringLiteral("tb_pressed.png"), kButtonSize, QColor(96, 96, 160));
    }

    // The button comes back hidden and owned by the caller, so its size is set by hand. The given
    // state becomes the first and current one; tests add others with AddState().
    std::unique_ptr<NDToolBarButton> Make(uint id, uint state)
    {
        auto button = std::make_unique<NDToolBarButton>(id, state, regular, pressed);
        button->resize(kButtonSize);
        return button;
    }

    // Delivers the enter at once, without a real cursor. The button counts a release only after
    // such an event, so tests that expect clicks call this first.
    static void Enter(QWidget* widget)
    {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)));
        QCoreApplication::sendEvent(widget, &enter);
    }

    static void Leave(QWidget* widget)
    {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }

    // Sends press and release separately, both at the same point; a disabled control logs one line
    // for each, hence two per click.
    static void Click(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(widget, button, {}, at);
        QTest::mouseRelease(widget, button, {}, at);
    }

    // The messages of the desktop's log that contain the text.
    size_t Logged(const std::string& text, uint32_t level = ND_LOG_DEBUG) const
    {
        // The level must match exactly, so an error needs ND_LOG_ERROR as argument. The text is a
        // substring: "under mouse" also counts lines that say "not under mouse".
        size_t found = 0;
        for (const NDTestLogRecord& record : log.Records("AppGui"))
            if (record.level == level && record.message.find(text) != std::string::npos)
                ++found;
        return found;
    }

    NDTestImageCache cache;
    NDTestLogCapture log;
    QString regular;
    QString pressed;
};

TEST_F(NDToolBarButtonTest, ThreeLeftClicksReportTheStatesTheyReach)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint, bool>> states;  // id, enabled
        bool cycles;
        std::vector<uint> reported;
    };
    // The first entry is the starting state and the signal carries the state reached. With 2
    // disabled, clicks go from 1 to 3, wrap to 1, then reach 3 again. The second case gives the
    // same list although 1 is disabled too, because wrapping to the first state ignores its
    // enabled flag. Without cycling, or with a single state, the id stays 1.
    const Case cases[] = {
        {"Q disabled is skipped", {{1, true}, {2, false}, {3, true}}, true, {3, 1, 3}},
        {"the wrap takes a disabled P", {{1, false}, {2, false}, {3, true}}, true, {3, 1, 3}},
        {"three states without cycling", {{1, true}, {2, true}, {3, true}}, false, {1, 1, 1}},
        {"one state cycling", {{1, true}}, true, {1, 1, 1}},
        {"one state without cycling", {{1, true}}, false, {1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto button = Make(40, c.states[0].first);
        for (size_t i = 1; i < c.states.size(); ++i)
            button->AddState(c.states[i].first, regular, pressed);
        for (const auto& [id, enabled] : c.states)
            if (!enabled)
                button->EnableState(false, id);
        button->SetCyclesOnClick(c.cycles);
        QSignalSpy clicked(button.get(), &NDToolBarButton::ButtonClicked);
        Enter(button.get());
        for (int i = 0; i < 3; ++i) Click(button.get(), QPoint(30, 30));
        ASSERT_EQ(clicked.size(), 3);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(clicked[i][0].toUInt(), 40u);
            EXPECT_EQ(clicked[i][1].toUInt(), c.reported[i]);
        }
        EXPECT_EQ(button->GetStateId(), c.reported.back());
    }
}

TEST_F(NDToolBarButtonTest, AReleaseCountsWhileHoveredAndInsideItsClosedBounds)
{
    auto button = Make(5, 1);
    QSignalSpy clicked(button.get(), &NDToolBarButton::ButtonClicked);
    Click(button.get(), QPoint(10, 10));
    EXPECT_EQ(clicked.size(), 0) << "no enter seen";
    Enter(button.get());
    Click(button.get(), QPoint(10, 10));
    EXPECT_EQ(clicked.size(), 1);
    // The right and bottom bounds count as inside, one pixel further does not.
    QTest::mouseRelease(button.get(), Qt::LeftButton, {}, QPoint(55, 47));
    // This release has no press just before it and still counts: hover and position at the release
    // decide.
    EXPECT_EQ(clicked.size(), 2);
    const size_t before = Logged("not under mouse");
    QTest::mouseRelease(button.get(), Qt::LeftButton, {}, QPoint(56, 47));
    EXPECT_EQ(clicked.size(), 2);
    EXPECT_EQ(Logged("not under mouse"), before + 1);
    Leave(button.get());
    Click(button.get(), QPoint(10, 10));
    EXPECT_EQ(clicked.size(), 2) << "after a leave";
}

TEST_F(NDToolBarButtonTest, SetStateEnableStateAndDisabledControl)
{
    auto button = Make(7, 1);
    button->AddState(2, regular, pressed);
    ASSERT_TRUE(button->SetState(2));
    EXPECT_EQ(button->GetStateId(), 2u);
    EXPECT_FALSE(button->SetState(9));
    EXPECT_EQ(button->GetStateId(), 2u);

    // Disabling the current state leaves the button in it; the flag matters when a click looks for
    // the next state.
    button->EnableState(false, 2);
    EXPECT_EQ(button->GetStateId(), 2u);
    EXPECT_EQ(Logged("Disabling tool bar state 2"), 1u);
    button->EnableState(true, 2);
    EXPECT_EQ(Logged("Enabling tool bar state 2"), 1u);
    // Both earlier messages contain these words, so an unchanged count shows that the unknown id 9
    // logs neither.
    const size_t stateLines = Logged("tool bar state");
    button->EnableState(false, 9);
    EXPECT_EQ(Logged("tool bar state"), stateLines);

    NDToolBarButtonDropDown panel;
    button->AddDropDown(&panel, false);
    button->SetControlEnabled(false);
    button->SetCyclesOnClick(true);
    QSignalSpy clicked(button.get(), &NDToolBarButton::ButtonClicked);
    Enter(button.get());
    Click(button.get(), QPoint(30, 30));
    Click(button.get(), QPoint(20, 10));
    // Two clicks of press and release make four events, each logged once. Nothing else may happen:
    // no signal, no pressed look, no panel and no state change.
    EXPECT_EQ(Logged("control disabled - button id - 7"), 4u);
    EXPECT_EQ(clicked.size(), 0);
    EXPECT_FALSE(button->isDown());
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(button->IsDropDownShown());
    EXPECT_EQ(button->GetStateId(), 2u);
}

TEST_F(NDToolBarButtonTest, TheArrowZoneOpensTheHostedPanel)
{
    struct Case
    {
        const char* name;
        bool dropDown;
        bool arrowImages;
        QPoint at;
        bool opens;
    };
    // The zone depends on a panel being attached, not on arrow images: (18, 8) opens it in both of
    // the first cases. Without a panel the same point is an ordinary click.
    const Case cases[] = {
        {"arrow zone with arrow images", true, true, {18, 8}, true},
        {"arrow zone without arrow images", true, false, {18, 8}, true},
        {"outside the zone", true, true, {38, 20}, false},
        {"no panel", false, false, {18, 8}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto button = Make(3, 1);
        NDToolBarButtonDropDown panel;
        panel.resize(60, 40);
        if (c.dropDown)
            button->AddDropDown(&panel, c.arrowImages);
        QSignalSpy clicked(button.get(), &NDToolBarButton::ButtonClicked);
        QSignalSpy active(button.get(), &NDToolBarButton::DropDownActive);
        Enter(button.get());
        // The press alone opens the panel, and the release that follows must then not count as a
        // click: each case ends with either DropDownActive or ButtonClicked, not both.
        QTest::mousePress(button.get(), Qt::LeftButton, {}, c.at);
        EXPECT_EQ(panel.isVisible(), c.opens);
        EXPECT_EQ(active.size(), c.opens ? 1 : 0);
        EXPECT_EQ(button->IsDropDownShown(), c.opens);
        QTest::mouseRelease(button.get(), Qt::LeftButton, {}, c.at);
        EXPECT_EQ(clicked.size(), c.opens ? 0 : 1);
        button->HideDropDown();
    }
}

TEST_F(NDToolBarButtonTest, ANullPanelIsRefusedAndTheFirstStays)
{
    auto button = Make(3, 1);
    NDToolBarButtonDropDown panel;
    button->AddDropDown(&panel, true);
    button->AddDropDown(nullptr, true);
    EXPECT_EQ(Logged("Error: Null DropDown provided", ND_LOG_ERROR), 1u);
    EXPECT_EQ(button->GetDropDown(), &panel);
}

TEST_F(NDToolBarButtonTest, TheBadgeIsDrawnRedWithItsCountAboveOpacity085)
{
    const QColor red(255, 0, 0);
    const QRect badge(5, 5, 15, 15);
    // The inside of the circle, clear of its white rim.
    const QRect inner(8, 9, 9, 7);
    // The limit of 180 lies between the pictures' green of 128 and white's 255, and pure red has
    // 0, so it picks out the digits.
    auto whiteInside = [&](const QImage& image)
    {
        int white = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x)
                if (QColor(image.pixel(x, y)).green() > 180)
                    ++white;
        return white;
    };
    auto button = Make(3, 1);
    button->SetNotificationCount(10);
    const QImage many = NDTestGrab(*button);
    EXPECT_GT(NDTestCountColour(many, red, badge), 40);
    EXPECT_EQ(NDTestCountColour(many, red), NDTestCountColour(many, red, badge));
    EXPECT_GT(whiteInside(many), 3);

    button->SetNotificationCount(3);
    const QImage three = NDTestGrab(*button);
    EXPECT_GT(NDTestCountColour(three, red, badge), 40);
    EXPECT_GT(whiteInside(three), 3);
    EXPECT_NE(many.copy(inner), three.copy(inner)) << "\"9+\" and \"3\" look alike";

    // Elsewhere.
    button->SetNotificationPosition(QPoint(30, 20));
    const QImage moved = NDTestGrab(*button);
    // The position is the badge's top left corner: from (5, 5) to (30, 20) is a shift of (25, 15).
    EXPECT_EQ(NDTestCountColour(moved, red, badge.translated(25, 15)),
              NDTestCountColour(moved, red));
    EXPECT_GT(NDTestCountColour(moved, red), 40);

    button->SetNotificationCount(0);
    EXPECT_EQ(NDTestCountColour(NDTestGrab(*button), red), 0);

    // 0.8 and 0.9 lie on either side of 0.85. The count stays 5 between the last two grabs, so
    // opacity alone decides whether the badge appears.
    button->SetOpacity(0.8);
    button->SetNotificationCount(5);
    EXPECT_EQ(NDTestCountColour(NDTestGrab(*button), red), 0);
    button->SetOpacity(0.9);
    EXPECT_GT(NDTestCountColour(NDTestGrab(*button), red), 40);
}

TEST_F(NDToolBarButtonTest, TheTooltipIsCentredOnTheCursorAboveTheButton)
{
    // x is the cursor's x minus half the tooltip's width, y the button's top less 35: 300 - 80 / 2
    // = 260 and 470 - 35 = 435. Halves are cut toward zero: 300 - 40.5 = 259.5 gives 259, and 10 -
    // 20.5 = -10.5 gives -10, not -11.
    EXPECT_EQ(NDToolBarButton::TooltipPoint({300, 500}, 80, 470), QPoint(260, 435));
    EXPECT_EQ(NDToolBarButton::TooltipPoint({300, 500}, 81, 470), QPoint(259, 435));
    EXPECT_EQ(NDToolBarButton::TooltipPoint({10, 40}, 41, 20), QPoint(-10, -15));
}

TEST_F(NDToolBarButtonTest, TheTextLineOfTheLectureStatusButton)
{
    // A button without a label takes no text.
    auto plain = Make(3, 1);
    plain->SetText(QStringLiteral("ignored"));
    EXPECT_TRUE(plain->GetText().isEmpty());
    EXPECT_EQ(plain->GetTextLabel(), nullptr);

    NDLectureStatusButton button(13, 29, regular, pressed);
    button.resize(544, 59);
    const QImage before = NDTestGrab(button);
    button.SetText(QStringLiteral("Lecture mode"));
    QLabel* label = button.GetTextLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->font().pixelSize(), 19);
    EXPECT_EQ(label->font().weight(), QFont::Light);
    EXPECT_EQ(label->styleSheet(), QStringLiteral("QLabel {color : #535353;}"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->text(), QStringLiteral("Lecture mode"));

    // The text goes into (label x + 50, label y, width - 100, height) and nowhere else.
    const QImage after = NDTestGrab(button);
    const QRect box(label->x() + 50, label->y(), 544 - 100, 59);
    int changedInside = 0;
    int changedOutside = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (after.pixel(x, y) != before.pixel(x, y))
                ++(box.contains(x, y) ? changedInside : changedOutside);
    // More than 20 changed pixels prove that text was painted at all; without this, a label that
    // draws nothing would pass the outside check.
    EXPECT_GT(changedInside, 20);
    EXPECT_EQ(changedOutside, 0);
}

TEST_F(NDToolBarButtonTest, TheLectureStatusButtonClicksOnlyInItsSquare)
{
    // QPointer turns null when the label is deleted, so it can be checked after the button is
    // gone.
    QPointer<QLabel> label;
    {
        NDLectureStatusButton button(13, 29, regular, pressed);
        button.resize(544, 59);
        label = button.GetTextLabel();
        QSignalSpy clicked(&button, &NDToolBarButton::ButtonClicked);
        Enter(&button);
        // The square covers x 489 to 528 and y 6 to 45, both ends included: 528 - 489 + 1 = 40
        // pixels a side.
        EXPECT_TRUE(button.IsInClickArea(489, 6));
        EXPECT_TRUE(button.IsInClickArea(528, 45));
        EXPECT_FALSE(button.IsInClickArea(529, 45));
        EXPECT_FALSE(button.IsInClickArea(489, 46));

        Click(&button, QPoint(530, 30));
        EXPECT_EQ(clicked.size(), 0);
        EXPECT_EQ(Logged("not under mouse"), 1u);
        Click(&button, QPoint(500, 30));
        ASSERT_EQ(clicked.size(), 1);
        EXPECT_EQ(clicked[0][0].toUInt(), 13u);
        EXPECT_EQ(clicked[0][1].toUInt(), 29u);
        // At least two: the refused click's "not under mouse" contains this text as well, and the
        // accepted click adds its own line.
        EXPECT_GE(Logged("under mouse"), 2u);
        Click(&button, QPoint(500, 30), Qt::RightButton);
        EXPECT_EQ(clicked.size(), 1);

        button.SetControlEnabled(false);
        Click(&button, QPoint(500, 30));
        EXPECT_EQ(clicked.size(), 1);
        EXPECT_EQ(Logged("control disabled - button id - 13"), 2u);
        // The label is alive up to here, so the null found after the scope comes from the button's
        // destruction.
        ASSERT_FALSE(label.isNull());
    }
    EXPECT_TRUE(label.isNull());
}
}  // namespace
