// The room-PIN prompt of a room link offscreen, with the real controller over the recording
// bridge: the first prompt and its place, Done and Enter, the repeated guest join and join as
// user with the choices the controller kept, the retry with its red notice and shake, Cancel; and
// the whole loop from the room link through the guest window, two PIN prompts and the join that
// is accepted.

#include "NDRoomLinkPin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <memory>
#include <vector>

#include "NDCallPromptTestSupport.h"
#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDFancyPlaceHolderLineEdit.h"
#include "NDGuestLoginButton.h"
#include "NDImageButton.h"
#include "NDLog.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRoomLinkAsGuest.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"
#include "NDWindowWidget.h"

namespace
{
constexpr int kRoomLinkPinWaitMs = 20000;

// Runs before and after each test, so that mute choices or a saved guest window place left by one
// test cannot change the next.
void ClearRoomLinkPinSettings()
{
    for (const char* key : {"callPref/cameraMute", "callPref/micMute", "callPref/speakerMute",
                            "NDRoomLinkAsGuest/bounds", "general/Enable Check For Upgrades"})
        NDSettings()->remove(QString::fromLatin1(key));
}

// Two routes are tested. Pin() makes a prompt of the test's own, whose requests land in sent and
// go no further; the loop test uses the controller's prompt, whose requests are read from the
// bridge with TakeOne. Both prompts ask the same kind of controller for the kept choices.
class NDRoomLinkPinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests compare label and button texts in English, so nothing below makes sense
        // without the catalogue.
        ASSERT_TRUE(catalogue.Loaded());
        ClearRoomLinkPinSettings();
        // The joins go straight to the bridge, without the software-version check first.
        NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Enable Check For Upgrades"), 0);
        // Counted before the controller exists, so that requests made during its construction are
        // part of the leak check too.
        liveAtStart = NDRequestResponseLiveCount();
        // The factory notes the bridge it makes in the fixture's plain pointer, which the fixture
        // uses but never deletes.
        controller = new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; });
    }
    void TearDown() override
    {
        // The order matters: the prompt holds a pointer to the controller and Drop needs the
        // bridge, so both come before the controller is deleted. The count is read last, when
        // everything that may hold a request is gone.
        sent.clear();
        pin.reset();
        Drop();
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        // processEvents does not carry out deleteLater by itself, so pending deletions are forced
        // here, ahead of the count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ClearRoomLinkPinSettings();
        // Each request made in the test must have been freed by now; one forgotten request makes
        // the count one higher than at the start.
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount());
    }

    // What reached the bridge so far, handed over to the test.
    std::vector<std::unique_ptr<NDRequestResponse>> Take()
    {
        // Posted events run first, since they may be what passes a request on to the bridge; the
        // empty job then makes a pass through the bridge's thread before the list is read.
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
        std::vector<std::unique_ptr<NDRequestResponse>> taken;
        for (NDRequestResponse* request : bridge->TakeRequests()) taken.emplace_back(request);
        return taken;
    }
    // The returned vector is destroyed at once, and its unique_ptrs free the requests.
    void Drop() { Take(); }
    // The first request of the type among those taken; the test owns it.
    template <typename T>
    std::unique_ptr<T> TakeOne(int type)
    {
        // Stays null when the wait runs out, which also records a failure; callers assert on it
        // before use.
        std::unique_ptr<T> found;
        // Each poll empties the bridge. Requests of another type, and further ones of the same
        // type, are freed with their batch, so a test cannot ask for them afterwards.
        EXPECT_TRUE(NDTestWaitUntil(
            [&]
            {
                for (auto& request : Take())
                    if (!found && request->GetRequestType() == type)
                        found.reset(static_cast<T*>(request.release()));
                return found != nullptr;
            },
            kRoomLinkPinWaitMs));
        return found;
    }
    // The answer goes back as the client bridge sends it, from its own thread.
    void Answer(NDRequestResponse* answer)
    {
        bridge->RunOnBridgeThread([&] { bridge->SendResponse(answer); });
        // Lets the controller's side of the answer run on this thread before the caller looks at
        // the windows.
        QCoreApplication::processEvents();
    }
    // The controller keeps the choices of the room-link join it forwards.
    void ForwardGuestJoin(bool share, bool camera, bool microphone, bool speaker)
    {
        auto* join = new NDRequestResponseJoinLinkAsGuest();
        join->SetPortal(QStringLiteral("https://p.example"));
        join->SetInstantShare(share);
        join->SetMuteCamera(camera);
        join->SetMuteMicrophone(microphone);
        join->SetMuteSpeaker(speaker);
        controller->OnRequest(join);
        // Takes the forwarded join off the bridge, so that later checks don't meet it.
        Drop();
    }
    NDRoomLinkPin* Pin()
    {
        // One window per test, made on first use. Its state, such as firstPrompt and the label's
        // colour, therefore carries over from one step to the next, which the retry steps rely on.
        if (pin == nullptr)
        {
            pin = std::make_unique<NDRoomLinkPin>(nullptr, controller);
            // sent plays the receiver of SendRequest and so takes ownership. The prompt is the
            // context object, so the connection ends with it.
            QObject::connect(pin.get(), &NDRoomLinkPin::SendRequest, pin.get(),
                             [this](NDRequestResponse* request) { sent.emplace_back(request); });
        }
        return pin.get();
    }
    QLabel* PinLabel(NDRoomLinkPin* window)
    {
        return window->findChild<QLabel*>(QStringLiteral("pinLabel"));
    }
    NDFancyGuestPlaceHolderLineEdit* PinField(NDRoomLinkPin* window)
    {
        return window->findChild<NDFancyGuestPlaceHolderLineEdit*>(QStringLiteral("pinEdit"));
    }
    NDImageButton* Button(NDRoomLinkPin* window, const char* name)
    {
        return window->findChild<NDImageButton*>(QString::fromLatin1(name));
    }

    NDTestEnglishCatalogue catalogue;
    int liveAtStart = 0;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller = nullptr;
    std::unique_ptr<NDRoomLinkPin> pin;
    std::vector<std::unique_ptr<NDRequestResponse>> sent;
};
}  // namespace

// Checks the window as constructed, before any ShowPrompt: the title is still the fixed one and
// Done is disabled because the field is empty.
TEST_F(NDRoomLinkPinTest, Form)
{
    NDRoomLinkPin* window = Pin();
    EXPECT_EQ(QStringLiteral("NDRoomLinkPin"), window->objectName());
    // Equal minimum and maximum make the size fixed. This is why a saved place can move the prompt
    // but not resize it.
    EXPECT_EQ(QSize(355, 155), window->minimumSize());
    EXPECT_EQ(QSize(355, 155), window->maximumSize());
    EXPECT_EQ(QStringLiteral("Nabro"), window->windowTitle());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(QRect(40, 10, 275, 33), PinLabel(window)->geometry());
    EXPECT_EQ(QStringLiteral(" Enter Room PIN"), PinLabel(window)->text());
    EXPECT_EQ(QRect(40, 50, 274, 37), PinField(window)->geometry());
    EXPECT_EQ(QLineEdit::Password, PinField(window)->echoMode());
    EXPECT_EQ(QStringLiteral("Room PIN"), PinField(window)->placeholderText());
    EXPECT_TRUE(PinField(window)->IsTipEnabled());
    const struct
    {
        const char* name;
        const char* text;
        QRect geometry;
        bool enabled;
    } buttons[] = {
        {"CancelButton", "Cancel", QRect(30, 100, 133, 34), true},
        {"DoneButton", "Done", QRect(190, 100, 133, 34), false},
    };
    for (const auto& row : buttons)
    {
        SCOPED_TRACE(row.name);
        NDImageButton* button = Button(window, row.name);
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(QString::fromLatin1(row.text), button->text());
        EXPECT_EQ(row.geometry, button->geometry());
        EXPECT_EQ(row.enabled, button->isEnabled());
        EXPECT_EQ(Qt::NoFocus, button->focusPolicy());
    }
    EXPECT_TRUE(window->IsFirstPrompt());
    // No more than 15 characters go in.
    QTest::keyClicks(PinField(window), QString(20, QLatin1Char('7')));
    // Twenty keys are typed and the last five are refused. The window's constructor sets no such
    // limit, so a change to the form or the field class can break this.
    EXPECT_EQ(15, PinField(window)->text().size());
}

// Pins the order of signals and slots in the meta-object: signals first, then slots as declared.
// SendRequest has index 0 and OnPressedEnter index 4, so adding, removing or moving one in the
// header fails here.
TEST_F(NDRoomLinkPinTest, SignalsAndSlotsInOrder)
{
    const QMetaObject* meta = Pin()->metaObject();
    const char* expected[] = {"SendRequest(NDRequestResponse*)", "OnJoin()", "OnClose()",
                              "OnTextEdited(QString)", "OnPressedEnter()"};
    // methodOffset leaves out the methods of the base classes. The count is asserted first so that
    // the loop stays within the prompt's own methods.
    ASSERT_EQ(int(std::size(expected)), meta->methodCount() - meta->methodOffset());
    for (int i = 0; i < int(std::size(expected)); ++i)
        EXPECT_EQ(QByteArray(expected[i]),
                  meta->method(meta->methodOffset() + i).methodSignature());
}

// One window goes through Done, a refused PIN, Cancel and a new link. Each step starts from the
// state the step before it left, so they can't be reordered.
TEST_F(NDRoomLinkPinTest, PromptDoneRetryCancel)
{
    // In order: share, camera, microphone, speaker. Only the microphone is off, so a mix-up
    // between it and another choice shows in the repeated join.
    ForwardGuestJoin(true, true, false, true);
    NDRoomLinkPin* window = Pin();
    // The guest window's saved place (stored when it closed), which a first prompt takes before
    // the show centres it.
    NDRoomLinkAsGuest guestWindow(nullptr, nullptr);
    guestWindow.show();
    // Moved before close(), because closing is what stores the place.
    guestWindow.move(123, 77);
    guestWindow.close();
    const QRect saved = NDReadSavedWindowBounds(&guestWindow);
    ASSERT_FALSE(saved.isNull());
    window->ShowPrompt(QStringLiteral("https://p.example"), QStringLiteral("Key1"),
                       QStringLiteral("Gus"), true, &guestWindow);
    // Only the corner is compared: the prompt's fixed size keeps it from taking the guest window's
    // width and height.
    EXPECT_EQ(saved.topLeft(), window->geometry().topLeft());
    EXPECT_EQ(QStringLiteral(" Enter Room PIN"), PinLabel(window)->text());
    EXPECT_TRUE(PinLabel(window)->styleSheet().isEmpty());
    EXPECT_EQ(QStringLiteral("https://p.example"), window->windowTitle());
    window->show();
    EXPECT_NE(saved.topLeft(), window->geometry().topLeft());

    // Nothing to send while the field is empty.
    EXPECT_FALSE(Button(window, "DoneButton")->isEnabled());
    // Enter doesn't pass through the disabled button, so this tests the check in OnPressedEnter.
    QTest::keyClick(PinField(window), Qt::Key_Return);
    EXPECT_TRUE(sent.empty());
    QTest::keyClicks(PinField(window), QStringLiteral("1234"));
    EXPECT_TRUE(Button(window, "DoneButton")->isEnabled());
    // Has to exist before the click, as OnJoin writes its log lines during it.
    NDTestLogCapture capture;
    QTest::mouseClick(Button(window, "DoneButton"), Qt::LeftButton);
    // The signal is connected directly on the same thread, so the request is in sent as soon as
    // the click returns.
    ASSERT_EQ(1u, sent.size());
    auto* join = dynamic_cast<NDRequestResponseJoinLinkAsGuest*>(sent.back().get());
    ASSERT_NE(nullptr, join);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(QStringLiteral("https://p.example"), join->GetPortal());
    EXPECT_EQ(QStringLiteral("Key1"), join->GetRoomKey());
    EXPECT_EQ(QStringLiteral("Gus"), join->GetGuestName());
    EXPECT_EQ(QStringLiteral("1234"), join->GetRoomPin());
    EXPECT_TRUE(join->IsVersionChecked());
    // 0 is an ordinary join; the cancel further down carries 1.
    EXPECT_EQ(0, join->GetJoinState());
    EXPECT_TRUE(join->GetInstantShare());
    EXPECT_TRUE(join->GetMuteCamera());
    EXPECT_FALSE(join->GetMuteMicrophone());
    EXPECT_TRUE(join->GetMuteSpeaker());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "muteCamera when sending pin=1"));
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "muteMicrophone =0"));
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "muteSpeaker =1"));
    // The PIN itself is never logged.
    for (const NDTestLogRecord& record : capture.Records())
        EXPECT_EQ(std::string::npos, record.message.find("1234")) << record.message;

    // The portal refused it: the next prompt says so, in red, and shakes; the field is empty.
    window->ShowPrompt(QStringLiteral("https://p.example"), QStringLiteral("Key1"),
                       QStringLiteral("Gus"), true, &guestWindow);
    // Nobody called SetFirstPrompt: the click on Done cleared the flag, and that alone selects
    // this text.
    EXPECT_EQ(QStringLiteral("The PIN you entered is incorrect"), PinLabel(window)->text());
    EXPECT_EQ(QStringLiteral("color: red;"), PinLabel(window)->styleSheet());
    window->show();
    // The earlier "1234" was still in the field when the window closed; showing it again cleared
    // it.
    EXPECT_TRUE(PinField(window)->text().isEmpty());
    EXPECT_FALSE(Button(window, "DoneButton")->isEnabled());
    // Read after show(), which centres the window. An earlier value would differ from x() even
    // without a shake.
    const int start = window->x();
    std::vector<int> xs;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            xs.push_back(window->x());
            return xs.back() != start;
        },
        kRoomLinkPinWaitMs));
    ASSERT_TRUE(NDTestWaitUntil([&] { return window->x() == start; }, kRoomLinkPinWaitMs));
    // The first edit gives the field its normal look back.
    QTest::keyClicks(PinField(window), QStringLiteral("9"));
    // The border image is absent from the style set at construction, so this text proves that the
    // edit took the branch for a pending error.
    EXPECT_EQ(QStringLiteral("QLineEdit {color : #535353;border-image: "
                             "url(:/images/GuestLogin/login_guest_input.png) 5 5 5 5 stretch "
                             "stretch;}"),
              PinField(window)->styleSheet());

    // Cancel on a guest join: one cancel, join state 1, and the prompt hides.
    sent.clear();
    QTest::mouseClick(Button(window, "CancelButton"), Qt::LeftButton);
    // sent was emptied just before, so the one request counted here is the cancel and not the
    // earlier join.
    ASSERT_EQ(1u, sent.size());
    auto* cancel = dynamic_cast<NDRequestResponseJoinLinkAsGuest*>(sent.back().get());
    ASSERT_NE(nullptr, cancel);
    EXPECT_EQ(1, cancel->GetJoinState());
    // The field holds "9" at this point, yet the cancel carries no PIN.
    EXPECT_TRUE(cancel->GetRoomPin().isEmpty());
    EXPECT_FALSE(window->isVisible());

    // A new link: the plain question again, in the form's look.
    window->SetFirstPrompt(true);
    window->ShowPrompt(QStringLiteral("https://p.example"), QStringLiteral("Key2"),
                       QStringLiteral("Gus"), true, nullptr);
    // Cancel had cleared firstPrompt as well, so without the SetFirstPrompt(true) above this would
    // still be the error text.
    EXPECT_EQ(QStringLiteral(" Enter Room PIN"), PinLabel(window)->text());
    EXPECT_TRUE(PinLabel(window)->styleSheet().isEmpty());
    // Without saved bounds of the guest window the prompt keeps its own place.
    NDSettings()->remove(QStringLiteral("NDRoomLinkAsGuest/bounds"));
    window->move(11, 22);
    window->ShowPrompt(QStringLiteral("https://p.example"), QStringLiteral("Key2"),
                       QStringLiteral("Gus"), true, &guestWindow);
    // The prompt is hidden here, so no centring interferes, and (11, 22) survives because the
    // missing setting gives null bounds. It still counts as a first prompt, since ShowPrompt
    // leaves the flag alone.
    EXPECT_EQ(QPoint(11, 22), window->geometry().topLeft());
}

TEST_F(NDRoomLinkPinTest, JoinAsUser)
{
    auto* user = new NDRequestResponseJoinLinkAsUser();
    user->SetPortal(QStringLiteral("https://p.example"));
    // The only choice switched on; it has to come back in the repeated join while the camera stays
    // off.
    user->SetMuteMicrophone(true);
    controller->OnRequest(user);
    Drop();
    NDRoomLinkPin* window = Pin();
    window->ShowPrompt(QStringLiteral("https://p.example"), QStringLiteral("Key3"),
                       QStringLiteral("una"), false, nullptr);
    window->show();
    QTest::keyClicks(PinField(window), QStringLiteral("4321"));
    // Sends with Enter instead of Done, so OnJoin is reached through OnPressedEnter.
    QTest::keyClick(PinField(window), Qt::Key_Return);
    ASSERT_EQ(1u, sent.size());
    auto* join = dynamic_cast<NDRequestResponseJoinLinkAsUser*>(sent.back().get());
    ASSERT_NE(nullptr, join);
    EXPECT_EQ(QStringLiteral("una"), join->GetUserName());
    // OnJoin sets neither a password nor the login flags on a join as user, so these three checks
    // see the values a new request starts with.
    EXPECT_TRUE(join->GetPassword().isEmpty());
    EXPECT_EQ(QStringLiteral("4321"), join->GetRoomPin());
    EXPECT_EQ(QStringLiteral("Key3"), join->GetRoomKey());
    EXPECT_FALSE(join->IsLoginNeeded());
    EXPECT_FALSE(join->IsLoggedIn());
    EXPECT_TRUE(join->GetMuteMicrophone());
    EXPECT_FALSE(join->GetMuteCamera());

    // Cancel on a join as user sends nothing; the next prompt without a new link is a retry.
    sent.clear();
    window->ShowPrompt(QStringLiteral("https://p.example"), QStringLiteral("Key3"),
                       QStringLiteral("una"), false, nullptr);
    window->show();
    QTest::mouseClick(Button(window, "CancelButton"), Qt::LeftButton);
    // The same click on a guest join sends one request; here isGuest is false, so OnClose only
    // closes the window.
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->IsFirstPrompt());
}

// The loop through the real controller: the room link, the guest window's join, two PIN prompts
// and the accepted join. Every join carries the guest window's choices.
TEST_F(NDRoomLinkPinTest, LoopThroughTheController)
{
    auto* link = new NDRequestResponsePromptForRoomLink();
    link->SetPortal(QStringLiteral("https://loop.example"));
    link->SetRoomKey(QStringLiteral("LoopKey"));
    Answer(link);
    NDRoomLinkAsGuest* guest = controller->GetRoomLinkAsGuestWindow();
    ASSERT_NE(nullptr, guest);
    // The guest window may appear only after further events, so the test waits for it before
    // typing.
    ASSERT_TRUE(NDTestWaitUntil([&] { return guest->isVisible(); }, kRoomLinkPinWaitMs));
    auto* name = guest->findChild<QLineEdit*>(QStringLiteral("usernameEdit"));
    QTest::keyClicks(name, QStringLiteral("Loop Guest"));
    QTest::mouseClick(guest->findChild<QWidget*>(QStringLiteral("muteCameraButton")),
                      Qt::LeftButton);
    QTest::mouseClick(guest->findChild<QWidget*>(QStringLiteral("ConnectButton")), Qt::LeftButton);
    EXPECT_FALSE(guest->isVisible());

    std::vector<std::unique_ptr<NDRequestResponseJoinLinkAsGuest>> joins;
    // Both arrays are indexed by round: pins[round] is what the arriving join must carry, and
    // pins[round + 1] is typed next. Round 0 brings no PIN, gets 6 and types "1111"; round 1
    // brings "1111", gets 6 and types "2222"; round 2 brings "2222" and gets 0.
    const char* pins[] = {"", "1111", "2222"};
    const int results[] = {6, 6, 0};
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        auto join = TakeOne<NDRequestResponseJoinLinkAsGuest>(ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST);
        ASSERT_NE(nullptr, join);
        EXPECT_EQ(QString::fromLatin1(pins[round]), join->GetRoomPin());
        EXPECT_EQ(QStringLiteral("Loop Guest"), join->GetGuestName());
        EXPECT_EQ(QStringLiteral("LoopKey"), join->GetRoomKey());
        EXPECT_TRUE(join->GetMuteCamera());
        EXPECT_FALSE(join->GetMuteMicrophone());
        EXPECT_FALSE(join->GetMuteSpeaker());
        EXPECT_FALSE(join->GetInstantShare());
        // The bridge answers with the join itself, filled in.
        auto* answer = new NDRequestResponseJoinLinkAsGuest(*join);
        answer->SetResult(results[round]);
        Answer(answer);
        NDRoomLinkPin* prompt = controller->GetRoomLinkPinWindow();
        if (results[round] == 0)
        {
            // With result 0 no prompt may be showing; one made in an earlier round still exists
            // but is hidden.
            EXPECT_TRUE(prompt == nullptr || !prompt->isVisible());
            // Leaves before pins[round + 1] is read, which in round 2 would be past the end of the
            // array.
            break;
        }
        ASSERT_NE(nullptr, prompt);
        ASSERT_TRUE(NDTestWaitUntil([&] { return prompt->isVisible(); }, kRoomLinkPinWaitMs));
        // The controller keeps one prompt window, so in round 1 it remembers the PIN sent in round
        // 0 and shows the error text.
        EXPECT_EQ(round == 0 ? QStringLiteral(" Enter Room PIN")
                             : QStringLiteral("The PIN you entered is incorrect"),
                  PinLabel(prompt)->text());
        EXPECT_EQ(round == 0 ? QString() : QStringLiteral("color: red;"),
                  PinLabel(prompt)->styleSheet());
        QTest::keyClicks(PinField(prompt), QString::fromLatin1(pins[round + 1]));
        QTest::keyClick(PinField(prompt), Qt::Key_Return);
        EXPECT_FALSE(prompt->isVisible());
        joins.push_back(std::move(join));
    }
    // Only the two refused joins are stored; the accepted one leaves the loop before push_back.
    EXPECT_EQ(2u, joins.size());
}
