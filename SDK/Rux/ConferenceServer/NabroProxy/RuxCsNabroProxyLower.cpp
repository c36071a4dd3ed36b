#include "RuxCsNabroProxyLower.h"

#include <cstring>
#include <new>

#include "RuxCsNabroProxyInternal.h"

using namespace RuxCsNabroProxyDetail;

namespace
{
// Without a CA list the platform's authorities decide; the list must not offer eNULL suites.
const char kCipherList[] = "HIGH+AES:!aNULL";
}  // namespace

bool RuxCsNabroProxyLowerConstruct(RuxCsNabroProxyLower* l, const char* logPrefix,
                                   RuxTransport* given, bool useTls, const char* caList,
                                   const char* proxyAddress, RuxAllocator* allocator)
{
    new (&l->caList) std::string;
    new (&l->cipherList) std::string;
    l->given = given;
    l->inUse = given;
    l->useTls = false;
    l->proxyAddressMade = false;
    l->caListGiven = caList != nullptr && caList[0] != '\0';
    if (useTls)
    {
        if (!RuxCsTlsTransportConstruct(&l->tls, nullptr, given, nullptr, allocator))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(), "%s: TlsTransportConstruct failed.", logPrefix);
            RuxCsNabroProxyLowerDestruct(l);
            return false;
        }
        l->useTls = true;
        l->inUse = RuxCsTlsTransportGetTransport(&l->tls);
    }
    try
    {
        l->caList = l->caListGiven ? caList : "";
        l->cipherList = kCipherList;
    }
    catch (const std::bad_alloc&)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s: String construct of caList failed.", logPrefix);
        RuxCsNabroProxyLowerDestruct(l);
        return false;
    }
    if (!RuxTransportAddressConstructFromString(&l->proxyAddress, l->inUse, proxyAddress,
                                                strlen(proxyAddress)))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s: TransportAddressConstructFromString failed.",
                logPrefix);
        RuxCsNabroProxyLowerDestruct(l);
        return false;
    }
    l->proxyAddressMade = true;
    return true;
}

void RuxCsNabroProxyLowerDestruct(RuxCsNabroProxyLower* l)
{
    // Also undoes a construction that stopped part way.
    if (l->proxyAddressMade)
        RuxTransportAddressDestruct(&l->proxyAddress);
    l->proxyAddressMade = false;
    if (l->useTls)
        RuxCsTlsTransportDestruct(&l->tls);
    l->useTls = false;
    ReleaseString(&l->caList);
    ReleaseString(&l->cipherList);
}

bool RuxCsNabroProxyLowerSetTls(const RuxCsNabroProxyLower* l, RuxTransportAddress* address)
{
    if (!l->useTls)
        return true;
    RuxString caList;
    RuxString ciphers;
    RuxStringConstructCStr(&caList, l->caList.c_str(), RuxAllocatorGetDefault());
    RuxStringConstructCStr(&ciphers, l->cipherList.c_str(), RuxAllocatorGetDefault());
    bool ok = RuxCsTlsTransportAddressSetTlsInfo(address, nullptr, nullptr, nullptr,
                                                 l->caListGiven ? &caList : nullptr, false, true);
    if (ok)
        RuxCsTlsTransportAddressSetVerifyHostName(address);
    if (ok && !l->caListGiven)
        ok = RuxCsTlsTransportAddressSetTlsCipherList(address, &ciphers);
    RuxStringDestruct(&caList);
    RuxStringDestruct(&ciphers);
    return ok;
}
