#pragma once
// The Transport module: its reference-counted initialisation, its log categories, the open-file
// limit, and the big-endian byte helpers that STUN, the stream framers, RTP/RTCP and the
// conference-server protocols share.
//
// RuxTransportInitialize runs, in order: the Utils and Os modules, the categories "RuxTransport"
// and "RuxSocketEngine", the open-file limit (soft raised to hard; a failure fails the module), the
// network-interface module and manager statics, the default transport manager, the RTP stream
// framer module and the host-service statics. RuxTransportUninitialize undoes them backwards at
// the last uninitialisation. Initialisation runs on one thread at a time.

#include <arpa/inet.h>

#include "RuxLog.h"
#include "RuxTypes.h"

struct RuxString;
struct rlimit;

bool RuxTransportInitialize(void);
void RuxTransportUninitialize(void);

// Raises the soft RLIMIT_NOFILE to the hard limit (descriptor numbers may then pass 1024). False,
// logged at ERROR, when the limit cannot be read or raised.
bool RuxTransportOpenFileCountInit(void);
// Test seam: the calls that read and set RLIMIT_NOFILE (0 on success, -1 with errno set on
// failure, as getrlimit and setrlimit answer); null restores the system's. Not for use while the
// module initialises on another thread.
typedef int (*RuxTransportGetOpenFileLimitFunction)(struct rlimit* limit);
typedef int (*RuxTransportSetOpenFileLimitFunction)(const struct rlimit* limit);
void RuxTransportSetOpenFileLimitFunctionsForTest(RuxTransportGetOpenFileLimitFunction get,
                                                  RuxTransportSetOpenFileLimitFunction set);

// Categories of the module's messages; -1 before initialisation.
RuxLogCategory RuxTransportGetLogCategory(void);     // "RuxTransport"
RuxLogCategory RuxSocketEngineGetLogCategory(void);  // "RuxSocketEngine"

// ---- Big-endian byte helpers (most significant byte first) ----
inline uint16_t RuxReadUint16BigEndian(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}
inline uint32_t RuxReadUint32BigEndian(const uint8_t* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}
inline void RuxWriteUint16BigEndian(uint16_t value, uint8_t* bytes)
{
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}
inline void RuxWriteUint32BigEndian(uint32_t value, uint8_t* bytes)
{
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

// Read at *position when position + 2 (or + 4) stays within both limit and the string's length,
// then advance *position; otherwise false with nothing changed.
bool RuxStringReadUint16(const RuxString* string, size_t* position, size_t limit, uint16_t* value);
bool RuxStringReadUint32(const RuxString* string, size_t* position, size_t limit, uint32_t* value);
// Append the bytes most significant first, one character at a time; false when an append fails
// (bytes already appended stay).
bool RuxStringAppendUint16(uint16_t value, RuxString* string);
bool RuxStringAppendUint32(uint32_t value, RuxString* string);

inline uint16_t RuxNtohs(uint16_t value)
{
    return ntohs(value);
}
inline uint16_t RuxHtons(uint16_t value)
{
    return htons(value);
}
inline uint32_t RuxNtohl(uint32_t value)
{
    return ntohl(value);
}
inline uint32_t RuxHtonl(uint32_t value)
{
    return htonl(value);
}
