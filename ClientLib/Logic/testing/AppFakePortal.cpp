/*
 * Replaces the portal request layer with calls that send nothing: a request is noted in the state
 * behind AppFakePortal() and the function returns. The generic entry point takes its request code
 * and id from the head of a raw event, while the named operations pass theirs through one shared
 * helper; both paths end in NoteQueued. The sender callback is stored with the request and not
 * called here, so an answer has to come from whoever takes the queued entry. The core services
 * pointer lives in the same state.
 */
#include "AppFakePortal.h"

#include <string.h>

#include "AppLogic.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapWebProxy.h"
#include "NabroClientSoapWorker.h"

// Keeps the pointer itself, not a copy of the structure, so the services must outlive their use
// through NabroClientSoapInterfaceCoreServices. Passing null makes that getter return null.
void NabroClientSoapInterfaceSetCoreServices(const NabroClientSoapCoreServices* services)
{
    AppFakePortal().recorder.Record("NabroClientSoapInterfaceSetCoreServices", services);
    AppFakePortal().services = services;
}

const NabroClientSoapCoreServices* NabroClientSoapInterfaceCoreServices(void)
{
    return AppFakePortal().services.load();
}

// A null copy is still recorded, with request code 0. The copy is not freed here; only its thread
// is dealt with.
void NabroClientSoapInterfaceReapRequestThread(NabroClientSoapRequestCopy* copy)
{
    AppFakePortal().recorder.Record("NabroClientSoapInterfaceReapRequestThread", copy,
                                    copy ? copy->requestCode : 0);
    // Join only a thread that reached the started state; for a copy in another state the call is
    // just recorded. The join must come before the destruct, which would otherwise release a
    // thread object still in use.
    if (copy && copy->thread.state == RUX_THREAD_STATE_STARTED)
    {
        RuxThreadJoin(&copy->thread);
        RuxThreadDestruct(&copy->thread);
    }
}

// The stand-in starts no worker threads: nothing to wait for, cancel or join.
size_t NabroClientSoapInterfaceLiveRequests(AppLogic*)
{
    return 0;
}

// Requests already noted through NoteQueued stay there; the zero speaks only of worker threads.
size_t NabroClientSoapInterfaceCancelRequests(AppLogic*)
{
    return 0;
}

size_t NabroClientSoapInterfaceJoinRequests(AppLogic*)
{
    return 0;
}

void NabroClientSoapInterfaceOpenRequests(AppLogic*) {}

// Code that polls this between steps therefore runs through to its end.
bool NabroClientSoapInterfaceCurrentRequestCancelled(void)
{
    return false;
}

void NabroClientPrivateSoapSetCurrentRequest(NabroClientSoapRequestCopy*) {}

// inEvent must point to at least inEventSize readable bytes. What is queued is copied, so the
// caller may release the event and the strings after the return.
void NabroClientSoapInterfaceMakeSoapRequest(AppLogic* core, const void* inEvent,
                                             size_t inEventSize, const char* portalAddress,
                                             const char* userName, const char* password,
                                             NabroClientSoapSender sender)
{
    // The head starts zeroed and the copy is capped at the smaller of the two sizes. An event
    // shorter than the head leaves the missing fields 0, and a longer one cannot overrun it.
    // Copying also avoids reading the event through a cast pointer that may be misaligned.
    NabroClientPrivateSoapInEvent head{};
    memcpy(&head, inEvent, inEventSize < sizeof head ? inEventSize : sizeof head);
    AppFakePortal().recorder.Record("NabroClientSoapInterfaceMakeSoapRequest", core,
                                    head.requestCode);
    AppFakePortalState::QueuedRequest request;
    request.code = head.requestCode;
    // A std::string must not be built from null, so null becomes empty text. A test can't tell the
    // two apart afterwards.
    request.portal = portalAddress ? portalAddress : "";
    request.user = userName ? userName : "";
    request.password = password ? password : "";
    const uint8_t* bytes = static_cast<const uint8_t*>(inEvent);
    // Keeps the full event, including the bytes behind the head, so a test can check fields
    // specific to the operation.
    request.record.assign(bytes, bytes + inEventSize);
    request.sender = sender;
    request.requestId = head.requestId;
    // Queued last, when the fields are complete and the call is already in the recorder.
    AppFakePortal().NoteQueued(request);
}

namespace
{
// Records under the generic entry point's name, so the recorder shows one call name for both paths
// and the code tells the operations apart. No event bytes exist here, so the request's record is
// left unset. Operations without an id, room or PIN rely on the defaults: id 0 and empty strings.
void FakePortalNoteOwn(AppLogic* core, uint32_t code, const char* portal, const char* user,
                       const char* password, NabroClientSoapSender sender, uint32_t requestId = 0,
                       const char* roomId = nullptr, const char* pin = nullptr)
{
    AppFakePortal().recorder.Record("NabroClientSoapInterfaceMakeSoapRequest", core, code);
    AppFakePortalState::QueuedRequest request;
    request.code = code;
    request.portal = portal ? portal : "";
    request.user = user ? user : "";
    request.password = password ? password : "";
    request.sender = sender;
    request.requestId = requestId;
    request.roomId = roomId ? roomId : "";
    request.pin = pin ? pin : "";
    AppFakePortal().NoteQueued(request);
}
}  // namespace

// Only the request id is taken from startRequest; its other fields are not kept. A null
// startRequest is accepted and gives id 0.
void NabroClientPrivateSoapStartMyConference(
    AppLogic* core, const NabroClientPrivateSoapInEventStartMyConference* startRequest,
    const char* portalAddress, const char* userName, const char* password,
    NabroClientSoapSender sender)
{
    FakePortalNoteOwn(core, NABRO_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE, portalAddress, userName,
                      password, sender, startRequest ? startRequest->head.requestId : 0);
}

void NabroClientPrivateSoapMyAccount(AppLogic* core, const char* portalAddress,
                                     const char* userName, const char* password,
                                     NabroClientSoapSender sender)
{
    FakePortalNoteOwn(core, NABRO_CLIENT_PRIVATE_SOAP_MY_ACCOUNT, portalAddress, userName, password,
                      sender);
}

void NabroClientPrivateSoapGenerateAuthToken(AppLogic* core, const char* portalAddress,
                                             const char* userName, const char* password,
                                             NabroClientSoapSender sender)
{
    FakePortalNoteOwn(core, NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN, portalAddress, userName,
                      password, sender);
}

void NabroClientPrivateSoapLinkEndpoint(AppLogic* core, const char* portalAddress,
                                        const char* userName, const char* password,
                                        NabroClientSoapSender sender)
{
    FakePortalNoteOwn(core, NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT, portalAddress, userName,
                      password, sender);
}

void NabroClientPrivateSoapSetEndpointDetails(AppLogic* core, const char* portalAddress,
                                              const char* userName, const char* password,
                                              NabroClientSoapSender sender)
{
    FakePortalNoteOwn(core, NABRO_CLIENT_PRIVATE_SOAP_SET_ENDPOINT_DETAILS, portalAddress, userName,
                      password, sender);
}

void NabroClientPrivateSoapGetPortalPrefix(AppLogic* core, const char* portalAddress,
                                           const char* userName, const char* password,
                                           NabroClientSoapSender sender)
{
    FakePortalNoteOwn(core, NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX, portalAddress, userName,
                      password, sender);
}

void NabroClientPrivateSoapGetPortalFeatures(AppLogic* core, const char* portalAddress,
                                             const char* userName, const char* password,
                                             NabroClientSoapSender sender)
{
    FakePortalNoteOwn(core, NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_FEATURES, portalAddress, userName,
                      password, sender);
}

// The id, room and PIN lead the parameters here but trail in the helper. Room and PIN are both
// plain strings, so swapping them would compile unnoticed.
void NabroClientPrivateSoapLockRoom(AppLogic* core, uint32_t requestId, const char* roomID,
                                    const char* PIN, const char* portalAddress,
                                    const char* userName, const char* password,
                                    NabroClientSoapSender sender)
{
    FakePortalNoteOwn(core, NABRO_CLIENT_PRIVATE_SOAP_LOCK_ROOM, portalAddress, userName, password,
                      sender, requestId, roomID, PIN);
}

void NabroClientPrivateSoapUnlockRoom(AppLogic* core, uint32_t requestId, const char* roomID,
                                      const char* PIN, const char* portalAddress,
                                      const char* userName, const char* password,
                                      NabroClientSoapSender sender)
{
    FakePortalNoteOwn(core, NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_ROOM, portalAddress, userName,
                      password, sender, requestId, roomID, PIN);
}

// The current room has no id to pass: the null is stored as an empty roomId, while the PIN is
// kept. With id 7 and PIN "12" the entry holds requestId 7, roomId "" and pin "12".
void NabroClientPrivateSoapLockCurrentRoom(AppLogic* core, uint32_t requestId, const char* PIN,
                                           const char* portalAddress, const char* userName,
                                           const char* password, NabroClientSoapSender sender)
{
    FakePortalNoteOwn(core, NABRO_CLIENT_PRIVATE_SOAP_LOCK_CURRENT_ROOM, portalAddress, userName,
                      password, sender, requestId, nullptr, PIN);
}

void NabroClientPrivateSoapUnlockCurrentRoom(AppLogic* core, uint32_t requestId, const char* PIN,
                                             const char* portalAddress, const char* userName,
                                             const char* password, NabroClientSoapSender sender)
{
    FakePortalNoteOwn(core, NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_CURRENT_ROOM, portalAddress, userName,
                      password, sender, requestId, nullptr, PIN);
}

// Only notes that the call was made. Passwords copied into queued requests remain there.
void NabroClientPrivateClearCachedPassword(void)
{
    AppFakePortal().recorder.Record("NabroClientPrivateClearCachedPassword", nullptr);
}

void NabroClientSoapInterfaceClearUsingWebProxy(void)
{
    AppFakePortal().recorder.Record("NabroClientSoapInterfaceClearUsingWebProxy", nullptr);
}
