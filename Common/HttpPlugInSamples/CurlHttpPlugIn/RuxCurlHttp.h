#pragma once
// The libcurl plug-in of the HTTP stack: a SOAP call (a POST of the request body with SOAP
// headers, the answer collected into the response body) or a file download (a GET into the
// caller's stream with a progress callback), through a web proxy when one is configured.
//
// An exchange makes at most two attempts: when the first fails in a way another proxy
// authentication method may cure (a 407 or 408, or no answer through a proxy), the second runs
// with the other method, on an emptied response; a second attempt that succeeds makes its method
// the process-wide default for later exchanges.
//
// Security: TLS 1.2 at least, the library's default ciphers, the host name always verified. A
// "VerifyPeer" other than "True" turns off only the chain check, and then only the certificate
// whose SHA-256 is "VerifyPeerFingerprint" passes; each such exchange logs a WARNING naming the
// host. Basic proxy credentials go only to a proxy that offers Basic. A download sends the
// "UserPass" credentials (Basic) only over TLS.
//
// Threads: attempts of different sessions run concurrently; each uses its own easy handle. The
// default proxy method is one atomic value. libcurl's process-wide initialisation runs once, when
// the first stack is created, and is never undone. Log category "RuxCurlHttp".

#include <cstddef>

#include "HttpStack.h"

struct RuxCurlHttpStack
{
    HttpStack base;
    RuxAllocator* allocator;
};

struct RuxCurlHttpSession
{
    HttpSession base;
    RuxString url;
    RuxAllocator* allocator;
};

// Null when the log category cannot be registered or the object cannot be allocated.
RuxCurlHttpStack* RuxCurlHttpStackCreate(RuxAllocator* allocator);
void RuxCurlHttpStackDelete(RuxCurlHttpStack* stack);

// A session bound to a copy of the URL, or null.
HttpSession* RuxCurlHttpCreateSession(HttpStack* stack, const RuxString* url,
                                      RuxAllocator* allocator);
void RuxCurlHttpSessionDelete(HttpSession* session);

// One exchange with at most one retry; true when the final attempt ended with status 200.
bool RuxCurlHttpSessionSendRequest(HttpSession* session, HttpRequest* request,
                                   HttpProperties* properties, HttpResponse* response);

// The default proxy method (CURLAUTH_BASIC or CURLAUTH_NTLM) with true, the other with false.
unsigned long GetAuthenticationMethod(bool current);
// Swaps the default proxy method.
void ChangeAuthenticationMethod(void);

// The SHA-256 (64 lowercase hex digits) of the certificate that the last refused chain check of
// that host presented, so that a user's exception can name it; false when none is kept.
bool RuxCurlHttpGetRejectedFingerprint(const char* host, char* fingerprint, size_t capacity);
