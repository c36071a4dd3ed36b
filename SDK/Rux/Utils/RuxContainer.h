#pragma once
// Support shared by the container schemes (RuxVector.h, RuxList.h, RuxDeque.h, RuxPair.h,
// RuxUnorderedMap.h). Each scheme is written once as a template and instantiated per element
// type with a one-line macro in the header of the module that declares the element type; the
// macro names the instance after the element type (RuxVector_RuxString) and gives every operation
// its instance name (RuxVector_RuxStringPushBack). A failed precondition inside an instance is
// reported under that instance's operation name and the source path of the module whose header
// declared the instance.

#include <cstdio>
#include <type_traits>

#include "RuxAllocator.h"
#include "RuxAssert.h"
#include "RuxValueOps.h"

namespace rux::detail
{
// Builds "<instance><operation>" (RuxVector_RuxStringInsert) only on the failure path.
[[noreturn]] inline void ContainerAssertFail(const char* expression, const char* instance,
                                             const char* operation, const char* path, int line)
{
    char function[160];
    std::snprintf(function, sizeof function, "%s%s", instance, operation);
    RuxAssertFail(expression, function, path, line);
}

template <typename T>
using Exactly = std::type_identity_t<T>;

// The byte size of n elements; instances never hold more than fits a size_t.
template <typename T>
inline size_t BytesOf(size_t n)
{
    return n * sizeof(T);
}

template <typename T>
inline T* AllocateElements(RuxAllocator* allocator, size_t n)
{
    if (n > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T*>(RuxAllocatorAllocate(allocator, n * sizeof(T)));
}
}  // namespace rux::detail

// Checks a container precondition; the expression text is given as the report shows it.
#define RUX_CONTAINER_CHECK(Instance, operation, condition, expressionText)                \
    do                                                                                     \
    {                                                                                      \
        if (!(condition))                                                                  \
            ::rux::detail::ContainerAssertFail(expressionText, Instance::kName, operation, \
                                               Instance::Path(), __LINE__);                \
    } while (0)

// Declares the tag that names one instance and records where it was generated.
#define RUX_CONTAINER_INSTANCE_TAG(tag, instanceName)         \
    struct tag                                                \
    {                                                         \
        static constexpr const char* kName = instanceName;    \
        static const char* Path() { return RUX_SOURCE_PATH; } \
    }
