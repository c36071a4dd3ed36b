/*
 * Holds a set of capabilities: three lists, each paired with a flag that tells whether it is
 * present, plus a bandwidth and two switches. A value must pass through one of the constructors
 * before other calls and be destructed once at the end. The lists are constructed even while their
 * flags are off, so setters, comparison and destruction can work on them without looking at the
 * flags. Calls that copy lists can fail and say so with null or false.
 */
#include "RuxCapabilities.h"

RuxCapabilities* RuxCapabilitiesConstruct(RuxCapabilities* c, RuxAllocator* allocator)
{
    RuxVector_RuxSourceConstructDefault(&c->sources, allocator);
    c->hasSources = false;
    RuxVector_RuxConnectionConstructDefault(&c->connections, allocator);
    c->hasConnections = false;
    RuxStringVectorConstruct(&c->stringList, allocator);
    c->hasStringList = false;
    c->bandwidth = 0;
    c->focus = false;
    c->showByDefault = false;
    c->allocator = allocator;
    return c;
}

RuxCapabilities* RuxCapabilitiesConstructWith(RuxCapabilities* c,
                                              const RuxVector_RuxSource* sources,
                                              const RuxVector_RuxConnection* connections,
                                              uint32_t bandwidth, bool focus,
                                              RuxAllocator* allocator)
{
    // Makes all three lists valid first, so that the assignments have a target and the failure
    // path can destruct everything, whichever assignment failed.
    RuxCapabilitiesConstruct(c, allocator);
    if ((sources && !RuxVector_RuxSourceAssign(&c->sources, sources)) ||
        (connections && !RuxVector_RuxConnectionAssign(&c->connections, connections)))
    {
        // On failure c is already destructed, so the caller must not destruct it again.
        RuxCapabilitiesDestruct(c);
        return nullptr;
    }
    c->hasSources = sources != nullptr;
    c->hasConnections = connections != nullptr;
    c->bandwidth = bandwidth;
    c->focus = focus;
    return c;
}

RuxCapabilities* RuxCapabilitiesConstructCopy(RuxCapabilities* c, const RuxCapabilities* other)
{
    // Expects c to be raw storage. Each failure undoes the lists copied so far, in reverse order,
    // and leaves nothing for the caller to clean up.
    if (!RuxVector_RuxSourceConstructCopy(&c->sources, &other->sources))
        return nullptr;
    if (!RuxVector_RuxConnectionConstructCopy(&c->connections, &other->connections))
    {
        RuxVector_RuxSourceDestruct(&c->sources);
        return nullptr;
    }
    if (!RuxVector_RuxStringConstructCopy(&c->stringList, &other->stringList))
    {
        RuxVector_RuxConnectionDestruct(&c->connections);
        RuxVector_RuxSourceDestruct(&c->sources);
        return nullptr;
    }
    c->hasSources = other->hasSources;
    c->hasConnections = other->hasConnections;
    c->hasStringList = other->hasStringList;
    c->bandwidth = other->bandwidth;
    c->focus = other->focus;
    c->showByDefault = other->showByDefault;
    c->allocator = other->allocator;
    return c;
}

// A whole copy first, so that a failure leaves c as it was.
RuxCapabilities* RuxCapabilitiesAssign(RuxCapabilities* c, const RuxCapabilities* other)
{
    if (c == other)
        return c;
    RuxCapabilities copy;
    if (!RuxCapabilitiesConstructCopy(&copy, other))
        return nullptr;
    // After the swap, copy holds the former content of c, which the next call releases. c also
    // takes over the allocator recorded in other.
    RuxCapabilitiesSwap(c, &copy);
    RuxCapabilitiesDestruct(&copy);
    return c;
}

void RuxCapabilitiesDestruct(RuxCapabilities* c)
{
    RuxStringVectorDestruct(&c->stringList);
    RuxVector_RuxConnectionDestruct(&c->connections);
    RuxVector_RuxSourceDestruct(&c->sources);
}

bool RuxCapabilitiesSwap(RuxCapabilities* a, RuxCapabilities* b)
{
    // Exchanges the structs by plain assignment without copying list elements, so it cannot fail.
    // Each allocator pointer moves along with its lists.
    const RuxCapabilities t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxCapabilitiesEqual(const RuxCapabilities* a, const RuxCapabilities* b)
{
    // The flags are compared as well as the lists, so an absent list and a present but empty one
    // are not equal.
    return a->bandwidth == b->bandwidth && a->hasSources == b->hasSources &&
           a->hasConnections == b->hasConnections && a->hasStringList == b->hasStringList &&
           a->showByDefault == b->showByDefault &&
           RuxVector_RuxSourceEqual(&a->sources, &b->sources) &&
           RuxVector_RuxConnectionEqual(&a->connections, &b->connections) &&
           RuxVector_RuxStringEqual(&a->stringList, &b->stringList);
}

const RuxVector_RuxSource* RuxCapabilitiesGetSources(const RuxCapabilities* c)
{
    // Null means absent. A caller must check for it before reading the list.
    return c->hasSources ? &c->sources : nullptr;
}
const RuxVector_RuxConnection* RuxCapabilitiesGetConnections(const RuxCapabilities* c)
{
    return c->hasConnections ? &c->connections : nullptr;
}
const RuxStringVector* RuxCapabilitiesGetStringList(const RuxCapabilities* c)
{
    return c->hasStringList ? &c->stringList : nullptr;
}
uint32_t RuxCapabilitiesGetBandwidth(const RuxCapabilities* c)
{
    return c->bandwidth;
}
bool RuxCapabilitiesGetFlag(const RuxCapabilities* c)
{
    return c->focus;
}
bool RuxCapabilitiesGetShowByDefault(const RuxCapabilities* c)
{
    return c->showByDefault;
}

bool RuxCapabilitiesSetSources(RuxCapabilities* c, const RuxVector_RuxSource* sources)
{
    if (!sources)
    {
        RuxVector_RuxSourceClear(&c->sources);
        c->hasSources = false;
        return true;
    }
    if (!RuxVector_RuxSourceAssign(&c->sources, sources))
        return false;
    // Set only after the assignment succeeded, so a failure leaves the flag alone. An empty list
    // counts as absent here.
    c->hasSources = !RuxVector_RuxSourceEmpty(sources);
    return true;
}
bool RuxCapabilitiesSetStringList(RuxCapabilities* c, const RuxStringVector* strings)
{
    if (!RuxVector_RuxStringAssign(&c->stringList, strings))
        return false;
    // Unlike the sources, an empty string list still counts as present.
    c->hasStringList = true;
    return true;
}
void RuxCapabilitiesSetBandwidth(RuxCapabilities* c, uint32_t bandwidth)
{
    c->bandwidth = bandwidth;
}
void RuxCapabilitiesSetFlag(RuxCapabilities* c, bool focus)
{
    c->focus = focus;
}
void RuxCapabilitiesSetShowByDefault(RuxCapabilities* c, bool showByDefault)
{
    c->showByDefault = showByDefault;
}
