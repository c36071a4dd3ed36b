/*
 * Builds complete NCAP messages from the inside out: a builder constructs the innermost record,
 * wraps it level by level in selections and message records, and finishes with
 * NCAP20MessageConstruct into the caller's storage. Each intermediate record sits in a Temporary,
 * and its Built call takes the result of the construct call, so a failed level ends the builder
 * with an early return. The storage is handed to nothing before that last call. The builders share
 * no state. Requests and indications leave here numbered 0 and get their number in place from the
 * two setters at the end.
 */
#include "NCAPEncoder.h"

#include "AppNcapLog.h"
#include "RuxStringVector.h"

using appncap::Temporary;

namespace
{
// Answers an empty string, not null, for codes without a name, so the caller can hand the result
// straight to the setter. Codes 0, 1 and 5 all end there, and the reason code element is then
// written empty.
const char* ReasonCodeName(int32_t responseCode)
{
    switch (responseCode)
    {
        case 2:
            return "None";
        case 3:
            return "Unauthorized";
        case 4:
            return "Invalid state";
        default:
            return "";
    }
}

using RequestMessage = Temporary<NCAP20RequestMessage, NCAP20RequestMessageDestruct>;
using RequestSelection = Temporary<NCAP20RequestSelection, NCAP20RequestSelectionDestruct>;
using MessageSelection = Temporary<NCAP20MessageSelection, NCAP20MessageSelectionDestruct>;
}  // namespace

// Derives two values from responseCode independently of each other: the OK or Error type and the
// reason name. Code 3 gives Error with "Unauthorized", code 0 gives Error with an empty reason,
// and code 1 gives OK with an empty reason.
NCAP20Message* NCAPEncoderResponseConstruct(NCAP20Message* storage, uint32_t requestId,
                                            int32_t responseCode, const char* reasonText,
                                            RuxAllocator* allocator)
{
    // Missing storage or allocator is answered with null and no log entry, unlike the failures
    // further down, which go through APP_NCAP_FAIL.
    if (!storage || !allocator)
        return nullptr;
    Temporary<NCAP20ResponseMessage, NCAP20ResponseMessageDestruct> response;
    // Only 1 counts as success. Zero and negative codes become Error like every other value.
    const NCAP20ResponseCodeType code =
        responseCode == 1 ? NCAP20RESPONSECODETYPE_OK : NCAP20RESPONSECODETYPE_Error;
    if (!response.Built(NCAP20ResponseMessageConstruct(response.get(), requestId, code, allocator)))
        return APP_NCAP_FAIL("Response message construct failed");
    if (!NCAP20ResponseMessageSetReasonCode(response.get(), ReasonCodeName(responseCode)))
        return APP_NCAP_FAIL("Response message construct failed");
    // Null leaves the reason text out, while an empty string passes this test and is set.
    if (reasonText && !NCAP20ResponseMessageSetReasonText(response.get(), reasonText))
        return APP_NCAP_FAIL("Response message construct failed");
    // The selection records which kind of message this is, here a response.
    // NCAP20MessageGetResponse later relies on that kind to find the record again.
    MessageSelection selection;
    if (!selection.Built(
            NCAP20MessageSelectionConstructResponse(selection.get(), response.get(), allocator)))
        return APP_NCAP_FAIL("MessageSelection construct failed for response");
    // The first use of storage. Any return before this point leaves the caller's block as it was.
    if (!NCAP20MessageConstruct(storage, selection.get(), allocator))
        return APP_NCAP_FAIL("Message construct failed for response");
    return storage;
}

// Works in place on a message that NCAPEncoderResponseConstruct has already built, so that call
// must come first. After false the message is still constructed and still the caller's to
// destruct.
bool NCAPEncoderSetBindUserChallengeResponse(NCAP20Message* response, const char* challengeResponse,
                                             RuxAllocator* allocator)
{
    NCAP20ResponseMessage* message = NCAP20MessageGetResponse(response);
    // A message of another kind is an expected case here, so it is refused without a log entry.
    // The construction failures below do log.
    if (!message || !challengeResponse || !allocator)
        return false;
    Temporary<NCAP20BindUserResponse, NCAP20BindUserResponseDestruct> body;
    if (!body.Built(NCAP20BindUserResponseConstruct(body.get(), allocator)))
    {
        APP_NCAP_LOG_ERROR("Failed to construct BindUser");
        return false;
    }
    // The text has to be in the body before the body is wrapped in the selection below.
    if (!NCAP20BindUserResponseSetChallengeResponse(body.get(), challengeResponse))
    {
        APP_NCAP_LOG_ERROR("Could not set challenge response");
        return false;
    }
    Temporary<NCAP20ResponseSelection, NCAP20ResponseSelectionDestruct> selection;
    if (!selection.Built(
            NCAP20ResponseSelectionConstructBindUser(selection.get(), body.get(), allocator)))
    {
        APP_NCAP_LOG_ERROR("Failed to construct BindUser selection");
        return false;
    }
    // The only step that changes the response. A failure in any earlier step leaves it without a
    // body, with its id and codes untouched.
    if (!NCAP20ResponseMessageSetResponseSelection(message, selection.get()))
    {
        APP_NCAP_LOG_ERROR("Failed to set BindUser selection");
        return false;
    }
    return true;
}

// The longest chain here: camera, capability, publish selection, request body, request selection,
// request message, message selection, then the message. Each level takes the one before it as
// input, so the order can't be changed.
NCAP20Message* NCAPEncoderPublishCapabilitiesRequestConstruct(NCAP20Message* storage,
                                                              const char* cameraIdentifier,
                                                              RuxAllocator* allocator)
{
    if (!storage || !cameraIdentifier || !allocator)
        return nullptr;
    Temporary<NCAP20ControllableCameraType, NCAP20ControllableCameraTypeDestruct> camera;
    if (!camera.Built(
            NCAP20ControllableCameraTypeConstruct(camera.get(), cameraIdentifier, allocator)))
        return APP_NCAP_FAIL("ControllableCameraType construct failed");
    Temporary<NCAP20ControllableCameraCapabilityType,
              NCAP20ControllableCameraCapabilityTypeDestruct>
        capability;
    if (!capability.Built(NCAP20ControllableCameraCapabilityTypeConstruct(
            capability.get(), camera.get(), 1, allocator)))
        return APP_NCAP_FAIL("ControllableCameraCapabilityType construct failed");
    Temporary<NCAP20PublishRequestSelection, NCAP20PublishRequestSelectionDestruct> publish;
    if (!publish.Built(NCAP20PublishRequestSelectionConstructControllableCameraCapability(
            publish.get(), capability.get(), allocator)))
        return APP_NCAP_FAIL(
            "PublishCapabilitySelectionConstructControllableCameraCapability construct failed");
    Temporary<NCAP20PublishRequest, NCAP20PublishRequestDestruct> body;
    if (!body.Built(NCAP20PublishRequestConstruct(body.get(), publish.get(), allocator)))
        return APP_NCAP_FAIL("PublishCapabilitiesRequest construct failed");
    RequestSelection request;
    if (!request.Built(NCAP20RequestSelectionConstructPublishCapabilities(request.get(), body.get(),
                                                                          allocator)))
        return APP_NCAP_FAIL("Request selection construct failed for PublishCapabilities");
    RequestMessage message;
    // Zero goes in as the request id. NCAPEncoderSetRequestID overwrites it in the finished
    // message, so building doesn't need to know the number.
    if (!message.Built(NCAP20RequestMessageConstruct(message.get(), 0, request.get(), allocator)))
        return APP_NCAP_FAIL("Request message construct failed for PublishCapabilities");
    MessageSelection selection;
    if (!selection.Built(
            NCAP20MessageSelectionConstructRequest(selection.get(), message.get(), allocator)))
        return APP_NCAP_FAIL("MessageSelection construct failed for PublishCapabilitiesRequest");
    if (!NCAP20MessageConstruct(storage, selection.get(), allocator))
        return APP_NCAP_FAIL("Message construct failed for PublishCapabilitiesRequest");
    return storage;
}

// Subscribing and unsubscribing use the same request and differ only in the flag passed on to the
// body.
NCAP20Message* NCAPEncoderEventSubscribeRequestConstruct(NCAP20Message* storage, uint32_t eventCode,
                                                         bool subscribe, RuxAllocator* allocator)
{
    if (!storage || !allocator)
        return nullptr;
    // Has no initial value: each branch below either assigns it or returns. A new event code needs
    // its own branch before the final else. Deciding this first also means an unknown code fails
    // before any record is constructed.
    NCAP20EventNotifyType type;
    if (eventCode == 0)
        type = NCAP20EVENTNOTIFYTYPE_FeccEndpointUpdate;
    else if (eventCode == 1)
        type = NCAP20EVENTNOTIFYTYPE_ConferenceInfoUpdate;
    else
        return APP_NCAP_FAIL("Unknown event requested to subscribe");
    Temporary<NCAP20EventSubscribeRequest, NCAP20EventSubscribeRequestDestruct> body;
    if (!body.Built(NCAP20EventSubscribeRequestConstruct(body.get(), type, subscribe, allocator)))
        return APP_NCAP_FAIL("EventSubscribeRequest construct failed");
    RequestSelection request;
    if (!request.Built(
            NCAP20RequestSelectionConstructEventSubscribe(request.get(), body.get(), allocator)))
        return APP_NCAP_FAIL("Request selection construct failed for EventSubscribe");
    RequestMessage message;
    if (!message.Built(NCAP20RequestMessageConstruct(message.get(), 0, request.get(), allocator)))
        return APP_NCAP_FAIL("Request message construct failed for EventSubscribe");
    MessageSelection selection;
    if (!selection.Built(
            NCAP20MessageSelectionConstructRequest(selection.get(), message.get(), allocator)))
        return APP_NCAP_FAIL("MessageSelection construct failed for EventSubscribeRequest");
    if (!NCAP20MessageConstruct(storage, selection.get(), allocator))
        return APP_NCAP_FAIL("Message construct failed for EventSubscribeRequest");
    return storage;
}

// Treats missing texts in two ways: a null URI becomes an empty string, because the message
// constructor takes both URIs as arguments, while a null command id or data is simply not set.
NCAP20Message* NCAPEncoderRemoteControlIndicationConstruct(
    NCAP20Message* storage, const char* sourceUri, const char* destinationUri,
    NCAP20CameraControlType cameraControl, const char* commandId, const char* commandData,
    RuxAllocator* allocator)
{
    if (!storage || !allocator)
        return nullptr;
    Temporary<NCAP20CameraCommandType, NCAP20CameraCommandTypeDestruct> command;
    if (!command.Built(NCAP20CameraCommandTypeConstruct(command.get(), cameraControl, allocator)))
        return APP_NCAP_FAIL("CameraCommand construct failed for RemoteControl");
    // Both optional texts must be set before the indication body is constructed from the command.
    // As in the response builder, an empty string is set and only null is skipped.
    if (commandId && !NCAP20CameraCommandTypeSetCameraCommandId(command.get(), commandId))
        return APP_NCAP_FAIL("CameraCommandId construct failed for RemoteControl");
    if (commandData && !NCAP20CameraCommandTypeSetCameraCommandData(command.get(), commandData))
        return APP_NCAP_FAIL("CameraCommandData construct failed for RemoteControl");
    Temporary<NCAP20RemoteControlIndication, NCAP20RemoteControlIndicationDestruct> body;
    if (!body.Built(NCAP20RemoteControlIndicationConstruct(body.get(), command.get(), allocator)))
        return APP_NCAP_FAIL("Indication construct failed for RemoteControl");
    Temporary<NCAP20IndicationSelection, NCAP20IndicationSelectionDestruct> indication;
    if (!indication.Built(NCAP20IndicationSelectionConstructRemoteControl(indication.get(),
                                                                          body.get(), allocator)))
        return APP_NCAP_FAIL("Indication selection construct failed for RemoteControl");
    Temporary<NCAP20IndicationMessage, NCAP20IndicationMessageDestruct> message;
    if (!message.Built(NCAP20IndicationMessageConstruct(message.get(), sourceUri ? sourceUri : "",
                                                        destinationUri ? destinationUri : "", 0,
                                                        indication.get(), allocator)))
        return APP_NCAP_FAIL("Indication message construct failed for RemoteControl");
    MessageSelection selection;
    if (!selection.Built(
            NCAP20MessageSelectionConstructIndication(selection.get(), message.get(), allocator)))
        return APP_NCAP_FAIL("MessageSelection construct failed for RemoteControlIndication");
    if (!NCAP20MessageConstruct(storage, selection.get(), allocator))
        return APP_NCAP_FAIL("Message construct failed for RemoteControlIndication");
    return storage;
}

// Passes the text through as a list holding one string, however many XML elements that string
// contains.
NCAP20Message* NCAPEncoderExtensionMessageConstruct(NCAP20Message* storage, const char* text,
                                                    RuxAllocator* allocator)
{
    if (!storage || !text || !allocator)
        return nullptr;
    // Read as a C string, so the content ends at the first NUL character.
    Temporary<RuxString, RuxStringDestruct> content;
    if (!content.Built(RuxStringConstructCStr(content.get(), text, allocator)))
        return APP_NCAP_FAIL("RuxStringConstructCStr returned error");
    Temporary<RuxStringVector, RuxStringVectorDestruct> list;
    if (!list.Built(RuxStringVectorConstruct(list.get(), allocator)))
        return APP_NCAP_FAIL("RuxVectorConstructDefault returned error");
    if (!RuxStringVectorPushBack(list.get(), content.get()))
        return APP_NCAP_FAIL("RuxVectorPushBack returned error");
    Temporary<NCAP20ExtensionMessage, NCAP20ExtensionMessageDestruct> extension;
    if (!extension.Built(NCAP20ExtensionMessageConstruct(extension.get(), allocator)))
        return APP_NCAP_FAIL("ExtensionMessage construct failed");
    // The text goes in as unparsed content and isn't escaped on writing: "hi &amp; bye" comes out
    // exactly so, whereas a reason text "busy & away" is written as "busy &amp; away". The caller
    // must therefore pass markup that is already escaped.
    if (!NCAP20ExtensionMessageSetUnparsedWithString_(extension.get(), list.get()))
        return APP_NCAP_FAIL("NCAP20ExtensionMessageSetUnparsedWithString_ returned error");
    MessageSelection selection;
    if (!selection.Built(
            NCAP20MessageSelectionConstructExtension(selection.get(), extension.get(), allocator)))
        return APP_NCAP_FAIL("MessageSelection construct failed for ExtensionMessage");
    if (!NCAP20MessageConstruct(storage, selection.get(), allocator))
        return APP_NCAP_FAIL("Message construct failed for ExtensionMessage");
    return storage;
}

// Changes the id inside the finished message, so nothing has to be rebuilt. A message of another
// kind is left unchanged, and no log entry is made.
bool NCAPEncoderSetRequestID(NCAP20Message* message, uint32_t id)
{
    NCAP20RequestMessage* request = NCAP20MessageGetRequest(message);
    if (!request)
        return false;
    NCAP20RequestMessageSetRequestID(request, id);
    return true;
}

// The counterpart for indications. The two setters aren't interchangeable: each looks up its own
// kind of record and refuses the other.
bool NCAPEncoderSetIndicationID(NCAP20Message* message, uint32_t id)
{
    NCAP20IndicationMessage* indication = NCAP20MessageGetIndication(message);
    if (!indication)
        return false;
    NCAP20IndicationMessageSetIndicationID(indication, id);
    return true;
}
