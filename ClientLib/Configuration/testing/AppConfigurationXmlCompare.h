#pragma once
// Test support: whether two settings databases hold the same sets, keys and items, whatever the
// order of their maps.

#include "AppConfigurationXml.h"

inline bool AppConfigurationValueSetsEqual(const AppConfigurationValueSet* a,
                                           const AppConfigurationValueSet* b)
{
    if (RuxUnorderedMapSize(a) != RuxUnorderedMapSize(b))
        return false;
    const auto end = RuxUnorderedMapEndConst(a);
    for (auto it = RuxUnorderedMapBeginConst(a); it.link != end.link;
         it = RuxUnorderedMapIteratorNext(it))
    {
        const auto* pair = RuxListIteratorValue(it);
        const auto other = RuxUnorderedMapFindConst(b, &pair->first);
        if (other.link == RuxUnorderedMapEndConst(b).link ||
            !RuxVectorEqual(&pair->second, &RuxListIteratorValue(other)->second))
            return false;
    }
    return true;
}

inline bool AppConfigurationXmlEqual(const AppConfigurationXml* a, const AppConfigurationXml* b)
{
    if (RuxUnorderedMapSize(&a->sets) != RuxUnorderedMapSize(&b->sets))
        return false;
    const auto end = RuxUnorderedMapEndConst(&a->sets);
    for (auto it = RuxUnorderedMapBeginConst(&a->sets); it.link != end.link;
         it = RuxUnorderedMapIteratorNext(it))
    {
        const auto* pair = RuxListIteratorValue(it);
        const auto* other = AppConfigurationXmlFindSet(b, RuxStringCStr(&pair->first));
        if (!other || !AppConfigurationValueSetsEqual(
                          static_cast<const AppConfigurationValueSet*>(pair->second), other))
            return false;
    }
    return true;
}
