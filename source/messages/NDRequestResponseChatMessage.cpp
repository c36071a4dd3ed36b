/*
 * Builds chat messages on a common base that stores the URI, name, text and direction, while the
 * group and private subclasses just fix the request type. The short constructors leave the texts
 * empty and incoming false, to be filled through the setters; the long ones set all four at once.
 */
#include "NDRequestResponseChatMessage.h"

NDRequestResponseChatMessage::NDRequestResponseChatMessage(int requestType)
    : NDRequestResponse(requestType)
{
}

// Parameters and fields share their names: in the initialiser list the outer name is the field,
// the one in parentheses the parameter.
NDRequestResponseChatMessage::NDRequestResponseChatMessage(int requestType,
                                                           const QString& participantUri,
                                                           const QString& senderName,
                                                           const QString& messageText,
                                                           bool incoming)
    : NDRequestResponse(requestType),
      participantUri(participantUri),
      senderName(senderName),
      messageText(messageText),
      incoming(incoming)
{
}

NDRequestResponseGroupChatMessage::NDRequestResponseGroupChatMessage()
    : NDRequestResponseChatMessage(ND_REQUEST_TYPE_GROUP_CHAT_MESSAGE)
{
}

// Three QStrings stand in a row, so swapped arguments still compile; keep the order URI, name,
// text.
NDRequestResponseGroupChatMessage::NDRequestResponseGroupChatMessage(const QString& participantUri,
                                                                     const QString& senderName,
                                                                     const QString& messageText,
                                                                     bool incoming)
    : NDRequestResponseChatMessage(ND_REQUEST_TYPE_GROUP_CHAT_MESSAGE, participantUri, senderName,
                                   messageText, incoming)
{
}

NDRequestResponsePrivateChatMessage::NDRequestResponsePrivateChatMessage()
    : NDRequestResponseChatMessage(ND_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE)
{
}

// With incoming false, participantUri names the receiver, not the sender.
NDRequestResponsePrivateChatMessage::NDRequestResponsePrivateChatMessage(
    const QString& participantUri, const QString& senderName, const QString& messageText,
    bool incoming)
    : NDRequestResponseChatMessage(ND_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE, participantUri, senderName,
                                   messageText, incoming)
{
}
