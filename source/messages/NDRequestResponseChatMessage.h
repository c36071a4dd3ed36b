#pragma once
// One chat message, sent or received. Group messages (1040) go to everyone in the conference;
// private ones (1041) to or from one peer, named by the participant URI. A message the user sent
// comes back from the bridge with its status and incoming false.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseChatMessage : public NDRequestResponse
{
public:
    // Private chat: the peer; group chat: the sender of an incoming message.
    QString GetParticipantUri() const { return participantUri; }
    void SetParticipantUri(const QString& value) { participantUri = value; }
    QString GetSenderName() const { return senderName; }
    void SetSenderName(const QString& value) { senderName = value; }
    QString GetText() const { return messageText; }
    void SetMessageText(const QString& value) { messageText = value; }
    bool IsIncoming() const { return incoming; }
    void SetIncoming(bool value) { incoming = value; }

protected:
    explicit NDRequestResponseChatMessage(int requestType);
    NDRequestResponseChatMessage(int requestType, const QString& participantUri,
                                 const QString& senderName, const QString& messageText,
                                 bool incoming);

private:
    QString participantUri;
    QString senderName;
    QString messageText;
    bool incoming = false;
};

class NDRequestResponseGroupChatMessage : public NDRequestResponseChatMessage
{
public:
    NDRequestResponseGroupChatMessage();
    NDRequestResponseGroupChatMessage(const QString& participantUri, const QString& senderName,
                                      const QString& messageText, bool incoming);
};

class NDRequestResponsePrivateChatMessage : public NDRequestResponseChatMessage
{
public:
    NDRequestResponsePrivateChatMessage();
    NDRequestResponsePrivateChatMessage(const QString& participantUri, const QString& senderName,
                                        const QString& messageText, bool incoming);
};
