#pragma once
// The worker of one portal request: it picks the portal service and the credentials the request
// uses, refuses what the current sign-in does not allow, and asks the core to reap it when done.

#include <stddef.h>
#include <stdint.h>

#include "AppNcsoapClient.h"
#include "NabroClientSoapDispatch.h"
#include "RuxThread.h"

// The thread body of every portal request; the argument is its NabroClientSoapRequestCopy.
intptr_t NcSoapRequestThreadEntry(RuxThread* thread, void* argument);

enum NabroClientSoapRequestKind : uint32_t
{
    NABRO_CLIENT_SOAP_REQUEST_KIND_USER = 1,
    NABRO_CLIENT_SOAP_REQUEST_KIND_GUEST = 2,
};

enum NabroClientSoapServiceOutcome : uint32_t
{
    NABRO_CLIENT_SOAP_SERVICE_OK = 0,
    NABRO_CLIENT_SOAP_SERVICE_NOT_HANDLED = 1,          // a code the worker has no rule for
    NABRO_CLIENT_SOAP_SERVICE_MISSING_CREDENTIALS = 2,  // neither a token nor a cached password
    NABRO_CLIENT_SOAP_SERVICE_GUEST_REJECTED = 3,       // not allowed while a guest is signed in
};

// What a request sends as: the service path, the user name and the credential. The credential is
// wiped when the selection is destroyed.
struct NabroClientSoapServiceSelection
{
    char servicePath[64];
    char userName[128];
    char credential[257];
    uint32_t kind;  // NabroClientSoapRequestKind
};

// Fills the selection for the copy's request (its outcome logged by the caller).
NabroClientSoapServiceOutcome NabroClientPrivateSoapSelectService(
    AppLogic* core, const NabroClientSoapRequestCopy* copy,
    NabroClientSoapServiceSelection* selection);
// Clears a selection's credential.
void NabroClientPrivateSoapClearSelection(NabroClientSoapServiceSelection* selection);

// "NabroPortalCACService" for codes 8, 10, 39 and 53 under the CAC sign-in; else
// "NabroDesktopService" for 53 and "NabroPortalUserService" for every other code.
const char* NabroClientPrivateGetServiceName(AppLogic* core, uint32_t requestCode);

// Portals of versions 2.0 and 2.1 know no "v1_1" services; every other (or an unknown) version
// gets service version "v1_1" and the path "v1_1/" + the current path.
void NabroClientPrivateSelectServiceVersion(AppLogic* core, AppNcsoapContext* context);

// The process-wide password of the last user sign-in, kept whole under a lock; an empty text
// wipes it.
void NabroClientPrivateSetCachedPassword(const char* password);
void NabroClientPrivateGetCachedPassword(char* out, size_t size);
void NabroClientPrivateClearCachedPassword(void);
