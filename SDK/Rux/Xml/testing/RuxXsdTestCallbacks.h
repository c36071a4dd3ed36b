#pragma once
// Shared by the schema-driven parser's tests and its fuzz target: the callbacks that hand-written
// descriptor tables name, in the shape generated code gives them, over plain C++ records. No test
// framework here, so the fuzz target can include it too.

#include <string>
#include <vector>

#include "RuxAllocator.h"
#include "RuxDataBuffer.h"
#include "RuxString.h"

namespace rux::xsdtest
{
template <typename T>
void* New(RuxAllocator* a)
{
    return RuxNew<T>(a);
}
template <typename T>
void Delete(void* o, RuxAllocator* a)
{
    RuxDelete(a, static_cast<T*>(o));
}
template <typename T>
T& R(void* o)
{
    return *static_cast<T*>(o);
}
template <typename T>
T V(void* o)
{
    return *static_cast<T*>(o);
}

inline void* NewString(RuxAllocator* a)
{
    auto* s = RuxNew<RuxString>(a);
    return s ? RuxStringConstructDefault(s, a) : nullptr;
}
inline void DeleteString(void* o, RuxAllocator* a)
{
    RuxStringDestruct(static_cast<RuxString*>(o));
    RuxDelete(a, static_cast<RuxString*>(o));
}
// The text of a parsed string value.
inline std::string S(const void* o)
{
    const auto* s = static_cast<const RuxString*>(o);
    return std::string(RuxStringData(s), RuxStringLength(s));
}
// addItem of a repeated string element stored as std::vector<std::string>.
inline int AddString(void* v, void* i)
{
    return R<std::vector<std::string>>(v).push_back(S(i)), 1;
}

inline void* NewBuffer(RuxAllocator* a)
{
    auto* b = RuxNew<RuxDataBuffer>(a);
    return b ? RuxDataBufferConstruct(b, 0, a) : nullptr;
}
inline void DeleteBuffer(void* o, RuxAllocator* a)
{
    RuxDataBufferDestruct(static_cast<RuxDataBuffer*>(o));
    RuxDelete(a, static_cast<RuxDataBuffer*>(o));
}
// The bytes of a parsed base64Binary value.
inline std::string BufferText(void* o)
{
    auto* b = static_cast<RuxDataBuffer*>(o);
    const auto* bytes = reinterpret_cast<const char*>(RuxDataBufferGetDataConst(b));
    return std::string(bytes ? bytes : "", RuxDataBufferGetLength(b));
}
}  // namespace rux::xsdtest
