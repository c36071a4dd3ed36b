#pragma once
// RuxCsWebProxyNtlm: the NTLM messages the web-proxy tunnel sends to authenticate to an HTTP
// proxy: the NEGOTIATE (type 1) and the AUTHENTICATE (type 3) built from the proxy's CHALLENGE
// (type 2). Responses are NTLMv1 with extended session security; a CHALLENGE that does not ask
// for it is refused, because the plain LMv1 and NTv1 responses (DES of the upper-cased password)
// can be broken offline by anyone who sees the exchange.
//
// MD4 and DES come from the "legacy" and "default" providers in a library context of the module's
// own, never from OpenSSL's default context; MD5 and the client challenge's random bytes are the
// SDK's own. The web-proxy module's initialisation (RuxCsWebProxyInitialize) sets the context up.
//
// All functions work on caller-owned buffers and may be called from any thread. Passwords, hashes
// and responses never reach the log; only lengths do. Log category "RuxCsWebProxy".

#include "RuxAllocator.h"
#include "RuxString.h"
#include "RuxTypes.h"

#define RUX_CS_WEB_PROXY_NTLM_NEGOTIATE_SIZE 32
#define RUX_CS_WEB_PROXY_NTLM_RESPONSE_SIZE 24
#define RUX_CS_WEB_PROXY_NTLM_ESS_FLAG 0x00080000u

// What is read from a CHALLENGE message.
struct RuxCsWebProxyNtlmChallenge
{
    uint32_t flags;
    uint8_t serverChallenge[8];
};

// The 32 NEGOTIATE bytes into a string constructed here. False for null arguments.
bool RuxCsWebProxyNtlmConstructNegotiate(RuxString* output, RuxAllocator* allocator);
// Reads the challenge bytes and builds the AUTHENTICATE into a string constructed here; on failure
// the string is left unconstructed. domain may be empty; every argument is required.
bool RuxCsWebProxyNtlmConstructAuthenticate(RuxString* output, const RuxString* challenge,
                                            const RuxString* user, const RuxString* password,
                                            const RuxString* domain, RuxAllocator* allocator);

// Checks size (48 bytes at least), signature and type 2 before keeping flags and server challenge.
bool RuxCsWebProxyNtlmGetChallenge(const uint8_t* bytes, size_t size,
                                   RuxCsWebProxyNtlmChallenge* challenge);
// NTLMv1 with extended session security: a fresh random client challenge; fails without random
// bytes. lmResponse and ntResponse take 24 bytes each.
bool RuxCsWebProxyNtlmGetV1ExtendedResp(const RuxCsWebProxyNtlmChallenge* challenge,
                                        const RuxString* user, const RuxString* password,
                                        uint8_t* lmResponse, uint8_t* ntResponse);
// Plain LMv1 and NTv1 (passwords of at most 14 bytes). Kept for completeness; never sent.
bool RuxCsWebProxyNtlmGetLMV1Resp(const RuxCsWebProxyNtlmChallenge* challenge,
                                  const RuxString* user, const RuxString* password,
                                  uint8_t* lmResponse, uint8_t* ntResponse);
// MD4 of the password as 16-bit little-endian characters; 16 bytes. False for an empty password.
bool RuxCsWebProxyNtlmGetNTOWFv1(uint8_t* output, const RuxString* password);

// DES of the 8 data bytes under 2 (length 16) or 3 (length 24) keys taken from key bytes 0-6,
// 7-13, 14-20; the first key must be neither weak nor semi-weak.
bool RuxDESLEncrypt(const uint8_t* data, uint8_t* output, const uint8_t* key, size_t length);
// Spreads 7 key bytes over 8 DES key bytes with odd parity.
bool RuxCreateDESKey(const uint8_t* key7, uint8_t* output);
bool RuxGetMD4(uint8_t* output, const uint8_t* bytes, size_t length);
