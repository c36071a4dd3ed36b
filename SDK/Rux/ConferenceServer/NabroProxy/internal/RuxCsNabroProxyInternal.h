#pragma once
// Shared by the files of the media-proxy module.

#include "RuxCsNabroProxy.h"

namespace RuxCsNabroProxyDetail
{
inline RuxLogCategory Category()
{
    return RuxCsNabroProxyGetLogCategory();
}

inline void* P(const void* p)
{
    return const_cast<void*>(p);
}
}  // namespace RuxCsNabroProxyDetail
