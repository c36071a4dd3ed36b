// The room-PIN window offscreen: its form, the prompt texts by join status and by what happened
// to the previous prompt, and what goes back to the controller on Return, OK, Cancel and close.

#include "NDContactPinEntryWindow.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "NDCallPromptTestSupport.h"
#include "NDContact.h"
#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDTestSupport.h"

namespace
{
const QString kRed = QStringLiteral("<span style=\"color:red\">%1</span>");

class NDContactPinEntryWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        liveAtStart = NDRequestResponseLiveCount();
    }
    void TearDown() override
    {
        requests.clear();
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount());
    }

    // A join request for the room, owned by the test (as the controller owns it in the program).
    NDRequestResponseCallJoinInvite* Join(const QString& name, const QString& id, int status)
    {
        auto request = std::make_unique<NDRequestResponseCallJoinInvite>();
        request->SetCallType(ND_JCI_ACTION_TYPE_JOIN);
        request->AddContact(NDTestRoom(name, id));
        request->SetJoinStatus(status);
        requests.push_back(std::move(request));
        return requests.back().get();
    }

    NDTestEnglishCatalogue catalogue;
    std::vector<std::unique_ptr<NDRequestResponseCallJoinInvite>> requests;
    int liveAtStart = 0;
};

QString Label(NDContactPinEntryWindow& window, const char* name)
{
    return window.findChild<QLabel*>(QString::fromLatin1(name))->text();
}
}  // namespace

TEST_F(NDContactPinEntryWindowTest, Form)
{
    NDController controller(nullptr);
    NDContactPinEntryWindow window(nullptr, &controller);
    EXPECT_EQ(QStringLiteral("NDContactPinEntryWindow"), window.objectName());
    EXPECT_EQ(QSize(374, 210), window.size());
    EXPECT_EQ(QSize(374, 210), window.minimumSize());
    EXPECT_EQ(QSize(374, 210), window.maximumSize());
    EXPECT_EQ(QStringLiteral("Room PIN Required"), window.windowTitle());
    EXPECT_EQ(0, window.GetState());
    auto* clientArea = window.findChild<QWidget*>(QStringLiteral("ClientArea"));
    ASSERT_NE(nullptr, clientArea);
    EXPECT_EQ(QSize(374, 210), clientArea->maximumSize());

    struct Child
    {
        const char* name;
        const char* className;
        QRect geometry;
        const char* text;
    };
    const Child children[] = {
        {"pinMessageLabel", "QLabel", QRect(120, 50, 231, 61), ""},
        {"cancelButton", "QPushButton", QRect(60, 170, 129, 33), "Cancel"},
        {"okButton", "QPushButton", QRect(190, 170, 129, 33), "OK"},
        {"Logo80x80", "QWidget", QRect(20, 22, 80, 80), nullptr},
        {"lineEdit", "QLineEdit", QRect(110, 120, 171, 22), ""},
        {"roomPinLabel", "QLabel", QRect(120, 100, 231, 20), "ROOM PIN:"},
    };
    for (const Child& child : children)
    {
        SCOPED_TRACE(child.name);
        auto* widget = window.findChild<QWidget*>(QString::fromLatin1(child.name));
        ASSERT_NE(nullptr, widget);
        EXPECT_EQ(clientArea, widget->parentWidget());
        EXPECT_STREQ(child.className, widget->metaObject()->className());
        EXPECT_EQ(child.geometry, widget->geometry());
        if (auto* button = qobject_cast<QPushButton*>(widget))
        {
            EXPECT_EQ(QString::fromUtf8(child.text), button->text());
            EXPECT_EQ(Qt::PointingHandCursor, button->cursor().shape());
            EXPECT_FALSE(button->isFlat());
        }
        if (auto* label = qobject_cast<QLabel*>(widget))
        {
            EXPECT_EQ(QString::fromUtf8(child.text), label->text());
        }
    }
    auto* message = window.findChild<QLabel*>(QStringLiteral("pinMessageLabel"));
    EXPECT_EQ(QStringLiteral("Arial"), message->font().family());
    EXPECT_EQ(13, message->font().pointSize());
    EXPECT_FALSE(message->font().bold());
    EXPECT_FALSE(message->font().italic());
    EXPECT_EQ(Qt::AlignLeft | Qt::AlignTop, message->alignment());
    EXPECT_TRUE(message->wordWrap());
    EXPECT_EQ(Qt::AlignLeft | Qt::AlignVCenter,
              window.findChild<QLabel*>(QStringLiteral("roomPinLabel"))->alignment());
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
    EXPECT_EQ(QLineEdit::Password, field->echoMode());
    EXPECT_EQ(15, field->maxLength());
    EXPECT_EQ(nullptr, field->validator());
    EXPECT_EQ(
        QStringLiteral("background-image: url(%1)").arg(*NDCustomizationManager::GetImagePath(1)),
        window.findChild<QWidget*>(QStringLiteral("Logo80x80"))->styleSheet());
}

TEST_F(NDContactPinEntryWindowTest, PromptTextsByStatusAndHistory)
{
    const QString noError = kRed.arg(QString());
    const QString wrongPin = kRed.arg(QStringLiteral("Wrong PIN. Try Again:"));
    struct Step
    {
        const char* what;
        // Before the prompt: nothing, "cancel", "wm-close" or "clear".
        const char* before;
        const char* room;
        int status;
        QString roomPinLabel;
    };
    const Step steps[] = {
        {"first status-2 prompt for R", "", "R", 2, noError},
        {"second status-2 prompt for R", "", "R", 2, wrongPin},
        {"after Cancel", "cancel", "R", 2, noError},
        {"again for R", "", "R", 2, wrongPin},
        {"another room after R's prompt was closed by the window manager", "wm-close", "S", 2,
         noError},
        {"S again", "", "S", 2, wrongPin},
        {"after ClearErrors", "clear", "S", 2, noError},
        {"general error", "", "R", 1, kRed.arg(QStringLiteral("General Error. Try Again:"))},
        {"room locked", "", "R", 3,
         kRed.arg(QStringLiteral("You cannot join this room since it is locked"))},
        {"joined", "", "R", 0, QStringLiteral("ROOM PIN:")},
        {"unknown status", "", "R", 7, QStringLiteral("ROOM PIN:")},
    };
    NDController controller(nullptr);
    NDContactPinEntryWindow window(nullptr, &controller);
    NDTestRequestCollector collector(&window);
    collector.SetOwning(false);
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        const QByteArray before(step.before);
        if (before == "cancel")
            window.OnCancel();
        else if (before == "wm-close")
            window.close();
        else if (before == "clear")
            window.ClearErrors();
        const QString room = QString::fromLatin1(step.room);
        window.ShowForRequest(Join(room, QStringLiteral("id-") + room, step.status));
        window.show();
        EXPECT_EQ(QStringLiteral("Joining <strong> %1 </strong> Requires that You Enter a Room PIN")
                      .arg(room),
                  Label(window, "pinMessageLabel"));
        EXPECT_EQ(step.roomPinLabel, Label(window, "roomPinLabel"));
        EXPECT_EQ(0, window.GetState());
    }

    // A room name from the portal that would be markup shows as text.
    window.ShowForRequest(
        Join(QStringLiteral("<img src='x.png'> & Co"), QStringLiteral("id-x"), 2));
    EXPECT_EQ(QStringLiteral("Joining <strong> &lt;img src='x.png'&gt; &amp; Co </strong> Requires "
                             "that You Enter a Room PIN"),
              Label(window, "pinMessageLabel"));
    window.ClearErrors();
    window.hide();
}

TEST_F(NDContactPinEntryWindowTest, SubmitCancelAndClose)
{
    NDController controller(nullptr);
    NDContactPinEntryWindow window(nullptr, &controller);
    NDTestRequestCollector collector(&window);
    collector.SetOwning(false);
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
    auto* ok = window.findChild<QPushButton*>(QStringLiteral("okButton"));
    auto* cancel = window.findChild<QPushButton*>(QStringLiteral("cancelButton"));

    struct Row
    {
        const char* what;
        std::function<void()> act;
        // Action types sent back, in order, with the PIN of the first.
        std::vector<int> sent;
        QString pin;
        int state;
        bool okEnabled;
    };
    const std::vector<Row> rows = {
        {"Return in an empty field",
         [&] { QTest::keyClick(field, Qt::Key_Return); },
         {},
         {},
         0,
         true},
        {"Return with a PIN",
         [&]
         {
             QTest::keyClicks(field, QStringLiteral("1234"));
             QTest::keyClick(field, Qt::Key_Return);
         },
         {4},
         QStringLiteral("1234"),
         1,
         false},
        {"Return twice",
         [&]
         {
             QTest::keyClicks(field, QStringLiteral("1234"));
             QTest::keyClick(field, Qt::Key_Return);
             QTest::keyClick(field, Qt::Key_Return);
         },
         {4},
         QStringLiteral("1234"),
         1,
         false},
        {"OK with an empty field",
         [&] { QTest::mouseClick(ok, Qt::LeftButton); },
         {4},
         QString(),
         1,
         false},
        {"close before a submit", [&] { window.close(); }, {5}, QString(), 0, true},
        {"close after OK",
         [&]
         {
             QTest::keyClicks(field, QStringLiteral("99"));
             QTest::mouseClick(ok, Qt::LeftButton);
             window.close();
         },
         {4},
         QStringLiteral("99"),
         1,
         false},
        {"Cancel, then close again",
         [&]
         {
             QTest::mouseClick(cancel, Qt::LeftButton);
             window.show();
             window.close();
         },
         {5},
         QString(),
         2,
         true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        NDRequestResponseCallJoinInvite* request =
            Join(QStringLiteral("R"), QStringLiteral("r"), 2);
        window.ShowForRequest(request);
        // A prompt the row before left unanswered went back as cancelled; only this row's counts.
        collector.Clear();
        window.show();
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_TRUE(ok->isEnabled());
        row.act();
        ASSERT_EQ(row.sent.size(), collector.Received().size());
        for (size_t i = 0; i < row.sent.size(); ++i)
        {
            EXPECT_EQ(request, collector.Received()[i]);
            EXPECT_EQ(row.sent[i], request->GetCallType());
        }
        if (!row.sent.empty() && row.sent[0] == 4)
        {
            EXPECT_EQ(row.pin, request->GetRoomPin());
        }
        EXPECT_EQ(row.state, window.GetState());
        EXPECT_EQ(row.okEnabled, ok->isEnabled());
        window.hide();
    }
}

// A prompt replaced before it was answered goes back as cancelled first, so that its join ends
// and its owner frees it; one already submitted or cancelled, or the same request shown again,
// sends nothing more.
TEST_F(NDContactPinEntryWindowTest, AReplacedPromptIsCancelledBeforeTheNextTakesItsPlace)
{
    NDController controller(nullptr);
    NDContactPinEntryWindow window(nullptr, &controller);
    NDTestRequestCollector collector(&window);
    collector.SetOwning(false);
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("lineEdit"));

    NDRequestResponseCallJoinInvite* first = Join(QStringLiteral("R"), QStringLiteral("r"), 2);
    NDRequestResponseCallJoinInvite* second = Join(QStringLiteral("S"), QStringLiteral("s"), 2);
    window.ShowForRequest(first);
    window.show();
    window.ShowForRequest(second);
    ASSERT_EQ(1u, collector.Received().size());
    EXPECT_EQ(first, collector.Received()[0]);
    EXPECT_EQ(ND_JCI_ACTION_TYPE_PIN_CANCELLED, first->GetCallType());
    EXPECT_EQ(ND_JCI_ACTION_TYPE_JOIN, second->GetCallType());
    EXPECT_EQ(0, window.GetState());

    // Shown again with its own request (a hidden prompt raised once more): nothing goes back.
    window.hide();
    window.ShowForRequest(second);
    window.show();
    EXPECT_EQ(1u, collector.Received().size());

    // The second prompt is the window's own: its PIN goes back with it alone.
    QTest::keyClicks(field, QStringLiteral("77"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(2u, collector.Received().size());
    EXPECT_EQ(second, collector.Received()[1]);
    EXPECT_EQ(ND_JCI_ACTION_TYPE_JOIN_WITH_PIN, second->GetCallType());

    // After a submit and after a cancel the next prompt replaces nothing.
    NDRequestResponseCallJoinInvite* third = Join(QStringLiteral("S"), QStringLiteral("s"), 2);
    window.ShowForRequest(third);
    EXPECT_EQ(2u, collector.Received().size());
    window.OnCancel();
    ASSERT_EQ(3u, collector.Received().size());
    EXPECT_EQ(third, collector.Received()[2]);
    window.ShowForRequest(Join(QStringLiteral("T"), QStringLiteral("t"), 2));
    EXPECT_EQ(3u, collector.Received().size());
    window.hide();
}

// The PIN goes back through the real controller, which resubmits the request as a join to the
// bridge; the PIN reaches the bridge and no log line.
TEST_F(NDContactPinEntryWindowTest, TheControllerResubmitsThePinAsAJoin)
{
    NDTestLogCapture log;
    {
        NDRecordingBridge* bridge = nullptr;
        NDController controller(nullptr, [&bridge] { return bridge = new NDRecordingBridge; });
        controller.OnRetainLastLoggedEntityID(QStringLiteral("me"));
        ASSERT_NE(bridge, nullptr);
        NDContactPinEntryWindow window(nullptr, &controller);
        QObject::connect(&window, &NDContactPinEntryWindow::SendRequest, &controller,
                         &NDController::OnRequest);
        // Handed over to the window as the controller does; the bridge owns it once sent on.
        auto* request = new NDRequestResponseCallJoinInvite();
        request->SetCallType(ND_JCI_ACTION_TYPE_JOIN);
        NDContact room = NDTestRoom(QStringLiteral("Blue room"), QStringLiteral("r7"));
        room.SetEntityType(ND_ENTITY_TYPE_ROOM);
        room.SetOwnerID(QStringLiteral("someone else"));
        room.SetHasPIN(true);
        request->AddContact(room);
        request->SetJoinStatus(2);
        window.ShowForRequest(request);
        auto* field = window.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
        QTest::keyClicks(field, QStringLiteral("4711"));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(bridge->WaitForRequests(1));
        NDRequestResponseCallJoinInvite* join = nullptr;
        std::vector<NDRequestResponse*> taken = bridge->TakeRequests();
        for (NDRequestResponse* r : taken)
            if (auto* call = dynamic_cast<NDRequestResponseCallJoinInvite*>(r))
                join = call;
        ASSERT_NE(join, nullptr);
        EXPECT_EQ(join->GetCallType(), ND_JCI_ACTION_TYPE_JOIN);
        EXPECT_EQ(join->GetRoomPin(), QStringLiteral("4711"));
        for (NDRequestResponse* r : taken) delete r;
    }
    EXPECT_FALSE(log.Records().empty());
    for (const NDTestLogRecord& record : log.Records())
        EXPECT_EQ(record.message.find("4711"), std::string::npos) << record.message;
}
