#pragma once
// The replies of finished portal requests: a request record turned into the payload of the NCSOAP
// private out-event, one layout per request code, with the portal's entities converted into the
// client's entity record on the way; and the client-version outcome of a guest as its own
// out-event.

#include <stddef.h>
#include <stdint.h>

#include "AppNcsoapRecords.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientSoapCore.h"

// The payload size of a request code's reply; 0 for a code without a layout.
size_t NabroClientPrivateSoapResponseSize(uint32_t requestCode);
// Fills the payload (of NabroClientPrivateSoapResponseSize bytes, zeroed first) for the record's
// code. A code without a layout is logged and leaves the payload untouched; a null pointer does
// nothing. A completed, cancelled or failed download closes the file its dispatcher opened.
void NabroClientPrivateMakeSoapResponse(void* record, void* payload);

void NabroClientPrivateMapEntity(const AppNcsoapEntityRecord* portal,
                                 NabroClientPortalEntity* client);
void NabroClientPrivateMapEntityList(uint32_t count, const AppNcsoapEntityRecord* portal,
                                     NabroClientPortalEntity* client);
void NabroClientPrivateMapParticipantList(uint32_t count, const AppNcsoapEntityRecord* portal,
                                          NabroClientPortalParticipant* participants);
// 1 and 3 to 10 unchanged, anything else 2 (offline).
uint32_t NabroClientPrivateMapMemberStatus(int32_t status);

// Sends NABRO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER (2306) through the core's out-event
// callback: the value, the tag (at most 31 characters) and the installer address (at most 256).
void NabroClientPrivateSendClientVersionEvent(AppLogic* core, const char* versionTag,
                                              const char* installerUri, uint32_t value);
