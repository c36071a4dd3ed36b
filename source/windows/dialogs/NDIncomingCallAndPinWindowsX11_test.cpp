// The incoming-call and room-PIN windows on a real X server under openbox, read and driven from
// outside: size, title and state as the server has them, the pictures against the widgets' own
// grabs, Answer and Decline clicked with the pointer, the window manager's close, and a PIN typed
// with the keyboard.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "NDCallPromptTestSupport.h"
#include "NDContactPinEntryWindow.h"
#include "NDController.h"
#include "NDIncomingCallWindow.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponsePlaySound.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
// wmctrl is given the window by number, in lower-case hexadecimal: id 12582919 becomes "0xc00007".
QString Hex(WId id)
{
    return QStringLiteral("0x%1").arg(quint64(id), 0, 16);
}

// True means only that wmctrl ran and exited with 0; a tool that cannot start gives a negative
// code and so false. The call blocks this thread, so the window handles the close request later,
// in the event loop, and callers have to wait for its effect.
bool CloseByWindowManager(QWidget* window)
{
    return QProcess::execute(QStringLiteral(ND_TEST_WMCTRL),
                             {QStringLiteral("-i"), QStringLiteral("-c"), Hex(window->winId())}) ==
           0;
}

// A failed move skips the click, so nothing else under the pointer gets pressed. The button reacts
// when its events are processed, which is why the tests wait afterwards.
bool ClickButton(QPushButton* button)
{
    return NDXProbe::MouseMove(button, button->rect().center()) && NDXProbe::Click();
}

// The decline flags of the answers received, -1 for any other request.
std::vector<int> Answers(const NDTestRequestCollector& collector)
{
    std::vector<int> answers;
    for (NDRequestResponse* request : collector.Received())
    {
        // Ringing can send a sound request of its own. It is passed over here, or it would stand
        // as -1 beside the real answer.
        if (dynamic_cast<NDRequestResponsePlaySound*>(request) != nullptr)
            continue;
        auto* answer = dynamic_cast<NDRequestResponseAcceptOrDeclineCall*>(request);
        answers.push_back(answer != nullptr ? answer->GetAction() : -1);
    }
    return answers;
}

// Runs both windows under one window manager started for the whole suite. Each test gets a new
// fixture, and TearDown compares the live request count after the test's local windows, collector
// and requests are gone, so a request that nobody deleted fails the test.
class NDIncomingCallAndPinWindowsX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NDTestWindowManager::Start(); }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(resources.Ready());
        liveAtStart = NDRequestResponseLiveCount();
    }
    void TearDown() override { EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount()); }

    NDTestEnglishCatalogue catalogue;
    NDTestResourcesFolder resources{true};
    int liveAtStart = 0;
};

}  // namespace

// One window goes through three rounds of ringing and ending, then a close when it no longer
// rings. Each round must produce exactly one answer, whichever way the window was closed.
TEST_F(NDIncomingCallAndPinWindowsX11, RingingWindowAnsweredDeclinedAndClosed)
{
    NDController controller(nullptr);
    NDIncomingCallWindow window(nullptr, &controller);
    NDTestRequestCollector collector(&window);
    window.SetDirectCall(true);
    window.SetCallerName(QStringLiteral("Bob"));
    auto* answer = window.findChild<QPushButton*>(QStringLiteral("acceptButton"));
    auto* decline = window.findChild<QPushButton*>(QStringLiteral("declineButton"));

    window.show();
    window.ShowCallState(1);
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    // The window manager sets this state itself in reply to the stay-on-top flag, possibly after
    // the window is mapped, so it is polled for up to 3 s.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return NDXProbe::Window(&window).netWmState.contains(
                QStringLiteral("_NET_WM_STATE_ABOVE"));
        },
        3000));
    const NDXWindowInfo info = NDXProbe::Window(&window);
    EXPECT_EQ(QSize(558, 131), info.size);
    EXPECT_EQ(QStringLiteral("NabroDesktop\u2122"), info.netWmName);
    // Positions are taken relative to the window, so they hold wherever it is placed on the
    // screen.
    EXPECT_EQ(QPoint(190, 90), answer->mapTo(&window, QPoint(0, 0)));
    EXPECT_EQ(QPoint(328, 90), decline->mapTo(&window, QPoint(0, 0)));
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(&window));

    struct Row
    {
        const char* what;
        std::function<bool()> act;
        int declineFlag;
        int state;
    };
    // The close has the same flag and state as Decline because closeEvent calls OnDecline while
    // the state is 1.
    const Row rows[] = {
        {"Answer", [&] { return ClickButton(answer); }, 0, 6},
        {"Decline", [&] { return ClickButton(decline); }, 1, 7},
        {"the window manager's close", [&] { return CloseByWindowManager(&window); }, 1, 7},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The first row uses the window already ringing above. Each later row finds it closed by
        // the row before and has to ring again, which puts the state back to 1 and shows the
        // buttons.
        if (!window.isVisible())
        {
            window.show();
            window.ShowCallState(1);
            ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
        }
        // Cleared after the ringing starts and before the act: a sound request left in the
        // collector would end the wait for an answer below at once.
        collector.Clear();
        ASSERT_TRUE(row.act());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !collector.Received().empty(); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000));
        // The braces make a list of one element, so a decline sent twice, {1, 1}, fails as well as
        // a wrong flag.
        EXPECT_EQ(std::vector<int>{row.declineFlag}, Answers(collector));
        EXPECT_EQ(row.state, window.GetCallState());
    }
    // Closed again once it has answered: nothing more.
    window.show();
    // The state is still 7 from the last row, so this close must not decline. The collector is not
    // cleared, and the single 1 expected below is that row's answer.
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    ASSERT_TRUE(CloseByWindowManager(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000));
    EXPECT_EQ(std::vector<int>{1}, Answers(collector));
}

TEST_F(NDIncomingCallAndPinWindowsX11, PinWindowSizeTypingPictureAndClose)
{
    NDController controller(nullptr);
    NDContactPinEntryWindow window(nullptr, &controller);
    NDTestRequestCollector collector(&window);
    // The requests belong to the vector below; an owning collector would delete them a second
    // time.
    collector.SetOwning(false);
    std::vector<std::unique_ptr<NDRequestResponseCallJoinInvite>> requests;
    auto join = [&]
    {
        // Growing the vector moves only the unique_ptrs, so the raw pointer already given to the
        // window stays valid.
        requests.push_back(std::make_unique<NDRequestResponseCallJoinInvite>());
        requests.back()->AddContact(NDTestRoom(QStringLiteral("Room 7"), QStringLiteral("r7")));
        requests.back()->SetJoinStatus(2);
        return requests.back().get();
    };

    // Two status-2 prompts for the room: the second says the PIN was wrong.
    window.ShowForRequest(join());
    window.ShowForRequest(join());
    // The first went back cancelled as the second took its place; only the second counts here.
    collector.Clear();
    window.show();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    const NDXWindowInfo info = NDXProbe::Window(&window);
    EXPECT_EQ(QSize(374, 210), info.size);
    EXPECT_EQ(QStringLiteral("Room PIN Required"), info.netWmName);
    // Equal minimum and maximum sizes tell the window manager that the window cannot be resized.
    EXPECT_TRUE(info.normalHints.contains(QStringLiteral("minimum size: 374 by 210")))
        << info.normalHints.toStdString();
    EXPECT_TRUE(info.normalHints.contains(QStringLiteral("maximum size: 374 by 210")))
        << info.normalHints.toStdString();

    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(&window));
    // The wrong-PIN text is drawn in red.
    auto* pinLabel = window.findChild<QLabel*>(QStringLiteral("roomPinLabel"));
    // The label's rectangle is moved into window coordinates, the ones used for reading the
    // picture. QRect's bottom() and right() are the last row and column inside it, hence the <= in
    // the loops.
    const QRect area(pinLabel->mapTo(&window, QPoint(0, 0)), pinLabel->size());
    int red = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
        {
            const QColor colour = probe.Pixel(x, y);
            // The limits let blended glyph edges count: (200, 40, 40) is red, while grey (160,
            // 160, 160) is not.
            if (colour.red() > 150 && colour.green() < 100 && colour.blue() < 100)
                ++red;
        }
    EXPECT_GT(red, 20);

    // Sixteen characters typed keep fifteen, shown as bullets.
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
    ASSERT_TRUE(NDXProbe::MouseMove(field, field->rect().center()) && NDXProbe::Click());
    // Keys go to whatever has the focus, so typing waits until the field has it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 20000));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("0123456789abcdef")));
    // The final "f" is the sixteenth character and is dropped.
    EXPECT_EQ(QStringLiteral("0123456789abcde"), field->text());
    EXPECT_EQ(QLineEdit::Password, field->echoMode());
    EXPECT_TRUE(collector.Received().empty());

    // Closed by the window manager before a submit: the join is cancelled.
    ASSERT_TRUE(CloseByWindowManager(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000));
    // Stops the test here if nothing came, since the next line reads element 0.
    ASSERT_EQ(1u, collector.Received().size());
    // The very request that was shown comes back, marked as cancelled, not a new one.
    EXPECT_EQ(requests.back().get(), collector.Received()[0]);
    EXPECT_EQ(ND_JCI_ACTION_TYPE_PIN_CANCELLED, requests.back()->GetCallType());
}
