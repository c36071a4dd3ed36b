#pragma once
// Builders of the NCAP messages the endpoint originates: the answer to an incoming request (with
// the BindUser challenge response as its body when needed), the PublishCapabilities request
// announcing one controllable camera, the EventSubscribe request, the RemoteControl indication
// carrying a far-end camera command, and the extension message; and the two setters that number a
// request or an indication just before it is sent.
//
// Memory: each builder constructs the message into root storage the caller provides (sizeof
// NCAP20Message, from the allocator passed, so NCAP20MessageDelete can release it) and answers
// that storage, or null after a failure, when nothing is left constructed in it and the caller
// releases the raw storage. Intermediate records are destructed on every path.
//
// Threads: no shared state; any thread. Failures are logged at ERROR in the category "AppNcap"
// under the builder's name.

#include <cstdint>

#include "NCAPParser.h"

// "ResponseCode" OK for code 1, Error otherwise; "ReasonCode" always: "None" (2), "Unauthorized"
// (3), "Invalid state" (4), empty for any other code; "ReasonText" only when a text is given. No
// body.
NCAP20Message* NCAPEncoderResponseConstruct(NCAP20Message* storage, uint32_t requestId,
                                            int32_t responseCode, const char* reasonText,
                                            RuxAllocator* allocator);
// Puts the body "BindUser" with "ChallengeResponse" into a response; false without a log for a
// message that is no response.
bool NCAPEncoderSetBindUserChallengeResponse(NCAP20Message* response, const char* challengeResponse,
                                             RuxAllocator* allocator);
// A PublishCapabilities request with one controllable camera; "RequestID" 0.
NCAP20Message* NCAPEncoderPublishCapabilitiesRequestConstruct(NCAP20Message* storage,
                                                              const char* cameraIdentifier,
                                                              RuxAllocator* allocator);
// An EventSubscribe request: event code 0 FeccEndpointUpdate, 1 ConferenceInfoUpdate, any other
// code fails; "RequestID" 0, no "ResourceIdentifer".
NCAP20Message* NCAPEncoderEventSubscribeRequestConstruct(NCAP20Message* storage, uint32_t eventCode,
                                                         bool subscribe, RuxAllocator* allocator);
// A RemoteControl indication; command id and data are written only when given; "IndicationID" 0.
NCAP20Message* NCAPEncoderRemoteControlIndicationConstruct(
    NCAP20Message* storage, const char* sourceUri, const char* destinationUri,
    NCAP20CameraControlType cameraControl, const char* commandId, const char* commandData,
    RuxAllocator* allocator);
// An extension message whose content is the text, written unchanged (one or more complete XML
// elements).
NCAP20Message* NCAPEncoderExtensionMessageConstruct(NCAP20Message* storage, const char* text,
                                                    RuxAllocator* allocator);
// Store the id of a request or an indication; false for any other message.
bool NCAPEncoderSetRequestID(NCAP20Message* message, uint32_t id);
bool NCAPEncoderSetIndicationID(NCAP20Message* message, uint32_t id);
