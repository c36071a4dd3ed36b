// The room-link window and its PIN prompt on a real X server under openbox, made by the controller
// over the recording bridge and read from outside: size, name and stay-on-top state (xwininfo,
// xprop), the pictures as the server holds them (import) against the pictures served, the texts
// over AT-SPI, and the PIN loop typed with xdotool.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QResource>
#include <QTest>
#include <memory>
#include <vector>

#include "NDAtspiReader.h"
#include "NDCallPromptTestSupport.h"
#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDImageTestSupport.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRoomLinkAsGuest.h"
#include "NDRoomLinkPin.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
// An upper bound rather than a delay: the QTest waits return as soon as their condition holds, so
// the full 20 seconds pass only when something fails.
constexpr int kRoomLinkX11WaitMs = 20000;

// The pictures of the window, from the program's own resources, at their places in the window.
struct RoomLinkX11Picture
{
    const char* path;
    // In window coordinates. The size has to be the resource's own, since the test compares
    // without scaling: the volume picture must be exactly 34 by 30 pixels.
    QRect geometry;
};
const RoomLinkX11Picture kRoomLinkX11Pictures[] = {
    {":/images/GuestLogin/nabro_logo_vertical.png", QRect(80, 50, 164, 60)},
    {":images/FavoritesWindow-4-2014/PopoverMute/tb_camera_on_reg.png", QRect(185, 440, 30, 30)},
    {":images/FavoritesWindow-4-2014/PopoverMute/tb_mic_on_reg.png", QRect(225, 440, 30, 30)},
    {":images/FavoritesWindow-4-2014/PopoverMute/tb_volume_on_reg.png", QRect(265, 440, 34, 30)},
};

// Activation is a request that the window manager grants later, so this waits for it. xdotool's
// keys go to whichever window has the keyboard, so the tests call this before they type.
bool RoomLinkX11ShowActive(QWidget* window)
{
    if (!NDTestWindowManager::ShowMapped(window))
        return false;
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, kRoomLinkX11WaitMs);
}

// Each test plays both ends of the controller: Answer hands it a response as if from the bridge,
// the test then acts on the window that comes up, and TakeGuestJoin collects the request that act
// produced. A copy of that request with a result set goes back through Answer for the next step.
class NDRoomLinkAtspiX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NDTestWindowManager::Start(); }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        ASSERT_TRUE(catalogue.Loaded());
        // Written before the controller is constructed, so the value is already in place when its
        // constructor runs; TearDown removes the key again.
        NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Enable Check For Upgrades"), 0);
        ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
        // The baseline is taken before the controller exists, so the comparison in TearDown covers
        // whatever the controller and the test create.
        liveAtStart = NDRequestResponseLiveCount();
        // The fixture keeps a plain pointer to the bridge it hands over, for driving it from the
        // tests; it deletes the controller but never the bridge itself.
        controller = new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; });
    }
    void TearDown() override
    {
        // The returned vector is dropped at once, which frees requests the test left behind. This
        // has to come before the controller is deleted, while the bridge can still be used.
        Take();
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        // Objects released with deleteLater are destroyed here instead of waiting for an event
        // loop, so that they are gone before the resources are unregistered and the live requests
        // are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        NDSettings()->remove(QStringLiteral("general/Enable Check For Upgrades"));
        QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount());
    }
    // Empties the bridge's list and makes the caller the owner: a request not moved out of the
    // vector is destroyed with it. Pending GUI events run first, since a click or key may not have
    // become a request yet.
    std::vector<std::unique_ptr<NDRequestResponse>> Take()
    {
        QCoreApplication::processEvents();
        // The job does nothing itself; it is run for the round trip through the bridge thread
        // before the list is read.
        bridge->RunOnBridgeThread([] {});
        std::vector<std::unique_ptr<NDRequestResponse>> taken;
        for (NDRequestResponse* request : bridge->TakeRequests()) taken.emplace_back(request);
        return taken;
    }
    // Polls until a guest join turns up. Each poll drains the bridge, so requests of other types,
    // and a second join in the same batch, are destroyed on the way and cannot be looked for
    // afterwards. On a timeout it records a failure and returns null, which the callers must
    // check.
    std::unique_ptr<NDRequestResponseJoinLinkAsGuest> TakeGuestJoin()
    {
        std::unique_ptr<NDRequestResponseJoinLinkAsGuest> found;
        EXPECT_TRUE(NDTestWaitUntil(
            [&]
            {
                for (auto& request : Take())
                    if (!found && request->GetRequestType() == ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST)
                        found.reset(
                            static_cast<NDRequestResponseJoinLinkAsGuest*>(request.release()));
                return found != nullptr;
            },
            kRoomLinkX11WaitMs));
        return found;
    }
    // The lambda refers to the parameter by reference, so it relies on the job having run before
    // RunOnBridgeThread returns. Events are processed afterwards so that the controller has acted
    // on the answer and callers can ask for its window straight away. The caller does not delete
    // the answer after this.
    void Answer(NDRequestResponse* answer)
    {
        bridge->RunOnBridgeThread([&] { bridge->SendResponse(answer); });
        QCoreApplication::processEvents();
    }
    NDRoomLinkAsGuest* ShowLink()
    {
        auto* link = new NDRequestResponsePromptForRoomLink();
        link->SetPortal(QStringLiteral("https://x11.example/portal"));
        link->SetRoomKey(QStringLiteral("X11Key"));
        Answer(link);
        return controller->GetRoomLinkAsGuestWindow();
    }

    NDTestEnglishCatalogue catalogue;
    NDTestImageCache cache;
    int liveAtStart = 0;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller = nullptr;
};
}  // namespace

TEST_F(NDRoomLinkAtspiX11, GuestWindowFromOutside)
{
    NDRoomLinkAsGuest* window = ShowLink();
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(RoomLinkX11ShowActive(window));
    NDXWindowInfo info;
    // The window manager sets the state some time after the window is mapped, hence the polling.
    // The last reading stays in info and serves the size and title checks below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            info = NDXProbe::Window(window);
            return info.valid && info.netWmState.contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
        },
        kRoomLinkX11WaitMs))
        << info.netWmState.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(QSize(330, 530), info.size);
    EXPECT_EQ(QStringLiteral("https://x11.example/portal"), info.wmName);

    // The pictures as the server holds them, pixel for pixel against the program's resource
    // pictures laid on the window's background.
    NDXProbe probe;
    // The pictures below are cut out of this capture, so it has to match the window's own
    // rendering first; otherwise a half-painted window would be compared.
    ASSERT_TRUE(probe.SameAsGrab(window, kRoomLinkX11WaitMs));
    for (const RoomLinkX11Picture& picture : kRoomLinkX11Pictures)
    {
        SCOPED_TRACE(picture.path);
        const QImage resource(QString::fromLatin1(picture.path));
        // A resource that failed to load is a null image of size 0 by 0, so it stops here and not
        // in a confusing pixel comparison.
        ASSERT_EQ(picture.geometry.size(), resource.size());
        QImage reference(resource.size(), QImage::Format_ARGB32);
        // The resource is blended over the window's background colour, so a fully transparent
        // pixel is expected as 252, 252, 252 on the screen.
        reference.fill(QColor(0xfc, 0xfc, 0xfc));
        // The temporary painter ends with this statement, so the image is no longer being painted
        // on when it is saved.
        QPainter(&reference).drawImage(0, 0, resource);
        // The x position keeps the names apart, from roomlink-80.png to roomlink-265.png; a new
        // picture needs an x of its own.
        const QString file =
            QDir(QDir::tempPath())
                .filePath(QStringLiteral("roomlink-%1.png").arg(picture.geometry.x()));
        ASSERT_TRUE(reference.save(file));
        EXPECT_EQ(0, NDTestPixelDifference(probe.Captured().copy(picture.geometry), file));
    }

    // The texts as a screen reader has them: the greeting and the link with the portal host.
    const QStringList objects = NDAtspiReadOwnTree();
    const QString all = objects.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("Welcome!"))) << all.toStdString();
    // The link's name runs over two lines: the text, then the host.
    const qsizetype at = all.indexOf(QStringLiteral("label|Join as a registered user."));
    ASSERT_GE(at, 0) << all.toStdString();
    // Fields are separated by a bar: in "label|Join as a registered user. ..." field 0 is the role
    // and field 1 the whole name, line break included, so the host on the second line is still
    // part of it.
    const QString linkName = all.mid(at).section(QLatin1Char('|'), 1, 1);
    const bool linkWithHost = linkName.contains(QStringLiteral("x11.example"));
    EXPECT_TRUE(linkWithHost) << all.toStdString();

    // In account mode the prompt names the portal before a password is typed.
    auto* modes = window->findChild<QLabel*>(QStringLiteral("LoginModes"));
    emit modes->linkActivated(QStringLiteral("http://nabro.example/mode"));
    ASSERT_TRUE(window->IsAccountMode());
    // The tree is read afresh, because the first reading was taken before the mode changed.
    const QString accountTexts = NDAtspiReadOwnTree().join(QLatin1Char('\n'));
    const qsizetype prompt = accountTexts.indexOf(QStringLiteral("label|Please log in to join."));
    ASSERT_GE(prompt, 0) << accountTexts.toStdString();
    EXPECT_TRUE(accountTexts.mid(prompt)
                    .section(QLatin1Char('|'), 1, 1)
                    .contains(QStringLiteral("x11.example")))
        << accountTexts.toStdString();
    window->close();
}

TEST_F(NDRoomLinkAtspiX11, PinLoopTypedWithXdotool)
{
    NDRoomLinkAsGuest* window = ShowLink();
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(RoomLinkX11ShowActive(window));
    auto* name = window->findChild<QLineEdit*>(QStringLiteral("usernameEdit"));
    // Nothing is clicked here: the name field is expected to take the focus by itself, and keys
    // sent earlier could be lost.
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, kRoomLinkX11WaitMs));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("Xdo Guest")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->text() == QStringLiteral("Xdo Guest"); },
                                kRoomLinkX11WaitMs));
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Return")));

    // Round n expects the join to carry pins[n], answers it with results[n] and types pins[n + 1]
    // into the prompt. So 1234 is typed in round 0, arrives in round 1 and is refused with 6, and
    // 98765 arrives in round 2 and is accepted with 0. The last result must be 0: its break is
    // what keeps pins[n + 1] inside the array.
    const char* pins[] = {"", "1234", "98765"};
    const int results[] = {6, 6, 0};
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        auto join = TakeGuestJoin();
        ASSERT_NE(nullptr, join);
        EXPECT_EQ(QString::fromLatin1(pins[round]), join->GetRoomPin());
        EXPECT_EQ(QStringLiteral("Xdo Guest"), join->GetGuestName());
        // The first join goes out unchecked; the ones repeated from the PIN prompt must be marked
        // as checked.
        EXPECT_EQ(round > 0, join->IsVersionChecked());
        // The answer is a copy of the request, so it keeps the portal, name and PIN of that join,
        // while the original still belongs to the test and is freed at the end of the round.
        auto* answer = new NDRequestResponseJoinLinkAsGuest(*join);
        answer->SetResult(results[round]);
        Answer(answer);
        NDRoomLinkPin* prompt = controller->GetRoomLinkPinWindow();
        if (results[round] == 0)
        {
            QCoreApplication::processEvents();
            EXPECT_TRUE(prompt == nullptr || !prompt->isVisible());
            break;
        }
        ASSERT_NE(nullptr, prompt);
        ASSERT_TRUE(RoomLinkX11ShowActive(prompt));
        auto* label = prompt->findChild<QLabel*>(QStringLiteral("pinLabel"));
        EXPECT_EQ(round == 0 ? QStringLiteral(" Enter Room PIN")
                             : QStringLiteral("The PIN you entered is incorrect"),
                  label->text());
        auto* field = prompt->findChild<QLineEdit*>(QStringLiteral("pinEdit"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, kRoomLinkX11WaitMs));
        ASSERT_TRUE(NDXProbe::Type(QString::fromLatin1(pins[round + 1])));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return field->text() == QString::fromLatin1(pins[round + 1]); },
                            kRoomLinkX11WaitMs));
        ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Return")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !prompt->isVisible(); }, kRoomLinkX11WaitMs));
    }
}

// The real mouse: a mute button, Connect, and Cancel on the PIN prompt that follows.
TEST_F(NDRoomLinkAtspiX11, MuteConnectAndCancelClickedWithTheMouse)
{
    // One click is expected to leave micMute true, so no value stored earlier may decide where the
    // button starts.
    NDSettings()->remove(QStringLiteral("callPref/micMute"));
    NDRoomLinkAsGuest* window = ShowLink();
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(RoomLinkX11ShowActive(window));
    // The pointer is moved to the widget's centre first; if that fails, no click is sent to
    // whatever lies under it.
    auto click = [](QWidget* widget)
    { return NDXProbe::MouseMove(widget, widget->rect().center()) && NDXProbe::Click(); };
    auto* microphone = window->findChild<QWidget*>(QStringLiteral("muteMicButton"));
    ASSERT_TRUE(click(microphone));
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        { return NDSettingsRead(QStringLiteral("callPref"), QStringLiteral("micMute")).toBool(); },
        kRoomLinkX11WaitMs));
    EXPECT_EQ(QStringLiteral("Microphone OFF upon connection"), microphone->toolTip());
    auto* name = window->findChild<QLineEdit*>(QStringLiteral("usernameEdit"));
    // The field must have the focus although the mouse was last used on the mute button, as the
    // name is typed without clicking into the field.
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, kRoomLinkX11WaitMs));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("Mouse Guest")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->text() == QStringLiteral("Mouse Guest"); },
                                kRoomLinkX11WaitMs));
    ASSERT_TRUE(click(window->findChild<QWidget*>(QStringLiteral("ConnectButton"))));
    auto join = TakeGuestJoin();
    ASSERT_NE(nullptr, join);
    EXPECT_TRUE(join->GetMuteMicrophone());
    EXPECT_FALSE(join->GetMuteCamera());
    // The window goes away on Connect itself, before any answer to the join has been sent.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kRoomLinkX11WaitMs));

    auto* answer = new NDRequestResponseJoinLinkAsGuest(*join);
    // The same result as in the PIN loop, used here to bring up the prompt.
    answer->SetResult(6);
    Answer(answer);
    NDRoomLinkPin* prompt = controller->GetRoomLinkPinWindow();
    ASSERT_NE(nullptr, prompt);
    ASSERT_TRUE(RoomLinkX11ShowActive(prompt));
    ASSERT_TRUE(click(prompt->findChild<QWidget*>(QStringLiteral("CancelButton"))));
    // Cancel is also reported as a guest join request, told apart by its join state of 1, which is
    // why the same helper finds it.
    auto cancel = TakeGuestJoin();
    ASSERT_NE(nullptr, cancel);
    EXPECT_EQ(1, cancel->GetJoinState());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompt->isVisible(); }, kRoomLinkX11WaitMs));
    NDSettings()->remove(QStringLiteral("callPref/micMute"));
}
