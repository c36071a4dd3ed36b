#pragma once
// The in-call requests' tests: the machines' bridge over the scripted library, with the order in
// which the bridge emits its camera-control signals and its messages to the controller, and the
// texts of the messages the tests read beyond the harness's common fields.

#include <QString>
#include <mutex>
#include <string>
#include <vector>

#include "NDMachineTestSupport.h"
#include "NDRequestResponseAttendeeData.h"
#include "NDRequestResponseAttendeeFecc.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponsePin.h"
#include "NDRequestTypes.h"

class NDInCallFixture : public NDMachineFixture
{
protected:
    // The recording slots are connected before the harness: slots run in the order they were
    // connected, so the message is read here before the harness's queued slot can free it.
    void MakeInCallBridge()
    {
        bridge = std::make_unique<NDNabroClientPlugIn>(library.Api(), options);
        NDNabroClientPlugIn* b = bridge.get();
        QObject::connect(
            b, &NDNabroClientPlugIn::FeccPinned, b, [this] { Note("FeccPinned"); },
            Qt::DirectConnection);
        QObject::connect(
            b, &NDNabroClientPlugIn::FrontendRequestedClearFecc, b,
            [this] { Note("FrontendRequestedClearFecc"); }, Qt::DirectConnection);
        QObject::connect(
            b, &NDNabroClientPlugIn::SendPlugInResponse, b,
            [this](NDRequestResponse* message)
            { Note("message " + std::to_string(message->GetRequestType())); },
            Qt::DirectConnection);
        harness = std::make_unique<NDControllerHarness>(b);
        harness->describe = &NDInCallFixture::Describe;
    }

    // The signals and messages in the order the bridge emitted them.
    std::vector<std::string> Emitted()
    {
        std::lock_guard<std::mutex> lock(emittedMutex);
        return emitted;
    }

    void ClearEmitted()
    {
        std::lock_guard<std::mutex> lock(emittedMutex);
        emitted.clear();
    }

    size_t CountEmitted(const std::string& what)
    {
        size_t count = 0;
        for (const std::string& item : Emitted()) count += item == what ? 1 : 0;
        return count;
    }

    // Sends the request and lets the bridge handle it.
    void SendAndSettle(NDRequestResponse* request)
    {
        harness->Send(request);
        Settle();
    }

    // Everything the controller received after the first count items, as "type fields".
    std::vector<std::string> ReceivedAfter(size_t count)
    {
        std::vector<std::string> found;
        const auto all = harness->ReceivedSoFar();
        for (size_t i = count; i < all.size(); ++i)
            found.push_back(std::to_string(all[i].type) + " " + all[i].fields.toStdString());
        return found;
    }

    static QString Describe(const NDRequestResponse* message)
    {
        const QString status = QStringLiteral("status %1").arg(message->GetStatus());
        if (auto* m = dynamic_cast<const NDRequestResponsePin*>(message))
            return QStringLiteral("pin %1 action %2 ")
                       .arg(m->GetAttendeeUri())
                       .arg(m->GetPinAction()) +
                   status;
        if (auto* m = dynamic_cast<const NDRequestResponseAttendeeFecc*>(message))
            return QStringLiteral("command %1 for %2")
                .arg(m->GetFeccCommand())
                .arg(m->GetAttendeeUri());
        if (auto* m = dynamic_cast<const NDRequestResponseAttendeeHide*>(message))
            return QStringLiteral("hide %1").arg(m->GetAttendeeUri());
        if (auto* m = dynamic_cast<const NDRequestResponseAttendeeConnection*>(message))
            return QStringLiteral("gone %1").arg(m->GetAttendeeUri());
        if (auto* m = dynamic_cast<const NDRequestResponseLecture*>(message))
            return QStringLiteral("notification %1 presenter \"%2\"")
                .arg(m->GetNotification())
                .arg(m->GetPresenter());
        if (auto* m = dynamic_cast<const NDRequestResponseChatMessage*>(message))
            return QStringLiteral("chat \"%1\" from %2 ")
                       .arg(m->GetText(), m->GetParticipantUri()) +
                   status;
        return status;
    }

    // How many attendee lists the bridge read from the library (each asks for the count first).
    size_t AttendeeRefreshes()
    {
        size_t count = 0;
        for (const auto& call : library.Calls())
            if (call.function == "SendRequest" &&
                call.privateNumber == NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS)
                ++count;
        return count;
    }

    bool Logged(int level, const std::string& start) const
    {
        return NDTestLoggedStart(capture, level, start);
    }

private:
    void Note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(emittedMutex);
        emitted.push_back(what);
    }

    std::mutex emittedMutex;
    std::vector<std::string> emitted;
};
