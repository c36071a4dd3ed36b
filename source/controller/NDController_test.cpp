// The controller core over the recording bridge: construction, start-up, the pending guest link,
// teardown, the slots and helpers, the action state and the routing of requests.

#include "NDController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NDApplication.h"
#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDConfigurationWindow.h"
#include "NDContact.h"
#include "NDContactTestSupport.h"
#include "NDControllerLogin.h"
#include "NDControllerPrivate.h"
#include "NDControllerSettings.h"
#include "NDControllerTestSupport.h"
#include "NDFavoritesWindow.h"
#include "NDHttpFileServer.h"
#include "NDLog.h"
#include "NDLoginWindow.h"
#include "NDNCPBase.h"
#include "NDPreferencesWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseFrameworkResize.h"
#include "NDRequestResponseGetCallStatistics.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseIncomingCall.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePluginMessage.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"

namespace
{
// The position of the first message that starts with the text, -1 when there is none.
int LoggedAt(const std::vector<std::string>& messages, const std::string& start)
{
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].rfind(start, 0) == 0)
            return int(i);
    return -1;
}

// A controller over a recording bridge; the windows it made on first use go with it, and every
// message the test or the controller made is gone at the end.
class ControllerHarness
{
public:
    ControllerHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; }))
    {
    }
    ~ControllerHarness()
    {
        // What reached the bridge, and what the test made: each is gone once the controller is.
        std::vector<QPointer<NDRequestResponse>> messages = made;
        for (const auto& request : bridge->EveryRequest()) messages.push_back(request);
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& message : messages) EXPECT_TRUE(message.isNull());
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    ControllerHarness(const ControllerHarness&) = delete;
    ControllerHarness& operator=(const ControllerHarness&) = delete;

    // A message the test made, watched until the end.
    template <typename Message>
    Message* Track(Message* message)
    {
        made.emplace_back(message);
        return message;
    }

    // What the bridge received, after a round trip through its thread, so nothing forwarded
    // before this call is still on its way.
    std::vector<NDRecordingBridge::Received> Settle()
    {
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
        return bridge->Requests();
    }

    // Answers the start-up's first configuration read, as the answer routing would, so the
    // second leaves the settings queue and the bridge holds all four.
    void DrainStartUp()
    {
        ASSERT_TRUE(WaitForConfigurationReads(1));
        // The second waits in the settings queue until the first is answered.
        Settle();
        ASSERT_EQ(1u, ConfigurationReads().size());
        controller->GetSettingsController()->HandleGetSetResponse(ConfigurationReads().front());
        ASSERT_TRUE(WaitForConfigurationReads(2));
    }

    std::vector<NDRequestResponseGetOrUpdateConfiguration*> ConfigurationReads() const
    {
        std::vector<NDRequestResponseGetOrUpdateConfiguration*> reads;
        for (const auto& entry : bridge->Requests())
            if (entry.request->GetRequestType() == ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION)
                reads.push_back(
                    static_cast<NDRequestResponseGetOrUpdateConfiguration*>(entry.request));
        return reads;
    }

    bool WaitForConfigurationReads(size_t count) const
    {
        for (int i = 0; i < 500 && ConfigurationReads().size() < count; ++i) QTest::qWait(10);
        return ConfigurationReads().size() >= count;
    }

    int liveBefore;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
    std::vector<QPointer<NDRequestResponse>> made;
};

// The serialised guest link with the time part replaced (empty for none).
QString StoredGuestLink(const QString& time)
{
    NDRequestResponseJoinLinkAsGuest link;
    link.SetPortal(QStringLiteral("https://portal.example"));
    link.SetRoomKey(QStringLiteral("RoomKey42"));
    link.SetGuestName(QStringLiteral("Guest Name"));
    link.SetVersionChecked(true);
    QStringList parts = link.Serialize()->split(QLatin1Char(';'));
    parts[5] = time;
    return parts.join(QLatin1Char(';'));
}
}  // namespace

TEST(NDControllerConstruction, JoinTimeoutFollowsTransitionalTimeoutsWithOneMinuteDefault)
{
    const struct
    {
        const char* stored;
        int interval;
    } cases[] = {
        {"3", 180000}, {nullptr, 60000}, {"x", 60000}, {"0", 60000}, {"-2", 60000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored == nullptr ? "absent" : c.stored);
        NDSettings()->remove(QStringLiteral("general/TransitionalTimeouts"));
        if (c.stored != nullptr)
            NDSettingsWrite(QStringLiteral("general"), QStringLiteral("TransitionalTimeouts"),
                            QString::fromLatin1(c.stored));
        ControllerHarness h;
        const auto timer = h.controller->GetPrivatePart()->joinTransitionTimer;
        ASSERT_TRUE(timer);
        EXPECT_EQ(c.interval, timer->interval());
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_FALSE(timer->isActive());
    }
}

TEST(NDControllerConstruction, MakesCallWindowAndBridgeAndNothingElse)
{
    ControllerHarness h;
    EXPECT_EQ("TAG_ND_3_6_3_017", h.controller->GetLocalVersionTag().toStdString());
    ASSERT_NE(nullptr, h.controller->GetCallWindow());
    EXPECT_EQ(h.bridge, h.controller->GetClientBridge());
    EXPECT_TRUE(h.bridge->isRunning());
    EXPECT_NE(nullptr, h.controller->GetLoginController());
    EXPECT_NE(nullptr, h.controller->GetSettingsController());
    EXPECT_FALSE(h.controller->HasOtherWindows());
    EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT, h.controller->GetActionState());
    EXPECT_FALSE(h.controller->GetPrivatePart()->wakeDelayTimer);
    // The video area has a native window for the client library to draw into.
    QWidget* video = h.controller->GetCallWindow()->GetVideoWidget();
    ASSERT_NE(nullptr, video);
    EXPECT_TRUE(video->testAttribute(Qt::WA_NativeWindow));
    EXPECT_NE(0u, video->winId());
}

// Each signal of the bridge that construction connects, emitted on the bridge's thread, runs its
// slot on the GUI thread; the two blocking ones return on the bridge's thread only after it ran.
// Each has exactly the controller's connection to exactly that slot.
TEST(NDControllerConstruction, EveryBridgeSignalReachesItsSlot)
{
    ControllerHarness h;
    NDController* controller = h.controller;
    NDRecordingBridge* bridge = h.bridge;
    QThread* gui = QCoreApplication::instance()->thread();
    NDTestLogCapture capture;
    auto onBridge = [&](const std::function<void()>& emitting)
    {
        bridge->RunOnBridgeThread(emitting);
        QCoreApplication::processEvents();
    };
    // For the blocking ones: the GUI thread keeps running its loop while the bridge waits.
    auto onBridgeBlocking = [&](const std::function<int()>& emitting)
    {
        auto seen = std::make_shared<std::atomic<int>>(-1);
        bridge->PostOnBridgeThread([seen, emitting] { seen->store(emitting()); });
        NDTestWaitUntil([&] { return seen->load() >= 0; }, 5000);
        return seen->load();
    };

    {
        SCOPED_TRACE("SendPlugInResponse: the answer routing");
        QThread* routedOn = nullptr;
        QObject::connect(controller, &NDController::SendStatisticsWindowResponse, controller,
                         [&](NDRequestResponse* response)
                         {
                             routedOn = QThread::currentThread();
                             delete response;
                         });
        auto* answer = h.Track(new NDRequestResponseGetCallStatistics());
        onBridge([&] { bridge->SendResponse(answer); });
        EXPECT_TRUE(NDTestWaitUntil([&] { return routedOn != nullptr; }, 20000));
        EXPECT_EQ(gui, routedOn);
    }
    {
        SCOPED_TRACE("SendPlugInRequest: routed like a window's request, back to the bridge");
        auto* raised = h.Track(new NDRequestResponseLogControl(2));
        const int id = raised->GetRequestId();
        onBridge([&] { emit bridge->SendPlugInRequest(raised); });
        ASSERT_TRUE(bridge->WaitForRequests(1));
        const auto received = bridge->Requests();
        EXPECT_EQ(raised, received.back().request);
        EXPECT_EQ("ND-NC Plug-In", received.back().threadName.toStdString());
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG,
                                      "Incoming Request ID: " + std::to_string(id) +
                                          " type: " + std::to_string(ND_REQUEST_TYPE_LOG_CONTROL)));
    }
    {
        SCOPED_TRACE("KeyPressedOnVideoRenderWindow");
        QSignalSpy keys(controller, &NDController::KeyPressedOnVideoRenderWindow);
        onBridge([&] { emit bridge->KeyPressedOnVideoRenderWindow(); });
        EXPECT_TRUE(NDTestWaitUntil([&] { return keys.count() == 1; }, 20000));
    }
    {
        SCOPED_TRACE("RetainLoggedEntityID");
        onBridge([&] { emit bridge->RetainLoggedEntityID(QStringLiteral("entity-7")); });
        EXPECT_TRUE(NDTestWaitUntil(
            [&] { return controller->GetLoggedEntityID() == QStringLiteral("entity-7"); }, 2000));
    }
    {
        SCOPED_TRACE("SignedOut");
        onBridge([&] { emit bridge->SignedOut(); });
        EXPECT_TRUE(NDTestWaitUntil(
            [&]
            { return NDTestLoggedStart(capture, ND_LOG_DEBUG, "signed-out received from NCP"); },
            2000));
    }
    {
        SCOPED_TRACE("OnPreDirectCallingJoiningOrInvitingComplete, blocking");
        // A slow slot queued before it has run when the blocking emission returns.
        std::atomic<int> handled{0};
        auto slow =
            QObject::connect(controller, &NDController::KeyPressedOnVideoRenderWindow, controller,
                             [&]
                             {
                                 QThread::msleep(50);
                                 ++handled;
                             });
        EXPECT_EQ(1, onBridgeBlocking(
                         [&]
                         {
                             emit bridge->KeyPressedOnVideoRenderWindow();
                             emit bridge->OnPreDirectCallingJoiningOrInvitingComplete();
                             return handled.load();
                         }));
        QObject::disconnect(slow);
    }
    {
        SCOPED_TRACE("ConferenceForming, blocking");
        EXPECT_EQ(1, onBridgeBlocking(
                         [&]
                         {
                             emit bridge->ConferenceForming(3);
                             return controller->GetJoiningWindow() != nullptr ? 1 : 0;
                         }));
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "Conference forming (3 steps)"));
    }
    {
        SCOPED_TRACE("ConferenceProgressing");
        // Its slot does nothing of its own; the connection is checked below.
        onBridge([&] { emit bridge->ConferenceProgressing(); });
    }
    {
        SCOPED_TRACE("ConferenceActive");
        controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        onBridge([&] { emit bridge->ConferenceActive(QStringLiteral("Room 9"), true); });
        EXPECT_TRUE(NDTestWaitUntil(
            [&] {
                return controller->GetActionState() ==
                       ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE;
            },
            2000));
        EXPECT_EQ(nullptr, controller->GetJoiningWindow());
    }
    {
        SCOPED_TRACE("ConferenceEnded");
        QSignalSpy lock(controller, &NDController::RoomLockStateChanged);
        QPointer<NDCallWindow> ended(controller->GetCallWindow());
        // The call window's end-of-call message comes as the controller's box: closed here.
        bool endedBox = false;
        NDTestOnNextModal(
            [&endedBox](QWidget* modal)
            {
                endedBox = modal->inherits("NDMessageBox");
                modal->close();
            });
        onBridge([&] { emit bridge->ConferenceEnded(true); });
        EXPECT_TRUE(NDTestWaitUntil([&] { return lock.count() == 1; }, 20000));
        EXPECT_TRUE(NDTestWaitUntil([&] { return endedBox; }, 20000));
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "Reached OnConferenceEnded"));
        // The call window is replaced by a new one, registered with the bridge.
        EXPECT_NE(ended.data(), controller->GetCallWindow());
        EXPECT_EQ(2u, bridge->Registrations().size());
    }
    {
        SCOPED_TRACE("IdleCallState");
        onBridge([&] { emit bridge->IdleCallState(); });
        EXPECT_TRUE(NDTestWaitUntil(
            [&]
            { return NDTestLoggedStart(capture, ND_LOG_INFO, "Handling a call state=idle event"); },
            2000));
    }
    {
        SCOPED_TRACE("ServerSignOut");
        controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        bool boxShown = false;
        NDTestOnNextModal(
            [&](QWidget* modal)
            {
                boxShown = modal->inherits("NDMessageBox");
                modal->close();
            });
        onBridge([&] { emit bridge->ServerSignOut(); });
        EXPECT_TRUE(NDTestWaitUntil([&] { return boxShown; }, 20000));
    }
    // The requests the rows made the controller send (the guest session's end, the first
    // contacts after the sign-in) are not what this test is about.
    h.Settle();
    for (NDRequestResponse* request : bridge->TakeRequests()) delete request;

    const struct
    {
        const char* signal;
        std::function<bool()> disconnect;
    } connections[] = {
        {"SendPlugInResponse(NDRequestResponse*)",
         [&]
         {
             return QObject::disconnect(bridge, &NDNCPBase::SendPlugInResponse, controller,
                                        &NDController::OnPlugInResponse);
         }},
        {"SendPlugInRequest(NDRequestResponse*)",
         [&]
         {
             return QObject::disconnect(bridge, &NDNCPBase::SendPlugInRequest, controller,
                                        &NDController::OnRequest);
         }},
        {"KeyPressedOnVideoRenderWindow()",
         [&]
         {
             return QObject::disconnect(bridge, &NDNCPBase::KeyPressedOnVideoRenderWindow,
                                        controller, &NDController::OnKeyPressedOnVideoRenderWindow);
         }},
        {"RetainLoggedEntityID(QString)",
         [&]
         {
             return QObject::disconnect(bridge, &NDNCPBase::RetainLoggedEntityID, controller,
                                        &NDController::OnRetainLastLoggedEntityID);
         }},
        {"SignedOut()",
         [&]
         {
             return QObject::disconnect(bridge, &NDNCPBase::SignedOut, controller,
                                        &NDController::OnSignedOut);
         }},
        {"OnPreDirectCallingJoiningOrInvitingComplete()",
         [&]
         {
             return QObject::disconnect(
                 bridge, &NDNCPBase::OnPreDirectCallingJoiningOrInvitingComplete, controller,
                 &NDController::OnPreDirectCallingJoiningOrInvitingComplete);
         }},
        {"ConferenceForming(int)",
         [&]
         {
             return QObject::disconnect(bridge, &NDNCPBase::ConferenceForming, controller,
                                        &NDController::OnConferenceForming);
         }},
        {"ConferenceProgressing()",
         [&]
         {
             return QObject::disconnect(bridge, &NDNCPBase::ConferenceProgressing, controller,
                                        &NDController::OnConferenceProgressing);
         }},
        {"ConferenceActive(QString,bool)",
         [&]
         {
             return QObject::disconnect(bridge, &NDNCPBase::ConferenceActive, controller,
                                        &NDController::OnConferenceActive);
         }},
        {"ConferenceEnded(bool)",
         [&]
         {
             return QObject::disconnect(bridge, &NDNCPBase::ConferenceEnded, controller,
                                        &NDController::OnConferenceEnded);
         }},
        {"IdleCallState()",
         [&]
         {
             return QObject::disconnect(bridge, &NDNCPBase::IdleCallState, controller,
                                        &NDController::OnCallStateIdle);
         }},
        {"ServerSignOut()",
         [&]
         {
             return QObject::disconnect(bridge, &NDNCPBase::ServerSignOut, controller,
                                        &NDController::OnServerSignOut);
         }},
    };
    for (const auto& c : connections)
    {
        SCOPED_TRACE(c.signal);
        EXPECT_EQ(1, bridge->ConnectionCount(c.signal));
        EXPECT_TRUE(c.disconnect());
        EXPECT_EQ(0, bridge->ConnectionCount(c.signal));
    }
    // And the requests' way in.
    EXPECT_TRUE(QObject::disconnect(controller, &NDController::SendRequest, bridge,
                                    &NDNCPBase::OnIncomingRequest));
}

TEST(NDControllerStartUp, RequestsInOrderThenLoginAndCertificates)
{
    const QString pki = NDTestPkiFolder();
    const QString bundle = QCoreApplication::applicationDirPath() + "/ca-certificates-base.crt";
    QList<QSslCertificate> expected;
    {
        QFile file(bundle);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const char* name : {"ca.pem", "server.pem"})
        {
            QFile part(pki + "/" + name);
            ASSERT_TRUE(part.open(QIODevice::ReadOnly));
            const QByteArray pem = part.readAll();
            expected += QSslCertificate::fromData(pem, QSsl::Pem);
            file.write(pem);
        }
    }
    ASSERT_EQ(2, expected.size());
    const qsizetype before = QSslConfiguration::defaultConfiguration().caCertificates().size();
    {
        ControllerHarness h;
        NDTestLogCapture capture;
        h.controller->StartUp();
        QFile::remove(bundle);
        h.DrainStartUp();
        const auto received = h.bridge->Requests();
        ASSERT_EQ(5u, received.size());
        // Both reads go through the settings queue and so reach the bridge after the prompt, the
        // history and the login start's message; the first read's answer lets the second go.
        EXPECT_EQ(ND_REQUEST_TYPE_ROOM_LINK_NOTIFICATION, received[0].request->GetRequestType());
        EXPECT_TRUE(
            static_cast<NDRequestResponsePromptForRoomLink*>(received[0].request)->IsAtStartUp());
        ASSERT_EQ(ND_REQUEST_TYPE_PORTAL_HISTORY, received[1].request->GetRequestType());
        // The history request carries nothing of its own; its answer brings the list.
        EXPECT_TRUE(static_cast<NDRequestResponsePortalHistory*>(received[1].request)
                        ->GetHistory()
                        .isEmpty());
        ASSERT_EQ(ND_REQUEST_TYPE_PLUGIN_MESSAGE, received[2].request->GetRequestType());
        EXPECT_EQ(0,
                  static_cast<NDRequestResponsePluginMessage*>(received[2].request)->GetMessage());
        const int kinds[] = {ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS,
                             ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK};
        for (int i = 0; i < 2; ++i)
        {
            auto* read = static_cast<NDRequestResponseGetOrUpdateConfiguration*>(
                received[size_t(3 + i)].request);
            ASSERT_EQ(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, read->GetRequestType());
            EXPECT_EQ(kinds[i], read->GetGoucRequestType());
            EXPECT_EQ(h.controller, read->GetRequester());
        }
        // The order in which start-up handed them on, and the login start after all four.
        const auto debug = NDTestLogMessages(capture, ND_LOG_DEBUG);
        std::vector<std::string> incoming;
        for (const auto& line : debug)
            if (line.rfind("Incoming Request ID: ", 0) == 0)
                incoming.push_back(line.substr(line.rfind(' ') + 1));
        ASSERT_LE(4u, incoming.size());
        EXPECT_EQ((std::vector<std::string>{"1017", "1017", "1053", "1061"}),
                  std::vector<std::string>(incoming.begin(), incoming.begin() + 4));
        const int login =
            LoggedAt(debug, "Controller is still thinking logged out. May be I missed auto login");
        ASSERT_GE(login, 0);
        int lastOfFour = -1;
        int seen = 0;
        for (size_t i = 0; i < debug.size() && seen < 4; ++i)
            if (debug[i].rfind("Incoming Request ID: ", 0) == 0)
            {
                lastOfFour = int(i);
                ++seen;
            }
        EXPECT_LT(lastOfFour, login);

        EXPECT_TRUE(
            NDTestLoggedStart(capture, ND_LOG_INFO,
                              "****SSl certificates old=" + std::to_string(before) + ", new=2"));
        const QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        for (const QSslCertificate& certificate : expected)
            EXPECT_TRUE(tls.caCertificates().contains(certificate));
        EXPECT_EQ(before + 2, tls.caCertificates().size());
        EXPECT_EQ(QSsl::SecureProtocols, tls.protocol());
        EXPECT_EQ(QSslSocket::AutoVerifyPeer, tls.peerVerifyMode());
    }
    {
        ControllerHarness h;
        NDTestLogCapture capture;
        h.controller->StartUp();
        h.DrainStartUp();
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "****SSl certificates old="));
        bool none = false;
        for (const auto& line : NDTestLogMessages(capture, ND_LOG_INFO))
            if (line.rfind("****SSl certificates old=", 0) == 0)
                none = line.size() > 7 && line.substr(line.size() - 7) == ", new=0";
        EXPECT_TRUE(none);
    }
}

TEST(NDControllerStartUp, PendingGuestLinkJoinsOnlyWhenRecent)
{
    const QDateTime now = QDateTime::currentDateTime();
    const struct
    {
        const char* name;
        QString time;
        bool joins;
    } cases[] = {
        {"two minutes ago", now.addSecs(-120).toString(Qt::TextDate), true},
        {"ten minutes ago", now.addSecs(-600).toString(Qt::TextDate), false},
        {"two hours and two minutes ago", now.addSecs(-7320).toString(Qt::TextDate), false},
        {"in the future", now.addSecs(600).toString(Qt::TextDate), false},
        {"without a time", QString(), false},
        {"unreadable time", QStringLiteral("yesterday"), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NDSettings()->setValue(QStringLiteral("LinkOnRestart"), StoredGuestLink(c.time));
        ControllerHarness h;
        NDTestLogCapture capture;
        h.controller->StartUp();
        h.DrainStartUp();
        const auto received = h.Settle();
        NDRequestResponseJoinLinkAsGuest* joined = nullptr;
        for (const auto& entry : received)
            if (entry.request->GetRequestType() == ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST)
                joined = static_cast<NDRequestResponseJoinLinkAsGuest*>(entry.request);
        EXPECT_EQ(c.joins, joined != nullptr);
        if (joined != nullptr)
        {
            EXPECT_EQ("https://portal.example", joined->GetPortal().toStdString());
            EXPECT_EQ("RoomKey42", joined->GetRoomKey().toStdString());
            EXPECT_EQ(0, joined->GetJoinState());
        }
        EXPECT_TRUE(NDSettings()->value(QStringLiteral("LinkOnRestart")).toString().isEmpty());
        const auto info = NDTestLogMessages(capture, ND_LOG_INFO);
        const int at = LoggedAt(info, "Pending guest room link=");
        ASSERT_GE(at, 0);
        EXPECT_EQ(0u, info[size_t(at)].find(
                          "Pending guest room link=https://portal.example;***;;***;1;"));
        EXPECT_EQ(std::string::npos, info[size_t(at)].find("RoomKey42"));
        EXPECT_EQ(std::string::npos, info[size_t(at)].find("Guest Name"));
    }
}

TEST(NDControllerTeardown, StopsTimersEndsBridgeAndDeletesOwnedObjects)
{
    const int liveBefore = NDRequestResponseLiveCount();
    NDRecordingBridge* bridge = nullptr;
    auto privatePart = QSharedPointer<NDControllerPrivate>::create();
    auto* controller = new NDController(
        nullptr, [&bridge] { return bridge = new NDRecordingBridge; }, privatePart);
    controller->ShowLoginWindow(nullptr, true);
    controller->ShowFavoritesWindow(nullptr, false);
    QPointer<NDRecordingBridge> bridgeAlive(bridge);
    QPointer<NDCallWindow> callWindow(controller->GetCallWindow());
    QPointer<NDLoginWindow> loginWindow(controller->GetLoginWindow());
    QPointer<NDFavoritesWindow> favoritesWindow(controller->GetFavoritesWindow());
    QPointer<NDControllerLogin> login(controller->GetLoginController());
    QPointer<NDControllerSettings> settings(controller->GetSettingsController());
    ASSERT_FALSE(loginWindow.isNull());
    ASSERT_FALSE(favoritesWindow.isNull());
    controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    const QSharedPointer<QTimer> timer = privatePart->joinTransitionTimer;
    ASSERT_TRUE(timer->isActive());
    QPointer<NDRequestResponse> forwarded = new NDRequestResponseLogControl(2);
    controller->OnRequest(forwarded);
    ASSERT_TRUE(bridge->WaitForRequests(1));
    // Two reads: the first goes to the bridge, the second waits in the settings queue for the
    // first one's answer, which never comes.
    std::vector<QPointer<NDRequestResponse>> reads;
    for (const int kind :
         {ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES, ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO})
    {
        auto* read = new NDRequestResponseGetOrUpdateConfiguration();
        read->SetGoucRequestType(kind);
        reads.emplace_back(read);
        controller->OnRequest(read);
    }
    ASSERT_TRUE(bridge->WaitForRequests(2));
    // Accepted for installation, but the installer itself never came: nothing runs.
    privatePart->installAccepted = true;
    {
        NDTestLogCapture capture;
        // The bridge's thread has ended, asked to by the controller, before the bridge goes.
        std::atomic<bool> bridgeDeleted{false};
        std::atomic<int> endedBeforeDelete{-1};
        QObject::connect(
            bridge, &QObject::destroyed, bridge, [&] { bridgeDeleted = true; },
            Qt::DirectConnection);
        QObject::connect(
            bridge, &QThread::finished, bridge, [&] { endedBeforeDelete = bridgeDeleted ? 0 : 1; },
            Qt::DirectConnection);
        delete controller;
        const auto info = NDTestLogMessages(capture, ND_LOG_INFO);
        EXPECT_TRUE(bridgeDeleted);
        EXPECT_EQ(1, endedBeforeDelete.load());
        // No left-over debugging lines around the bridge's deletion.
        EXPECT_EQ(-1, LoggedAt(info, "BEFRRE delete"));
        EXPECT_EQ(-1, LoggedAt(info, "after delete"));
        EXPECT_EQ(-1, LoggedAt(info, "Not running the updater"));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(bridgeAlive.isNull());
    EXPECT_TRUE(callWindow.isNull());
    EXPECT_TRUE(loginWindow.isNull());
    EXPECT_TRUE(favoritesWindow.isNull());
    EXPECT_TRUE(login.isNull());
    EXPECT_TRUE(settings.isNull());
    EXPECT_EQ(-1, privatePart->updaterExitStatus);
    EXPECT_TRUE(forwarded.isNull());
    for (const auto& read : reads) EXPECT_TRUE(read.isNull());
    EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
}

namespace
{
// Live threads of this process that the settings controller runs (the system keeps 15
// characters of a thread's name).
int SettingsThreadsRunning()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "NDControllerSet")
            ++count;
    }
    return count;
}
}  // namespace

// The settings thread hands its requests to the controller, which forwards them to the bridge: it
// has ended when the bridge's thread ends, so nothing it sends meets a bridge that is gone.
TEST(NDControllerTeardown, TheSettingsThreadEndsBeforeTheBridge)
{
    const int liveBefore = NDRequestResponseLiveCount();
    const int settingsThreadsBefore = SettingsThreadsRunning();
    NDRecordingBridge* bridge = nullptr;
    auto* controller =
        new NDController(nullptr, [&bridge] { return bridge = new NDRecordingBridge; });
    ASSERT_NE(nullptr, bridge);
    ASSERT_TRUE(NDTestWaitUntil(
        [&] { return SettingsThreadsRunning() == settingsThreadsBefore + 1; }, 20000));
    // A read the settings thread sends on before the teardown reaches the bridge.
    auto* read = new NDRequestResponseGetOrUpdateConfiguration();
    read->SetGoucRequestType(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS);
    controller->OnRequest(read);
    ASSERT_TRUE(bridge->WaitForRequests(1));
    // Judged by the thread's own state: a thread that has ended may still be listed by the system
    // for a moment while it unwinds (long enough under the thread sanitizer).
    QPointer<QThread> settingsThread = controller->GetSettingsController()->thread();
    ASSERT_FALSE(settingsThread.isNull());
    std::atomic<int> settingsEndedAtBridgeEnd{-1};
    QObject::connect(
        bridge, &QThread::finished, bridge,
        [&] {
            settingsEndedAtBridgeEnd =
                (settingsThread.isNull() || settingsThread->isFinished()) ? 1 : 0;
        },
        Qt::DirectConnection);
    delete controller;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(1, settingsEndedAtBridgeEnd.load());
    EXPECT_TRUE(
        NDTestWaitUntil([&] { return SettingsThreadsRunning() == settingsThreadsBefore; }, 20000));
    EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
}

// The bridge's answer to the quit, whoever asked for it (the user, or the install helper through
// the library), asks the program to end, once, after its line.
TEST(NDControllerShutdown, TheQuitAnswerAsksTheProgramToEnd)
{
    ControllerHarness h;
    QSignalSpy terminate(h.controller, &NDController::Terminate);
    NDTestLogCapture capture;
    auto* answer = new NDRequestResponseQuit();
    answer->SetQuitType(2);
    h.controller->OnPlugInResponse(answer);
    EXPECT_EQ(1, terminate.count());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "OnReadyToQuit"));
}

TEST(NDControllerSlots, ConfigurationWindowInAndOutOfCall)
{
    // In a call the controller only asks the call window to put its toolbars away; the call
    // window then asks for the settings in the call, and they show.
    const struct
    {
        const char* name;
        NDControllerActionState state;
        void (NDController::*slot)();
        bool hidesToolbars;
        bool shown;
        int section;
    } cases[] = {
        {"devices in a call", ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         &NDController::OnShowConfigurationWindowWithDevices, true, true, 2},
        {"devices out of a call", ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         &NDController::OnShowConfigurationWindowWithDevices, false, true, 2},
        {"about out of a call", ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         &NDController::OnShowConfigurationWindowWithAbout, false, true, 5},
        {"plain in an external conference", ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE,
         &NDController::OnShowConfigurationWindow, true, true, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.controller->SetActionState(c.state);
        QSignalSpy hide(h.controller, &NDController::hideToolBars);
        (h.controller->*c.slot)();
        NDConfigurationWindow* window = h.controller->GetConfigurationWindow();
        ASSERT_NE(nullptr, window);
        EXPECT_EQ(c.hidesToolbars ? 1 : 0, hide.count());
        EXPECT_EQ(c.shown, window->isVisible());
        if (c.section >= 0)
        {
            EXPECT_EQ(c.section, window->GetSectionRow());
            EXPECT_EQ(c.section, window->GetSectionPage());
        }
        // Made once and kept.
        (h.controller->*c.slot)();
        EXPECT_EQ(window, h.controller->GetConfigurationWindow());
        // The window's requests reach the bridge, the controller's language reaches the window.
        emit window->SendRequest(new NDRequestResponseLogControl(2));
        size_t logControls = 0;
        for (const auto& entry : h.Settle())
            if (entry.request->GetRequestType() == ND_REQUEST_TYPE_LOG_CONTROL)
                ++logControls;
        EXPECT_EQ(1u, logControls);
        emit window->LanguageChanged(ND_LANGUAGE_GERMAN);
        EXPECT_EQ(ND_LANGUAGE_GERMAN, h.controller->GetLanguage());
    }
}

TEST(NDControllerSlots, SmallSlotsAndWindows)
{
    {
        ControllerHarness h;
        h.controller->showConfigurationInCall();
        EXPECT_EQ(nullptr, h.controller->GetConfigurationWindow());
        EXPECT_FALSE(h.controller->HasOtherWindows());
    }
    {
        // Only the log window sends something; the others open windows of their own.
        ControllerHarness h;
        for (const NDLoggingOperation operation :
             {ND_LOGGING_OPERATION_LOG_FILTER, ND_LOGGING_OPERATION_LOG_WINDOW,
              ND_LOGGING_OPERATION_DEV_SETTINGS, ND_LOGGING_OPERATION_MISSED_CALLS,
              static_cast<NDLoggingOperation>(7)})
            h.controller->OnLoggingEvent(operation);
        const auto received = h.Settle();
        ASSERT_EQ(1u, received.size());
        ASSERT_EQ(ND_REQUEST_TYPE_LOG_CONTROL, received[0].request->GetRequestType());
        EXPECT_EQ(1,
                  static_cast<NDRequestResponseLogControl*>(received[0].request)->GetOperation());
    }
    {
        ControllerHarness h;
        QSignalSpy keys(h.controller, &NDController::KeyPressedOnVideoRenderWindow);
        h.controller->OnKeyPressedOnVideoRenderWindow();
        EXPECT_EQ(1, keys.count());
        QSignalSpy contacts(h.controller, &NDController::RefreshContact);
        NDContact contact;
        h.controller->OnInformContactSelectionChanged(&contact);
        ASSERT_EQ(1, contacts.count());
        h.controller->OnConferenceFullScreenMode(true);
        EXPECT_TRUE(h.controller->GetPrivatePart()->conferenceFullScreen);
        // The private part's forwards: a new update window replaces and deletes the one before.
        QPointer<QObject> first(new QObject);
        h.controller->SetSoftwareUpdateWindow(first);
        EXPECT_EQ(first, h.controller->GetSoftwareUpdateWindow());
        h.controller->SetSoftwareUpdateWindow(nullptr);
        EXPECT_TRUE(first.isNull());
        h.controller->SetPortalPrefix(QStringLiteral("pre"));
        EXPECT_EQ("pre", h.controller->GetPortalPrefix().toStdString());
        // And the login sub-controller's.
        h.controller->SetPortalAddress(QStringLiteral("https://p.example"));
        EXPECT_EQ("https://p.example", h.controller->GetPortalAddress().toStdString());
        h.controller->SetLoggedPortal(QStringLiteral("p.example"));
        h.controller->SetLoggedPortal(QString());
        EXPECT_EQ("p.example", h.controller->GetLoggedPortal().toStdString());
        QSignalSpy portal(h.controller, &NDController::SigPortalStateChanged);
        h.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        ASSERT_EQ(1, portal.count());
        // Signing in asks for the first contacts; the bridge keeps that request.
        h.Settle();
        EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, h.controller->GetPortalState());
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->IdleActionState());
        QSignalSpy started(h.controller, &NDController::SigStartedInternalLogin);
        emit h.controller->GetLoginController()->SigStartedInternalLogin(QStringLiteral("s"),
                                                                         QStringLiteral("u"));
        ASSERT_EQ(1, started.count());
        EXPECT_EQ("u", started[0][1].toString().toStdString());
        QSignalSpy menu(h.controller, &NDController::SigMenuStatusChanged);
        emit h.controller->GetLoginController()->SigMenuStatusChanged(AppMenuState::Online |
                                                                      AppMenuState::SignedIn);
        ASSERT_EQ(1, menu.count());
    }
    {
        ControllerHarness h;
        h.controller->OnShowStatisticsWindow();
        ASSERT_NE(nullptr, h.controller->GetStatisticsWindow());
        EXPECT_TRUE(h.controller->GetStatisticsWindow()->isVisible());
        emit h.controller->GetStatisticsWindow()->SendRequest(new NDRequestResponseLogControl(2));
        // Shown, the window asked for the server address and started the statistics first.
        const auto received = h.Settle();
        ASSERT_EQ(3u, received.size());
        EXPECT_EQ(ND_REQUEST_TYPE_GET_CALL_STATISTICS, received[0].request->GetRequestType());
        EXPECT_EQ(ND_REQUEST_TYPE_GET_CALL_STATISTICS, received[1].request->GetRequestType());
        EXPECT_EQ(ND_REQUEST_TYPE_LOG_CONTROL, received[2].request->GetRequestType());
        h.controller->OnShowPreferencesWindow();
        ASSERT_NE(nullptr, h.controller->GetPreferencesWindow());
        EXPECT_TRUE(h.controller->GetPreferencesWindow()->isVisible());
    }
    // The call window comes to the front only in a call.
    for (const NDControllerActionState state :
         {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, ND_CONTROLLER_ACTION_STATE_JOINING_ROOM,
          ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM, ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL,
          ND_CONTROLLER_ACTION_STATE_IN_ROOM, ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE})
    {
        SCOPED_TRACE(int(state));
        ControllerHarness h;
        h.controller->SetActionState(state);
        h.controller->BringCallWindowToFront();
        EXPECT_EQ(NDIsInCallActionState(state), h.controller->GetCallWindow()->isVisible());
    }
}

// The installer's web-proxy password reaches the client library as a single-field write; the
// controller keeps nothing of it. Without a password nothing is sent.
TEST(NDControllerSlots, InstallerSettingsHandTheWebProxyPasswordToTheBridge)
{
    NDTestLogCapture capture;
    ControllerHarness h;
    const size_t before = h.Settle().size();
    h.controller->ApplyInstallerSettings(false, QString());
    EXPECT_EQ(before, h.Settle().size());
    h.controller->ApplyInstallerSettings(false, QStringLiteral("installer-Secret4"));
    const auto received = h.Settle();
    ASSERT_EQ(before + 1, received.size());
    ASSERT_EQ(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION,
              received.back().request->GetRequestType());
    const auto* write =
        static_cast<NDRequestResponseGetOrUpdateConfiguration*>(received.back().request);
    EXPECT_EQ(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET, write->GetGoucRequestType());
    EXPECT_EQ(1, write->GetCredentialKind());
    EXPECT_EQ(QStringLiteral("installer-Secret4"), write->GetNetworkWebProxyPassword());
    EXPECT_EQ("ND-NC Plug-In", received.back().threadName.toStdString());
    for (const NDTestLogRecord& record : capture.Records())
        EXPECT_EQ(std::string::npos, record.message.find("installer-Secret4")) << record.message;
}

TEST(NDControllerHelpers, DevicesTextsAndVersionTags)
{
    const struct
    {
        int kind;
        int speaker;
        int microphone;
        int camera;
        bool enough;
    } devices[] = {
        {1, 0, 0, -1, true},   {1, -1, 0, 0, false},   {1, 0, -1, 0, false}, {2, 0, 0, -1, true},
        {2, -1, 0, 0, false},  {2, 0, -1, 0, false},   {3, -1, -1, 0, true}, {3, 0, 0, -1, false},
        {0, -1, -1, -1, true}, {-4, -1, -1, -1, true},
    };
    for (const auto& d : devices)
    {
        SCOPED_TRACE(d.kind);
        NDRequestResponseGetOrUpdateConfiguration answer;
        answer.SetDeviceCheckKind(d.kind);
        answer.SetDevicesSelectedSpeaker(d.speaker);
        answer.SetDevicesSelectedMicrophone(d.microphone);
        answer.SetDevicesSelectedCamera(d.camera);
        EXPECT_EQ(d.enough, NDHasRequiredDevices(&answer));
    }

    const struct
    {
        const char* a;
        const char* b;
        bool overlap;
    } texts[] = {
        {"", "p.example", false},
        {"p.example", "", false},
        {"https://p.example", "p.example", true},
        {"p.example", "https://p.example", true},
        {"https://P.example", "p.example", false},
        {"https://p.example", "q.example", false},
    };
    for (const auto& t : texts)
        EXPECT_EQ(t.overlap, NDTextsOverlap(QString::fromLatin1(t.a), QString::fromLatin1(t.b)))
            << t.a << " / " << t.b;

    QStringList parts;
    ASSERT_TRUE(NDParseVersionTag(QStringLiteral("TAG_ND_3_6_3_017rc"), &parts));
    ASSERT_EQ(4, parts.size());
    EXPECT_EQ(
        (std::vector<int>{3, 6, 3, 17}),
        (std::vector<int>{parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt()}));
    EXPECT_FALSE(NDParseVersionTag(QStringLiteral("tag_nd_3_6"), &parts));

    const struct
    {
        const char* a;
        const char* b;
        bool different;
    } versions[] = {
        {"TAG_ND_3_6_3_017", "TAG_ND_3_6_4_017", true},
        {"TAG_ND_3_6_3_017", "TAG_ND_3_6_3_017", false},
        {"TAG_ND_3_6", "TAG_ND_3_6_3_017", false},
        {"3_6_3_017", "TAG_ND_3_6_4_017", false},
        {"TAG_ND_3_6_4_017", "3_6_3_017", false},
    };
    for (const auto& v : versions)
        EXPECT_EQ(v.different,
                  NDIsVersionDifferent(QString::fromLatin1(v.a), QString::fromLatin1(v.b)))
            << v.a << " / " << v.b;

    EXPECT_EQ(NDVersionString(), *NDVersionTagToText(NDBuildTag()));
    EXPECT_EQ("3_6", NDVersionTagToText(QStringLiteral("3_6"))->toStdString());
    EXPECT_EQ(QCoreApplication::applicationDirPath(), *NDApplicationDirectory());
}

TEST(NDControllerActionStates, ChangesStopAndStartTheJoinTimeout)
{
    ControllerHarness h;
    const QSharedPointer<QTimer> timer = h.controller->GetPrivatePart()->joinTransitionTimer;
    QSignalSpy changed(h.controller, &NDController::ActionStateChanged);
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM);
    EXPECT_TRUE(timer->isActive());
    {
        NDTestLogCapture capture;
        h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM);
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG,
                                      "Futile call. No real change in action state"));
    }
    EXPECT_EQ(1, changed.count());
    EXPECT_TRUE(timer->isActive());
    const struct
    {
        NDControllerActionState state;
        bool running;
    } steps[] = {
        {ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM, false},
        {ND_CONTROLLER_ACTION_STATE_JOINING_ROOM, true},
        {ND_CONTROLLER_ACTION_STATE_CALLING, false},
        {ND_CONTROLLER_ACTION_STATE_JOINING_ROOM, true},
        {ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM, true},
        {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, false},
    };
    for (const auto& s : steps)
    {
        NDTestLogCapture capture;
        const int old = int(h.controller->GetActionState());
        h.controller->SetActionState(s.state);
        EXPECT_EQ(s.running, timer->isActive()) << int(s.state);
        EXPECT_EQ(s.state, changed.last().at(0).value<NDControllerActionState>());
        EXPECT_TRUE(
            NDTestLoggedStart(capture, ND_LOG_INFO,
                              "Controller action state changed from: " + std::to_string(old) +
                                  " to: " + std::to_string(int(s.state))));
    }
    EXPECT_TRUE(h.Settle().empty());
}

TEST(NDControllerActionStates, LeavingExternalConferenceForIdleEndsGuestSession)
{
    for (const NDControllerActionState next :
         {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
          ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL})
    {
        SCOPED_TRACE(int(next));
        ControllerHarness h;
        h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE);
        // The ending request passes the routing before the windows hear of the new state.
        NDTestLogCapture capture;
        int routedBeforeSignal = -1;
        QObject::connect(
            h.controller, &NDController::ActionStateChanged, h.controller,
            [&]
            {
                routedBeforeSignal =
                    NDTestLoggedStart(capture, ND_LOG_DEBUG, "Incoming Request ID: ") ? 1 : 0;
            });
        h.controller->SetActionState(next);
        const bool ends = next != ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL;
        EXPECT_EQ(ends ? 1 : 0, routedBeforeSignal);
        const auto received = h.Settle();
        ASSERT_EQ(ends ? 1u : 0u, received.size());
        if (ends)
        {
            ASSERT_EQ(ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST, received[0].request->GetRequestType());
            EXPECT_EQ(1, static_cast<NDRequestResponseJoinLinkAsGuest*>(received[0].request)
                             ->GetJoinState());
            EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO,
                                          "External call ended..reissuing old session"));
        }
    }
}
