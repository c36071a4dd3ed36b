#pragma once
// Reference-counted ownership for objects that several holders share across threads.
//
// A shared pointer owns a use reference on a separate control block: the use count decides when the
// object is destroyed (its deleter runs on the thread that drops the last use), the weak count when
// the control block itself goes back to the allocator. All shared owners together hold one weak
// reference. A weak pointer observes the object and can be promoted to a shared pointer only while
// the object lives: promotion never resurrects an object whose last owner is releasing it.
//
// The counts are atomic; a pointer object itself is not: one pointer must not be changed by two
// threads at once, but copies held by different threads may be made, dropped and promoted
// concurrently.
//
// Pointer types are generated per element type: RUX_SHARED_PTR_DEFINE(Name, Type) declares
// RuxSharedPtr_Name and RuxWeakPtr_Name with their operations (RuxSharedPtr_NameConstruct, ...).
// The generic instance for void is defined here.
//
// RuxRefCounter is a plain intrusive count with a deleter, for objects that count themselves.

#include "RuxAllocator.h"
#include "RuxAssert.h"
#include "RuxAtomicInt.h"
#include "RuxTypes.h"

// ---- Control block ----
struct RuxSharedPtrRefCount
{
    RuxAtomicInt useCount;
    RuxAtomicInt weakCount;
};

RuxSharedPtrRefCount* RuxSharedPtrRefCountConstruct(RuxSharedPtrRefCount* ref);  // both 0
void RuxSharedPtrRefCountDestruct(RuxSharedPtrRefCount* ref);
void RuxSharedPtrRefCountIncUseCount(RuxSharedPtrRefCount* ref);
// True when the use count reached 0.
bool RuxSharedPtrRefCountDecUseCount(RuxSharedPtrRefCount* ref);
int32_t RuxSharedPtrRefCountGetUseCount(const RuxSharedPtrRefCount* ref);
// Adds a use unless the count is 0 or below; true on success.
bool RuxSharedPtrRefCountIncUseCountIfNonZero(RuxSharedPtrRefCount* ref);
void RuxSharedPtrRefCountIncWeakCount(RuxSharedPtrRefCount* ref);
// True when the weak count reached 0.
bool RuxSharedPtrRefCountDecWeakCount(RuxSharedPtrRefCount* ref);

// ---- Generic scheme ----
template <typename T>
struct RuxSharedPtrOf
{
    typedef void (*Deleter)(T* object, RuxAllocator* allocator);
    RuxSharedPtrRefCount* ref;  // null for an empty pointer
    T* object;
    RuxAllocator* allocator;  // gives and frees the control block; passed to the deleter
    Deleter deleter;
};

template <typename T>
struct RuxWeakPtrOf
{
    typedef void (*Deleter)(T* object, RuxAllocator* allocator);
    RuxSharedPtrRefCount* ref;
    T* object;
    RuxAllocator* allocator;
    Deleter deleter;
};

namespace rux::shared
{
template <typename P>
void copyFields(P* to, const P* from)
{
    to->ref = from->ref;
    to->object = from->object;
    to->allocator = from->allocator;
    to->deleter = from->deleter;
}

template <typename P>
void clearFields(P* p)
{
    p->ref = nullptr;
    p->object = nullptr;
    p->allocator = nullptr;
    p->deleter = nullptr;
}

// Drops one weak reference; the last one frees the control block.
template <typename P>
void decWeakCount(P* w_)
{
    if (!w_->ref || !RuxSharedPtrRefCountDecWeakCount(w_->ref))
        return;
    RUX_ASSERT(RuxSharedPtrRefCountGetUseCount(w_->ref) == 0);
    RuxSharedPtrRefCountDestruct(w_->ref);
    RuxAllocatorDeallocate(w_->allocator, w_->ref, sizeof(RuxSharedPtrRefCount));
}

// Drops one use; the last one deletes the object and the shared owners' weak reference.
template <typename T>
void release(RuxSharedPtrOf<T>* p)
{
    if (!p->ref || !RuxSharedPtrRefCountDecUseCount(p->ref))
        return;
    if (p->deleter)
        p->deleter(p->object, p->allocator);
    decWeakCount(p);
}

template <typename T>
RuxSharedPtrOf<T>* construct(RuxSharedPtrOf<T>* p, T* object,
                             typename RuxSharedPtrOf<T>::Deleter deleter, RuxAllocator* allocator)
{
    clearFields(p);
    void* block = RuxAllocatorAllocate(allocator, sizeof(RuxSharedPtrRefCount));
    if (!block)
        return nullptr;
    RuxSharedPtrRefCount* ref =
        RuxSharedPtrRefCountConstruct(static_cast<RuxSharedPtrRefCount*>(block));
    if (!ref)
    {
        RuxAllocatorDeallocate(allocator, block, sizeof(RuxSharedPtrRefCount));
        return nullptr;
    }
    RuxSharedPtrRefCountIncUseCount(ref);
    RuxSharedPtrRefCountIncWeakCount(ref);
    p->ref = ref;
    p->object = object;
    p->allocator = allocator;
    p->deleter = deleter;
    return p;
}

template <typename T>
bool lock(const RuxWeakPtrOf<T>* w)
{
    return w->ref && RuxSharedPtrRefCountIncUseCountIfNonZero(w->ref);
}

// A promotion that fails leaves an empty pointer, never one holding a stale object address.
template <typename T>
RuxSharedPtrOf<T>* constructFromWeak(RuxSharedPtrOf<T>* p, const RuxWeakPtrOf<T>* w)
{
    if (!lock(w))
    {
        clearFields(p);
        return nullptr;
    }
    p->ref = w->ref;
    p->object = w->object;
    p->allocator = w->allocator;
    p->deleter = w->deleter;
    return p;
}

template <typename T>
RuxSharedPtrOf<T>* constructCopy(RuxSharedPtrOf<T>* p, const RuxSharedPtrOf<T>* other)
{
    copyFields(p, other);
    if (p->ref)
        RuxSharedPtrRefCountIncUseCount(p->ref);
    return p;
}

template <typename T>
RuxSharedPtrOf<T>* assign(RuxSharedPtrOf<T>* p, const RuxSharedPtrOf<T>* other)
{
    if (p->ref == other->ref)
    {
        p->object = other->object;
        p->deleter = other->deleter;
        p->allocator = other->allocator;
        return p;
    }
    // Take the new reference before dropping the old one: other may be owned by our object.
    if (other->ref)
        RuxSharedPtrRefCountIncUseCount(other->ref);
    RuxSharedPtrOf<T> old;
    copyFields(&old, p);
    copyFields(p, other);
    release(&old);
    return p;
}

template <typename P>
void swap(P* a, P* b)
{
    P t;
    copyFields(&t, a);
    copyFields(a, b);
    copyFields(b, &t);
}

template <typename T>
void reset(RuxSharedPtrOf<T>* p)
{
    release(p);
    clearFields(p);
}

template <typename P>
int32_t useCount(const P* p)
{
    return p->ref ? RuxSharedPtrRefCountGetUseCount(p->ref) : 0;
}

template <typename T>
RuxWeakPtrOf<T>* weakFromShared(RuxWeakPtrOf<T>* w, const RuxSharedPtrOf<T>* p)
{
    w->ref = p->ref;
    w->object = p->object;
    w->allocator = p->allocator;
    w->deleter = p->deleter;
    if (w->ref)
        RuxSharedPtrRefCountIncWeakCount(w->ref);
    return w;
}

template <typename T>
RuxWeakPtrOf<T>* weakCopy(RuxWeakPtrOf<T>* w, const RuxWeakPtrOf<T>* other)
{
    copyFields(w, other);
    if (w->ref)
        RuxSharedPtrRefCountIncWeakCount(w->ref);
    return w;
}

template <typename T>
RuxWeakPtrOf<T>* weakAssign(RuxWeakPtrOf<T>* w, const RuxWeakPtrOf<T>* other)
{
    if (w->ref == other->ref)
    {
        w->object = other->object;
        w->deleter = other->deleter;
        w->allocator = other->allocator;
        return w;
    }
    if (other->ref)
        RuxSharedPtrRefCountIncWeakCount(other->ref);
    RuxWeakPtrOf<T> old;
    copyFields(&old, w);
    copyFields(w, other);
    decWeakCount(&old);
    return w;
}
}  // namespace rux::shared

// Declares RuxSharedPtr_Name / RuxWeakPtr_Name for Type and their operations.
#define RUX_SHARED_PTR_DEFINE(Name, Type)                                                          \
    typedef RuxSharedPtrOf<Type> RuxSharedPtr_##Name;                                              \
    typedef RuxWeakPtrOf<Type> RuxWeakPtr_##Name;                                                  \
    typedef RuxSharedPtrOf<Type>::Deleter RuxSharedPtr_##Name##Deleter;                            \
    inline RuxSharedPtr_##Name* RuxSharedPtr_##Name##Construct(                                    \
        RuxSharedPtr_##Name* p, Type* object, RuxSharedPtr_##Name##Deleter deleter,                \
        RuxAllocator* allocator)                                                                   \
    {                                                                                              \
        return rux::shared::construct(p, object, deleter, allocator);                              \
    }                                                                                              \
    inline RuxSharedPtr_##Name* RuxSharedPtr_##Name##ConstructDefault(RuxSharedPtr_##Name* p)      \
    {                                                                                              \
        rux::shared::clearFields(p);                                                               \
        return p;                                                                                  \
    }                                                                                              \
    inline RuxSharedPtr_##Name* RuxSharedPtr_##Name##ConstructFromWeak(RuxSharedPtr_##Name* p,     \
                                                                       const RuxWeakPtr_##Name* w) \
    {                                                                                              \
        return rux::shared::constructFromWeak(p, w);                                               \
    }                                                                                              \
    inline RuxSharedPtr_##Name* RuxSharedPtr_##Name##ConstructCopy(                                \
        RuxSharedPtr_##Name* p, const RuxSharedPtr_##Name* other)                                  \
    {                                                                                              \
        return rux::shared::constructCopy(p, other);                                               \
    }                                                                                              \
    inline RuxSharedPtr_##Name* RuxSharedPtr_##Name##Assign(RuxSharedPtr_##Name* p,                \
                                                            const RuxSharedPtr_##Name* other)      \
    {                                                                                              \
        return rux::shared::assign(p, other);                                                      \
    }                                                                                              \
    inline void RuxSharedPtr_##Name##Swap(RuxSharedPtr_##Name* a, RuxSharedPtr_##Name* b)          \
    {                                                                                              \
        rux::shared::swap(a, b);                                                                   \
    }                                                                                              \
    inline void RuxSharedPtr_##Name##Reset(RuxSharedPtr_##Name* p)                                 \
    {                                                                                              \
        rux::shared::reset(p);                                                                     \
    }                                                                                              \
    inline void RuxSharedPtr_##Name##Destruct(RuxSharedPtr_##Name* p)                              \
    {                                                                                              \
        rux::shared::reset(p);                                                                     \
    }                                                                                              \
    inline Type* RuxSharedPtr_##Name##Get(const RuxSharedPtr_##Name* p)                            \
    {                                                                                              \
        return p->object;                                                                          \
    }                                                                                              \
    inline RuxAllocator* RuxSharedPtr_##Name##GetAllocator(const RuxSharedPtr_##Name* p)           \
    {                                                                                              \
        return p->allocator;                                                                       \
    }                                                                                              \
    inline RuxSharedPtr_##Name##Deleter RuxSharedPtr_##Name##GetDeleter(                           \
        const RuxSharedPtr_##Name* p)                                                              \
    {                                                                                              \
        return p->deleter;                                                                         \
    }                                                                                              \
    inline int32_t RuxSharedPtr_##Name##UseCount(const RuxSharedPtr_##Name* p)                     \
    {                                                                                              \
        return rux::shared::useCount(p);                                                           \
    }                                                                                              \
    inline bool RuxSharedPtr_##Name##Unique(const RuxSharedPtr_##Name* p)                          \
    {                                                                                              \
        return rux::shared::useCount(p) == 1;                                                      \
    }                                                                                              \
    inline bool RuxSharedPtr_##Name##Equal(const RuxSharedPtr_##Name* a,                           \
                                           const RuxSharedPtr_##Name* b)                           \
    {                                                                                              \
        return a->object == b->object;                                                             \
    }                                                                                              \
    inline bool RuxSharedPtr_##Name##Less(const RuxSharedPtr_##Name* a,                            \
                                          const RuxSharedPtr_##Name* b)                            \
    {                                                                                              \
        return reinterpret_cast<uintptr_t>(a->object) < reinterpret_cast<uintptr_t>(b->object);    \
    }                                                                                              \
    inline RuxWeakPtr_##Name* RuxWeakPtr_##Name##ConstructDefault(RuxWeakPtr_##Name* w)            \
    {                                                                                              \
        rux::shared::clearFields(w);                                                               \
        return w;                                                                                  \
    }                                                                                              \
    inline RuxWeakPtr_##Name* RuxWeakPtr_##Name##ConstructFromShared(RuxWeakPtr_##Name* w,         \
                                                                     const RuxSharedPtr_##Name* p) \
    {                                                                                              \
        return rux::shared::weakFromShared(w, p);                                                  \
    }                                                                                              \
    inline RuxWeakPtr_##Name* RuxWeakPtr_##Name##ConstructCopy(RuxWeakPtr_##Name* w,               \
                                                               const RuxWeakPtr_##Name* other)     \
    {                                                                                              \
        return rux::shared::weakCopy(w, other);                                                    \
    }                                                                                              \
    inline RuxWeakPtr_##Name* RuxWeakPtr_##Name##Assign(RuxWeakPtr_##Name* w,                      \
                                                        const RuxWeakPtr_##Name* other)            \
    {                                                                                              \
        return rux::shared::weakAssign(w, other);                                                  \
    }                                                                                              \
    inline void RuxWeakPtr_##Name##Swap(RuxWeakPtr_##Name* a, RuxWeakPtr_##Name* b)                \
    {                                                                                              \
        rux::shared::swap(a, b);                                                                   \
    }                                                                                              \
    inline void RuxWeakPtr_##Name##DecWeakCount_(RuxWeakPtr_##Name* w_)                            \
    {                                                                                              \
        rux::shared::decWeakCount(w_);                                                             \
    }                                                                                              \
    inline void RuxWeakPtr_##Name##Reset(RuxWeakPtr_##Name* w)                                     \
    {                                                                                              \
        rux::shared::decWeakCount(w);                                                              \
        rux::shared::clearFields(w);                                                               \
    }                                                                                              \
    inline void RuxWeakPtr_##Name##Destruct(RuxWeakPtr_##Name* w)                                  \
    {                                                                                              \
        RuxWeakPtr_##Name##Reset(w);                                                               \
    }                                                                                              \
    inline RuxAllocator* RuxWeakPtr_##Name##GetAllocator(const RuxWeakPtr_##Name* w)               \
    {                                                                                              \
        return w->allocator;                                                                       \
    }                                                                                              \
    inline int32_t RuxWeakPtr_##Name##UseCount(const RuxWeakPtr_##Name* w)                         \
    {                                                                                              \
        return rux::shared::useCount(w);                                                           \
    }                                                                                              \
    inline bool RuxWeakPtr_##Name##Expired(const RuxWeakPtr_##Name* w)                             \
    {                                                                                              \
        return rux::shared::useCount(w) <= 0;                                                      \
    }                                                                                              \
    inline bool RuxWeakPtr_##Name##Equal(const RuxWeakPtr_##Name* a, const RuxWeakPtr_##Name* b)   \
    {                                                                                              \
        return a->object == b->object;                                                             \
    }                                                                                              \
    inline bool RuxWeakPtr_##Name##Less(const RuxWeakPtr_##Name* a, const RuxWeakPtr_##Name* b)    \
    {                                                                                              \
        return reinterpret_cast<uintptr_t>(a->object) < reinterpret_cast<uintptr_t>(b->object);    \
    }

// The object pointer of a shared pointer of the named instance.
#define RuxSharedPtrGet(Name) RuxSharedPtr_##Name##Get
// Adds a use only while the object lives (the promotion behind ConstructFromWeak).
template <typename T>
inline bool RuxWeakPtrLock_(const RuxWeakPtrOf<T>* w)
{
    return rux::shared::lock(w);
}

RUX_SHARED_PTR_DEFINE(void, void)

// ---- Intrusive counter ----
struct RuxRefCounter
{
    RuxAtomicInt count;
    int32_t (*deleter)(RuxRefCounter* counter);
};

RuxRefCounter* RuxRefCounterConstruct(RuxRefCounter* counter, int32_t (*deleter)(RuxRefCounter*));
int32_t RuxRefCounterIncrement(RuxRefCounter* counter);
// At 0 calls deleter(counter) and answers its result; otherwise answers the new count.
int32_t RuxRefCounterDecrement(RuxRefCounter* counter);
void RuxRefCounterDestruct(RuxRefCounter* counter);
