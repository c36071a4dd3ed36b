#pragma once
// A favourites window over the real controller and the recording bridge, wired as the controller
// wires the one it makes (requests to OnRequest, the controller's favourites answers to
// OnResponse). What reaches the bridge is taken by the test and either answered (Deliver, from
// the bridge's thread, as the bridge answers) or left to the harness, which frees it at its end
// and checks that no message outlived the test.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSoundEffect>
#include <QString>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "NDCallStatisticsWindow.h"
#include "NDConfigurationWindow.h"
#include "NDController.h"
#include "NDFavoritesWindow.h"
#include "NDLog.h"
#include "NDOutgoingCallWindow.h"
#include "NDProgressWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"

// "1013 type 1 Ann cam mic spk share", "1027 op 2", or the type alone.
inline std::string NDTestDescribeFavoritesRequest(NDRequestResponse* request)
{
    QString text = QString::number(request->GetRequestType());
    if (auto* call = dynamic_cast<NDRequestResponseCallJoinInvite*>(request))
    {
        text += QStringLiteral(" type %1").arg(call->GetCallType());
        for (int i = 0; i < call->GetContactCount(); ++i)
            text += QLatin1Char(' ') + call->GetContact(i)->GetDisplayName();
        if (call->GetMuteCamera())
            text += QStringLiteral(" cam");
        if (call->GetMuteMicrophone())
            text += QStringLiteral(" mic");
        if (call->GetMuteSpeaker())
            text += QStringLiteral(" spk");
        if (call->GetInstantShare())
            text += QStringLiteral(" share");
    }
    if (auto* update = dynamic_cast<NDRequestResponseSoftwareUpdate*>(request))
        text += QStringLiteral(" op %1").arg(update->GetOperation());
    return text.toStdString();
}

class NDFavoritesWindowHarness
{
public:
    NDFavoritesWindowHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; })),
          window(new NDFavoritesWindow(nullptr, controller))
    {
        QObject::connect(window, &NDFavoritesWindow::SendRequest, controller,
                         &NDController::OnRequest);
        QObject::connect(controller, &NDController::SendfavoritesWindowResponse, window,
                         &NDFavoritesWindow::OnResponse);
        // The ring of every outgoing call loads from here, so that each load ends before its
        // window goes.
        EXPECT_TRUE(sounds.isValid());
        EXPECT_TRUE(QFile::copy(NDTestPath(ND_TEST_SOUNDS "/tone.wav"),
                                sounds.path() + QStringLiteral("/directCall.wav")));
        NDSetResourcesPathForTest(sounds.path());
    }
    ~NDFavoritesWindowHarness()
    {
        SettleRing();
        delete window.data();
        for (NDRequestResponse* request : pending) delete request;
        for (NDRequestResponse* request : bridge->TakeRequests()) delete request;
        delete controller->GetConfigurationWindow();
        delete controller->GetStatisticsWindow();
        delete controller->GetProgressWindow();
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        NDSetResourcesPathForTest(QString());
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    NDFavoritesWindowHarness(const NDFavoritesWindowHarness&) = delete;
    NDFavoritesWindowHarness& operator=(const NDFavoritesWindowHarness&) = delete;

    // What reached the bridge since the last call, after waiting for at least count of them;
    // the harness keeps them for Deliver or its end.
    std::vector<std::string> Sent(size_t count = 0)
    {
        if (count > 0)
        {
            EXPECT_TRUE(bridge->WaitForRequests(count, 20000));
        }
        QCoreApplication::processEvents();
        std::vector<std::string> out;
        for (NDRequestResponse* request : bridge->TakeRequests())
        {
            out.push_back(NDTestDescribeFavoritesRequest(request));
            pending.push_back(request);
        }
        return out;
    }
    // The last taken request that has not been answered, as its class.
    template <typename T>
    T* Last()
    {
        return pending.empty() ? nullptr : dynamic_cast<T*>(pending.back());
    }
    // Hands a taken request back to the controller as the bridge's answer.
    void Deliver(NDRequestResponse* message)
    {
        std::erase(pending, message);
        bridge->RunOnBridgeThread([this, message] { emit bridge->SendPlugInResponse(message); });
        QCoreApplication::processEvents();
    }
    // The controller's values of a version answer, as the bridge would give them.
    void AnswerVersion(const QString& address, const QString& portalTag)
    {
        NDRequestResponseSoftwareUpdate answer;
        answer.SetOperation(0);
        answer.SetDownloadUrl(address);
        answer.SetPortalVersion(portalTag);
        controller->HandleUpdateResponse(&answer);
    }
    // Lets the ring of the current outgoing call finish loading, and the sound library's loading
    // thread end after it, so that the next call's ring starts a loader of its own.
    void SettleRing()
    {
        QPointer<NDOutgoingCallWindow> call = window ? window->GetOutgoingCallWindow() : nullptr;
        if (call)
        {
            NDTestWaitUntil(
                [&] { return !call || call->GetRing()->status() != QSoundEffect::Loading; }, 20000);
            NDTestWaitForSoundLoaderEnd();
        }
        QCoreApplication::processEvents();
    }

    int liveBefore;
    QTemporaryDir sounds;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
    QPointer<NDFavoritesWindow> window;
    std::vector<NDRequestResponse*> pending;
};
