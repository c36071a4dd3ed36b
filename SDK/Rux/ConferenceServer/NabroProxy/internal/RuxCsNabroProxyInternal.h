#pragma once
// Shared by the files of the media-proxy module.

#include <string>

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

// Gives back a string member's memory and leaves it empty, not destroyed: the transports live in
// storage their creator owns, often a C++ object whose own destructor destroys the members again.
inline void ReleaseString(std::string* s)
{
    std::string().swap(*s);
}
}  // namespace RuxCsNabroProxyDetail
