/*
 * Brings the ICE module up and down through one counted table of steps, and implements the plain
 * values an application uses to configure a session. A configuration owns a vector of static
 * address maps, and each map owns two transport addresses; the callback and its user data are only
 * borrowed pointers. Copies that can fail are made before anything in the target changes, so a
 * failed assignment leaves the old value usable. The configuration functions take no lock, so a
 * caller sharing a configuration between threads must serialise access to it.
 */
#include "RuxIceConfiguration.h"

#include "RuxAssert.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxStunMessage.h"
#include "RuxTransport.h"
#include "RuxUtils.h"

namespace
{
// Passed to both table calls below, so initialise and uninitialise must be paired: after two
// successful initialisations, the first uninitialise only lowers the count and the second undoes
// the steps.
int32_t g_iceInitCount = 0;
RuxLogCategory g_iceCategory = -1;

// Turns the -1 of a failed registration into false, so that the table sees this step fail like any
// other.
bool RegisterCategory(void)
{
    g_iceCategory =
        RuxLogRegisterCategory("RuxIce", "Interactive Connectivity Establishment (ICE)");
    return g_iceCategory != -1;
}

// The category comes last, after the modules ICE is built on. It has no undo step, and nothing
// here sets g_iceCategory back to -1, so the getter still returns the old number after the last
// uninitialise.
const RuxInitTable kIceTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxStunInitialize, RuxStunUninitialize},
    {RegisterCategory, nullptr},
};
}  // namespace

bool RuxIceInitialize(void)
{
    return RuxInitTableInitializeEx(kIceTable, &g_iceInitCount);
}

void RuxIceUninitialize(void)
{
    RuxInitTableUninitializeEx(kIceTable, &g_iceInitCount);
}

RuxLogCategory RuxIceGetLogCategory(void)
{
    return g_iceCategory;
}

// ---- Static address maps ----

RuxIceStaticAddressMap* RuxIceStaticAddressMapConstruct(RuxIceStaticAddressMap* map,
                                                        const RuxTransportAddress* localAddress,
                                                        const RuxTransportAddress* mappedAddress)
{
    if (!RuxTransportAddressConstructCopy(&map->localAddress, localAddress))
        return nullptr;
    if (!RuxTransportAddressConstructCopy(&map->mappedAddress, mappedAddress))
    {
        // The first address is already built at this point and would leak, since the caller gets
        // null and has nothing to destruct.
        RuxTransportAddressDestruct(&map->localAddress);
        return nullptr;
    }
    return map;
}

RuxIceStaticAddressMap* RuxIceStaticAddressMapConstructCopy(RuxIceStaticAddressMap* map,
                                                            const RuxIceStaticAddressMap* other)
{
    return RuxIceStaticAddressMapConstruct(map, &other->localAddress, &other->mappedAddress);
}

// Copies the source aside and then swaps both addresses in, so a failure on either one cannot
// leave a map pairing a new local address with an old mapped one.
RuxIceStaticAddressMap* RuxIceStaticAddressMapAssign(RuxIceStaticAddressMap* map,
                                                     const RuxIceStaticAddressMap* other)
{
    if (map == other)
        return map;
    RuxIceStaticAddressMap copy;
    if (!RuxIceStaticAddressMapConstructCopy(&copy, other))
        return nullptr;
    RuxTransportAddressSwap(&map->localAddress, &copy.localAddress);
    RuxTransportAddressSwap(&map->mappedAddress, &copy.mappedAddress);
    // After the swaps the temporary holds the map's former addresses, so this releases those and
    // not the new ones.
    RuxIceStaticAddressMapDestruct(&copy);
    return map;
}

void RuxIceStaticAddressMapDestruct(RuxIceStaticAddressMap* map)
{
    RuxTransportAddressDestruct(&map->mappedAddress);
    RuxTransportAddressDestruct(&map->localAddress);
}

bool RuxIceStaticAddressMapEqual(const RuxIceStaticAddressMap*, const RuxIceStaticAddressMap*)
{
    RUX_ASSERT(RUX_FALSE);
}

bool RuxIceStaticAddressMapLess(const RuxIceStaticAddressMap*, const RuxIceStaticAddressMap*)
{
    RUX_ASSERT(RUX_FALSE);
}

const RuxTransportAddress* RuxIceStaticAddressMapGetLocalAddress(const RuxIceStaticAddressMap* map)
{
    return &map->localAddress;
}

const RuxTransportAddress* RuxIceStaticAddressMapGetMappedAddress(const RuxIceStaticAddressMap* map)
{
    return &map->mappedAddress;
}

// ---- Configuration ----

RuxIceConfiguration* RuxIceConfigurationConstruct(RuxIceConfiguration* configuration,
                                                  RuxAllocator* allocator)
{
    // Nothing here reports failure, so the result is always the configuration passed in; the
    // allocator goes to the vector alone.
    configuration->staticMappingCallback = nullptr;
    configuration->staticMappingUserData = nullptr;
    RuxVector_RuxIceStaticAddressMapConstructDefault(&configuration->staticAddressMaps, allocator);
    configuration->preferInterfaceOrder = false;
    return configuration;
}

RuxIceConfiguration* RuxIceConfigurationConstructCopy(RuxIceConfiguration* configuration,
                                                      const RuxIceConfiguration* other)
{
    // The only step that can fail runs first, so on null no member needs undoing.
    if (!RuxVector_RuxIceStaticAddressMapConstructCopy(&configuration->staticAddressMaps,
                                                       &other->staticAddressMaps))
        return nullptr;
    configuration->staticMappingCallback = other->staticMappingCallback;
    configuration->staticMappingUserData = other->staticMappingUserData;
    configuration->preferInterfaceOrder = other->preferInterfaceOrder;
    return configuration;
}

RuxIceConfiguration* RuxIceConfigurationAssign(RuxIceConfiguration* configuration,
                                               const RuxIceConfiguration* other)
{
    if (configuration == other)
        return configuration;
    // Replaces the maps before touching the callback, so a failure cannot leave the new callback
    // beside the old maps.
    if (!RuxIceConfigurationSetStaticAddressMaps(configuration, &other->staticAddressMaps))
        return nullptr;
    configuration->staticMappingCallback = other->staticMappingCallback;
    configuration->staticMappingUserData = other->staticMappingUserData;
    configuration->preferInterfaceOrder = other->preferInterfaceOrder;
    return configuration;
}

void RuxIceConfigurationDestruct(RuxIceConfiguration* configuration)
{
    // The user data is not freed here; it stays the application's.
    RuxVector_RuxIceStaticAddressMapDestruct(&configuration->staticAddressMaps);
}

void RuxIceConfigurationSetStaticMappingCallback(RuxIceConfiguration* configuration,
                                                 RuxIceStaticMappingCallback callback,
                                                 void* userData)
{
    configuration->staticMappingCallback = callback;
    // Drops the user data along with a null callback, so no pointer to it lingers once the
    // application has removed the callback.
    configuration->staticMappingUserData = callback ? userData : nullptr;
}

bool RuxIceConfigurationSetStaticAddressMaps(RuxIceConfiguration* configuration,
                                             const RuxVector_RuxIceStaticAddressMap* maps)
{
    // Built aside and swapped in, so that a failed copy leaves the old maps whole.
    RuxVector_RuxIceStaticAddressMap copy;
    if (!RuxVector_RuxIceStaticAddressMapConstructCopy(&copy, maps))
        return false;
    RuxVector_RuxIceStaticAddressMapSwap(&configuration->staticAddressMaps, &copy);
    // Releases the old maps, which the swap moved into the temporary. Pointers to elements of the
    // old vector are invalid from here on.
    RuxVector_RuxIceStaticAddressMapDestruct(&copy);
    return true;
}

// Returns the configuration's own vector, not a snapshot: it must not outlive the configuration,
// and its contents change when the maps are next set.
const RuxVector_RuxIceStaticAddressMap* RuxIceConfigurationGetStaticAddressMaps(
    const RuxIceConfiguration* configuration)
{
    return &configuration->staticAddressMaps;
}

// Changes this value only; a session that already took its copy keeps the earlier setting until it
// is given the configuration again.
void RuxIceConfigurationSetPreferInterfaceOrder(RuxIceConfiguration* configuration, bool prefer)
{
    configuration->preferInterfaceOrder = prefer;
}

bool RuxIceConfigurationGetPreferInterfaceOrder(const RuxIceConfiguration* configuration)
{
    return configuration->preferInterfaceOrder;
}
