#include "NDRequestResponseInviteContent.h"

NDRequestResponseInviteContent::NDRequestResponseInviteContent(int caller)
    : NDRequestResponse(ND_REQUEST_TYPE_INVITE_CONTENT), caller(caller)
{
}

NDRequestResponseInviteContent::NDRequestResponseInviteContent(
    const NDRequestResponseInviteContent& other)
    : NDRequestResponse(ND_REQUEST_TYPE_INVITE_CONTENT),
      roomId(other.roomId),
      body(other.body),
      subject(other.subject),
      contentType(other.contentType),
      replyKind(other.replyKind),
      caller(other.caller),
      roomUrl(other.roomUrl),
      withPin(other.withPin),
      unsupported(other.unsupported)
{
    // The answer the caller reads is made from this copy: a refusal must reach it.
    SetStatus(other.GetStatus());
    SetErrorCode(other.GetErrorCode());
}
