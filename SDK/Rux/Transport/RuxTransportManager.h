#pragma once
// The transport manager: plug-ins registered by their type name ("TCP", "UDP", ...), looked up by
// users who then use only the plug-in interface. The manager holds the transports' pointers until
// they are unregistered; it never owns them. All operations may be called from any thread; each
// holds the manager's mutex only around the map access. Messages use the category
// "RuxTransportManager".

#include <unordered_map>

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxStdAllocator.h"
#include "RuxString.h"
#include "RuxTransportPlugIn.h"

namespace rux::detail
{
// Owns a RuxString key; moves leave the source without a buffer.
struct TransportKey
{
    RuxString text;
    explicit TransportKey(const RuxString& owned) : text(owned) {}
    TransportKey(TransportKey&& other) noexcept : text(other.text) { other.text = RuxString{}; }
    TransportKey(const TransportKey&) = delete;
    TransportKey& operator=(const TransportKey&) = delete;
    ~TransportKey() { RuxStringDestruct(&text); }
    bool operator==(const TransportKey& other) const { return RuxStringEqual(&text, &other.text); }
};
struct TransportKeyHash
{
    size_t operator()(const TransportKey& key) const { return RuxStringHash(&key.text); }
};
using TransportMap =
    std::unordered_map<TransportKey, RuxTransport*, TransportKeyHash, std::equal_to<TransportKey>,
                       RuxStdAllocator<std::pair<const TransportKey, RuxTransport*>>>;
}  // namespace rux::detail

struct RuxTransportManager
{
    RuxMutex mutex;
    RuxAllocator* allocator;
    rux::detail::TransportMap* transports;  // from the manager's allocator
};

// Null when the mutex or the map cannot be made.
RuxTransportManager* RuxTransportManagerConstruct(RuxTransportManager* manager,
                                                  RuxAllocator* allocator);
void RuxTransportManagerDestruct(RuxTransportManager* manager);
// The process-wide manager, built by RuxTransportInitialize; null outside initialisation.
RuxTransportManager* RuxTransportManagerGetDefault(void);
// False with a WARNING "Transport %s already registered." when the type name is taken (the earlier
// registration stays), with an ERROR when memory runs out.
bool RuxTransportManagerRegisterTransport(RuxTransportManager* manager, RuxTransport* transport);
// Removes the registration of this very transport; another object registered under its type name
// stays (WARNING).
void RuxTransportManagerUnregisterTransport(RuxTransportManager* manager, RuxTransport* transport);
// Null with an ERROR "No transport registered for type %s" for an unknown name.
RuxTransport* RuxTransportManagerGetTransport(RuxTransportManager* manager, const char* type);
RuxAllocator* RuxTransportManagerGetAllocator(RuxTransportManager* manager);

// Transport init table entry: registers the category, builds the default manager.
bool RuxTransportManagerInitialize(void);
void RuxTransportManagerUninitialize(void);
