// The floating toolbar: its two window kinds, the fades and their opacity rule, the refused
// second hide, the relays of its buttons' signals and its application-wide filter, offscreen;
// under Xvfb its window as X sees it, self-hiding with the pointer in chosen places, and a
// screenshot of an in-call bar compared with its own grab().

#include "NDFloatingToolbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "NDLectureStatusButton.h"
#include "NDLog.h"
#include "NDTestSupport.h"
#include "NDToolBarButtonDivider.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"

namespace
{
// Runs toolbars through whole show and hide cycles and checks what comes out: signals, log
// records, opacity values, the hide deadline and painted pixels. One fixture serves flat pictures
// of known colours and builds a standard bar, so pixel checks can work from computed colours. A
// derived fixture needs a real X server, because it moves the pointer and asks X about windows.
// Waits on fades and timers poll with long limits instead of assuming an exact duration, while
// anything the toolbar does synchronously is checked straight after the call.
const QColor kBackground(40, 90, 200);
const QColor kButtonColour(128, 128, 128);
const QColor kDividerColour(178, 178, 178);

// White at 0.9 laid over the background picture at 0.9 on a transparent window (source over,
// premultiplied): what the panel's inside holds.
QColor PanelPremultiplied()
{
    // White adds 255 * 0.9 = 229.5, and the tenth it lets through adds the picture's own 0.9. For
    // kBackground that gives 40: 233.1 to 233, 90: 237.6 to 238, 200: 247.5 to 248, with alpha
    // 252.45 to 252.
    auto channel = [](int background) { return qRound(255 * 0.9 + background * 0.9 * 0.1); };
    return {channel(kBackground.red()), channel(kBackground.green()), channel(kBackground.blue()),
            qRound(255 * 0.9 + 255 * 0.9 * 0.1)};
}

// Divides the alpha out again, because QImage::pixelColor returns plain colours while X holds
// multiplied ones. The panel's (233, 238, 248, 252) becomes (236, 241, 251, 252). The alpha must
// not be 0, since it is the divisor.
QColor Unpremultiplied(QColor c)
{
    const double a = c.alpha() / 255.0;
    return {qRound(c.red() / a), qRound(c.green() / a), qRound(c.blue() / a), c.alpha()};
}

// Compares each channel on its own, alpha included. The tolerance of 2 absorbs the rounding of
// blending and of converting to and from premultiplied values.
bool Near(QColor got, QColor want, int tolerance = 2)
{
    return std::abs(got.red() - want.red()) <= tolerance &&
           std::abs(got.green() - want.green()) <= tolerance &&
           std::abs(got.blue() - want.blue()) <= tolerance &&
           std::abs(got.alpha() - want.alpha()) <= tolerance;
}

// The members are built before SetUp and outlive the test body, so the picture cache, the log
// capture and the texts are in place for as long as a bar made in a test exists.
class NDFloatingToolbarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The background has to be served before a toolbar is built, so each test finds it ready.
        // Its three channels all differ, so swapped channels would show up in the pixel checks.
        NDTestServePicture(cache.manager, QStringLiteral(":images/toolbar/floating_toolbar_bg.png"),
                           {716, 57}, kBackground);
        image = NDTestFlatPicture(QStringLiteral("ft_button.png"), {55, 47}, kButtonColour);
        pressed = NDTestFlatPicture(QStringLiteral("ft_pressed.png"), {55, 47}, QColor(90, 90, 90));
    }

    // Counts records of the AppGui category that have exactly this level and contain the text. The
    // count covers the whole test so far, so a second occurrence is expected as 2, not as 1.
    size_t Logged(const std::string& text, uint32_t level) const
    {
        size_t found = 0;
        for (const NDTestLogRecord& record : log.Records("AppGui"))
            if (record.level == level && record.message.find(text) != std::string::npos)
                ++found;
        return found;
    }

    // An in-call bar: three buttons, a divider, the clock.
    std::unique_ptr<NDFloatingToolbar> InCallBar()
    {
        auto bar = std::make_unique<NDFloatingToolbar>(nullptr, 716, 59, false, false);
        // Must come before AddConferenceTimeWidget, because the clock is handed the start time
        // only at the moment it is added.
        bar->SetConferenceStartTime(QDateTime::currentDateTime().addSecs(-100));
        bar->AddButton(1, 11, QStringLiteral("One"), image, pressed);
        bar->AddButton(2, 21, QStringLiteral("Two"), image, pressed);
        // The divider takes an id in the same row as the buttons, so GetButton(1500) finds it too.
        bar->AddDivider(1500, 1, kDividerColour, false);
        bar->AddButton(3, 31, QStringLiteral("Three"), image, pressed);
        bar->AddConferenceTimeWidget();
        return bar;
    }

    NDTestImageCache cache;
    NDTestLogCapture log;
    NDTestToolbarTexts texts;
    QString image;
    QString pressed;
};

TEST_F(NDFloatingToolbarTest, FramedAndNotFramedWindows)
{
    NDFloatingToolbar bare(nullptr, 544, 59, false, true);
    // Compared as a whole, so one extra or missing flag fails as well. The framed window below is
    // checked only for its type and for the absent help button.
    EXPECT_EQ(bare.windowFlags(), Qt::Tool | Qt::WindowStaysOnTopHint |
                                      Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                                      Qt::WindowSystemMenuHint);
    EXPECT_TRUE(bare.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(bare.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(bare.objectName(), QStringLiteral("NDFloatingToolbar"));
    ASSERT_NE(bare.layout(), nullptr);
    EXPECT_EQ(bare.layout()->objectName(), QStringLiteral("buttonsLayout"));
    EXPECT_EQ(bare.layout()->spacing(), 0);
    // The hint is the size given to the constructor, not one worked out from the row, which is
    // still empty here.
    EXPECT_EQ(bare.sizeHint(), QSize(544, 59));
    EXPECT_EQ(bare.minimumSizeHint(), QSize(544, 59));
    EXPECT_EQ(bare.GetActivitySeconds(), 5);
    EXPECT_DOUBLE_EQ(bare.GetOpacity(), 1.0);
    EXPECT_FALSE(bare.IsShown());

    NDFloatingToolbar framed(nullptr, 350, 59, true, false);
    EXPECT_EQ(framed.windowType(), Qt::Dialog);
    EXPECT_FALSE(framed.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(framed.windowTitle(), QStringLiteral("Please select a screen to share"));
    EXPECT_EQ(framed.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(framed.sizeHint(), QSize(350, 59));
}

TEST_F(NDFloatingToolbarTest, AnAnimatedShowFadesInAndDrawsTheButtonsAtAQuarterMore)
{
    auto bar = InCallBar();
    NDToolBarButton* button = bar->GetButton(2);
    ASSERT_NE(button, nullptr);
    QSignalSpy shownSpy(bar.get(), &NDFloatingToolbar::FloatingToolbarShown);
    bar->ShowToolbar(true, 0);
    // The signal is emitted inside ShowToolbar, before the event loop runs and long before the
    // fade ends.
    EXPECT_EQ(shownSpy.size(), 1);
    EXPECT_EQ(Logged("Emit floating toolbar shown", ND_LOG_DEBUG), 1u);
    // The fade's first step has gone through the opacity writer already.
    EXPECT_DOUBLE_EQ(bar->GetOpacity(), 0.1);
    // 1.25 * 0.1 = 0.125: the buttons run ahead of the toolbar during the fade.
    EXPECT_DOUBLE_EQ(button->GetOpacity(), 1.25 * 0.1);
    EXPECT_TRUE(bar->IsShown());
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(bar->GetConferenceTimeWidget()->isVisible());
    EXPECT_TRUE(bar->GetConferenceTimeWidget()->IsRefreshTimerActive());
    EXPECT_FALSE(bar->IsActivityTimerActive()) << "a time-out of 0 starts no timer";
    // Exact equality works because the fade ends on the very value 0.9; the steps before it are
    // not predicted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->GetOpacity() == 0.9; }, 20000));
    // 1.25 * 0.9 = 1.125: the getter returns the product as it is, not limited to 1.
    EXPECT_DOUBLE_EQ(button->GetOpacity(), 1.25 * 0.9);

    // The factor at three points: 0.5 gives 0.625, 0.8 is where the buttons reach 1.0, and 0 stays
    // 0. The first element is spelled as a pair so that the list's type can be deduced.
    for (const auto& [toolbar, expected] : {std::pair{0.5, 0.625}, {0.8, 1.0}, {0.0, 0.0}})
    {
        bar->SetOpacity(toolbar);
        for (uint id : {1u, 2u, 3u})
            EXPECT_DOUBLE_EQ(bar->GetButton(id)->GetOpacity(), expected) << toolbar;
        // The clock follows the same factor as the buttons although it is no NDToolBarButton and
        // GetButton does not return it.
        EXPECT_DOUBLE_EQ(bar->GetConferenceTimeWidget()->GetOpacity(), expected);
    }
    bar->SetOpacity(0.9);

    // Shown already: no signal, no fade; the deadline moves, a positive time-out takes over.
    const QDateTime before = QDateTime::currentDateTime();
    bar->ShowToolbar(true, 7);
    EXPECT_EQ(shownSpy.size(), 1);
    EXPECT_DOUBLE_EQ(bar->GetOpacity(), 0.9);
    EXPECT_EQ(bar->GetActivitySeconds(), 7);
    EXPECT_TRUE(bar->IsActivityTimerActive());
    // The deadline is set from a clock read after "before" was taken, so it can be later than
    // before + 7 s but never earlier.
    EXPECT_GE(bar->GetHideDeadline(), before.addSecs(7));
    // A time-out of 0: the deadline is now, the period and the timer stay.
    bar->ShowToolbar(false, 0);
    EXPECT_LE(bar->GetHideDeadline(), QDateTime::currentDateTime());
    EXPECT_EQ(bar->GetActivitySeconds(), 7);
    EXPECT_TRUE(bar->IsActivityTimerActive());
    EXPECT_EQ(shownSpy.size(), 1);
}

TEST_F(NDFloatingToolbarTest, AHideIsAcceptedOnceUntilTheNextShow)
{
    auto bar = InCallBar();
    QSignalSpy hidden(bar.get(), &NDFloatingToolbar::FloatingToolbarHidden);
    const char* refused =
        "Hiding toolbar is called while another hiding process is taking "
        "place. ignoring";
    bar->ShowToolbar(false, 3);
    ASSERT_TRUE(bar->IsActivityTimerActive());
    bar->HideToolbar(true);
    // The shown flag drops as soon as the hide is accepted, while the window itself stays up until
    // the fade has ended. The two timers stop at once as well.
    EXPECT_FALSE(bar->IsShown());
    EXPECT_FALSE(bar->IsActivityTimerActive());
    EXPECT_FALSE(bar->GetConferenceTimeWidget()->IsRefreshTimerActive());
    // Always from 0.9.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->GetOpacity() < 0.9; }, 20000));
    // This second call arrives in the middle of the fade. It is only logged, and the running fade
    // goes on to its end.
    bar->HideToolbar(true);
    EXPECT_EQ(Logged(refused, ND_LOG_DEBUG), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hidden.size() == 1; }, 20000));
    EXPECT_DOUBLE_EQ(bar->GetOpacity(), 0.0);
    EXPECT_FALSE(bar->isVisible());
    // The fade is over and the window gone, yet the call is still refused: only a show lifts the
    // refusal, not the end of the hide.
    bar->HideToolbar(false);
    EXPECT_EQ(Logged(refused, ND_LOG_DEBUG), 2u);
    // Gives a queued signal the chance to arrive, so the count of 1 also rules out a late second
    // one.
    QCoreApplication::processEvents();
    EXPECT_EQ(hidden.size(), 1);

    // A show during the fade does not stop the hide at its end.
    bar->ShowToolbar(false, 0);
    EXPECT_TRUE(bar->isVisible());
    bar->HideToolbar(true);
    bar->ShowToolbar(true, 0);
    EXPECT_TRUE(bar->IsShown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return hidden.size() == 2; }, 20000));
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(bar->IsShown());

    // Not animated: at once.
    NDFloatingToolbar other(nullptr, 300, 59, false, false);
    QSignalSpy otherHidden(&other, &NDFloatingToolbar::FloatingToolbarHidden);
    other.ShowToolbar(false, 0);
    other.HideToolbar(false);
    // No event loop has run since the call, so this proves that the signal and the hiding happen
    // inside HideToolbar.
    EXPECT_EQ(otherHidden.size(), 1);
    EXPECT_FALSE(other.isVisible());
}

TEST_F(NDFloatingToolbarTest, ANotAnimatedShowShowsThePanelAndDividersOnly)
{
    auto bar = InCallBar();
    // The pixel positions below assume the hinted size of 716 by 59. A window that was never sized
    // could get another one from Qt.
    bar->resize(bar->sizeHint());
    bar->ShowToolbar(false, 0);
    // Without a fade the opacity goes straight to the value at which an animated show ends.
    EXPECT_DOUBLE_EQ(bar->GetOpacity(), 0.9);
    EXPECT_TRUE(bar->isVisible());
    for (uint id : {1u, 2u, 3u}) EXPECT_FALSE(bar->GetButton(id)->isVisible());
    EXPECT_FALSE(bar->GetConferenceTimeWidget()->isVisible());
    EXPECT_FALSE(bar->GetConferenceTimeWidget()->IsRefreshTimerActive());
    NDToolBarButton* divider = bar->GetButton(1500);
    ASSERT_NE(qobject_cast<NDToolBarButtonDivider*>(divider), nullptr);
    EXPECT_TRUE(divider->isVisible());
    const QImage image = NDTestGrab(*bar);
    // The white panel and the divider's line over it; no button picture.
    EXPECT_TRUE(Near(image.pixelColor(100, 30), Unpremultiplied(PanelPremultiplied())))
        << image.pixelColor(100, 30).name(QColor::HexArgb).toStdString();
    EXPECT_EQ(NDTestCountColour(image, QColor(128, 128, 128, 255)), 0);
    EXPECT_EQ(NDTestCountColour(image, QColor(178, 178, 178, 255)), 45);

    // The local grab hides the fixture's member of the same name, so the picture's path needs
    // this->image. The button joins the row while the toolbar is up.
    NDToolBarButton* late =
        bar->AddButton(4, 41, QString(), image.isNull() ? QString() : this->image, pressed);
    // Qt queues a show for a widget that is added to the layout of a visible parent, unless it was
    // hidden explicitly. Running the queue proves that the new button stays hidden.
    QCoreApplication::processEvents();
    EXPECT_FALSE(late->isVisible());
    bar->ShowToolbar(false, 0);
    EXPECT_FALSE(late->isVisible());
    // The hide is needed first: a toolbar that is already shown only moves its deadline, so an
    // animated show would not reveal the button.
    bar->HideToolbar(false);
    bar->ShowToolbar(true, 0);
    EXPECT_TRUE(late->isVisible());
}

TEST_F(NDFloatingToolbarTest, TheButtonsSignalsReachTheToolbarsSignals)
{
    auto bar = InCallBar();
    QSignalSpy clicked(bar.get(), &NDFloatingToolbar::ButtonClicked);
    QSignalSpy messages(bar.get(), &NDFloatingToolbar::SendDropDownMessage);
    QSignalSpy modes(bar.get(), &NDFloatingToolbar::ConferenceTimeWidgetChangd);
    NDToolBarButton* button = bar->GetButton(3);
    // Emitted directly on the button, so this checks the toolbar's connection and not the button's
    // mouse handling.
    emit button->ButtonClicked(3, 31);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].toUInt(), 3u);
    EXPECT_EQ(clicked[0][1].toUInt(), 31u);

    // The button is the panel's parent and deletes it, so the test does not. Being its child is
    // not enough for its messages to arrive; that takes AddDropDown.
    auto* panel = new NDToolBarButtonDropDown(button);
    NDToolBarButtonMessage message;
    message.type = ND_TB_MSG_LIST_SELECTION;
    message.value = 2;
    message.checkedIds = {7};
    // Attached to no button, the panel sends into nothing.
    emit panel->SendMessage(message);
    EXPECT_EQ(messages.size(), 0);
    button->AddDropDown(panel, false);
    emit panel->SendMessage(message);
    ASSERT_EQ(messages.size(), 1);
    const auto got = messages[0][0].value<NDToolBarButtonMessage>();
    // The message was sent without a button id being set here; the 3 of the owning button is
    // filled in on the way.
    EXPECT_EQ(got.buttonId, 3);
    EXPECT_EQ(got.type, ND_TB_MSG_LIST_SELECTION);
    EXPECT_EQ(got.value, 2);
    EXPECT_EQ(got.checkedIds, QVector<int>({7}));

    // The panel's show and hide reach the toolbar's open flag through the button.
    panel->show();
    EXPECT_TRUE(bar->IsDropDownActive());
    EXPECT_EQ(Logged("DropDown active", ND_LOG_INFO), 1u);
    bar->HideDropDowns();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(bar->IsDropDownActive());
    EXPECT_EQ(Logged("DropDown inactive", ND_LOG_INFO), 1u);

    // The clock's mode changes, signal to signal.
    QTest::mouseRelease(bar->GetConferenceTimeWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(modes.size(), 1);
    EXPECT_EQ(modes[0][0].value<NDConferenceTimeWidgetMode>(),
              ND_CONFERENCE_TIME_WIDGET_MODE_CLOCK);
    bar->SetConferenceTimeWidgetMode(ND_CONFERENCE_TIME_WIDGET_MODE_DURATION);
    EXPECT_EQ(bar->GetConferenceTimeWidget()->GetMode(), ND_CONFERENCE_TIME_WIDGET_MODE_DURATION);
    // Setting the mode from code changes the clock but emits nothing, so the count stays at the
    // one user change.
    EXPECT_EQ(modes.size(), 1);

    EXPECT_EQ(bar->GetButton(99), nullptr);
    NDFloatingToolbar empty(nullptr, 100, 59, false, true);
    // With no clock in the row the call is dropped and not remembered: the clock added below still
    // starts in duration mode, not in the clock mode asked for here.
    empty.SetConferenceTimeWidgetMode(ND_CONFERENCE_TIME_WIDGET_MODE_CLOCK);
    EXPECT_EQ(empty.GetConferenceTimeWidget(), nullptr);
    empty.SetConferenceStartTime(QDateTime::currentDateTime());
    NDConferenceTimeWidget* clock = empty.AddConferenceTimeWidget();
    EXPECT_EQ(clock->GetMode(), ND_CONFERENCE_TIME_WIDGET_MODE_DURATION);
    EXPECT_EQ(clock->toolTip(), QStringLiteral("Toggle conference duration and clock"));
    EXPECT_FALSE(clock->isVisible());
}

TEST_F(NDFloatingToolbarTest, MouseMovesOverItsWidgetsMoveTheDeadline)
{
    auto bar = InCallBar();
    QWidget elsewhere;
    // The two shows set up a long period with an expired deadline: 30 sets the period, then 0
    // moves the deadline to now and leaves the period at 30 s. A move that counts therefore makes
    // a jump of 30 s.
    bar->ShowToolbar(false, 30);
    bar->ShowToolbar(false, 0);
    const QDateTime now = QDateTime::currentDateTime();
    ASSERT_LE(bar->GetHideDeadline(), now);
    auto move = [](QWidget* receiver)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(2, 2), receiver->mapToGlobal(QPointF(2, 2)),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // sendEvent runs the application's event filters before it returns, so the deadline can be
        // read straight away without a real pointer.
        QCoreApplication::sendEvent(receiver, &event);
    };
    move(&elsewhere);
    EXPECT_LE(bar->GetHideDeadline(), now);
    // A drop-down panel is a window of its own under its button.
    auto* panel = new NDToolBarButtonDropDown(bar->GetButton(1));
    // The bar itself, a button in it and a panel below a button: the last is a separate window, so
    // it belongs to the toolbar by parentage and not by position.
    for (QWidget* receiver :
         {static_cast<QWidget*>(bar.get()), static_cast<QWidget*>(bar->GetButton(2)),
          static_cast<QWidget*>(panel)})
    {
        // Puts the deadline back to now for each receiver, so that none passes on the jump made by
        // the one before.
        bar->ShowToolbar(false, 0);
        move(receiver);
        // The new deadline is the time of the move plus 30 s, and the move comes after "now", so
        // 29 s leaves a second to spare.
        EXPECT_GE(bar->GetHideDeadline(), now.addSecs(29));
    }

    // Gone, it watches nothing: a later move must not reach a freed filter.
    bar.reset();
    move(&elsewhere);
    QTest::mouseMove(&elsewhere, QPoint(3, 3));
}

// Real windows on the test's X server.
class NDFloatingToolbarX11 : public NDFloatingToolbarTest
{
protected:
    void SetUp() override
    {
        NDFloatingToolbarTest::SetUp();
        // Parks the pointer away from where the tests place their toolbars. One left over a
        // toolbar by an earlier test would keep it from hiding.
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(1200, 20)));
    }
};

TEST_F(NDFloatingToolbarX11, TheWindowsAsXSeesThem)
{
    NDFloatingToolbar framed(nullptr, 350, 59, true, false);
    framed.ShowToolbar(false, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&framed));
    NDXWindowInfo info = NDXProbe::Window(&framed);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.netWmName, QStringLiteral("Please select a screen to share"));
    // The framed window is left to the window manager, which gives it its title bar and close
    // button. The unframed one below bypasses it and so appears as override-redirect.
    EXPECT_FALSE(info.overrideRedirect);

    NDFloatingToolbar bare(nullptr, 544, 59, false, true);
    bare.move(100, 700);
    bare.ShowToolbar(false, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bare));
    info = NDXProbe::Window(&bare);
    ASSERT_TRUE(info.valid);
    EXPECT_TRUE(info.overrideRedirect);
    // The translucent background needs an alpha channel, hence 32 bits where an opaque window
    // commonly has 24.
    EXPECT_EQ(info.depth, 32);
    EXPECT_EQ(info.size, QSize(544, 59));
}

TEST_F(NDFloatingToolbarX11, ItHidesItselfOnlyWhenNothingKeepsItUp)
{
    // A: the pointer rests on it first, then goes to (600, 950), a point that a fixed screen
    // rectangle would count as "over the toolbar". C: a drop-down is open. Bare and framed
    // never hide themselves.
    auto a = InCallBar();
    a->move(50, 100);
    auto c = InCallBar();
    c->move(50, 300);
    NDFloatingToolbar bare(nullptr, 544, 59, false, true);
    bare.move(50, 500);
    NDFloatingToolbar framed(nullptr, 350, 59, true, false);
    QSignalSpy aHidden(a.get(), &NDFloatingToolbar::FloatingToolbarHidden);
    QSignalSpy cHidden(c.get(), &NDFloatingToolbar::FloatingToolbarHidden);
    QSignalSpy bareHidden(&bare, &NDFloatingToolbar::FloatingToolbarHidden);
    QSignalSpy framedHidden(&framed, &NDFloatingToolbar::FloatingToolbarHidden);
    // All four get the same period of one second, so what differs afterwards comes from the
    // pointer, the open drop-down or the window's kind.
    for (NDFloatingToolbar* bar : {a.get(), c.get(), &bare, &framed}) bar->ShowToolbar(true, 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(a.get()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.get()));
    auto* panel = new NDToolBarButtonDropDown(c->GetButton(1));
    panel->resize(100, 60);
    c->GetButton(1)->AddDropDown(panel, false);
    c->GetButton(1)->ShowDropDown();
    ASSERT_TRUE(c->IsDropDownActive());
    // The pointer moves once and then stays still, so after the deadline has passed only its
    // position can keep the bar up, not further mouse moves.
    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(a->frameGeometry().center() + QPoint(0, 20)));

    QTest::qWait(1700);
    EXPECT_EQ(aHidden.size(), 0) << "the pointer rests on it";
    EXPECT_EQ(cHidden.size(), 0) << "a drop-down is open";
    EXPECT_EQ(bareHidden.size(), 0);
    EXPECT_EQ(framedHidden.size(), 0);

    // Now the pointer rests elsewhere: A hides at a tick, without a fade.
    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(600, 950)));
    // Calls the slot directly and leaves the panel open: the toolbar goes by its own flag, not by
    // whether a panel is visible.
    c->OnDropDownInActive(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return aHidden.size() == 1; }, 20000));
    EXPECT_FALSE(a->isVisible());
    // A fade would have ended at 0.0, so an unchanged 0.9 shows that the timer hides the bar in
    // one step.
    EXPECT_DOUBLE_EQ(a->GetOpacity(), 0.9);
    // C hides at the first tick after its deadline.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cHidden.size() == 1; }, 20000));
    EXPECT_FALSE(c->isVisible());
    EXPECT_EQ(bareHidden.size(), 0);
    EXPECT_EQ(framedHidden.size(), 0);
    EXPECT_TRUE(bare.isVisible());
    EXPECT_TRUE(framed.isVisible());
}

TEST_F(NDFloatingToolbarX11, MovingOverAButtonKeepsItUp)
{
    auto bar = InCallBar();
    bar->move(100, 200);
    QSignalSpy hidden(bar.get(), &NDFloatingToolbar::FloatingToolbarHidden);
    bar->ShowToolbar(true, 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    NDToolBarButton* button = bar->GetButton(2);
    // Six rounds of 300 ms make 1.8 s, well past the one-second period, so without the moves
    // pushing the deadline the bar would have hidden.
    for (int i = 0; i < 6; ++i)
    {
        // The x position alternates between 10 and 13, because a pointer sent to where it already
        // is would produce no move event.
        ASSERT_TRUE(NDXProbe::MouseMove(button, QPoint(10 + 3 * (i % 2), 20)));
        // The move reached the filter: the deadline lies a period ahead.
        EXPECT_GT(bar->GetHideDeadline(), QDateTime::currentDateTime().addMSecs(500));
        QTest::qWait(300);
    }
    EXPECT_EQ(hidden.size(), 0);
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(NDFloatingToolbarX11, AFramedToolbarReportsTheWindowManagersCloseAndStays)
{
    // A window manager of this test's own for the close button; stopped before the next test.
    QProcess manager;
    manager.setStandardOutputFile(QProcess::nullDevice());
    manager.setStandardErrorFile(QProcess::nullDevice());
    manager.start(QStringLiteral(ND_TEST_OPENBOX), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(manager.waitForStarted(5000));
    // Runs on every way out, including the early return of a failed ASSERT. It is declared after
    // the process object, so it runs before that is destroyed, and before the toolbar's destructor
    // does not run: the toolbar, declared later, goes first.
    auto stop = qScopeGuard(
        [&]
        {
            manager.terminate();
            if (!manager.waitForFinished(5000))
                manager.kill();
            manager.waitForFinished(2000);
        });
    const QString wmctrl = QStringLiteral(ND_TEST_WMCTRL);
    // A started process is not yet a working window manager. The query gives a result only once
    // one answers, so it is repeated for up to 5 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !NDXProbe::Run(wmctrl, {QStringLiteral("-m")}).isNull(); }, 5000));

    NDFloatingToolbar framed(nullptr, 350, 59, true, false);
    QSignalSpy closeClicked(&framed, &NDFloatingToolbar::FrameCloseButtonClicked);
    // Sized from the hint by hand, as the toolbar's owner would do.
    framed.resize(framed.sizeHint());
    framed.ShowToolbar(false, 1);
    // The manager names itself before it manages windows: a window mapped in between stays
    // unmapped, so it is shown again until the manager has mapped it.
    for (int i = 0; i < 5 && !QTest::qWaitForWindowExposed(&framed, 1000); ++i)
    {
        framed.hide();
        framed.show();
    }
    ASSERT_TRUE(framed.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&framed, 20000));
    const QString title = QStringLiteral("Please select a screen to share");
    // The close request finds its window by title, so the title has to be in the manager's list
    // before it is sent.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return NDXProbe::Run(wmctrl, {QStringLiteral("-l")}).contains(title); }, 5000));
    ASSERT_FALSE(NDXProbe::Run(wmctrl, {QStringLiteral("-c"), title}).isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeClicked.size() == 1; }, 5000));
    // Still there, and it never hides itself.
    QTest::qWait(600);
    EXPECT_TRUE(framed.isVisible());
    // Asks the X server as well, because Qt's isVisible reports only what the toolkit believes
    // about the window.
    EXPECT_TRUE(NDXProbe::Run(QStringLiteral(ND_TEST_XWININFO),
                              {QStringLiteral("-id"), QString::number(framed.winId())})
                    .contains(QStringLiteral("IsViewable")));
}

TEST_F(NDFloatingToolbarX11, AnInCallBarOnScreenIsItsOwnGrab)
{
    auto bar = InCallBar();
    // Its owner places it; a window whose row may grow would otherwise get the toolkit's
    // default height for such windows.
    bar->setGeometry(QRect(QPoint(200, 400), bar->sizeHint()));
    bar->ShowToolbar(true, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    QTest::qWait(300);
    // Everything below is computed for an opacity of 0.9, so the test stops here if the fade has
    // not finished.
    ASSERT_DOUBLE_EQ(bar->GetOpacity(), 0.9);
    const NDXWindowInfo info = NDXProbe::Window(bar.get());
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.size, QSize(716, 59));
    EXPECT_TRUE(info.overrideRedirect);
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(bar.get()));
    EXPECT_EQ(probe.GrabDifference(bar.get()), 0);

    // The white panel sits 5 pixels inside the background picture at the left, top and right
    // and 7 at the bottom. X holds the window's pixels premultiplied.
    const QColor background(kBackground.red() * 9 / 10, kBackground.green() * 9 / 10,
                            kBackground.blue() * 9 / 10, 230);
    const QColor panel = PanelPremultiplied();
    const QImage grab = NDTestGrab(*bar);
    struct Probe
    {
        QPoint at;
        bool inside;
    };
    // The points come in pairs on both sides of an edge. Inside runs from x 5 to 710 and y 5 to
    // 51; in a window of 716 by 59 that leaves 5 pixels at the left, top and right and 59 - 52 = 7
    // at the bottom.
    for (const Probe& p : {Probe{{4, 3}, false}, Probe{{5, 5}, true}, Probe{{358, 4}, false},
                           Probe{{358, 5}, true}, Probe{{710, 5}, true}, Probe{{711, 5}, false},
                           Probe{{5, 51}, true}, Probe{{5, 52}, false}, Probe{{4, 51}, false}})
    {
        QColor onScreen = probe.Pixel(p.at.x(), p.at.y());
        const QColor want = p.inside ? panel : background;
        // Takes the alpha out of the comparison for the screen pixel, so only its colour channels
        // count there. The grab below is compared with its alpha.
        onScreen.setAlpha(want.alpha());
        EXPECT_TRUE(Near(onScreen, want))
            << p.at.x() << "," << p.at.y() << " " << onScreen.name().toStdString();
        // The grab holds plain colours, so the expected value is converted first: (36, 81, 180,
        // 230) becomes (40, 90, 200, 230), which is kBackground again.
        EXPECT_TRUE(Near(grab.pixelColor(p.at), Unpremultiplied(want)))
            << p.at.x() << "," << p.at.y() << " "
            << grab.pixelColor(p.at).name(QColor::HexArgb).toStdString();
    }
}
}  // namespace
