// The room details window over the real controller and the recording bridge: the five reads of a
// show in order and the fields their answers fill, PIN masks kept and never sent back, the PIN
// fields' filtering and Save's state, Save's requests, a refused PIN, the links' create, remove
// and copy, the invitation handed to a stand-in e-mail program, contact changes, and every
// message freed. Under Xvfb: the size as X has it, a PIN typed and Save clicked, and the copied
// link read back by xclip.

#include "NDRoomDetailsWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <map>

#include "NDCallPromptTestSupport.h"
#include "NDCallStatisticsWindow.h"
#include "NDConfigurationWindow.h"
#include "NDController.h"
#include "NDImageButton.h"
#include "NDMessageBox.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseRoomModeratorPinSetting.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
#include "NDRequestResponseRoomWebcastPinSetting.h"
#include "NDRequestResponseRoomWebcastUrlSetting.h"
#include "NDRequestTypes.h"
#include "NDShellTestSupport.h"
#include "NDXProbe.h"

namespace
{
// What the portal holds for the room, and the error code each request gets.
struct RoomScript
{
    using ErrorFor = std::function<int(const NDRequestResponse*)>;
    RoomScript(QString roomLink = {}, QString webcastLink = {}, QString roomPin = {},
               QString moderatorPin = {}, QString webcastPin = {}, ErrorFor errorFor = {})
        : roomLink(roomLink),
          webcastLink(webcastLink),
          roomPin(roomPin),
          moderatorPin(moderatorPin),
          webcastPin(webcastPin),
          errorFor(errorFor)
    {
    }
    QString roomLink;
    QString webcastLink;
    QString roomPin;
    QString moderatorPin;
    QString webcastPin;
    // The error code each request gets; 0 for all without it.
    ErrorFor errorFor;
    // Whether a failed setting was refused for its value (a PIN the portal does not take), not
    // because the portal could not carry it out.
    bool valueRefused = false;
};

// "1046 0 4321": type, operation and value of a request, as the bridge received it.
std::string RoomDetailsDescribe(const NDRequestResponse* request)
{
    const std::string type = std::to_string(request->GetRequestType());
    if (auto* invite = dynamic_cast<const NDRequestResponseInviteContent*>(request))
        return type + " content " + std::to_string(invite->GetContentType()) + " caller " +
               std::to_string(invite->GetCaller()) + " " + invite->GetRoomId().toStdString();
    auto* setting = dynamic_cast<const NDRequestResponseRoomSetting*>(request);
    if (setting == nullptr)
        return type;
    std::string text = type + " " + std::to_string(setting->GetOperation()) + " " +
                       setting->GetRoomId().toStdString();
    QString value;
    if (auto* p = dynamic_cast<const NDRequestResponseRoomPinSetting*>(request))
        value = p->GetPin();
    else if (auto* m = dynamic_cast<const NDRequestResponseRoomModeratorPinSetting*>(request))
        value = m->GetPin();
    else if (auto* w = dynamic_cast<const NDRequestResponseRoomWebcastPinSetting*>(request))
        value = w->GetPin();
    return value.isEmpty() ? text : text + " " + value.toStdString();
}

class RoomDetailsHarness
{
public:
    RoomDetailsHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; })),
          window(new NDRoomDetailsWindow(nullptr, controller))
    {
        // As the controller connects the window it makes.
        QObject::connect(window, &NDRoomDetailsWindow::SendRequest, controller,
                         &NDController::OnRequest);
        QObject::connect(controller, &NDController::SendRoomDetailsWindowResponse, window,
                         &NDRoomDetailsWindow::OnResponse);
        QObject::connect(controller, &NDController::RefreshContact, window,
                         &NDRoomDetailsWindow::OnRefreshContact);
    }
    ~RoomDetailsHarness()
    {
        delete window;
        for (NDRequestResponse* request : bridge->TakeRequests()) delete request;
        delete controller->GetConfigurationWindow();
        delete controller->GetStatisticsWindow();
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    RoomDetailsHarness(const RoomDetailsHarness&) = delete;
    RoomDetailsHarness& operator=(const RoomDetailsHarness&) = delete;

    void Open(const QString& name, const QString& id)
    {
        NDContact room = NDTestRoom(name, id);
        window->SetContact(&room);
        window->show();
    }

    // What reached the bridge since the last call, waiting for at least count of them; the
    // bridge keeps them for Answer.
    std::vector<std::string> Sent(size_t count)
    {
        EXPECT_TRUE(bridge->WaitForRequests(taken + count, 20000));
        std::vector<std::string> out;
        for (NDRequestResponse* request : bridge->TakeRequests())
        {
            out.push_back(RoomDetailsDescribe(request));
            pending.push_back(request);
        }
        return out;
    }

    // Answers what was taken, in order, from the portal's script.
    void Answer(const RoomScript& script)
    {
        std::vector<NDRequestResponse*> answers;
        answers.swap(pending);
        for (NDRequestResponse* request : answers)
        {
            auto* setting = dynamic_cast<NDRequestResponseRoomSetting*>(request);
            const bool read = setting != nullptr && setting->GetOperation() == 2;
            if (read)
            {
                if (auto* r = dynamic_cast<NDRequestResponseRoomUrlSetting*>(request))
                    r->SetUrl(script.roomLink);
                if (auto* w = dynamic_cast<NDRequestResponseRoomWebcastUrlSetting*>(request))
                    w->SetUrl(script.webcastLink);
                if (auto* p = dynamic_cast<NDRequestResponseRoomPinSetting*>(request))
                    p->SetValue(script.roomPin);
                if (auto* m = dynamic_cast<NDRequestResponseRoomModeratorPinSetting*>(request))
                    m->SetValue(script.moderatorPin);
                if (auto* w = dynamic_cast<NDRequestResponseRoomWebcastPinSetting*>(request))
                    w->SetValue(script.webcastPin);
            }
            if (auto* invite = dynamic_cast<NDRequestResponseInviteContent*>(request))
            {
                invite->SetSubject(QStringLiteral("Join my room"));
                invite->SetBody(QStringLiteral("Line one\nhttps://p.example/join?key=a&b=c"));
            }
            const int error = script.errorFor ? script.errorFor(request) : 0;
            request->SetStatus(error == 0 ? 1 : 2);
            request->SetErrorCode(error);
            if (auto* setting = dynamic_cast<NDRequestResponseRoomSetting*>(request))
                setting->SetValueRefused(error != 0 && script.valueRefused);
            Deliver(request);
        }
    }
    // Sends a message to the controller from the bridge's thread as an answer.
    void Deliver(NDRequestResponse* message)
    {
        bridge->RunOnBridgeThread([this, message] { emit bridge->SendPlugInResponse(message); });
        QCoreApplication::processEvents();
    }

    template <typename T = QLineEdit>
    T* Child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    NDTestEnglishCatalogue catalogue;
    int liveBefore;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
    NDRoomDetailsWindow* window;
    std::vector<NDRequestResponse*> pending;
    size_t taken = 0;
};

const std::vector<std::string> kRoomDetailsReads = {"1044 2 e42", "1045 2 e42", "1046 2 e42",
                                                    "1048 2 e42", "1047 2 e42"};

// Answers the next modal box with Yes or No and keeps its text.
std::shared_ptr<QString> RoomDetailsAnswerNextBox(bool yes)
{
    auto text = std::make_shared<QString>(QStringLiteral("<no box>"));
    NDTestOnNextModal(
        [text, yes](QWidget* modal)
        {
            if (auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
                *text = label->text();
            auto* box = qobject_cast<NDMessageBox*>(modal);
            if (box != nullptr && yes)
                box->OnClickYes();
            else if (box != nullptr)
                box->OnClickNo();
            else
                modal->close();
        });
    return text;
}

TEST(NDRoomDetailsWindowReads, FiveReadsInOrderAndTheFieldsTheirAnswersFill)
{
    RoomDetailsHarness h;
    h.Open(QStringLiteral("Blue Room"), QStringLiteral("e42"));
    EXPECT_EQ("Room Details - Blue Room", h.window->windowTitle().toStdString());
    EXPECT_EQ(kRoomDetailsReads, h.Sent(5));
    auto* save = h.Child<NDImageButton>("SaveButton");
    EXPECT_FALSE(save->isEnabled());
    const QString link = QStringLiteral("https://p.example/flex.html?roomdirect&key=Abc123");
    h.Answer({link, QString(), QStringLiteral("@@@@@@@@"), QString(), QString()});
    EXPECT_EQ(link, h.Child("EditRoomDetailsRoomLink")->text());
    EXPECT_TRUE(h.Child("EditRoomDetailsWebcastLink")->text().isEmpty());
    EXPECT_EQ("@@@@@@@@", h.Child("EditRoomDetailsRoomPin")->text().toStdString());
    EXPECT_EQ(QLineEdit::Password, h.Child("EditRoomDetailsRoomPin")->echoMode());
    struct Enabled
    {
        const char* button;
        bool enabled;
    };
    for (const Enabled& e :
         {Enabled{"RemoveRoomLinkButton", true}, Enabled{"CopyRoomLinkButton", true},
          Enabled{"RemoveWebcastLinkButton", false}, Enabled{"CopyWebcastLinkButton", false},
          Enabled{"CreateRoomLinkButton", true}, Enabled{"CreateWebcastLinkButton", true}})
        EXPECT_EQ(e.enabled, h.Child<NDImageButton>(e.button)->isEnabled()) << e.button;
    EXPECT_TRUE(save->isEnabled());
    // Save: nothing for the untouched mask, a remove for each empty field.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ((std::vector<std::string>{"1048 1 e42", "1047 1 e42"}), h.Sent(2));
    EXPECT_FALSE(h.window->isVisible());
    h.Answer({});
}

TEST(NDRoomDetailsWindowReads, ARoomWithoutLinksOrPinsLeavesEverythingEmpty)
{
    RoomDetailsHarness h;
    h.Open(QStringLiteral("Blue Room"), QStringLiteral("e42"));
    EXPECT_EQ(kRoomDetailsReads, h.Sent(5));
    h.Answer({});
    for (const char* edit :
         {"EditRoomDetailsRoomPin", "EditRoomDetailsRoomLink", "EditRoomDetailsWebcastPin",
          "EditRoomDetailsWebcastLink", "EditRoomDetailsModeratorPin"})
        EXPECT_TRUE(h.Child(edit)->text().isEmpty()) << edit;
    for (const char* button : {"RemoveRoomLinkButton", "CopyRoomLinkButton",
                               "RemoveWebcastLinkButton", "CopyWebcastLinkButton"})
        EXPECT_FALSE(h.Child<NDImageButton>(button)->isEnabled()) << button;
}

// Typing into the PIN fields: what stays, and Save's state after it.
TEST(NDRoomDetailsWindowPins, FilteringAndSavesState)
{
    struct Row
    {
        const char* field;
        QString before;
        const char* typed;
        const char* after;
        bool saveEnabled;
    };
    const Row rows[] = {
        {"EditRoomDetailsRoomPin", QString(), "1a2b", "12", false},
        {"EditRoomDetailsRoomPin", QString(), "123", "123", true},
        {"EditRoomDetailsRoomPin", QStringLiteral("@@@@@@@@"), "5", "5", false},
        {"EditRoomDetailsRoomPin", QStringLiteral("@@@@@@@@"), "456", "456", true},
        {"EditRoomDetailsModeratorPin", QString(), "x9y8z7", "987", true},
        {"EditRoomDetailsWebcastPin", QString(), "12345678901", "1234567890", true},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(std::string(r.field) + " " + r.typed);
        RoomDetailsHarness h;
        h.Open(QStringLiteral("Blue Room"), QStringLiteral("e42"));
        EXPECT_EQ(kRoomDetailsReads, h.Sent(5));
        RoomScript script;
        if (std::string(r.field) == "EditRoomDetailsRoomPin")
            script.roomPin = r.before;
        h.Answer(script);
        QLineEdit* edit = h.Child(r.field);
        edit->setFocus();
        edit->end(false);
        QTest::keyClicks(edit, QString::fromLatin1(r.typed));
        EXPECT_EQ(r.after, edit->text().toStdString());
        EXPECT_EQ(r.saveEnabled, h.Child<NDImageButton>("SaveButton")->isEnabled());
        h.window->close();
    }
}

TEST(NDRoomDetailsWindowPins, SaveSendsSetsAndRemovesAndARefusedPinIsReported)
{
    // A PIN the portal refuses is invalid; a portal that could not set it (a fault, no answer)
    // is told as such, never as an invalid PIN.
    struct Row
    {
        bool refused;
        const char* box;
    };
    for (const Row& row : {Row{true, "Invalid PIN"}, Row{false, "Error contacting NabroPortal"}})
    {
        SCOPED_TRACE(row.box);
        RoomDetailsHarness h;
        h.Open(QStringLiteral("Blue Room"), QStringLiteral("e42"));
        EXPECT_EQ(kRoomDetailsReads, h.Sent(5));
        h.Answer({QString(), QString(), QStringLiteral("@@@@@@@@"), QStringLiteral("@@@@@@@@@@"),
                  QStringLiteral("@@@@@@@@")});
        // Room PIN cleared, moderator PIN replaced, webcast PIN untouched.
        QLineEdit* roomPin = h.Child("EditRoomDetailsRoomPin");
        roomPin->selectAll();
        QTest::keyClick(roomPin, Qt::Key_Backspace);
        QLineEdit* moderator = h.Child("EditRoomDetailsModeratorPin");
        moderator->selectAll();
        QTest::keyClicks(moderator, QStringLiteral("4321"));
        ASSERT_TRUE(h.Child<NDImageButton>("SaveButton")->isEnabled());
        h.window->OnApplyClicked();
        EXPECT_EQ((std::vector<std::string>{"1046 1 e42", "1048 0 e42 4321"}), h.Sent(2));
        // The new PIN fails with error 12: the row's box, then the five reads again.
        auto box = RoomDetailsAnswerNextBox(false);
        RoomScript failing{
            QString(), QString(), QString(), QString(), QString(), [](const NDRequestResponse* r) {
                return r->GetRequestType() == ND_REQUEST_TYPE_ROOM_MODERATOR_PIN ? 12 : 0;
            }};
        failing.valueRefused = row.refused;
        h.Answer(failing);
        EXPECT_EQ(row.box, box->toStdString());
        const std::vector<std::string> again = h.Sent(10);
        EXPECT_EQ(10u, again.size());
        EXPECT_EQ(kRoomDetailsReads, std::vector<std::string>(again.end() - 5, again.end()));
        h.Answer({});
    }
}

// Save waits for the PIN reads of each show: pressed before them, or after a failed one, it would
// remove PINs the user never saw.
TEST(NDRoomDetailsWindowPins, SaveWaitsForTheThreePinReadsOfTheShow)
{
    RoomDetailsHarness h;
    h.Open(QStringLiteral("Blue Room"), QStringLiteral("e42"));
    EXPECT_EQ(kRoomDetailsReads, h.Sent(5));
    auto* save = h.Child<NDImageButton>("SaveButton");
    EXPECT_FALSE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(h.window->isVisible());
    // The webcast PIN read fails: Save stays disabled, also after typing.
    h.Answer({QString(), QString(), QStringLiteral("@@@@@@@@"), QString(), QString(),
              [](const NDRequestResponse* r)
              { return r->GetRequestType() == ND_REQUEST_TYPE_ROOM_WEBCAST_PIN ? 5 : 0; }});
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(h.Child("EditRoomDetailsModeratorPin"), QStringLiteral("1234"));
    EXPECT_FALSE(save->isEnabled());
    // The next show reads again, and its answers enable Save.
    h.window->hide();
    h.window->show();
    EXPECT_EQ(kRoomDetailsReads, h.Sent(5));
    EXPECT_FALSE(save->isEnabled());
    h.Answer({});
    EXPECT_TRUE(save->isEnabled());
    h.window->close();
}

TEST(NDRoomDetailsWindowLinks, CreateRemoveAndCopyWhole)
{
    RoomDetailsHarness h;
    h.Open(QStringLiteral("Blue Room"), QStringLiteral("e42"));
    EXPECT_EQ(kRoomDetailsReads, h.Sent(5));
    const QString longLink = QStringLiteral("https://p.example/flex.html?roomdirect&key=") +
                             QString(257, QLatin1Char('k'));
    ASSERT_EQ(300, longLink.size());
    h.Answer({longLink, QStringLiteral("https://p.example/webcast?key=w1")});
    EXPECT_EQ(longLink, h.Child("EditRoomDetailsRoomLink")->text());
    QTest::mouseClick(h.Child<NDImageButton>("CopyRoomLinkButton"), Qt::LeftButton);
    EXPECT_EQ(longLink, QApplication::clipboard()->text(QClipboard::Clipboard));
    QTest::mouseClick(h.Child<NDImageButton>("CopyWebcastLinkButton"), Qt::LeftButton);
    EXPECT_EQ("https://p.example/webcast?key=w1",
              QApplication::clipboard()->text(QClipboard::Clipboard).toStdString());

    QTest::mouseClick(h.Child<NDImageButton>("CreateRoomLinkButton"), Qt::LeftButton);
    QTest::mouseClick(h.Child<NDImageButton>("CreateWebcastLinkButton"), Qt::LeftButton);
    EXPECT_EQ((std::vector<std::string>{"1044 0 e42", "1045 0 e42"}), h.Sent(2));
    auto no = RoomDetailsAnswerNextBox(false);
    QTest::mouseClick(h.Child<NDImageButton>("RemoveRoomLinkButton"), Qt::LeftButton);
    EXPECT_EQ(
        "Are you sure you want to remove this link?  Contacts who had the previous link "
        "will no longer be able to access the room.",
        no->toStdString());
    auto yes = RoomDetailsAnswerNextBox(true);
    QTest::mouseClick(h.Child<NDImageButton>("RemoveWebcastLinkButton"), Qt::LeftButton);
    EXPECT_EQ(*no, *yes);
    EXPECT_EQ((std::vector<std::string>{"1045 1 e42"}), h.Sent(1));
    // Answers to changes read everything again.
    h.Answer({});
    const std::vector<std::string> reads = h.Sent(15);
    EXPECT_EQ(15u, reads.size());
    h.Answer({});
    h.window->close();
}

class NDRoomDetailsWindowInvite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bin.isValid());
        const QString script = bin.filePath(QStringLiteral("xdg-email"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"$0.args.part\"\n"
            "mv \"$0.args.part\" \"$0.args\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        path = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8() + ":" + path);
    }
    void TearDown() override { qputenv("PATH", path); }
    QString Args() const
    {
        QFile file(bin.filePath(QStringLiteral("xdg-email.args")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir bin;
    QByteArray path;
};

TEST_F(NDRoomDetailsWindowInvite, NoLinkAsksThenTheAnswerStartsTheMailProgram)
{
    RoomDetailsHarness h;
    h.Open(QStringLiteral("Blue Room"), QStringLiteral("e42"));
    EXPECT_EQ(kRoomDetailsReads, h.Sent(5));
    h.Answer({});
    auto no = RoomDetailsAnswerNextBox(false);
    h.window->OnEmailInvite();
    EXPECT_EQ("Your room does not have a link setup.Would you like one created?",
              no->toStdString());
    auto yes = RoomDetailsAnswerNextBox(true);
    h.window->OnEmailInvite();
    EXPECT_EQ((std::vector<std::string>{"1055 content 2 caller 2 e42"}), h.Sent(1));
    h.Answer({});
    ASSERT_TRUE(NDTestWaitUntil([&] { return !Args().isEmpty(); }, 20000));
    EXPECT_EQ(
        "--subject\n--\nJoin my room\n--\n--body\n--\nLine one\n"
        "https://p.example/join?key=a&b=c\n--\n",
        Args().toStdString());

    // A portal without the operation: the branded text, and no mail program.
    QFile::remove(bin.filePath(QStringLiteral("xdg-email.args")));
    auto refused = RoomDetailsAnswerNextBox(false);
    auto* invite = new NDRequestResponseInviteContent(2);
    invite->SetFailed(3);
    invite->SetUnsupported(true);
    h.Deliver(invite);
    EXPECT_EQ("This NabroPortal doesn't support this operation", refused->toStdString());
    // A portal that failed to make it (a fault, no answer) is told as such, and no mail program.
    auto failed = RoomDetailsAnswerNextBox(false);
    auto* faulted = new NDRequestResponseInviteContent(2);
    faulted->SetFailed(3);
    h.Deliver(faulted);
    EXPECT_EQ("Error contacting NabroPortal", failed->toStdString());
    EXPECT_TRUE(Args().isEmpty());
    // A moderator-mode answer is freed and changes nothing.
    h.Deliver(new NDRequestResponse(ND_REQUEST_TYPE_ROOM_MODERATOR_MODE));
    EXPECT_TRUE(h.window->isVisible());
    EXPECT_TRUE(Args().isEmpty());
    h.window->close();
}

TEST(NDRoomDetailsWindowContact, ChangesOfTheSelectedRoom)
{
    RoomDetailsHarness h;
    h.Open(QStringLiteral("Blue Room"), QStringLiteral("e42"));
    EXPECT_EQ(kRoomDetailsReads, h.Sent(5));
    h.Answer({QStringLiteral("https://p.example/r"), QString(), QStringLiteral("@@@@@@@@")});
    NDContact same = NDTestRoom(QStringLiteral("Blue Room"), QStringLiteral("e42"));
    emit h.controller->RefreshContact(&same);
    EXPECT_TRUE(h.window->isVisible());
    EXPECT_EQ("https://p.example/r", h.Child("EditRoomDetailsRoomLink")->text().toStdString());
    // Another room given to the window empties the fields at once.
    NDContact other = NDTestRoom(QStringLiteral("Red Room"), QStringLiteral("e43"));
    h.window->SetContact(&other);
    EXPECT_TRUE(h.Child("EditRoomDetailsRoomLink")->text().isEmpty());
    EXPECT_TRUE(h.Child("EditRoomDetailsRoomPin")->text().isEmpty());
    EXPECT_FALSE(h.Child<NDImageButton>("CopyRoomLinkButton")->isEnabled());
    // The open window gets no show for it: its values are read at once, and Save waits for them.
    EXPECT_EQ((std::vector<std::string>{"1044 2 e43", "1045 2 e43", "1046 2 e43", "1048 2 e43",
                                        "1047 2 e43"}),
              h.Sent(5));
    EXPECT_FALSE(h.Child<NDImageButton>("SaveButton")->isEnabled());
    h.Answer({QStringLiteral("https://p.example/red")});
    EXPECT_EQ("https://p.example/red", h.Child("EditRoomDetailsRoomLink")->text().toStdString());
    EXPECT_TRUE(h.Child<NDImageButton>("SaveButton")->isEnabled());
    // Another room selected elsewhere closes the window.
    emit h.controller->RefreshContact(&same);
    EXPECT_FALSE(h.window->isVisible());
    // A hide empties the fields.
    h.Open(QStringLiteral("Blue Room"), QStringLiteral("e42"));
    EXPECT_EQ(kRoomDetailsReads, h.Sent(5));
    h.Answer({QStringLiteral("https://p.example/r")});
    h.window->hide();
    EXPECT_TRUE(h.Child("EditRoomDetailsRoomLink")->text().isEmpty());
}

class NDRoomDetailsWindowX11 : public ::testing::Test
{
};

TEST_F(NDRoomDetailsWindowX11, TypedPinAndSaveReachTheBridgeAndCopyReachesTheClipboard)
{
    RoomDetailsHarness h;
    h.Open(QStringLiteral("Blue Room"), QStringLiteral("e42"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.window));
    EXPECT_EQ(kRoomDetailsReads, h.Sent(5));
    h.Answer({QStringLiteral("https://p.example/flex.html?roomdirect&key=") +
              QString(257, QLatin1Char('x'))});
    EXPECT_EQ(QSize(314, 559), NDXProbe::Window(h.window).size);

    auto* copy = h.Child<NDImageButton>("CopyRoomLinkButton");
    ASSERT_TRUE(NDXProbe::MouseMove(copy, copy->rect().center()));
    ASSERT_TRUE(NDXProbe::Click());
    const QString expected = h.Child("EditRoomDetailsRoomLink")->text();
    // xclip asks this program for the clipboard, so the event loop must run while it reads.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    ASSERT_TRUE(xclip.waitForStarted(20000));
    ASSERT_TRUE(NDTestWaitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(expected, QString::fromUtf8(xclip.readAllStandardOutput()));

    QLineEdit* pin = h.Child("EditRoomDetailsRoomPin");
    ASSERT_TRUE(NDXProbe::MouseMove(pin, pin->rect().center()));
    ASSERT_TRUE(NDXProbe::Click());
    ASSERT_TRUE(NDTestWaitUntil([&] { return pin->hasFocus(); }, 20000));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("4321")));
    ASSERT_TRUE(NDTestWaitUntil([&] { return pin->text() == QStringLiteral("4321"); }, 20000));
    auto* save = h.Child<NDImageButton>("SaveButton");
    ASSERT_TRUE(NDXProbe::MouseMove(save, save->rect().center()));
    ASSERT_TRUE(NDXProbe::Click());
    const std::vector<std::string> sent = h.Sent(3);
    EXPECT_EQ((std::vector<std::string>{"1046 0 e42 4321", "1048 1 e42", "1047 1 e42"}), sent);
    h.Answer({});
}
}  // namespace
