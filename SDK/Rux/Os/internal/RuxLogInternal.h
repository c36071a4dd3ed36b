#pragma once
// Log state shared by RuxLog.cpp (core) and RuxLogListener.cpp (listeners and keywords). Not for
// other modules.

#include <atomic>

#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxVector.h"

typedef RuxLogListener* RuxLogListenerPtr;
RUX_VECTOR_INSTANCE(RuxLogListenerPtr);

namespace rux::log
{
// One per process, built by the first RuxLogInitialize. The nine union sets live in
// rux::detail::g_logUnionWords (static storage, so the unlocked readers never see them move).
struct State
{
    RuxMutex mutex;          // recursive
    RuxAllocator allocator;  // private heap allocator for the log's containers
    RuxBitset registered;    // ids of the registered categories (reserved for 512 bits)
    const char* names[RUX_LOG_MAX_CATEGORIES];         // by id; appended only
    const char* descriptions[RUX_LOG_MAX_CATEGORIES];  // by id; appended only
    RuxBitset allCategories;                           // bits 0-511
    RuxVector_RuxLogListenerPtr listeners;             // in order of addition
};

extern State g_state;
// Number of registered categories; stored with release after names[id] is written, so lock-free
// readers of names and descriptions see complete entries.
extern std::atomic<int32_t> g_numCategories;
extern int32_t g_initCount;

inline bool IsRegistered(RuxLogCategory category)
{
    return category >= 0 && category < g_numCategories.load(std::memory_order_acquire);
}

// Recomputes, for every level, the union of the added listeners' sets. Under the mutex.
void RecomputeUnions();
}  // namespace rux::log
