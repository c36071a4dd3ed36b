/*
 * Drives module start-up and shutdown from one ordered table and one shared counter, and adds
 * bounds-checked big-endian reads and appends on strings. The table order matters, since the
 * open-file step logs through a category that an earlier row registers. That step goes through two
 * replaceable function pointers, so the limit calls can be swapped without touching its logic. The
 * string helpers share no state with the start-up code: reads pass through one range check, and
 * appends through one byte loop.
 */
#include "RuxTransport.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "RuxHost.h"
#include "RuxInitTable.h"
#include "RuxNetworkInterface.h"
#include "RuxNetworkInterfaceManager.h"
#include "RuxOs.h"
#include "RuxRtpStreamFramer.h"
#include "RuxString.h"
#include "RuxTransportManager.h"
#include "RuxUtils.h"

namespace
{
int32_t g_initCount = 0;
// Both ids hold -1 until registration. No row of the table resets them, so they outlast an
// uninitialisation.
RuxLogCategory g_transportCategory = -1;
RuxLogCategory g_socketEngineCategory = -1;

int SystemGetOpenFileLimit(struct rlimit* limit)
{
    return getrlimit(RLIMIT_NOFILE, limit);
}
int SystemSetOpenFileLimit(const struct rlimit* limit)
{
    return setrlimit(RLIMIT_NOFILE, limit);
}
RuxTransportGetOpenFileLimitFunction g_getOpenFileLimit = SystemGetOpenFileLimit;
RuxTransportSetOpenFileLimitFunction g_setOpenFileLimit = SystemSetOpenFileLimit;

bool RegisterCategories(void)
{
    // Both registrations run before either result is tested, so a failure of the first still
    // leaves the second id filled in.
    g_transportCategory =
        RuxLogRegisterCategory("RuxTransport", "Networking and transport of data");
    g_socketEngineCategory =
        RuxLogRegisterCategory("RuxSocketEngine", "The loop that listens for network events");
    return g_transportCategory != -1 && g_socketEngineCategory != -1;
}

// Entries whose modules arrive with later work stay null (counted as success) until they land.
const RuxInitTable kTransportTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RegisterCategories, nullptr},
    {RuxTransportOpenFileCountInit, nullptr},
    {RuxNetworkInterfaceInitialize, nullptr},
    {RuxNetworkInterfaceManagerInitialize, RuxNetworkInterfaceManagerUninitialize},
    {RuxTransportManagerInitialize, RuxTransportManagerUninitialize},
    {RuxRtpStreamFramerInitialize, RuxRtpStreamFramerUninitialize},
    {RuxHostInitialize, RuxHostUninitialize},
};
// Adding or removing a row also means changing this number, otherwise the build stops.
static_assert(sizeof kTransportTable / sizeof kTransportTable[0] == 9);

bool StringAppendBytes(RuxString* string, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        // Appending by character rather than as C text lets zero bytes through: the value 0x0005
        // adds 00 and then 05.
        if (!RuxStringAppendChar(string, static_cast<char>(bytes[i])))
            return false;
    }
    return true;
}

// True when n bytes can be read at position within limit and the string.
bool CanRead(const RuxString* string, size_t position, size_t limit, size_t n)
{
    const size_t end = limit < RuxStringLength(string) ? limit : RuxStringLength(string);
    // The position test comes first because the subtraction is unsigned and would wrap to a huge
    // number. With length 10 and limit 8, end is 8: position 6 can supply 2 bytes, position 7 has
    // only 1 left, and position 9 fails the first test.
    return position <= end && end - position >= n;
}
}  // namespace

bool RuxTransportInitialize(void)
{
    return RuxInitTableInitializeEx(kTransportTable, &g_initCount);
}

void RuxTransportUninitialize(void)
{
    RuxInitTableUninitializeEx(kTransportTable, &g_initCount);
}

RuxLogCategory RuxTransportGetLogCategory(void)
{
    return g_transportCategory;
}
RuxLogCategory RuxSocketEngineGetLogCategory(void)
{
    return g_socketEngineCategory;
}

bool RuxTransportOpenFileCountInit(void)
{
    struct rlimit limit;
    if (g_getOpenFileLimit(&limit) != 0)
    {
        // errno is saved before anything else runs, because strerror or the logging may change it.
        const int error = errno;
        RUX_LOG(RUX_LOG_ERROR, g_transportCategory,
                "getrlimit(RLIMIT_NOFILE) failed: %s (errno=%d).", strerror(error), error);
        return false;
    }
    // Nothing is set when the soft limit already equals the hard one, including when both are
    // unlimited. With soft 1024 and hard 4096, the code goes on to request 4096 for both.
    if (limit.rlim_cur >= limit.rlim_max)
        return true;
    limit.rlim_cur = limit.rlim_max;
    if (g_setOpenFileLimit(&limit) != 0)
    {
        const int error = errno;
        // The soft limit was overwritten above, so the message shows the requested value and not
        // the one still in force.
        RUX_LOG(RUX_LOG_ERROR, g_transportCategory,
                "setrlimit(RLIMIT_NOFILE, {cur=%llu, max=%llu} failed: %s (errno=%d)",
                static_cast<unsigned long long>(limit.rlim_cur),
                static_cast<unsigned long long>(limit.rlim_max), strerror(error), error);
        return false;
    }
    return true;
}

void RuxTransportSetOpenFileLimitFunctionsForTest(RuxTransportGetOpenFileLimitFunction get,
                                                  RuxTransportSetOpenFileLimitFunction set)
{
    // Each pointer falls back separately, so a caller can replace one call and keep the system's
    // other one.
    g_getOpenFileLimit = get ? get : SystemGetOpenFileLimit;
    g_setOpenFileLimit = set ? set : SystemSetOpenFileLimit;
}

bool RuxStringReadUint16(const RuxString* string, size_t* position, size_t limit, uint16_t* value)
{
    // The check runs before either output is written, so a failed read can be retried from the
    // same position. The bytes are then read as unsigned, which keeps values of 0x80 and above
    // from being sign-extended.
    if (!CanRead(string, *position, limit, 2))
        return false;
    *value =
        RuxReadUint16BigEndian(reinterpret_cast<const uint8_t*>(RuxStringCStr(string)) + *position);
    *position += 2;
    return true;
}

bool RuxStringReadUint32(const RuxString* string, size_t* position, size_t limit, uint32_t* value)
{
    if (!CanRead(string, *position, limit, 4))
        return false;
    *value =
        RuxReadUint32BigEndian(reinterpret_cast<const uint8_t*>(RuxStringCStr(string)) + *position);
    *position += 4;
    return true;
}

bool RuxStringAppendUint16(uint16_t value, RuxString* string)
{
    uint8_t bytes[2];
    // Writing into a local array first fixes the byte order whatever the machine uses: 0x1234 is
    // appended as 12 and then 34.
    RuxWriteUint16BigEndian(value, bytes);
    return StringAppendBytes(string, bytes, sizeof bytes);
}

bool RuxStringAppendUint32(uint32_t value, RuxString* string)
{
    uint8_t bytes[4];
    RuxWriteUint32BigEndian(value, bytes);
    return StringAppendBytes(string, bytes, sizeof bytes);
}
