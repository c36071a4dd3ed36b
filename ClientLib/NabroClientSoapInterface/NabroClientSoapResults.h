#pragma once
// The small vocabularies of the portal client: folding a plug-in code, an HTTP status and a portal
// result into one result number; the portal result codes, feature codes and room access options
// as they go into a payload; the operating-system name sent as a device fact; the opener of a
// download's target file; and the queries that fetch the portal's features and store them in the
// client core. The mappings are pure; the queries run on a request's worker thread.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientSoapCore.h"

// Result numbers of the client (2000 to 2999) beside those of AppNcsoapResult.
enum NabroClientSoapClientError : uint32_t
{
    NABRO_CLIENT_SOAP_ERROR_SIGNED_IN_NOT_ACTIVE = 2002,
    NABRO_CLIENT_SOAP_ERROR_CANCELLED = 2003,
    NABRO_CLIENT_SOAP_ERROR_NOT_SUPPORTED = 2004,
    NABRO_CLIENT_SOAP_ERROR_NO_TRANSFER = 2005,
    NABRO_CLIENT_SOAP_ERROR_NO_PORTAL_ADDRESS = 2006,
    NABRO_CLIENT_SOAP_NO_ANSWER = 65535,
};

// One result from an operation's result or plug-in code, the HTTP status and the portal result:
// a plug-in code (1 to 99) or a client error number (2000 to 2999) as it is; then an HTTP status
// in either: 200 success, 301 302, 500 the portal result when it is not 1000, else the status;
// 65535 otherwise.
uint32_t NabroClientPrivateMapHttpResult(int32_t result, uint32_t httpStatus, int32_t resultCode);
// A portal result code as it goes into a payload: the known codes unchanged, any other 1001.
uint32_t NabroClientPrivateMapResultCode(int32_t resultCode);
// 1 to 15 unchanged, any other 16.
uint32_t NabroClientPrivateMapPortalFeaturesNames(int32_t feature);
// Fills the payload's option slots from the record's options, in order; later names win.
void NabroClientPrivateMapRoomAccessOptionNames(
    const AppNcsoapRoomAccessOptionsRecord* record,
    NabroClientPrivateSoapOutEventRoomAccessOptions* payload);

// The operating-system kind of the client library: always 9 (Linux) here.
uint32_t AppGetOsKind(void);
// The operating-system name, at most 23 characters, into out (24 bytes).
void NabroClientPrivateGetOsName(char* out);
// The same for a given kind; kind 9 asks osName (the configuration store's reader when null).
void NabroClientPrivateGetOsNameForKind_(uint32_t kind, bool (*osName)(char*, size_t), char* out);

// Opens the file of a wide-character path, converted in the current locale's encoding; null when
// the path cannot be converted or opened.
FILE* NabroClientPrivateOpenFileWide(const wchar_t* path, const char* mode);

// The portal's features, stored in the core as the user's, or as the guest's when the context
// names the guest service. 0, 2004 when the version is too old, else the exchange's result.
uint32_t _NabroClientGetPortalFeatures(AppLogic* core, AppNcsoapContext* context,
                                       const char* version);
// The same, asking the version first (guest form) when version (256 bytes) is empty; a version
// that arrives is copied into it.
uint32_t NabroClientGetPortalFeatures(AppLogic* core, AppNcsoapContext* context, char* version);
// During sign-in: under the CAC login (4) the features are asked over the guest service on a
// context without credentials, and so stored as the guest's.
uint32_t NabroClientPrivateGetPortalFeaturesForLogIn(AppLogic* core, AppNcsoapContext* context,
                                                     char* version, const char* webProxyHost,
                                                     const char* webProxyPort,
                                                     const char* webProxyUser,
                                                     const char* webProxyPassword,
                                                     uint8_t verifyPeer);
