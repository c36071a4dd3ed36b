#pragma once
// The portal SOAP exchange: the module that owns the process's one HTTP stack, the per-request
// context, the request properties and URL, one exchange (DoSoapRequest), the reading of answers and
// faults, the logged copies of the documents, the helpers of the request templates and the
// skeleton that every portal operation runs.
//
// Threads: the module state is written by AppNcsoapClientInitialize before any request runs and
// only read afterwards; each request uses its own context, texts and HTTP objects, so any number
// of exchanges run at once. Log category "AppNcsoapClient".
//
// Secrets: request and response texts reach the log only as logged copies
// (AppNcsoapLoggedCopy), in which the content of every secret element is "***".

#include <cstdint>

#include "AppNcsoapRecords.h"
#include "HttpStack.h"
#include "Ncsoap.h"
#include "RuxLog.h"
#include "RuxString.h"

struct AppNcsoapContext
{
    RuxAllocator* allocator;
    char portalAddress[256];  // "https://host/services/"; DoSoapRequest ends it with "/"
    char servicePath[256];    // "NabroPortalUserService", possibly after "v1_1/"
    char userName[127];
    char password[256];  // the account's password or its authentication token
    char webProxyAddress[256];
    char webProxyPort[256];
    char webProxyUserName[127];
    char webProxyPassword[256];
    char caFile[259];
    char serviceVersion[7];  // "v1_1" or empty
    char portalVersion[255];
    char cacCertificate[512];
    uint32_t featureLevel;  // 1 or 2
    uint8_t verifyPeer;     // 1: verify the portal's certificate
    // With verifyPeer 0: the SHA-256 (hex) of the one certificate a stored exception admits.
    char verifyPeerFingerprint[97];
    uint8_t endpointDetailsSupported;
    // Set once the warning about credentials over plain HTTP was logged for this context.
    uint8_t plainCredentialsWarned;
};

// ---- Module ----
// Registers the log category and creates the curl HTTP stack; false when either fails. A second
// call keeps the stack there is.
bool AppNcsoapClientInitialize(void);
void AppNcsoapClientUninitialize(void);
// Test seam: the module over a stack the caller owns (a scripted plug-in) instead of the curl one.
// releaseSession frees a session the stack made. A curl stack made before is deleted first;
// Uninitialize leaves the caller's stack alone.
bool AppNcsoapClientInitializeWithStack_(HttpStack* stack, void (*releaseSession)(HttpSession*));
RuxLogCategory AppNcsoapClientCategory(void);
// The process's HTTP stack (null before Initialize) and the release of a session it made, for
// the one exchange that is not SOAP: the file download.
HttpStack* AppNcsoapClientStackBase(void);
void AppNcsoapClientReleaseSession(HttpSession* session);
// A check that the SOAP exchanges of the calling thread ask while they wait on the network
// (about once a second and on every transfer step): non-zero ends the exchange at once with
// libcurl's "aborted by callback" (42). Null removes it.
void AppNcsoapClientSetThreadAbortCheck(HttpProgressCallback check, void* data);

// ---- Context ----
// Each setter copies its texts with the field's bound; a null text gives an empty field.
AppNcsoapContext* AppNcsoapContextConstruct(AppNcsoapContext* context, RuxAllocator* allocator,
                                            const char* portalAddress, const char* servicePath,
                                            const char* userName, const char* password,
                                            const char* webProxyAddress, const char* webProxyPort,
                                            const char* webProxyUserName,
                                            const char* webProxyPassword, uint8_t verifyPeer);
void AppNcsoapContextSetPortal(AppNcsoapContext* context, const char* portalAddress,
                               const char* servicePath, const char* userName, const char* password);
// Four nulls clear the proxy.
void AppNcsoapContextSetWebProxy(AppNcsoapContext* context, const char* address, const char* port,
                                 const char* userName, const char* password);
void AppNcsoapContextSetServicePath(AppNcsoapContext* context, const char* servicePath);
void AppNcsoapContextSetServiceVersion(AppNcsoapContext* context, const char* serviceVersion);
void AppNcsoapContextSetPortalVersion(AppNcsoapContext* context, const char* portalVersion);
void AppNcsoapContextSetCaFile(AppNcsoapContext* context, const char* caFile);
void AppNcsoapContextSetCacCertificate(AppNcsoapContext* context, const char* cacCertificate);
void AppNcsoapContextSetVerifyPeerFingerprint(AppNcsoapContext* context, const char* fingerprint);
void AppNcsoapContextSetFeatureLevel(AppNcsoapContext* context, uint32_t featureLevel);
void AppNcsoapContextSetEndpointDetailsSupported(AppNcsoapContext* context, uint8_t supported);

// ---- URL and properties ----
// Ends portalAddress with "/" (in place) and writes the URL: the address and the service path,
// "https://" in front of an address without a scheme. Schemes compare without letter case. Secure
// tells whether the exchange is HTTPS. False when the text cannot be made.
bool AppNcsoapMakeUrl(AppNcsoapContext* context, RuxString* url, bool* secure);
// Fills the property map for one SOAP exchange; false when an entry cannot be stored.
bool SetSoapRequestProperties(RuxAllocator* allocator, HttpProperties* properties,
                              const AppNcsoapContext* context, const char* action,
                              const RuxString* credentials, bool secure);
// The context's web proxy and, for a secure exchange, the TLS settings ("Connection" is
// "Secure" or "NonSecure"): the part SOAP exchanges and downloads share.
bool AppNcsoapSetProxyAndConnectionProperties(RuxAllocator* allocator, HttpProperties* properties,
                                              const AppNcsoapContext* context, bool secure);

// ---- Exchange ----
// One SOAP exchange: the plug-in code (0 when the transfer ran), the answer's body into response,
// its status into httpStatus (0 without an answer) and, for a 302 with redirectUrl given, its
// location.
uint32_t DoSoapRequest(AppNcsoapContext* context, const char* action, const RuxString* request,
                       RuxString* response, uint32_t* httpStatus, RuxString* redirectUrl);
// DoSoapRequest for a request text that must reach no log line at all (it carries a PIN or a
// password in clear): logRequest false writes a placeholder where the request would be logged.
// logResponse false does the same for a success answer that carries a token, a PIN or a
// tokenised URL in its text (a fault answer is still logged, redacted).
uint32_t AppNcsoapDoSoapRequest(AppNcsoapContext* context, const char* action,
                                const RuxString* request, RuxString* response, uint32_t* httpStatus,
                                RuxString* redirectUrl, bool logRequest, bool logResponse = true);
// The HTTP part of DoSoapRequest, with the URL and properties made.
uint32_t DoHttpPluginSoapRequest(AppNcsoapContext* context, const char* action,
                                 const RuxString* request, RuxString* response,
                                 uint32_t* httpStatus, const RuxString* url,
                                 HttpProperties* properties, RuxString* redirectUrl);

// ---- Answers ----
// The envelope of a response text, which the caller deletes with NcsoapResponseBodyDelete; false
// for an empty text or one that is no portal envelope.
bool ParseResponse(const char* text, NcsoapResponseBody** envelope, RuxAllocator* allocator);
// Stores the number of the first fault-text rule that matches; no match leaves result unchanged.
void GetResultFromFaultString(const char* faultText, int32_t* result);
// The fault string of a parsed envelope holding a fault, else null.
const char* AppNcsoapFaultString(const NcsoapResponseBody* envelope);

// ---- Templates ----
// Writes the Envelope open tag into a buffer of 512 characters, with "/" and the version added to
// the service namespace when the version is not empty.
void AddServiceVersionToEnvelope(const char* serviceVersion, const char* envelopeTag, char* buffer);
// The Envelope open tag (one line, no line feed) declaring soapenv and the service prefix, whose
// namespace is the service table's; empty for a prefix that names no service.
void AppNcsoapEnvelopeOpener(const char* prefix, char* buffer /* 512 */);
// Appends the value with &, <, >, " and ' written as the five predefined entities; false when
// an append fails. A null value appends nothing.
bool AppNcsoapEscapeAppend(RuxString* output, const char* value);

// ---- Logged copies ----
// Appends the text with the content of every secret element written "***"; false on failure.
bool AppNcsoapLoggedCopy(const char* text, RuxString* output);

// ---- The operation skeleton ----
// Which of the record's result fields a step writes (the joining operations and others keep
// some of them unchanged).
enum AppNcsoapSkeletonFlags : uint32_t
{
    APP_NCSOAP_CODE_ON_LOCAL_FAILURE = 1u << 0,      // 1001 when a text or the request fails
    APP_NCSOAP_CODE_ON_TRANSPORT_FAILURE = 1u << 1,  // 1001 when the plug-in code is not 0
    APP_NCSOAP_CODE_ON_READ = 1u << 2,               // 1000 when the parser succeeds
    APP_NCSOAP_CODE_ON_UNREADABLE = 1u << 3,         // 1001 when the parser fails
    APP_NCSOAP_FAULT_DETAIL = 1u << 4,               // step 7 maps the detail, then the string
    APP_NCSOAP_CODE_FAILED_FIRST = 1u << 5,          // 1001 before anything else
    APP_NCSOAP_SECRET_REQUEST = 1u << 6,             // the request text reaches no log line
    APP_NCSOAP_SECRET_RESPONSE = 1u << 7,            // a 200 answer's text reaches no log line
    APP_NCSOAP_CODE_ALL = APP_NCSOAP_CODE_ON_LOCAL_FAILURE | APP_NCSOAP_CODE_ON_TRANSPORT_FAILURE |
                          APP_NCSOAP_CODE_ON_READ | APP_NCSOAP_CODE_ON_UNREADABLE,
};

struct AppNcsoapOperation
{
    const char* action;         // the SOAP action name
    const char* generatorName;  // for "<name>() returned error!"
    bool (*generate)(RuxString* request, const void* record, const AppNcsoapContext* context,
                     RuxAllocator* allocator);
    const char* parserName;
    bool (*parse)(const char* response, void* record, RuxAllocator* allocator);
    uint32_t flags;  // AppNcsoapSkeletonFlags
};

// Where the skeleton writes the outcome; resultCode and faultType may be null.
struct AppNcsoapResultFields
{
    uint32_t* pluginResult;
    uint32_t* httpStatus;
    int32_t* resultCode;
    int32_t* faultType;
};

// Runs one operation: generate, exchange, read the answer or the fault. Returns 0, 2000, 2001,
// the HTTP status of a non-200 answer or the plug-in's code. redirectUrl: the record's redirect
// text, or null.
uint32_t AppNcsoapRunOperation(AppNcsoapContext* context, const AppNcsoapOperation* operation,
                               void* record, const AppNcsoapResultFields* fields,
                               RuxString* redirectUrl);
// The skeleton whose own log lines carry function (the operation function's name) as their
// function.
uint32_t AppNcsoapRunNamedOperation(AppNcsoapContext* context, const AppNcsoapOperation* operation,
                                    void* record, const AppNcsoapResultFields* fields,
                                    RuxString* redirectUrl, const char* function);
