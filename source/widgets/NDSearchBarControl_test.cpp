// The search bar: the search delay, clearing, text set by code, focus signals and their order,
// the tooltip, the buttons' places and the searching sweep, offscreen with the toolkit's key and
// mouse events; typing with xdotool on the test's X server.

#include "NDSearchBarControl.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "NDFavoritesTestSupport.h"
#include "NDImageButton.h"

namespace
{
// Records when the line edit itself handles focus, next to the bar's signals.
class RecordingBar : public NDSearchBarControl
{
public:
    using NDSearchBarControl::NDSearchBarControl;
    // While null, nothing is recorded, so the other tests can use the same class without setting
    // up a vector.
    std::vector<std::string>* order = nullptr;

protected:
    // The entry is pushed before the base class runs. A signal sent from within
    // NDSearchBarControl::focusInEvent would therefore be recorded after "handled in", and one
    // sent earlier in the event's delivery before it.
    void focusInEvent(QFocusEvent* event) override
    {
        if (order)
            order->push_back("handled in");
        NDSearchBarControl::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        if (order)
            order->push_back("handled out");
        NDSearchBarControl::focusOutEvent(event);
    }
};

// The window is declared after the pictures and texts and so is destroyed before them. It takes
// both fields with it, since they are its children; the two pointers own nothing.
class NDSearchBarControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
        // with missing pictures.
        ASSERT_TRUE(pictures.Registered());
        window.resize(300, 80);
        auto* layout = new QVBoxLayout(&window);
        bar = new RecordingBar(&window);
        // The fixed 260 by 30 is the basis of the coordinates the place and sweep tests expect,
        // such as 235 = 260 - 25 and 27 = 30 - 3.
        bar->setFixedSize(260, 30);
        other = new QLineEdit(&window);
        layout->addWidget(bar);
        layout->addWidget(other);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    NDTestFavoritesPictures pictures;
    NDTestEnglishTexts texts;
    QWidget window;
    RecordingBar* bar = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(NDSearchBarControlTest, TextIsReportedOnceTheTypingPaused)
{
    EXPECT_EQ(800, bar->GetSearchDelay());
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> emittedAt;
    QStringList emitted;
    // The time is taken inside the slot, at the emission itself; read after the polling wait below
    // it would include the polling interval.
    QObject::connect(bar, &NDSearchBarControl::TextChanged, bar,
                     [&](const QString& text)
                     {
                         emittedAt.push_back(clock.elapsed());
                         emitted << text;
                     });
    QSignalSpy cleared(bar, &NDSearchBarControl::SearchCleared);
    // Every key restarts the delay: 150 ms between keys never lets it run out.
    qint64 lastKey = 0;
    for (QChar c : QStringLiteral("  jo  "))
    {
        QTest::keyClick(bar, c.toLatin1());
        lastKey = clock.elapsed();
        QTest::qWait(150);
    }
    QTRY_COMPARE_WITH_TIMEOUT(emitted.size(), 1, 3000);
    // The wait above ends at the first report, so this extra time lets a wrong second one show up.
    QTest::qWait(100);
    // A fatal check, because emittedAt[0] is read next and needs an entry.
    ASSERT_EQ(QStringList{QStringLiteral("  jo  ")}, emitted);
    const qint64 delay = emittedAt[0] - lastKey;
    // The bounds leave room around 800 ms for timers and a busy machine, yet still catch a delay
    // that is not restarted. Keys fall at about 0, 150, 300 ('j') up to 750 ms; counted from 'j'
    // the report would come at 1100, only 350 ms after the last key.
    EXPECT_GE(delay, 700);
    EXPECT_LE(delay, 1500);
    // The two leading spaces were blank edits.
    EXPECT_EQ(2, cleared.count());
    EXPECT_TRUE(bar->GetClearButton()->isVisible());
    EXPECT_FALSE(bar->GetMagnifyingGlass()->isVisible());
}

TEST_F(NDSearchBarControlTest, BlankEditsAndTheClearButtonClearAtOnce)
{
    // With 40 ms, each wait of 120 ms below lasts three delays, long enough for a report still
    // pending to arrive and be counted.
    bar->SetSearchDelay(40);
    QSignalSpy changed(bar, &NDSearchBarControl::TextChanged);
    QSignalSpy cleared(bar, &NDSearchBarControl::SearchCleared);

    // A character typed and deleted within the delay: cleared at the deletion, nothing reported.
    QTest::keyClick(bar, 'a');
    EXPECT_EQ(0, cleared.count());
    QTest::keyClick(bar, Qt::Key_Backspace);
    // No wait stands between the key and this check, so the clear has to happen while the key is
    // handled, not through the timer.
    EXPECT_EQ(1, cleared.count());
    EXPECT_TRUE(bar->GetMagnifyingGlass()->isVisible());
    QTest::qWait(120);
    EXPECT_EQ(0, changed.count());

    // Spaces only: the magnifying glass stays, every key clears.
    for (int i = 0; i < 3; ++i)
    {
        QTest::keyClick(bar, ' ');
        // One clear is left from the backspace and each space adds one: 2, 3, 4.
        EXPECT_EQ(2 + i, cleared.count());
        EXPECT_TRUE(bar->GetMagnifyingGlass()->isVisible());
        EXPECT_FALSE(bar->GetClearButton()->isVisible());
    }
    QTest::qWait(120);
    EXPECT_EQ(0, changed.count());

    // The clear button with a delay pending: emptied, glass back, one clear, nothing reported.
    bar->clear();
    // Empties the spy, so the count of 1 below belongs to the button alone and not to the four
    // clears before.
    cleared.clear();
    QTest::keyClick(bar, 'x');
    ASSERT_TRUE(bar->GetClearButton()->isVisible());
    // Clicked without a wait after the 'x', while its 40 ms delay is still running; the unchanged
    // report count further down shows that the click also cancels that delay.
    QTest::mouseClick(bar->GetClearButton(), Qt::LeftButton);
    EXPECT_TRUE(bar->text().isEmpty());
    EXPECT_TRUE(bar->GetMagnifyingGlass()->isVisible());
    EXPECT_FALSE(bar->GetClearButton()->isVisible());
    EXPECT_EQ(1, cleared.count());
    QTest::qWait(120);
    EXPECT_EQ(0, changed.count());

    // Text from code: no signal, the buttons stay.
    bar->setText(QStringLiteral("from code"));
    QTest::qWait(120);
    EXPECT_EQ(0, changed.count());
    EXPECT_EQ(1, cleared.count());
    // The glass stays although the text is not blank: the buttons follow the user's edits, not the
    // text itself.
    EXPECT_TRUE(bar->GetMagnifyingGlass()->isVisible());
    bar->setText(QString());
    EXPECT_EQ(1, cleared.count());
}

// Each report is awaited before the next key, which gives two separate pauses. The second report
// shows that the delay can be started again after it ran out, and that it carries the whole text,
// "ab", not just the new character.
TEST_F(NDSearchBarControlTest, AShortDelayReportsEachPause)
{
    bar->SetSearchDelay(10);
    QSignalSpy changed(bar, &NDSearchBarControl::TextChanged);
    QTest::keyClick(bar, 'a');
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 1000);
    QTest::keyClick(bar, 'b');
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 1000);
    EXPECT_EQ(QStringLiteral("a"), changed[0][0].toString());
    EXPECT_EQ(QStringLiteral("ab"), changed[1][0].toString());
}

TEST_F(NDSearchBarControlTest, FocusSignalsComeBeforeTheLineEditHandlesThem)
{
    std::vector<std::string> order;
    bar->order = &order;
    std::vector<NDSearchBarControl*> senders;
    QObject::connect(bar, &NDSearchBarControl::ReceivedFocus, bar,
                     [&](NDSearchBarControl* widget)
                     {
                         order.push_back("received");
                         senders.push_back(widget);
                     });
    QObject::connect(bar, &NDSearchBarControl::LostFocus, bar,
                     [&](NDSearchBarControl* widget)
                     {
                         order.push_back("lost");
                         senders.push_back(widget);
                     });
    // A widget has keyboard focus only while its window is active, so without this the hasFocus
    // waits would time out.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    // Activating the window may already have moved the focus through the bar; only the two moves
    // below are to be counted.
    order.clear();
    senders.clear();
    bar->setFocus();
    QTRY_VERIFY(bar->hasFocus());
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    EXPECT_EQ((std::vector<std::string>{"received", "handled in", "lost", "handled out"}), order);
    EXPECT_EQ((std::vector<NDSearchBarControl*>{bar, bar}), senders);
    // The vector is local to this test while the bar lives until the fixture is destroyed, so the
    // overrides must let go of it here.
    bar->order = nullptr;
}

TEST_F(NDSearchBarControlTest, TooltipAtEachShowAndButtonPlaces)
{
    EXPECT_EQ(QStringLiteral("Search Contacts"), bar->toolTip());
    bar->SetParticipantSearch(true);
    // Changing the flag alone leaves the tooltip as it was; the hide and show below bring the new
    // text.
    EXPECT_EQ(QStringLiteral("Search Contacts"), bar->toolTip());
    bar->hide();
    bar->show();
    EXPECT_EQ(QStringLiteral("Search Participants"), bar->toolTip());
    bar->SetParticipantSearch(false);
    bar->hide();
    bar->show();
    EXPECT_EQ(QStringLiteral("Search Contacts"), bar->toolTip());

    EXPECT_EQ(QStringLiteral("SearchLineEdit"), bar->objectName());
    EXPECT_EQ(QStringLiteral("x"), bar->GetClearButton()->objectName());
    EXPECT_EQ(QStringLiteral("magnifyingGlass"), bar->GetMagnifyingGlass()->objectName());
    // Without focus of its own, the button can be clicked while the typing focus stays in the
    // field.
    EXPECT_EQ(Qt::NoFocus, bar->GetClearButton()->focusPolicy());
    // Both buttons start 25 pixels from the right edge, 260 - 25 = 235. The glass is centred
    // vertically, (30 - 16) / 2 = 7, and the clear button sits one pixel higher.
    EXPECT_EQ(QRect(235, 7, 14, 16), bar->GetMagnifyingGlass()->geometry());
    EXPECT_EQ(QRect(235, 6, 14, 16), bar->GetClearButton()->geometry());
    bar->setFixedSize(400, 30);
    EXPECT_EQ(QRect(375, 7, 14, 16), bar->GetMagnifyingGlass()->geometry());
    EXPECT_EQ(QRect(375, 6, 14, 16), bar->GetClearButton()->geometry());
    // Without a search a resize makes no sweep.
    EXPECT_EQ(nullptr, bar->GetAnimation());
    EXPECT_FALSE(bar->GetSearchingStrip()->isVisible());
    EXPECT_EQ(14, bar->font().pointSize());
    EXPECT_EQ(QFont::PreferAntialias, bar->font().styleStrategy());
}

TEST_F(NDSearchBarControlTest, SearchingSweepsToAndFroUntilStopped)
{
    QWidget* strip = bar->GetSearchingStrip();
    bar->AnimateSearchField(true);
    // A QPointer turns null when its object is deleted, which is how the checks below tell a
    // replaced animation from a reused one.
    QPointer<QPropertyAnimation> first = bar->GetAnimation();
    ASSERT_TRUE(first);
    EXPECT_TRUE(strip->isVisible());
    // The strip starts just outside the left edge, -206 + 206 = 0, and ends with its left side at
    // 260, just outside the right one.
    EXPECT_EQ(QRect(-206, 27, 206, 3), first->startValue().toRect());
    EXPECT_EQ(QRect(260, 27, 206, 3), first->endValue().toRect());
    EXPECT_EQ(1500, first->duration());
    EXPECT_EQ(QEasingCurve::InOutCirc, first->easingCurve().type());
    EXPECT_EQ(strip, first->targetObject());
    EXPECT_EQ(QByteArray("geometry"), first->propertyName());
    EXPECT_EQ(QAbstractAnimation::Running, first->state());
    EXPECT_TRUE(strip->styleSheet().contains(QStringLiteral("searching_rightbound.png")));

    // The end of a sweep turns it round with the other picture, and back again.
    first->setCurrentTime(1500);
    EXPECT_EQ(QAbstractAnimation::Backward, first->direction());
    EXPECT_EQ(QAbstractAnimation::Running, first->state());
    EXPECT_TRUE(strip->styleSheet().contains(QStringLiteral("searching_leftbound.png")));
    // Jumping to the end time finishes the sweep at once, without waiting 1.5 seconds; running
    // backward, that end is time 0.
    first->setCurrentTime(0);
    EXPECT_EQ(QAbstractAnimation::Forward, first->direction());
    EXPECT_TRUE(strip->styleSheet().contains(QStringLiteral("searching_rightbound.png")));

    // Started again: one animation, from the left.
    first->setCurrentTime(700);
    bar->AnimateSearchField(true);
    // No event loop has run since the restart, so the old animation must be deleted directly; a
    // deferred deletion would still leave it here.
    EXPECT_TRUE(first.isNull());
    QPointer<QPropertyAnimation> second = bar->GetAnimation();
    ASSERT_TRUE(second);
    EXPECT_EQ(QRect(-206, 27, 206, 3), strip->geometry());

    // A resize while sweeping restarts with the new width as the end.
    bar->setFixedSize(330, 30);
    EXPECT_TRUE(second.isNull());
    ASSERT_NE(nullptr, bar->GetAnimation());
    EXPECT_EQ(QRect(330, 27, 206, 3), bar->GetAnimation()->endValue().toRect());
    EXPECT_EQ(QRect(-206, 27, 206, 3), strip->geometry());

    QPointer<QPropertyAnimation> third = bar->GetAnimation();
    bar->AnimateSearchField(false);
    EXPECT_TRUE(third.isNull());
    EXPECT_EQ(nullptr, bar->GetAnimation());
    EXPECT_FALSE(strip->isVisible());
    // Stopping twice only hides.
    bar->AnimateSearchField(false);
    EXPECT_FALSE(strip->isVisible());
}
}  // namespace
