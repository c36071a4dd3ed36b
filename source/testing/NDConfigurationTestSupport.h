#pragma once
// The configuration window's tests: the real controller over the recording bridge, which answers
// the configuration reads it holds as the client bridge does (status 1, the same object back
// through the controller's answer road). Every message is gone when the harness is.

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <vector>

#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestTypes.h"

class NDConfigurationTestController
{
public:
    NDConfigurationTestController()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; }))
    {
    }
    ~NDConfigurationTestController()
    {
        std::vector<QPointer<NDRequestResponse>> messages;
        for (const auto& request : bridge->EveryRequest()) messages.push_back(request);
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& message : messages) EXPECT_TRUE(message.isNull());
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    NDConfigurationTestController(const NDConfigurationTestController&) = delete;
    NDConfigurationTestController& operator=(const NDConfigurationTestController&) = delete;

    // The configuration reads the bridge holds now, after a round trip through its thread.
    std::vector<NDRequestResponseGetOrUpdateConfiguration*> Reads()
    {
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
        std::vector<NDRequestResponseGetOrUpdateConfiguration*> reads;
        for (const auto& entry : bridge->Requests())
            if (entry.request->GetRequestType() == ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION)
                reads.push_back(
                    static_cast<NDRequestResponseGetOrUpdateConfiguration*>(entry.request));
        return reads;
    }
    // Polls, with room for a busy machine, until the bridge holds that many reads.
    bool WaitForReads(size_t count)
    {
        return QTest::qWaitFor([&] { return Reads().size() >= count; }, 20000);
    }
    // Answers everything the bridge holds.
    void AnswerAll()
    {
        for (NDRequestResponse* request : bridge->TakeRequests())
        {
            request->SetStatus(1);
            controller->OnPlugInResponse(request);
        }
    }
    // Answers reads one at a time as the settings queue lets them out, up to the count.
    bool AnswerReads(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            if (!WaitForReads(1))
                return false;
            AnswerAll();
        }
        return true;
    }

    int liveBefore;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
};
