// The bridge's chat: group and private messages into the conference, and the hand-over of a
// received private chat to the simulated lecture events. Everything here runs on the bridge
// thread.
#include <QByteArrayView>
#include <cstring>
#include <vector>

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

// The library's text field takes 1024 bytes of UTF-8 and its NUL.
constexpr size_t kNDChatTextBytes = 1024;

// The text as the messages that carry it whole: each at most the field's bytes, cut at a
// character boundary and never inside a line-break tag, so that the far end shows every
// character the sender's history shows. An empty text is one empty message.
std::vector<QByteArray> NDChatPieces(const QString& text)
{
    constexpr QByteArrayView kBreak("<br>");
    const QByteArray bytes = text.toUtf8();
    const auto size = static_cast<size_t>(bytes.size());
    std::vector<QByteArray> pieces;
    size_t start = 0;
    do
    {
        const QByteArrayView rest = QByteArrayView(bytes).sliced(static_cast<qsizetype>(start));
        size_t length = NDUtf8CutLength(rest.data(), size - start, kNDChatTextBytes);
        if (start + length < size)
        {
            const qsizetype tag =
                rest.first(static_cast<qsizetype>(length)).lastIndexOf(QByteArrayView("<"));
            if (tag > 0 && static_cast<size_t>(tag + kBreak.size()) > length &&
                rest.sliced(tag).startsWith(kBreak))
                length = static_cast<size_t>(tag);
        }
        pieces.emplace_back(rest.first(static_cast<qsizetype>(length)).toByteArray());
        start += length;
    } while (start < size);
    return pieces;
}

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
    bool sent = true;
    for (const QByteArray& piece : NDChatPieces(request->GetText()))
    {
        char text[kNDChatTextBytes + 1] = {};
        std::memcpy(text, piece.constData(), static_cast<size_t>(piece.size()));
        sent = SendClientEvent(NABRO_CLIENT_IN_EVENT_GROUP_CHAT, text, sizeof text);
        if (!sent)
            break;
    }
    if (sent)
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
    bool sent = true;
    for (const QByteArray& piece : NDChatPieces(request->GetText()))
    {
        auto record = NDZeroedRecord<NDChatPrivateRecord>();
        NDPutText(record.uri, request->GetParticipantUri(), NDTextEncoding::Utf8);
        std::memcpy(record.text, piece.constData(), static_cast<size_t>(piece.size()));
        sent = SendClientEvent(NABRO_CLIENT_IN_EVENT_PRIVATE_CHAT, &record, sizeof record);
        if (!sent)
            break;
    }
    if (sent)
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
