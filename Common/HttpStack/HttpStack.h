#pragma once
// The seam between the portal client and whatever performs HTTP: a request, a response, a property
// map carrying every per-exchange setting, and a plug-in interface of two operation tables (a
// stack that creates sessions for a URL, a session that sends one request). The stack itself never
// touches the network; the libcurl plug-in is the one implementation.
//
// Ownership: requests, responses and properties are caller-owned values, constructed in caller
// storage and destructed by the caller; their strings use the allocator given at construction. A
// session belongs to the caller that created it and is released through its plug-in.
//
// Threads: the objects are plain values, not locked; one exchange uses them from one thread.
//
// Secrets: every body or header that is logged by this layer or its plug-in passes through
// HttpStackRedactSecrets.

#include <cstdint>
#include <cstdio>

#include "RuxAllocator.h"
#include "RuxProperty.h"
#include "RuxString.h"
#include "RuxUnorderedMap.h"

RUX_UNORDERED_MAP_INSTANCE(RuxString, RuxProperty);

struct HttpSession;
struct HttpStack;

struct HttpRequest
{
    RuxString body;  // the complete request body text
};

struct HttpResponse
{
    RuxString body;         // the bytes received, appended as they arrive
    RuxString redirectUrl;  // the target of a 302 answer, else empty
    int32_t statusCode;     // HTTP status; 0 until the plug-in knows one
    int32_t result;         // the plug-in's transport result (a libcurl code); 0 when none
};

// Shape of a libcurl progress callback: non-zero aborts the transfer.
typedef int (*HttpProgressCallback)(void* data, double downloadTotal, double downloadNow,
                                    double uploadTotal, double uploadNow);

struct HttpProperties
{
    RuxUnordered_RuxString__RuxProperty map;  // key -> property whose name is the key
    // Filled by the owner directly: a download's progress, or a request's way to end early.
    HttpProgressCallback progressCallback;
    void* progressData;
    FILE* downloadFile;
};

// Property keys (all values are texts).
#define HTTP_PROPERTY_CONNECTION "Connection"    // "Secure" (HTTPS) or "NonSecure"
#define HTTP_PROPERTY_CERTIFICATE "Certificate"  // file of trusted CA certificates
#define HTTP_PROPERTY_VERIFY_PEER "VerifyPeer"   // "True" verifies the server's chain
// SHA-256 of the one certificate a stored exception admits when "VerifyPeer" is not "True"
// (hex, colons and case ignored).
#define HTTP_PROPERTY_VERIFY_PEER_FINGERPRINT "VerifyPeerFingerprint"
#define HTTP_PROPERTY_USER_AGENT "User-Agent"
#define HTTP_PROPERTY_FILE_DOWNLOAD "FileDownload"  // "True" selects download mode
#define HTTP_PROPERTY_SOAP_ACTION "SoapAction"      // a whole header line, sent unchanged
#define HTTP_PROPERTY_USER_PASS "UserPass"          // "user:password" for the server (Basic)
#define HTTP_PROPERTY_WEB_PROXY_ADDRESS "WebProxyAddress"
#define HTTP_PROPERTY_WEB_PROXY_PORT "WebProxyPort"
#define HTTP_PROPERTY_WEB_PROXY_AUTH_INFO "WebProxyAuthInfo"  // "user:password" for the proxy
#define HTTP_PROPERTY_USER_NAME "UserName"
#define HTTP_PROPERTY_PASSWORD "Password"
#define HTTP_PROPERTY_CAC "Cac"
#define HTTP_PROPERTY_CAC_CERTIFICATE "CacCertificate"
// "True": the request body carries a secret in clear and reaches no log line, not even redacted.
#define HTTP_PROPERTY_SECRET_REQUEST "SecretRequest"

// ---- Plug-in interface ----
struct HttpStackOperations
{
    // A session bound to the URL for its whole life, or null.
    HttpSession* (*createSession)(HttpStack* stack, const RuxString* url, RuxAllocator* allocator);
};

struct HttpStack
{
    const HttpStackOperations* operations;
};

struct HttpSessionOperations
{
    bool (*reservedHook1)(uintptr_t word);  // called by nothing in the system
    void (*reservedHook2)(uintptr_t word);  // called by nothing in the system
    // One exchange; true only when it ended with HTTP status 200.
    bool (*sendRequest)(HttpSession* session, HttpRequest* request, HttpProperties* properties,
                        HttpResponse* response);
};

struct HttpSession
{
    const HttpSessionOperations* operations;
};

// The base of a plug-in's stack object, which begins with it.
HttpStack* HttpStackGetBase(void* pluginStack);
HttpSession* HttpStackCreateSession(HttpStack* stack, const RuxString* url,
                                    RuxAllocator* allocator);
bool HttpSessionSendRequest(HttpSession* session, HttpRequest* request, HttpProperties* properties,
                            HttpResponse* response);

// ---- Request ----
// Empty body; null when the string cannot be constructed.
HttpRequest* HttpRequestConstruct(HttpRequest* request, RuxAllocator* allocator);
void HttpRequestDestruct(HttpRequest* request);
// Copies the text; false when out of memory.
bool HttpRequestSetBody(HttpRequest* request, const RuxString* body);
// Never null.
const char* HttpRequestGetBody(const HttpRequest* request);

// ---- Response ----
// Empty body and redirect URL, status 0, result 0; null on failure.
HttpResponse* HttpResponseConstruct(HttpResponse* response, RuxAllocator* allocator);
void HttpResponseDestruct(HttpResponse* response);
int32_t HttpResponseGetStatusCode(const HttpResponse* response);
void HttpResponseSetStatusCode(HttpResponse* response, int32_t statusCode);
int32_t HttpResponseGetResult(const HttpResponse* response);
void HttpResponseSetResult(HttpResponse* response, int32_t result);
// False when the body cannot grow.
bool HttpResponseAppendBody(HttpResponse* response, const void* bytes, size_t count);
const RuxString* HttpResponseGetBody(const HttpResponse* response);
// Replaces the redirect URL; a null text leaves it empty. False when out of memory.
bool HttpResponseSetRedirectUrl(HttpResponse* response, const char* url);
const RuxString* HttpResponseGetRedirectUrl(const HttpResponse* response);

// ---- Properties ----
// Empty map, no callback, no stream; null on failure.
HttpProperties* HttpPropertiesConstruct(HttpProperties* properties, RuxAllocator* allocator);
void HttpPropertiesDestruct(HttpProperties* properties);
// Stores the value when the key is absent and answers true; an existing key keeps its value and
// answers false, as does a failed allocation. Null texts answer false.
bool HttpPropertiesSet(HttpProperties* properties, const char* key, const char* value);
// The value stored under the key, null when absent.
const char* HttpPropertiesGet(HttpProperties* properties, const char* key);

// ---- Secrets ----
// Appends the text to output with every portal secret written as "***": the content of elements
// whose local name is a portal secret's (every name of the two portal schemas containing pin,
// password, token, key, pak or url in any case, generated into PortalSecretNames.h, and the names
// the request templates add), the value of a RoomAccessOption whose accessOption is "PIN", and the
// values of Authorization and Proxy-Authorization header lines. False when an append fails.
bool HttpStackRedactSecrets(const char* text, RuxString* output);
