#pragma once
// A bridge over the scripted library for the camera-control and lecture-mode machines, with the
// in-call handlers that drive those machines played on the bridge thread as their design says.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cstring>
#include <functional>
#include <memory>

#include "NDClientRecordWriter.h"
#include "NDControllerHarness.h"
#include "NDFeccFsm.h"
#include "NDLectureModeState.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseAttendeeFeccControl.h"
#include "NDRequestResponsePin.h"
#include "NDScriptedClientLibrary.h"
#include "NDTestSupport.h"

class NDMachineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        liveAtStart = NDRequestResponseLiveCount();
        NDNabroClientPlugIn::ResetCallWindowAutoCleanForTest();
        // The bridge's own read-backs after a layout or preview change come long after a test:
        // the roads below are the machines' own reads and writes.
        options.timings.getLayoutMs = 60000;
        options.timings.getLayoutLaterMs = 60000;
        options.timings.getSelfViewMs = 60000;
        SetLayout(true, 5);
    }

    void TearDown() override
    {
        EndBridge();
        EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart) << "a message was not deleted";
    }

    void MakeBridge()
    {
        bridge = std::make_unique<NDNabroClientPlugIn>(library.Api(), options);
        harness = std::make_unique<NDControllerHarness>(bridge.get());
    }

    void EndBridge()
    {
        if (!bridge)
            return;
        OnBridge(
            [this]
            {
                bridge->SetFeccMachine({});
                bridge->SetLectureMachine({});
            });
        bridge->quit();
        bridge->wait();
        // Answers still queued to the harness are delivered (and freed) before it goes.
        QCoreApplication::sendPostedEvents();
        bridge.reset();
        harness.reset();
    }

    // The layout the scripted library reports to private request 300400.
    void SetLayout(bool preferred, int limit)
    {
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, 0,
                              NDClientRecordWriter()
                                  .U32(preferred ? 1 : 0)
                                  .U32(static_cast<uint32_t>(limit))
                                  .U32(0)
                                  .U32(0)
                                  .U32(0)
                                  .Bytes());
    }

    void OnBridge(const std::function<void()>& function)
    {
        QMetaObject::invokeMethod(bridge.get(), function, Qt::BlockingQueuedConnection);
    }

    template <typename Result>
    Result OnBridgeGet(const std::function<Result()>& function)
    {
        Result result{};
        OnBridge([&] { result = function(); });
        return result;
    }

    // The in-call handler of a control request: clear, then a new machine for a named participant.
    void Control(const QString& uri)
    {
        OnBridge(
            [&]
            {
                NDRequestResponseAttendeeFeccControl request;
                request.SetControl(true);
                request.SetAttendeeUri(uri);
                Q_EMIT bridge->FrontendRequestedClearFecc();
                if (!uri.isEmpty())
                    bridge->SetFeccMachine(
                        QSharedPointer<NDFeccFsm>(new NDFeccFsm(bridge.get(), &request)));
            });
    }

    // The in-call handler of the client's pin answer while a machine prepares (bridge thread).
    void PlayPinResult(const QString& uri, int action, bool success)
    {
        if (!bridge->IsFeccInTransition())
            return;
        if (!success)
        {
            Q_EMIT bridge->FrontendRequestedClearFecc();
            return;
        }
        auto* copy = new NDRequestResponsePin();
        copy->SetAttendeeUri(uri);
        copy->SetPinAction(action);
        copy->SetStatus(1);
        bridge->GetFeccMachine()->SetBridgeResponse(copy);
        Q_EMIT bridge->FeccPinned();
    }

    void PinResult(const QString& uri, int action, bool success)
    {
        OnBridge([&] { PlayPinResult(uri, action, success); });
    }

    // Lets the bridge thread's event loop run once (a queued start of a machine, for instance).
    void Settle()
    {
        OnBridge([] {});
        OnBridge([] {});
    }

    std::vector<NDScriptedClientLibrary::Call> Events(uint32_t number)
    {
        std::vector<NDScriptedClientLibrary::Call> found;
        for (const auto& call : library.Calls())
            if (call.function == "SendEvent" && call.number == number)
                found.push_back(call);
        return found;
    }

    size_t LayoutReads()
    {
        size_t count = 0;
        for (const auto& call : library.Calls())
            if (call.function == "SendRequest" &&
                call.privateNumber == NABRO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT)
                ++count;
        return count;
    }

    // The order of 1401, 300400 and 200100 as "pin", "read", "write".
    std::vector<std::string> Road()
    {
        std::vector<std::string> road;
        for (const auto& call : library.Calls())
        {
            if (call.function == "SendEvent" &&
                call.number == NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE)
                road.push_back(PinText(call.record));
            else if (call.function == "SendEvent" &&
                     call.number == NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT)
                road.push_back("write " + std::to_string(U32At(call.record, 4)));
            else if (call.function == "SendEvent" && call.number == NABRO_CLIENT_IN_EVENT_PREVIEW)
                road.push_back("preview " + std::to_string(U32At(call.record, 0)));
            else if (call.function == "SendRequest" &&
                     call.privateNumber == NABRO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT)
                road.push_back("read");
        }
        return road;
    }

    static uint32_t U32At(const QByteArray& record, int offset)
    {
        uint32_t value = 0;
        if (record.size() >= offset + 4)
            std::memcpy(&value, record.constData() + offset, 4);
        return value;
    }

    // "pin <uri>" for video mode 2, "unpin <uri>" for 1.
    static std::string PinText(const QByteArray& record)
    {
        if (record.size() != 268)
            return "bad size " + std::to_string(record.size());
        const std::string uri(record.constData() + 4);
        const uint32_t mode = U32At(record, 264);
        return (mode == 2 ? "pin " : mode == 1 ? "unpin " : "mode? ") + uri;
    }

    std::vector<NDControllerHarness::Received> AnswersOf(int type)
    {
        std::vector<NDControllerHarness::Received> found;
        for (const auto& item : harness->ReceivedSoFar())
            if (item.what == "response" && item.type == type)
                found.push_back(item);
        return found;
    }

    bool WaitForAnswers(int type, size_t count, int timeoutMs = 60000)
    {
        return NDBridgeTestWaitUntil([&] { return AnswersOf(type).size() >= count; }, timeoutMs);
    }

    int liveAtStart = 0;
    NDTestLogCapture capture;
    NDScriptedClientLibrary library;
    NDBridgeOptions options;
    std::unique_ptr<NDNabroClientPlugIn> bridge;
    std::unique_ptr<NDControllerHarness> harness;
};
