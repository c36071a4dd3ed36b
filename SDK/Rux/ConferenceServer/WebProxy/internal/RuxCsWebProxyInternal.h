#pragma once
// Shared between the web-proxy module's files and its tests: the NTLM crypto set-up, the NTLM
// entry with a given client challenge, and the CONNECT exchange as functions of bytes (request,
// reply framing, reply parsing), so that tests and the fuzz target need no sockets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "RuxCsWebProxyNtlm.h"
#include "RuxLog.h"

RuxLogCategory RuxCsWebProxyCategory(void);

// The module's OpenSSL library context with the legacy and default providers (MD4, DES).
bool RuxCsWebProxyNtlmCryptoInitialize(void);
void RuxCsWebProxyNtlmCryptoUninitialize(void);

// The extended-session-security responses with the client challenge given (8 bytes).
bool RuxCsWebProxyNtlmGetV1ExtendedRespWith(const RuxCsWebProxyNtlmChallenge* challenge,
                                            const RuxString* password,
                                            const uint8_t* clientChallenge, uint8_t* lmResponse,
                                            uint8_t* ntResponse);

// ---- CONNECT exchange ----

enum : uint32_t
{
    kRuxCsWebProxySchemeUnset = 0,
    kRuxCsWebProxySchemeNone = 1,
    kRuxCsWebProxySchemeBasic = 2,
    kRuxCsWebProxySchemeNtlm = 3,
    kRuxCsWebProxySchemeNegotiate = 4,
};

// The scanned-byte limit while one reply is awaited.
constexpr size_t kRuxCsWebProxyReplyLimit = 65536;

// Collects one reply from the bytes of the proxy connection.
struct RuxCsWebProxyReplyCollector
{
    std::string saved;       // the bytes after "HTTP" of a reply not yet complete
    size_t httpMatched = 0;  // characters of "HTTP" matched
    size_t endMatched = 0;   // characters of the empty line matched
    size_t scanned = 0;      // bytes scanned (or skipped) for this reply
    size_t skip = 0;         // body bytes of the last reply still to be skipped
};

// Before each request: counters and the body to skip cleared (saved bytes stay).
void RuxCsWebProxyReplyCollectorReset(RuxCsWebProxyReplyCollector* collector);

// Feeds one chunk. False on failure (the safety limit). On a complete reply *complete is set,
// *reply is "HTTP" and the header up to its empty line, and *consumed is the count of this chunk's
// bytes up to the empty line; otherwise *consumed is the whole chunk.
bool RuxCsWebProxyTransportRecvConnectResponse(RuxCsWebProxyReplyCollector* collector,
                                               const uint8_t* bytes, size_t length, bool* complete,
                                               size_t* consumed, std::string* reply);

// Which schemes the transport may answer.
struct RuxCsWebProxySchemesAllowed
{
    bool basic = false;
    bool ntlm = false;
    bool negotiate = false;
};

struct RuxCsWebProxyParsedReply
{
    bool open = false;
    uint32_t scheme = kRuxCsWebProxySchemeUnset;
    std::vector<uint8_t> challenge;  // the decoded NTLM challenge, empty without one
    size_t contentLength = 0;        // of a non-200 reply, 0 without the header
};

// Status 200 opens; 407 picks the scheme (NTLM before Basic, whatever their order); anything else
// fails. False when the reply cannot be used.
bool RuxCsWebProxyTransportParseConnectResponse(const std::string& reply,
                                                const RuxCsWebProxySchemesAllowed& allowed,
                                                RuxCsWebProxyParsedReply* parsed);

// True when a destination can stand in a request line: no control character, space or DEL.
bool RuxCsWebProxyDestinationIsSafe(const std::string& destination);

// The request for destination with optional credentials (word and the raw bytes, Base64-encoded
// here); *logText (may be null) gets the request with the credentials written as "***".
bool RuxCsWebProxyBuildConnectRequest(const std::string& destination, const char* word,
                                      const std::vector<uint8_t>* credentials, std::string* request,
                                      std::string* logText);

// The authentication text's parts: false without a colon.
struct RuxCsWebProxyAuthParts
{
    std::string domain, user, password;
};
bool RuxCsWebProxySplitAuthInfo(const std::string& text, RuxCsWebProxyAuthParts* parts);
