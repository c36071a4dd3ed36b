#pragma once
// What one side of a session offers: its sources, its media connections, the generic-data
// protocols it handles, its bandwidth, whether it is a conference focus and whether the other side
// may send before being asked. Each list is shown only while marked present. Plain value, not
// locked; it keeps the allocator it was built with.

#include "RuxConnection.h"
#include "RuxSource.h"
#include "RuxStringVector.h"

struct RuxCapabilities
{
    RuxVector_RuxSource sources;
    bool hasSources;
    RuxVector_RuxConnection connections;
    bool hasConnections;
    RuxStringVector stringList;
    bool hasStringList;
    uint32_t bandwidth;
    bool focus;
    bool showByDefault;
    RuxAllocator* allocator;
};

// No list present, bandwidth 0, both flags false.
RuxCapabilities* RuxCapabilitiesConstruct(RuxCapabilities* c, RuxAllocator* allocator);
// A list is present exactly when given; null (nothing left allocated) when a copy fails.
RuxCapabilities* RuxCapabilitiesConstructWith(RuxCapabilities* c,
                                              const RuxVector_RuxSource* sources,
                                              const RuxVector_RuxConnection* connections,
                                              uint32_t bandwidth, bool focus,
                                              RuxAllocator* allocator);
// Null (nothing left allocated) when a copy fails.
RuxCapabilities* RuxCapabilitiesConstructCopy(RuxCapabilities* c, const RuxCapabilities* other);
// Null, c unchanged, when a copy fails.
RuxCapabilities* RuxCapabilitiesAssign(RuxCapabilities* c, const RuxCapabilities* other);
void RuxCapabilitiesDestruct(RuxCapabilities* c);
bool RuxCapabilitiesSwap(RuxCapabilities* a, RuxCapabilities* b);
// Bandwidth, presence flags, the three lists (present or not) and showByDefault; not the focus
// flag.
bool RuxCapabilitiesEqual(const RuxCapabilities* a, const RuxCapabilities* b);

// Null while the list is not present.
const RuxVector_RuxSource* RuxCapabilitiesGetSources(const RuxCapabilities* c);
const RuxVector_RuxConnection* RuxCapabilitiesGetConnections(const RuxCapabilities* c);
const RuxStringVector* RuxCapabilitiesGetStringList(const RuxCapabilities* c);
uint32_t RuxCapabilitiesGetBandwidth(const RuxCapabilities* c);
bool RuxCapabilitiesGetFlag(const RuxCapabilities* c);
bool RuxCapabilitiesGetShowByDefault(const RuxCapabilities* c);
// Null clears the sources and marks them absent; otherwise assigns them, present exactly when
// not empty.
bool RuxCapabilitiesSetSources(RuxCapabilities* c, const RuxVector_RuxSource* sources);
bool RuxCapabilitiesSetStringList(RuxCapabilities* c, const RuxStringVector* strings);
void RuxCapabilitiesSetBandwidth(RuxCapabilities* c, uint32_t bandwidth);
void RuxCapabilitiesSetFlag(RuxCapabilities* c, bool focus);
void RuxCapabilitiesSetShowByDefault(RuxCapabilities* c, bool showByDefault);
