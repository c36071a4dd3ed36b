// The DTMF keypad in a real popup on the test's X server: its window kind, the twelve keys'
// order, places and values, no repeat while a key is held, the two ways a popup closes, and the
// keypad opened above a control as the call window opens it, on screen as its own grab.

#include "NDDTMFWidget.h"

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
// Fills the served picture, so finding this colour at a point of the pad shows that the picture
// was painted there.
const QColor kBackground(60, 120, 90);

// What one key must be: its object name, its top-left corner inside the pad and the value its
// click sends.
struct KeyCase
{
    const char* name;
    QPoint position;
    // Not derivable from the place in the table: the star is tenth and sends 11, the zero is
    // eleventh and sends 0, the pound is twelfth and sends 10.
    int value;
};

// In the order of creation.
const KeyCase kKeys[] = {
    {"DTMFButton_1", {10, 20}, 1},  {"DTMFButton_2", {50, 20}, 2},
    {"DTMFButton_3", {90, 20}, 3},  {"DTMFButton_4", {10, 60}, 4},
    {"DTMFButton_5", {50, 60}, 5},  {"DTMFButton_6", {90, 60}, 6},
    {"DTMFButton_7", {10, 100}, 7}, {"DTMFButton_8", {50, 100}, 8},
    {"DTMFButton_9", {90, 100}, 9}, {"DTMFButton_star", {10, 140}, 11},
    {"DTMFButton_0", {50, 140}, 0}, {"DTMFButton_pound", {90, 140}, 10},
};

class NDDTMFWidgetX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Served at the pad's own size of 140 by 197, before any test opens a pad.
        NDTestServePicture(cache.manager, QStringLiteral(":/images/DTMF/DTMF_background.png"),
                           {140, 197}, kBackground);
        // QSignalSpy keeps signal arguments as QVariant, which needs the type known to the
        // meta-type system; the tests read it back with value().
        qRegisterMetaType<NDDTMFWidgets::DTMFButtonType>();
        // Starts the pointer away from the pads. The default one covers (300, 300) to (440, 497),
        // so no key lies under the pointer before a test moves it.
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(900, 700)));
    }

    // The pad has no parent, so the returned pointer is its sole owner and destroys it at the end
    // of the test.
    static std::unique_ptr<NDDTMFWidget> OpenPad(QPoint at = QPoint(300, 300))
    {
        auto pad = std::make_unique<NDDTMFWidget>(nullptr);
        pad->setGeometry(QRect(at, QSize(140, 197)));
        pad->show();
        pad->raise();
        pad->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pad.get()));
        return pad;
    }

    NDTestImageCache cache;
};

TEST_F(NDDTMFWidgetX11, TwelveKeysInTheirPlacesEachClickSendsOneValue)
{
    auto pad = OpenPad();
    // The mask limits the comparison to these flags, so further window flags do not fail it.
    EXPECT_EQ(pad->windowFlags() & (Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(pad->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(pad->testAttribute(Qt::WA_NoSystemBackground));

    // Qt lists children in the order they were added unless one is raised or lowered, which is
    // what lets an index pair each button with its row of kKeys.
    std::vector<QPushButton*> created;
    for (QObject* child : pad->children())
        if (auto* key = qobject_cast<QPushButton*>(child))
            created.push_back(key);
    // Must be fatal: the loop indexes kKeys by the number of buttons found, and a thirteenth would
    // read past the table.
    ASSERT_EQ(created.size(), std::size(kKeys));
    QSignalSpy pressed(pad.get(), &NDDTMFWidget::DTMFButtonPressed);
    for (size_t i = 0; i < created.size(); ++i)
    {
        const KeyCase& key = kKeys[i];
        SCOPED_TRACE(key.name);
        QPushButton* widget = created[i];
        EXPECT_EQ(widget->objectName(), QString::fromLatin1(key.name));
        // Columns and rows are both 40 apart, so keys of 40 by 38 touch sideways and leave 2
        // pixels between rows. The click below at (20, 19) is the key's centre.
        EXPECT_EQ(widget->geometry(), QRect(key.position, QSize(40, 38)));
        EXPECT_TRUE(widget->isFlat());
        EXPECT_TRUE(widget->isVisible());
        EXPECT_FALSE(widget->autoRepeat());
        EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
        // Emptied for each key, so the count of one belongs to this click alone.
        pressed.clear();
        ASSERT_TRUE(NDXProbe::MouseMove(widget, QPoint(20, 19)));
        ASSERT_TRUE(NDXProbe::Click());
        // Runs the event loop long enough for the click to arrive, and for a wrong second signal
        // to show up in the count.
        QTest::qWait(30);
        ASSERT_EQ(pressed.count(), 1);
        EXPECT_EQ(pressed.at(0).at(0).value<NDDTMFWidgets::DTMFButtonType>(), key.value);
    }
    // Keys do not close it.
    EXPECT_TRUE(pad->isVisible());
}

TEST_F(NDDTMFWidgetX11, HoldingAKeySendsOneValue)
{
    auto pad = OpenPad();
    QSignalSpy pressed(pad.get(), &NDDTMFWidget::DTMFButtonPressed);
    auto* five = pad->findChild<QPushButton*>(QStringLiteral("DTMFButton_5"));
    ASSERT_NE(five, nullptr);
    ASSERT_TRUE(NDXProbe::MouseMove(five, QPoint(20, 19)));
    ASSERT_TRUE(NDXProbe::MouseDown());
    // An auto-repeating Qt button would have sent several clicks within this second. The count of
    // 0 also shows that the value goes out on release, not on press.
    QTest::qWait(1000);
    EXPECT_EQ(pressed.count(), 0);
    ASSERT_TRUE(NDXProbe::MouseUp());
    QTest::qWait(50);
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed.at(0).at(0).value<NDDTMFWidgets::DTMFButtonType>(),
              NDDTMFWidgets::DTMF_BUTTON_5);
    EXPECT_TRUE(pad->isVisible());
}

TEST_F(NDDTMFWidgetX11, AnOutsideClickAndEscapeCloseItOnceAndHideIt)
{
    for (const bool escape : {false, true})
    {
        SCOPED_TRACE(escape);
        auto pad = OpenPad();
        // Shows whether the pad object outlives its closing. A pad that deleted itself would turn
        // this null, and the unique_ptr would then delete it a second time.
        QPointer<NDDTMFWidget> alive(pad.get());
        QSignalSpy closed(pad.get(), &NDDTMFWidget::OnClosed);
        QSignalSpy pressed(pad.get(), &NDDTMFWidget::DTMFButtonPressed);
        if (escape)
        {
            // The key press goes to the active window, so the pad must have become that first.
            ASSERT_TRUE(QTest::qWaitForWindowActive(pad.get()));
            ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Escape")));
        }
        else
        {
            ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(900, 700)));
            ASSERT_TRUE(NDXProbe::Click());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pad->isVisible(); }, 5000));
        // Leaves time for a second OnClosed, which the exact count below would catch.
        QTest::qWait(50);
        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(pressed.count(), 0);
        EXPECT_FALSE(alive.isNull());
    }
}

TEST_F(NDDTMFWidgetX11, OpenedAboveAControlItIsItsOwnGrabOnScreen)
{
    // The call window's placement: (0, 20) of the control, 9 right and 207 up.
    QWidget window;
    window.setGeometry(500, 600, 300, 100);
    auto* control = new QPushButton(&window);
    control->setGeometry(40, 30, 60, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // With the window at (500, 600) the anchor is (540, 650), which puts the pad at (549, 443). It
    // ends at 640, 10 above the anchor.
    const QPoint anchor = control->mapToGlobal(QPoint(0, 20));
    auto pad = OpenPad(QPoint(anchor.x() + 9, anchor.y() - 207));
    const NDXWindowInfo info = NDXProbe::Window(pad.get());
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.position, QPoint(anchor.x() + 9, anchor.y() - 207));
    EXPECT_EQ(info.size, QSize(140, 197));
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(pad.get()));
    // The picture shows between the keys.
    EXPECT_EQ(probe.Pixel(5, 5), kBackground);
    // Past the last key, which ends at 130 across and 178 down.
    EXPECT_EQ(probe.Pixel(135, 190), kBackground);
}
}  // namespace
