// The bridge's chat: group and private messages into the conference, and the hand-over of a
// received private chat to the simulated lecture events. Everything here runs on the bridge
// thread.
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseChatMessage.h"
#include "NDSettings.h"
#include "NDTmpRequestHandler.h"

namespace
{
// In-event 2001: the peer's URI and the text, both UTF-8.
struct NDChatPrivateRecord
{
    char uri[257];
    char text[1025];
};

// Lecture mode is the server's: keyword chats stand for its events only on a developer's machine
// that asks for it, since any participant could otherwise send one.
bool NDChatSimulatesLecture()
{
    return NDSettingsRead(QStringLiteral("general"),
                          QStringLiteral("SimulateLectureFromPrivateChat"))
        .toBool();
}
}  // namespace

bool NDNabroClientPlugIn::SendClientEvent(uint32_t event, const void* record, NabroUint size)
{
    return api.sendEvent(event, record, size);
}

void NDNabroClientPlugIn::HandleGroupChatMessage(NDRequestResponseGroupChatMessage* request)
{
    if (request == nullptr)
        return;
    char text[1025] = {};
    NDPutText(text, request->GetText(), NDTextEncoding::Utf8);
    if (SendClientEvent(NABRO_CLIENT_IN_EVENT_GROUP_CHAT, text, sizeof text))
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Sending event for group chat"));
        request->SetStatus(1);
    }
    else
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Failed sending event for group chat"));
        request->SetStatus(2);
    }
    PostToController(request);
}

void NDNabroClientPlugIn::HandlePrivateChatMessage(NDRequestResponsePrivateChatMessage* request)
{
    if (request == nullptr)
        return;
    auto record = NDZeroedRecord<NDChatPrivateRecord>();
    NDPutText(record.uri, request->GetParticipantUri(), NDTextEncoding::Utf8);
    NDPutText(record.text, request->GetText(), NDTextEncoding::Utf8);
    if (SendClientEvent(NABRO_CLIENT_IN_EVENT_PRIVATE_CHAT, &record, sizeof record))
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Sending event for private chat"));
        request->SetStatus(1);
    }
    else
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Failed sending event for private chat"));
        request->SetStatus(2);
    }
    PostToController(request);
}

void NDNabroClientPlugIn::PostToFakePortalEventHandler(uint32_t event, const char* param,
                                                       NabroUint size)
{
    if (fakePortalEventHandler && NDChatSimulatesLecture())
        fakePortalEventHandler->PostEvent(event, param, size);
}
