#pragma once
// The helpers through which the client bridge writes client-library records: a zeroed record of
// the interface header's structure, texts put into fixed-width byte fields, numbers in the
// machine's byte order (the library runs in the same process).
//
// A text is cut so that it fits the field with its NUL, at a character boundary of its encoding:
// never inside a UTF-8 sequence, so the library and the far end never receive half a character.
// At most three bytes below the field's limit stay unused that way.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

enum class NDTextEncoding
{
    Utf8,
    Latin1,
};

// A record of the type with every byte 0.
template <typename Record>
Record NDZeroedRecord()
{
    static_assert(std::is_trivially_copyable_v<Record>);
    Record record;
    std::memset(&record, 0, sizeof record);
    return record;
}

// Writes the text into the field of width bytes and NUL-terminates it; the bytes after the NUL
// are zeroed. Returns the number of text bytes written. A width of 0 writes nothing. Latin-1
// turns characters outside it into "?".
size_t NDPutText(char* field, size_t width, const QString& text, NDTextEncoding encoding);

template <size_t Width>
size_t NDPutText(char (&field)[Width], const QString& text, NDTextEncoding encoding)
{
    return NDPutText(field, Width, text, encoding);
}

// The text of a fixed-width field: up to its first NUL, or the whole field without one.
QString NDGetText(const char* field, size_t width, NDTextEncoding encoding);

template <size_t Width>
QString NDGetText(const char (&field)[Width], NDTextEncoding encoding)
{
    return NDGetText(field, Width, encoding);
}

// The length of the longest prefix of bytes[0, size) that ends at a UTF-8 character boundary and
// holds no more than limit bytes.
size_t NDUtf8CutLength(const char* bytes, size_t size, size_t limit);

// The record of NABRO_CLIENT_REQUEST_GET_WINDOW_SHARES and ..._SET_WINDOW_SHARES: the remote
// shares (entry i for share i, 1 to 39; entry 0 holds none) and the current one. The interface
// header does not declare it; the library checks its size (20836 bytes).
struct NabroClientRequestWindowShares
{
    uint32_t operation;  // 1 select the share at newIndex; other values further operations
    char shareUris[40][257];
    char sharerNames[40][257];
    uint32_t count;
    uint32_t currentIndex;  // 1-based; 0 none
    char application[257];
    uint32_t newIndex;
};
static_assert(sizeof(NabroClientRequestWindowShares) == 20836);

// The record of NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, cleared by the caller: the
// application windows (which the library leaves as the caller passed them), then the screens,
// which the library fills. The library accepts any size from 75223 bytes (its record ends inside
// the padding after the last flag).
struct NabroClientScreenRect
{
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
struct NabroClientNativeScreenSize
{
    int32_t width;
    int32_t height;
    uint8_t flag;
};
struct NabroClientRequestGetWindowsAndDesktops
{
    uint32_t windowCount;
    char windowTitles[128][257];
    char applicationNames[128][257];
    uint32_t windowIds[128];
    uint32_t windowData[128][4];
    uint32_t screenCount;
    char screenNames[16][257];
    char screenIds[16][128];
    NabroClientScreenRect screenRects[16];
    NabroClientScreenRect workAreas[16];
    NabroClientNativeScreenSize nativeSizes[16];
};
static_assert(sizeof(NabroClientRequestGetWindowsAndDesktops) == 75224);

// The record of NABRO_CLIENT_IN_EVENT_SHARE: kind 1 a window, 2 a screen; the window handle (1
// for a screen); the screen's id.
struct NabroClientInEventShareRecord
{
    uint32_t kind;
    uint32_t windowHandle;
    char screenId[144];
};
static_assert(sizeof(NabroClientInEventShareRecord) == 152);

// The records below are read by the bridge from requests of the interface header; the library
// declares its own of each (its logic's internal headers), which the layout test holds them to.

// NABRO_CLIENT_REQUEST_GET_CURRENT_USER: the user id comes first; the rest is not read here.
struct NDConfigurationCurrentUserRecord
{
    char userId[128];
    char rest[742];
};
static_assert(sizeof(NDConfigurationCurrentUserRecord) == 870);

// NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO.
struct NDConfigurationDisplayInfoRecord
{
    uint32_t kind;  // 0 to 2 a session of that kind; anything else none
    char text[382];
    char unused[2];
};
static_assert(sizeof(NDConfigurationDisplayInfoRecord) == 388);

// NABRO_CLIENT_REQUEST_CHECK_RECOMMENDED and NABRO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION.
struct NDConfigurationTripleRecord
{
    uint32_t first;
    uint32_t second;
    uint8_t result;
    uint8_t unused[3];
};
static_assert(sizeof(NDConfigurationTripleRecord) == 12);

// NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO.
struct NDSignInConnectivityRecord
{
    char managerAddress[192];
    char managerPort[8];
    uint8_t secure;
    char managerIdentity[64];
    char userId[190];
    char portalAddress[128];
    char portalVersion[256];
    char locationTag[40];
    char mediaProxyAddress[128];
    char mediaProxyPort[8];
    uint8_t guest;
    char externalAddress[48];
    uint32_t proxyKind;
    char reverseProxyAddress[128];
    char reverseProxyPort[8];
};
static_assert(sizeof(NDSignInConnectivityRecord) == 1204);

// NABRO_CLIENT_REQUEST_GET_CURRENT_USER.
struct NDSignInCurrentUserRecord
{
    char userId[128];
    char displayName[128];
    char entityId[129];
    char extension[64];
    char emailAddress[128];
    char roomUrl[257];
    uint8_t hasPin;
    char roomPin[17];
    uint8_t hasModeratorPin;
    char moderatorPin[17];
};
static_assert(sizeof(NDSignInCurrentUserRecord) == 870);

// Request 101501.
struct NDBridgeActivityDisplayInfoRecord
{
    uint32_t sessionKind;
    char text[382];
    char unused[2];
};
static_assert(sizeof(NDBridgeActivityDisplayInfoRecord) == 388);
