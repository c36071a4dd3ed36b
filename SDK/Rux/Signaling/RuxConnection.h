#pragma once
// The transport description of one media stream of a session: the kind of source it carries, the
// ICE credentials and ICE-lite flag of its side, the RTP profile, its components (RTP and RTCP)
// with candidate addresses and SRTP crypto descriptions, the media it receives, the feedback
// messages and header extensions it supports, and its SRTP master keys.
//
// Plain values without locks: the object that owns one serialises access to it. Each is built in
// storage its owner provides and remembers its allocator; owned records (descriptions, key list)
// come from and go back to that allocator. Key material is wiped before its memory is freed.
// Bool results are false only when memory runs out. Operations that check their object assert it
// is not null (the parameter's name, "c", is the reported expression).

#include "RuxExtensionHeader.h"
#include "RuxFeedbackMessage.h"
#include "RuxMedia.h"
#include "RuxSource.h"
#include "RuxTransportAddress.h"

enum
{
    RUX_COMPONENTTYPE_RTP = 0,   // "RTP"
    RUX_COMPONENTTYPE_RTCP = 1,  // "RTCP/AVPF"
};

enum
{
    RUX_CONNECTIONPROFILE_AVP = 1,   // "AVP"
    RUX_CONNECTIONPROFILE_AVPF = 2,  // "AVPF", with RTCP feedback
};

// Encryption description of a component ("AES" / "CM" / 128).
struct RuxEncryption
{
    RuxString method;
    RuxString mode;  // meaningful only while modePresent
    bool modePresent;
    uint32_t keyLength;  // bits
    RuxAllocator* allocator;
};

// Authentication description of a component ("SHA-1" / "HMAC" / 160 / 80).
struct RuxAuthentication
{
    RuxString method;
    RuxString mode;
    uint32_t keyLength;  // bits
    uint32_t tagLength;  // bits
    bool modePresent;
    RuxAllocator* allocator;
};

struct RuxComponent
{
    int32_t type;
    RuxAuthentication* authentication;  // owned, or null
    RuxEncryption* encryption;          // owned, or null
    RuxVector_RuxTransportAddress addresses;
    RuxAllocator* allocator;
};

// One SRTP master key. Salt and key are raw bytes; their lengths always equal the byte counts.
struct RuxMasterKey
{
    RuxString salt;
    uint64_t saltLength;
    RuxString key;
    uint64_t keyLength;
    uint32_t keyDerivationRate;  // 0: not given
    bool mkiPresent;
    RuxString mki;
    uint32_t mkiLength;         // 0 while no MKI
    uint32_t replayWindowSize;  // 0: not given
    uint32_t lifetime;          // 0: not given
    RuxAllocator* allocator;
};

// ---- Encryption and authentication descriptions ----

// Mode empty and absent, key length 0; null on failure.
RuxEncryption* RuxEncryptionConstruct(RuxEncryption* e, const RuxString* method,
                                      RuxAllocator* allocator);
RuxEncryption* RuxEncryptionConstructCStr(RuxEncryption* e, const char* method,
                                          RuxAllocator* allocator);
RuxEncryption* RuxEncryptionConstructCopy(RuxEncryption* e, const RuxEncryption* other);
RuxEncryption* RuxEncryptionAssign(RuxEncryption* e, const RuxEncryption* other);
void RuxEncryptionDestruct(RuxEncryption* e);
bool RuxEncryptionSetMethod(RuxEncryption* e, const RuxString* method);
bool RuxEncryptionSetMethodCStr(RuxEncryption* e, const char* method);
// Replace the mode and mark it present.
bool RuxEncryptionSetMode(RuxEncryption* e, const RuxString* mode);
bool RuxEncryptionSetModeCStr(RuxEncryption* e, const char* mode);
bool RuxEncryptionSetKeyLength(RuxEncryption* e, uint32_t keyLength);
const RuxString* RuxEncryptionGetMethod(const RuxEncryption* e);
const char* RuxEncryptionGetMethodCStr(const RuxEncryption* e);
uint32_t RuxEncryptionGetKeyLength(const RuxEncryption* e);
// Null while no mode is present.
const RuxString* RuxEncryptionGetMode(const RuxEncryption* e);
const char* RuxEncryptionGetModeCStr(const RuxEncryption* e);

RuxAuthentication* RuxAuthenticationConstruct(RuxAuthentication* a, const RuxString* method,
                                              RuxAllocator* allocator);
RuxAuthentication* RuxAuthenticationConstructCStr(RuxAuthentication* a, const char* method,
                                                  RuxAllocator* allocator);
RuxAuthentication* RuxAuthenticationConstructCopy(RuxAuthentication* a,
                                                  const RuxAuthentication* other);
RuxAuthentication* RuxAuthenticationAssign(RuxAuthentication* a, const RuxAuthentication* other);
void RuxAuthenticationDestruct(RuxAuthentication* a);
bool RuxAuthenticationSetMethod(RuxAuthentication* a, const RuxString* method);
bool RuxAuthenticationSetMethodCStr(RuxAuthentication* a, const char* method);
bool RuxAuthenticationSetMode(RuxAuthentication* a, const RuxString* mode);
bool RuxAuthenticationSetModeCStr(RuxAuthentication* a, const char* mode);
bool RuxAuthenticationSetKeyLength(RuxAuthentication* a, uint32_t keyLength);
bool RuxAuthenticationSetTagLength(RuxAuthentication* a, uint32_t tagLength);
const RuxString* RuxAuthenticationGetMethod(const RuxAuthentication* a);
const char* RuxAuthenticationGetMethodCStr(const RuxAuthentication* a);
uint32_t RuxAuthenticationGetKeyLength(const RuxAuthentication* a);
uint32_t RuxAuthenticationGetTagLength(const RuxAuthentication* a);
// The stored mode, present or not (an empty string when never set).
const RuxString* RuxAuthenticationGetMode(const RuxAuthentication* a);
const char* RuxAuthenticationGetModeCStr(const RuxAuthentication* a);

// ---- Components ----

// Type set, no descriptions, addresses copied from the vector when given; null on failure.
RuxComponent* RuxComponentConstruct(RuxComponent* c, int32_t type,
                                    const RuxVector_RuxTransportAddress* addresses,
                                    RuxAllocator* allocator);
int32_t RuxComponentGetType(const RuxComponent* c);
bool RuxComponentSetType(RuxComponent* c, int32_t type);
bool RuxComponentSetAddressList(RuxComponent* c, const RuxVector_RuxTransportAddress* addresses);
bool RuxComponentAddAddress(RuxComponent* c, const RuxTransportAddress* address);
// Replaces the method (or creates the description), sets the mode when given (a null mode keeps
// an earlier one) and the key length. On failure the component keeps its earlier state.
bool RuxComponentSetEncryption(RuxComponent* c, const RuxString* method, const RuxString* mode,
                               uint32_t keyLength);
bool RuxComponentSetEncryptionCStr(RuxComponent* c, const char* method, const char* mode,
                                   uint32_t keyLength);
bool RuxComponentSetAuthentication(RuxComponent* c, const RuxString* method, const RuxString* mode,
                                   uint32_t keyLength, uint32_t tagLength);
bool RuxComponentSetAuthenticationCStr(RuxComponent* c, const char* method, const char* mode,
                                       uint32_t keyLength, uint32_t tagLength);
const RuxEncryption* RuxComponentGetEncryption(const RuxComponent* c);
const RuxAuthentication* RuxComponentGetAuthentication(const RuxComponent* c);
// Null (0 for lengths) without the description; the encryption mode null also while absent.
const RuxString* RuxComponentGetEncryptionMethod(const RuxComponent* c);
const char* RuxComponentGetEncryptionMethodCStr(const RuxComponent* c);
const RuxString* RuxComponentGetEncryptionMode(const RuxComponent* c);
const char* RuxComponentGetEncryptionModeCStr(const RuxComponent* c);
uint32_t RuxComponentGetEncryptionKeyLength(const RuxComponent* c);
const RuxString* RuxComponentGetAuthenticationMethod(const RuxComponent* c);
const char* RuxComponentGetAuthenticationMethodCStr(const RuxComponent* c);
const RuxString* RuxComponentGetAuthenticationMode(const RuxComponent* c);
const char* RuxComponentGetAuthenticationModeCStr(const RuxComponent* c);
uint32_t RuxComponentGetAuthenticationKeyLength(const RuxComponent* c);
uint32_t RuxComponentGetAuthenticationTagLength(const RuxComponent* c);

// Transport addresses compared by what identifies a candidate: family, IP address, port and
// candidate type (presence included).
bool RuxComponentAddressEqual(const RuxTransportAddress* a, const RuxTransportAddress* b);

#include "RuxComponentInline.h"

RUX_VALUE_OPS(RuxComponent);
RUX_VECTOR_INSTANCE(RuxComponent);

// ---- Master keys ----

// Salt and key copied byte for byte; no MKI; rate, window and lifetime 0; null on failure.
RuxMasterKey* RuxMasterKeyConstruct(RuxMasterKey* k, const uint8_t* salt, uint64_t saltLength,
                                    const uint8_t* key, uint64_t keyLength,
                                    RuxAllocator* allocator);
RuxMasterKey* RuxMasterKeyConstructCopy(RuxMasterKey* k, const RuxMasterKey* other);
RuxMasterKey* RuxMasterKeyAssign(RuxMasterKey* k, const RuxMasterKey* other);
// Wipes salt and key, then frees the strings.
void RuxMasterKeyDestruct(RuxMasterKey* k);
bool RuxMasterKeySwap(RuxMasterKey* a, RuxMasterKey* b);
// Equal salts and equal keys; nothing else takes part.
bool RuxMasterKeyEqual(const RuxMasterKey* a, const RuxMasterKey* b);
// Keys have no order: never less.
bool RuxMasterKeyLess(const RuxMasterKey* a, const RuxMasterKey* b);
const uint8_t* RuxMasterKeyGetSalt(const RuxMasterKey* k);
uint64_t RuxMasterKeyGetSaltLength(const RuxMasterKey* k);
const uint8_t* RuxMasterKeyGetKey(const RuxMasterKey* k);
uint64_t RuxMasterKeyGetKeyLength(const RuxMasterKey* k);
// Replace the bytes (the old ones wiped) and the stored length.
bool RuxMasterKeySetSalt(RuxMasterKey* k, const uint8_t* salt, uint64_t length);
bool RuxMasterKeySetKey(RuxMasterKey* k, const uint8_t* key, uint64_t length);
bool RuxMasterKeySetMki(RuxMasterKey* k, const char* mki, uint32_t mkiLength);
// Null (0 for the length) while no MKI is present.
const RuxString* RuxMasterKeyGetMki(const RuxMasterKey* k);
const char* RuxMasterKeyGetMkiCStr(const RuxMasterKey* k);
uint32_t RuxMasterKeyGetMkiLength(const RuxMasterKey* k);
bool RuxMasterKeySetKeyDerivationRate(RuxMasterKey* k, uint32_t rate);
uint32_t RuxMasterKeyGetKeyDerivationRate(const RuxMasterKey* k);
bool RuxMasterKeySetReplayWindowSize(RuxMasterKey* k, uint32_t size);
uint32_t RuxMasterKeyGetReplayWindowSize(const RuxMasterKey* k);
bool RuxMasterKeySetLifetime(RuxMasterKey* k, uint32_t lifetime);
uint32_t RuxMasterKeyGetLifetime(const RuxMasterKey* k);

RUX_VALUE_OPS(RuxMasterKey);
RUX_VECTOR_INSTANCE(RuxMasterKey);

// The SRTP master keys of a connection, in order.
struct RuxSrtpKeys
{
    RuxVector_RuxMasterKey masterKeys;
    RuxAllocator* allocator;
};

RuxSrtpKeys* RuxSrtpKeysConstruct(RuxSrtpKeys* l, RuxAllocator* allocator);
RuxSrtpKeys* RuxSrtpKeysConstructCopy(RuxSrtpKeys* l, const RuxSrtpKeys* other);
RuxSrtpKeys* RuxSrtpKeysAssign(RuxSrtpKeys* l, const RuxSrtpKeys* other);
void RuxSrtpKeysDestruct(RuxSrtpKeys* l);
const RuxVector_RuxMasterKey* RuxSrtpKeysGetMasterKeys(const RuxSrtpKeys* l);
// The index must be below RuxSrtpKeysGetCount.
const RuxMasterKey* RuxSrtpKeysGetMasterKey(const RuxSrtpKeys* l, size_t index);
bool RuxSrtpKeysAddMasterKey(RuxSrtpKeys* l, const RuxMasterKey* key);
size_t RuxSrtpKeysGetCount(const RuxSrtpKeys* l);

// ---- Connections ----

struct RuxConnection
{
    uint32_t id;
    RuxSourceType sourceType;
    RuxString username;  // visible only while usernamePresent
    RuxString password;  // visible only while passwordPresent
    bool lite;
    int32_t profile;
    RuxVector_RuxComponent components;
    RuxVector_RuxMedia mediaList;                   // visible only while mediaListPresent
    RuxVector_RuxFeedbackMessage feedbackMessages;  // ... feedbackMessagesPresent
    RuxVector_RuxExtensionHeader extensionHeaders;  // ... extensionHeadersPresent
    RuxSrtpKeys* srtpKeys;                          // owned, or null
    bool useOldAbaFeedback;
    bool extensionHeadersEnabled;
    bool extensionHeadersPresent;
    bool feedbackMessagesPresent;
    bool mediaListPresent;
    bool usernamePresent;
    bool passwordPresent;
    RuxAllocator* allocator;
};

// Empty lists and strings, nothing present, header extensions enabled.
RuxConnection* RuxConnectionConstruct(RuxConnection* c, uint32_t id, RuxSourceType sourceType,
                                      int32_t profile, RuxAllocator* allocator);
// Frees the SRTP keys (wiped), the four vectors and both strings. Safe on a connection whose
// assignment failed.
void RuxConnectionDestruct(RuxConnection* c);
// Ids, lite, source types, profiles, the seven flags, both strings (present or not), then the
// header extensions, feedback messages, media and components. SRTP keys take no part.
bool RuxConnectionEqual(const RuxConnection* a, const RuxConnection* b);
// Connections have no order: never less.
bool RuxConnectionLess(const RuxConnection* a, const RuxConnection* b);
bool RuxConnectionSwap(RuxConnection* a, RuxConnection* b);

// 2 for AVPF, 1 for every other value: the RTP session's profile.
int32_t RuxConnectionProfileToRtpProfile(int32_t profile);
// The first component of that type in list order, or null.
RuxComponent* RuxConnectionGetComponentByType(RuxConnection* c, int32_t type);
bool RuxConnectionAddComponent(RuxConnection* c, const RuxComponent* component);
bool RuxConnectionSetComponentList(RuxConnection* c, const RuxVector_RuxComponent* components);
bool RuxConnectionClearComponents(RuxConnection* c);
// Null while not present.
RuxVector_RuxMedia* RuxConnectionGetMediaList(RuxConnection* c);
const RuxVector_RuxMedia* RuxConnectionGetMediaListConst(const RuxConnection* c);
bool RuxConnectionSetMediaList(RuxConnection* c, const RuxVector_RuxMedia* media);
RuxVector_RuxFeedbackMessage* RuxConnectionGetFeedbackMessages(RuxConnection* c);
RuxVector_RuxExtensionHeader* RuxConnectionGetExtensionHeaders(RuxConnection* c);
bool RuxConnectionSetFeedbackMessages(RuxConnection* c,
                                      const RuxVector_RuxFeedbackMessage* messages);
bool RuxConnectionSetExtensionHeaders(RuxConnection* c,
                                      const RuxVector_RuxExtensionHeader* headers);
const RuxSrtpKeys* RuxConnectionGetSrtpKeys(const RuxConnection* c);
// Copies the list into the connection; false, the earlier keys kept, when the copy fails.
bool RuxConnectionSetSrtpKeys(RuxConnection* c, const RuxSrtpKeys* keys);
bool RuxConnectionEnableExtensionHeaders(RuxConnection* c);
bool RuxConnectionDisableExtensionHeaders(RuxConnection* c);
bool RuxConnectionGetExtensionHeadersEnabled(const RuxConnection* c);
RuxAllocator* RuxConnectionGetAllocator(const RuxConnection* c);

#include "RuxConnectionInline.h"

RUX_VALUE_OPS(RuxConnection);
RUX_VECTOR_INSTANCE(RuxConnection);
