// The placeholder line edits offscreen, with real focus changes and key events: when the tip
// shows (at the real 1500 ms, read as the order of timers and a lower bound on the time it came)
// and when it hides, where it stands, how it looks; the guest variant's frame styles; and the
// guest login button as the popover button under its own class.

#include "NDFancyPlaceHolderLineEdit.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QResource>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "NDGuestLoginButton.h"
#include "NDTestPath.h"

namespace
{
// Records when the tip was shown, on the clock of the test.
class TipShowRecorder : public QObject
{
public:
    TipShowRecorder(QLabel* tip, const QElapsedTimer& clock) : clock(clock)
    {
        tip->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            shownAt.push_back(clock.elapsed());
        return false;
    }
    const QElapsedTimer& clock;
    std::vector<qint64> shownAt;
};

QLabel* TipOf(QLineEdit* edit)
{
    return edit->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

bool TipShown(QLineEdit* edit)
{
    return !TipOf(edit)->isHidden();
}

// Runs the event loop until a timer started now with the delay has fired: every timer of the
// same kind started earlier with a delay no longer than this has fired before it.
void RunPast(int delayMs)
{
    bool fired = false;
    QTimer::singleShot(delayMs, Qt::PreciseTimer, [&] { fired = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, 20000 + delayMs));
}

class NDFancyPlaceHolderLineEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        field = new NDFancyPlaceHolderLineEdit(&window);
        second = new NDFancyPlaceHolderLineEdit(&window);
        plain = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(second);
        layout->addWidget(plain);
        plain->setFocus();
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(plain->hasFocus());
    }

    QWidget window;
    NDFancyPlaceHolderLineEdit* field = nullptr;
    NDFancyPlaceHolderLineEdit* second = nullptr;
    QLineEdit* plain = nullptr;
};

// One test, so that its waits serve several cases: the fields' own timers from their
// construction (enabling the tip starts one) must have passed before the delay after a focus-in
// can be seen alone.
TEST_F(NDFancyPlaceHolderLineEditTest, TipComesAfterTheDelayAndFollowsEdits)
{
    field->SetPlaceHolderText(QStringLiteral("Your name"));
    EXPECT_EQ(QStringLiteral("Your name"), field->placeholderText());
    EXPECT_EQ(QStringLiteral("Your name"), TipOf(field)->text());
    ASSERT_FALSE(TipShown(field));

    QElapsedTimer clock;
    clock.start();
    TipShowRecorder recorder(TipOf(field), clock);
    TipShowRecorder holding(TipOf(second), clock);
    // The first field is left at once; the second holds text and keeps the focus.
    second->setText(QStringLiteral("held"));
    field->setFocus();
    second->setFocus();
    ASSERT_TRUE(second->hasFocus());
    RunPast(NDFancyPlaceHolderLineEdit::kTipDelayMs);
    EXPECT_TRUE(recorder.shownAt.empty());
    EXPECT_TRUE(holding.shownAt.empty());
    // A direct call from the window obeys the same rules.
    second->OnFocusInTimerTick();
    EXPECT_FALSE(TipShown(second));
    second->clear();
    second->OnFocusInTimerTick();
    EXPECT_TRUE(TipShown(second));
    second->OnFocusOutTimerTick();
    EXPECT_FALSE(TipShown(second));

    const qint64 focusedAt = clock.elapsed();
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    bool hiddenAt1400 = false;
    QTimer::singleShot(1400, Qt::PreciseTimer, [&] { hiddenAt1400 = !TipShown(field); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return TipShown(field); }, 20000));
    EXPECT_TRUE(hiddenAt1400);
    ASSERT_EQ(1u, recorder.shownAt.size());
    EXPECT_GE(recorder.shownAt[0] - focusedAt, NDFancyPlaceHolderLineEdit::kTipDelayMs);
    EXPECT_EQ(1500, NDFancyPlaceHolderLineEdit::kTipDelayMs);
    EXPECT_EQ(100, NDFancyPlaceHolderLineEdit::kHideAgainMs);

    // One character hides it, deleting it shows it again, both at once.
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(QStringLiteral("a"), field->text());
    EXPECT_FALSE(TipShown(field));
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(TipShown(field));

    // Text set by the program is no edit: the tip stays until the focus changes.
    field->setText(QStringLiteral("from the window"));
    EXPECT_TRUE(TipShown(field));
    field->clear();

    // Disabling hides it at once; enabling it again while focused and empty shows it after the
    // delay.
    field->SetTipEnabled(false);
    EXPECT_FALSE(field->IsTipEnabled());
    EXPECT_FALSE(TipShown(field));
    const qint64 enabledAt = clock.elapsed();
    field->SetTipEnabled(true);
    hiddenAt1400 = false;
    QTimer::singleShot(1400, Qt::PreciseTimer, [&] { hiddenAt1400 = !TipShown(field); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return TipShown(field); }, 20000));
    EXPECT_TRUE(hiddenAt1400);
    ASSERT_EQ(3u, recorder.shownAt.size());
    EXPECT_GE(recorder.shownAt[2] - enabledAt, NDFancyPlaceHolderLineEdit::kTipDelayMs);

    // Leaving hides it at once, and it stays hidden.
    plain->setFocus();
    EXPECT_FALSE(TipShown(field));
    RunPast(NDFancyPlaceHolderLineEdit::kHideAgainMs);
    EXPECT_FALSE(TipShown(field));
    EXPECT_EQ(3u, recorder.shownAt.size());
}

TEST_F(NDFancyPlaceHolderLineEditTest, TipStandsAtTheRightEdgeCentred)
{
    // The label's current size decides; the top is truncated toward zero, also above the field.
    struct Case
    {
        QSize field;
        QSize label;
        QRect expected;
    };
    const Case cases[] = {
        {QSize(200, 31), QSize(60, 20), QRect(130, 5, 60, 20)},
        {QSize(200, 30), QSize(60, 20), QRect(130, 5, 60, 20)},
        {QSize(150, 15), QSize(60, 20), QRect(80, -2, 60, 20)},
        {QSize(50, 20), QSize(60, 21), QRect(-20, 0, 60, 21)},
    };
    NDFancyPlaceHolderLineEdit edit(nullptr);
    for (const Case& c : cases)
    {
        edit.resize(c.field);
        TipOf(&edit)->resize(c.label);
        EXPECT_EQ(c.expected, edit.GetLabelRect()) << c.field.width() << "x" << c.field.height();
    }

    // Measured from the placeholder in the tip's font, 8 more each way.
    edit.SetPlaceHolderText(QStringLiteral("Room PIN"));
    const QSize text =
        QFontMetrics(TipOf(&edit)->font()).size(Qt::TextSingleLine, QStringLiteral("Room PIN"));
    const QSize size(text.width() + 8, text.height() + 8);
    edit.resize(200, 31);
    edit.UpdateLabelGeometry();
    EXPECT_EQ(QRect(QPoint(200 - 10 - size.width(), int(31 / 2.0 - size.height() / 2.0)), size),
              TipOf(&edit)->geometry());

    // A resize leaves it where it was until the next show (or focus-in).
    edit.resize(300, 31);
    edit.show();
    const QRect shown = TipOf(&edit)->geometry();
    EXPECT_EQ(300 - 10 - size.width(), shown.left());
    edit.resize(240, 31);
    EXPECT_EQ(shown, TipOf(&edit)->geometry());
    edit.hide();
    edit.show();
    EXPECT_EQ(240 - 10 - size.width(), TipOf(&edit)->geometry().left());
}

TEST_F(NDFancyPlaceHolderLineEditTest, TipLooksAsTheWindowsWantIt)
{
    // The embedded light face, as the program's own resources carry it.
    ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
    QFile file(QStringLiteral(":/fonts/avenir_light.ttf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
    ASSERT_GE(id, 0);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    {
        NDFancyPlaceHolderLineEdit edit(nullptr);
        const QLabel* tip = TipOf(&edit);
        const QFont font = tip->font();
        EXPECT_TRUE(families.contains(font.family())) << font.family().toStdString();
        EXPECT_EQ(14, font.pointSize());
        // Weight 25 of the old scale.
        EXPECT_EQ(QFont::Light, font.weight());
        EXPECT_FALSE(font.italic());
        EXPECT_EQ(QFont::PreferAntialias, font.styleStrategy());
        EXPECT_EQ(Qt::AlignCenter, tip->alignment());
        EXPECT_EQ(QStringLiteral("QLabel {color : #535353; background: #fafac2; border: 1px solid "
                                 "#474847; border-radius: 4px;}"),
                  tip->styleSheet());
        EXPECT_EQ(QStringLiteral("(...)"), edit.placeholderText());
        EXPECT_EQ(QStringLiteral("(...)"), tip->text());
        EXPECT_TRUE(tip->isHidden());
        EXPECT_TRUE(edit.IsTipEnabled());
    }
    QFontDatabase::removeApplicationFont(id);
    QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
}

TEST_F(NDFancyPlaceHolderLineEditTest, GuestFrameFollowsTheFocus)
{
    const QString active = QStringLiteral(
        "QLineEdit {color : #000000;border-image: "
        "url(:/images/GuestLogin/login_guest_input_active.png) 5 5 5 5 stretch stretch;}");
    const QString inactive = QStringLiteral(
        "QLineEdit {color : #000000;border-image: url(:/images/GuestLogin/login_guest_input.png) "
        "5 5 5 5 stretch stretch;}");
    auto* guest = new NDFancyGuestPlaceHolderLineEdit(&window);
    window.layout()->addWidget(guest);
    EXPECT_TRUE(guest->styleSheet().isEmpty());
    // What the window gives it stays until the first focus change.
    guest->setStyleSheet(QStringLiteral("QLineEdit {color: red;}"));
    QTest::qWait(0);
    EXPECT_EQ(QStringLiteral("QLineEdit {color: red;}"), guest->styleSheet());
    guest->setFocus();
    EXPECT_EQ(active, guest->styleSheet());
    plain->setFocus();
    EXPECT_EQ(inactive, guest->styleSheet());
    // The base class's handling runs as well: the field had the focus, and leaving hid the tip.
    guest->setFocus();
    ASSERT_TRUE(guest->hasFocus());
    guest->OnFocusInTimerTick();
    EXPECT_TRUE(TipShown(guest));
    plain->setFocus();
    EXPECT_FALSE(TipShown(guest));
    EXPECT_EQ(inactive, guest->styleSheet());
}

TEST_F(NDFancyPlaceHolderLineEditTest, GuestLoginButtonIsThePopoverButtonUnderItsOwnClass)
{
    auto* button = new NDGuestLoginButton(&window);
    EXPECT_STREQ("NDGuestLoginButton", button->metaObject()->className());
    EXPECT_STREQ("NDPopoverButton", button->metaObject()->superClass()->className());
    EXPECT_NE(nullptr, qobject_cast<NDPopoverButton*>(button));
    EXPECT_EQ(&window, button->parentWidget());
    EXPECT_EQ(Qt::PointingHandCursor, button->cursor().shape());
    EXPECT_EQ(QSize(340, 40), button->GetMinimumButtonSize());
    // The window gives it its text: laid out at the popover button's least size.
    button->SetText(QStringLiteral("Connect"));
    EXPECT_EQ(QSize(340, 40), button->size());

    QSignalSpy clicked(button, &NDPopoverButton::clicked);
    const QPoint padding(4, 20);
    QTest::mousePress(button, Qt::LeftButton, {}, padding);
    EXPECT_EQ(0, clicked.count());
    QTest::mouseRelease(button, Qt::LeftButton, {}, padding);
    EXPECT_EQ(1, clicked.count());
    button->SetClickable(false);
    QTest::mousePress(button, Qt::LeftButton, {}, padding);
    QTest::mouseRelease(button, Qt::LeftButton, {}, padding);
    EXPECT_EQ(1, clicked.count());
}
}  // namespace
