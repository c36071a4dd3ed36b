/*
 * Implements a C-style object API that describes a media connection: its transport components with
 * their encryption and authentication descriptions, its media, feedback and header lists, its
 * credentials and its SRTP master keys. Construct functions fill storage given by the caller and
 * return null on failure; the matching Destruct releases what the object owns. Optional parts are
 * either separate records from the object's allocator or members with a present flag beside them.
 * Setters that replace a whole record build the new one before the old one goes, and key and salt
 * bytes are zeroed before their buffer is released.
 */
#include "RuxConnection.h"

#include <string.h>

#include <new>

namespace
{
// Returns null when the allocator does. The record is only default-initialised: a Construct
// function has to succeed on it before a Destruct may run, and until then it goes back through
// FreeRecord alone.
template <typename T>
T* AllocateRecord(RuxAllocator* allocator)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(T));
    return block ? new (block) T : nullptr;
}

// Gives back memory only, so a built record needs its Destruct first. The allocator must be the
// one AllocateRecord used and T the same type, because sizeof(T) is passed as the block size.
template <typename T>
void FreeRecord(RuxAllocator* allocator, T* record)
{
    RuxAllocatorDeallocate(allocator, record, sizeof(T));
}

// ---- Secret bytes ----

void WipeAndDestruct(RuxString* s)
{
    // explicit_bzero is used because a compiler may drop a plain memset on memory that is about to
    // be freed. It covers the capacity, not the length, so bytes left by a longer earlier value go
    // too: with 16 bytes used of 32, all 32 are cleared.
    if (s->buffer)
        explicit_bzero(s->buffer, s->capacity);
    RuxStringDestruct(s);
}

// Builds the new bytes before the old ones go, so that a string reallocation never frees key
// material unwiped.
bool ReplaceSecret(RuxString* s, const void* bytes, size_t length)
{
    // The new string takes the allocator of the old one. Because the old buffer lives until the
    // copy is made, bytes may point into s itself, and a failure leaves s with its old value.
    RuxString next;
    if (!RuxStringConstructCStrLen(&next, static_cast<const char*>(bytes), length,
                                   RuxStringGetAllocator(s)))
        return false;
    // Only the old value is destructed. The struct assignment that follows hands next's buffer to
    // s, so destructing next as well would free it twice.
    WipeAndDestruct(s);
    *s = next;
    return true;
}

// Carries no length, so callers pass the stored saltLength or keyLength along with it.
const uint8_t* BytesOf(const RuxString* s)
{
    return reinterpret_cast<const uint8_t*>(RuxStringData(s));
}

// ---- Descriptions ----

// Builds a complete replacement of a component's description (a copy of the current one, or a
// new one with the method) and changes it; the component's record is swapped only once it is
// complete, so that a failure leaves the component as it was.
template <typename T, typename Change>
bool ReplaceDescription(RuxComponent* c, T** slot, const char* method, Change change)
{
    // The old description stays in place until the end, so method or mode may point into it, as
    // when a caller passes back the result of RuxComponentGetEncryptionMethodCStr.
    T* next = AllocateRecord<T>(c->allocator);
    if (!next)
        return false;
    bool built;
    // With a description present, the copy carries its settings over, so whatever change leaves
    // alone is kept; method is used here only when there is none yet. The steps are the same for
    // both types but the C functions are not, hence the compile-time branch.
    if constexpr (std::is_same_v<T, RuxEncryption>)
        built = *slot ? RuxEncryptionConstructCopy(next, *slot) != nullptr
                      : RuxEncryptionConstructCStr(next, method, c->allocator) != nullptr;
    else
        built = *slot ? RuxAuthenticationConstructCopy(next, *slot) != nullptr
                      : RuxAuthenticationConstructCStr(next, method, c->allocator) != nullptr;
    if (!built)
    {
        // Construct failed, so only the memory goes back; a Destruct would touch strings that were
        // never built or are already released.
        FreeRecord(c->allocator, next);
        return false;
    }
    // From here on next is a built object, so a failed change has to destruct it before its memory
    // is freed.
    if (!change(next))
    {
        if constexpr (std::is_same_v<T, RuxEncryption>)
            RuxEncryptionDestruct(next);
        else
            RuxAuthenticationDestruct(next);
        FreeRecord(c->allocator, next);
        return false;
    }
    // The old record is given up only now, when no step that can fail is left.
    if (*slot)
    {
        if constexpr (std::is_same_v<T, RuxEncryption>)
            RuxEncryptionDestruct(*slot);
        else
            RuxAuthenticationDestruct(*slot);
        FreeRecord(c->allocator, *slot);
    }
    *slot = next;
    return true;
}

void FreeDescriptions(RuxComponent* c)
{
    // Each pointer is set to null once its record is gone, so a second call finds nothing to free.
    if (c->encryption)
    {
        RuxEncryptionDestruct(c->encryption);
        FreeRecord(c->allocator, c->encryption);
        c->encryption = nullptr;
    }
    if (c->authentication)
    {
        RuxAuthenticationDestruct(c->authentication);
        FreeRecord(c->allocator, c->authentication);
        c->authentication = nullptr;
    }
}

// ---- Connections ----

void FreeSrtpKeys(RuxConnection* c)
{
    // Frees through c->allocator, so it must run before that field is overwritten with another
    // connection's allocator.
    if (!c->srtpKeys)
        return;
    RuxSrtpKeysDestruct(c->srtpKeys);
    FreeRecord(c->allocator, c->srtpKeys);
    c->srtpKeys = nullptr;
}

// A new record holding a copy of keys, from the allocator; null on failure.
RuxSrtpKeys* CopySrtpKeys(RuxAllocator* allocator, const RuxSrtpKeys* keys)
{
    // The allocator argument serves the record itself, while the list inside takes over
    // keys->allocator through RuxSrtpKeysConstructCopy. The two may differ, and a connection frees
    // the record with its own allocator.
    RuxSrtpKeys* copy = AllocateRecord<RuxSrtpKeys>(allocator);
    if (!copy)
        return nullptr;
    if (!RuxSrtpKeysConstructCopy(copy, keys))
    {
        FreeRecord(allocator, copy);
        return nullptr;
    }
    return copy;
}

// The members that own memory, in the order copy and assignment build them.
enum Member
{
    // The values double as a count of what is built: when copying stops at kUsername (4), members
    // 0 to 3 exist. A new owning member needs a value here, a case in ReleaseMembers and a step at
    // the same place in the copy.
    kComponents,
    kMediaList,
    kFeedbackMessages,
    kExtensionHeaders,
    kUsername,
    kPassword,
    kSrtpKeys,
    // Not a member: its value 7 is the number of entries before it, and passing it to
    // ReleaseMembers releases them all.
    kMemberCount,
};

// Releases the members before `built`, last built first. Released members stay destructible.
void ReleaseMembers(RuxConnection* c, int built)
{
    // With built at 3 this releases feedbackMessages, mediaList and components in that order; with
    // 0 the loop doesn't run.
    for (int m = built - 1; m >= 0; --m)
    {
        switch (m)
        {
            case kComponents:
                RuxVector_RuxComponentDestruct(&c->components);
                break;
            case kMediaList:
                RuxVector_RuxMediaDestruct(&c->mediaList);
                break;
            case kFeedbackMessages:
                RuxVector_RuxFeedbackMessageDestruct(&c->feedbackMessages);
                break;
            case kExtensionHeaders:
                RuxVector_RuxExtensionHeaderDestruct(&c->extensionHeaders);
                break;
            case kUsername:
                RuxStringDestruct(&c->username);
                break;
            case kPassword:
                RuxStringDestruct(&c->password);
                break;
            case kSrtpKeys:
                FreeSrtpKeys(c);
                break;
        }
    }
}

// Runs last in copy and assignment, after each step that can fail. It overwrites c->allocator, so
// by then an SRTP record from a different old allocator must be gone, or FreeSrtpKeys would later
// return it to the wrong one.
void CopyPlainMembers(RuxConnection* c, const RuxConnection* other)
{
    c->useOldAbaFeedback = other->useOldAbaFeedback;
    c->extensionHeadersEnabled = other->extensionHeadersEnabled;
    c->extensionHeadersPresent = other->extensionHeadersPresent;
    c->feedbackMessagesPresent = other->feedbackMessagesPresent;
    c->mediaListPresent = other->mediaListPresent;
    c->usernamePresent = other->usernamePresent;
    c->passwordPresent = other->passwordPresent;
    c->profile = other->profile;
    c->sourceType = other->sourceType;
    c->lite = other->lite;
    c->id = other->id;
    c->allocator = other->allocator;
}
}  // namespace

// ---- Encryption ----

RuxEncryption* RuxEncryptionConstruct(RuxEncryption* e, const RuxString* method,
                                      RuxAllocator* allocator)
{
    // Copies the method by data and length into the given allocator, whichever one the source
    // string uses. A null return leaves nothing to destruct.
    if (!RuxStringConstructCStrLen(&e->method, RuxStringData(method), RuxStringLength(method),
                                   allocator))
        return nullptr;
    // The mode starts empty with modePresent false, and the mode getters answer null until a mode
    // has been set.
    RuxStringConstructDefault(&e->mode, allocator);
    e->modePresent = false;
    e->keyLength = 0;
    e->allocator = allocator;
    return e;
}

RuxEncryption* RuxEncryptionConstructCStr(RuxEncryption* e, const char* method,
                                          RuxAllocator* allocator)
{
    // Must leave the same start state as RuxEncryptionConstruct; the two share no code, so a new
    // field has to be set in both.
    if (!RuxStringConstructCStr(&e->method, method, allocator))
        return nullptr;
    RuxStringConstructDefault(&e->mode, allocator);
    e->modePresent = false;
    e->keyLength = 0;
    e->allocator = allocator;
    return e;
}

RuxEncryption* RuxEncryptionConstructCopy(RuxEncryption* e, const RuxEncryption* other)
{
    if (!RuxStringConstructCopy(&e->method, &other->method))
        return nullptr;
    // The method is already built here and has to be released on failure, since a caller doesn't
    // destruct an object whose construction returned null.
    if (!RuxStringConstructCopy(&e->mode, &other->mode))
    {
        RuxStringDestruct(&e->method);
        return nullptr;
    }
    e->modePresent = other->modePresent;
    e->keyLength = other->keyLength;
    e->allocator = other->allocator;
    return e;
}

RuxEncryption* RuxEncryptionAssign(RuxEncryption* e, const RuxEncryption* other)
{
    // Keeps e->allocator, unlike the copy constructor. The strings change one after the other, so
    // a null return can leave the new method beside the old mode; modePresent and keyLength are
    // then untouched.
    if (!RuxStringAssign(&e->method, &other->method) || !RuxStringAssign(&e->mode, &other->mode))
        return nullptr;
    e->modePresent = other->modePresent;
    e->keyLength = other->keyLength;
    return e;
}

void RuxEncryptionDestruct(RuxEncryption* e)
{
    RuxStringDestruct(&e->mode);
    RuxStringDestruct(&e->method);
    e->modePresent = false;
}

bool RuxEncryptionSetMethod(RuxEncryption* e, const RuxString* method)
{
    return RuxStringAssign(&e->method, method) != nullptr;
}
bool RuxEncryptionSetMethodCStr(RuxEncryption* e, const char* method)
{
    return RuxStringAssignCStr(&e->method, method) != nullptr;
}
bool RuxEncryptionSetMode(RuxEncryption* e, const RuxString* mode)
{
    // The flag is raised only once the text is stored, so a failed call on a fresh object still
    // reads as having no mode.
    if (!RuxStringAssign(&e->mode, mode))
        return false;
    e->modePresent = true;
    return true;
}
bool RuxEncryptionSetModeCStr(RuxEncryption* e, const char* mode)
{
    if (!RuxStringAssignCStr(&e->mode, mode))
        return false;
    e->modePresent = true;
    return true;
}
bool RuxEncryptionSetKeyLength(RuxEncryption* e, uint32_t keyLength)
{
    e->keyLength = keyLength;
    return true;
}
const RuxString* RuxEncryptionGetMethod(const RuxEncryption* e)
{
    return &e->method;
}
const char* RuxEncryptionGetMethodCStr(const RuxEncryption* e)
{
    return RuxStringCStr(&e->method);
}
uint32_t RuxEncryptionGetKeyLength(const RuxEncryption* e)
{
    return e->keyLength;
}
const RuxString* RuxEncryptionGetMode(const RuxEncryption* e)
{
    // Null means that no mode was set; a mode set to an empty text gives a pointer to an empty
    // string instead.
    return e->modePresent ? &e->mode : nullptr;
}
const char* RuxEncryptionGetModeCStr(const RuxEncryption* e)
{
    return e->modePresent ? RuxStringCStr(&e->mode) : nullptr;
}

// ---- Authentication ----

RuxAuthentication* RuxAuthenticationConstruct(RuxAuthentication* a, const RuxString* method,
                                              RuxAllocator* allocator)
{
    // Follows the encryption description, with a tag length added; here too a null return leaves
    // nothing to destruct.
    if (!RuxStringConstructCStrLen(&a->method, RuxStringData(method), RuxStringLength(method),
                                   allocator))
        return nullptr;
    RuxStringConstructDefault(&a->mode, allocator);
    a->keyLength = 0;
    a->tagLength = 0;
    a->modePresent = false;
    a->allocator = allocator;
    return a;
}

RuxAuthentication* RuxAuthenticationConstructCStr(RuxAuthentication* a, const char* method,
                                                  RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&a->method, method, allocator))
        return nullptr;
    RuxStringConstructDefault(&a->mode, allocator);
    a->keyLength = 0;
    a->tagLength = 0;
    a->modePresent = false;
    a->allocator = allocator;
    return a;
}

RuxAuthentication* RuxAuthenticationConstructCopy(RuxAuthentication* a,
                                                  const RuxAuthentication* other)
{
    if (!RuxStringConstructCopy(&a->method, &other->method))
        return nullptr;
    // If the mode can't be copied, the finished method copy is released so that the failed object
    // owns nothing.
    if (!RuxStringConstructCopy(&a->mode, &other->mode))
    {
        RuxStringDestruct(&a->method);
        return nullptr;
    }
    a->keyLength = other->keyLength;
    a->tagLength = other->tagLength;
    a->modePresent = other->modePresent;
    a->allocator = other->allocator;
    return a;
}

RuxAuthentication* RuxAuthenticationAssign(RuxAuthentication* a, const RuxAuthentication* other)
{
    // The lengths and the flag change only after both strings were assigned; a->allocator stays as
    // it is.
    if (!RuxStringAssign(&a->method, &other->method) || !RuxStringAssign(&a->mode, &other->mode))
        return nullptr;
    a->keyLength = other->keyLength;
    a->tagLength = other->tagLength;
    a->modePresent = other->modePresent;
    return a;
}

void RuxAuthenticationDestruct(RuxAuthentication* a)
{
    RuxStringDestruct(&a->mode);
    RuxStringDestruct(&a->method);
    a->keyLength = 0;
    a->tagLength = 0;
    a->modePresent = false;
}

bool RuxAuthenticationSetMethod(RuxAuthentication* a, const RuxString* method)
{
    return RuxStringAssign(&a->method, method) != nullptr;
}
bool RuxAuthenticationSetMethodCStr(RuxAuthentication* a, const char* method)
{
    return RuxStringAssignCStr(&a->method, method) != nullptr;
}
bool RuxAuthenticationSetMode(RuxAuthentication* a, const RuxString* mode)
{
    if (!RuxStringAssign(&a->mode, mode))
        return false;
    a->modePresent = true;
    return true;
}
bool RuxAuthenticationSetModeCStr(RuxAuthentication* a, const char* mode)
{
    // As with encryption, the flag follows the stored text and stays unchanged on failure.
    if (!RuxStringAssignCStr(&a->mode, mode))
        return false;
    a->modePresent = true;
    return true;
}
bool RuxAuthenticationSetKeyLength(RuxAuthentication* a, uint32_t keyLength)
{
    a->keyLength = keyLength;
    return true;
}
bool RuxAuthenticationSetTagLength(RuxAuthentication* a, uint32_t tagLength)
{
    a->tagLength = tagLength;
    return true;
}
const RuxString* RuxAuthenticationGetMethod(const RuxAuthentication* a)
{
    return &a->method;
}
const char* RuxAuthenticationGetMethodCStr(const RuxAuthentication* a)
{
    return RuxStringCStr(&a->method);
}
uint32_t RuxAuthenticationGetKeyLength(const RuxAuthentication* a)
{
    return a->keyLength;
}
uint32_t RuxAuthenticationGetTagLength(const RuxAuthentication* a)
{
    return a->tagLength;
}
const RuxString* RuxAuthenticationGetMode(const RuxAuthentication* a)
{
    // Doesn't consult modePresent, unlike RuxEncryptionGetMode: before a mode is set the caller
    // gets a pointer to an empty string, not null.
    return &a->mode;
}
const char* RuxAuthenticationGetModeCStr(const RuxAuthentication* a)
{
    return RuxStringCStr(&a->mode);
}

// ---- Components ----

RuxComponent* RuxComponentConstruct(RuxComponent* c, int32_t type,
                                    const RuxVector_RuxTransportAddress* addresses,
                                    RuxAllocator* allocator)
{
    RUX_ASSERT(c);
    // A null list is allowed and means no addresses. Otherwise the range is copied into the given
    // allocator rather than the one the source list uses.
    if (addresses)
    {
        if (!RuxVector_RuxTransportAddressConstructRange(&c->addresses, addresses->begin,
                                                         addresses->end, allocator))
            return nullptr;
    }
    else
    {
        RuxVector_RuxTransportAddressConstructDefault(&c->addresses, allocator);
    }
    c->type = type;
    // Both pointers must start as null, because the setters and the destructor read them to tell
    // whether a record exists.
    c->authentication = nullptr;
    c->encryption = nullptr;
    c->allocator = allocator;
    return c;
}

RuxComponent* RuxComponentConstructCopy_(RuxComponent* c, const RuxComponent* other)
{
    // After this call both description pointers are null, which lets the failure paths below use
    // RuxComponentDestruct_ at either stage.
    if (!RuxComponentConstruct(c, other->type, &other->addresses, other->allocator))
        return nullptr;
    if (other->encryption)
    {
        c->encryption = AllocateRecord<RuxEncryption>(c->allocator);
        if (!c->encryption || !RuxEncryptionConstructCopy(c->encryption, other->encryption))
        {
            // The description was never built, so only its memory goes back. The pointer is then
            // cleared, or RuxComponentDestruct_ would destruct an unbuilt record and free the
            // block a second time.
            if (c->encryption)
                FreeRecord(c->allocator, c->encryption);
            c->encryption = nullptr;
            RuxComponentDestruct_(c);
            return nullptr;
        }
    }
    if (other->authentication)
    {
        c->authentication = AllocateRecord<RuxAuthentication>(c->allocator);
        if (!c->authentication ||
            !RuxAuthenticationConstructCopy(c->authentication, other->authentication))
        {
            if (c->authentication)
                FreeRecord(c->allocator, c->authentication);
            c->authentication = nullptr;
            // Also releases the encryption copy that was built just before.
            RuxComponentDestruct_(c);
            return nullptr;
        }
    }
    return c;
}

// Built as a whole copy first: the descriptions then come from the allocator the component keeps,
// and a failure leaves the component as it was.
RuxComponent* RuxComponentAssign_(RuxComponent* c, const RuxComponent* other)
{
    if (c == other)
        return c;
    RuxComponent copy;
    if (!RuxComponentConstructCopy_(&copy, other))
        return nullptr;
    // After the swap, copy holds the former content of c together with its allocator, so the old
    // records are released where they came from.
    RuxComponentSwap(c, &copy);
    RuxComponentDestruct_(&copy);
    return c;
}

void RuxComponentDestruct_(RuxComponent* c)
{
    FreeDescriptions(c);
    RuxVector_RuxTransportAddressDestruct(&c->addresses);
}

bool RuxComponentAddressEqual(const RuxTransportAddress* a, const RuxTransportAddress* b)
{
    const RuxSocketAddress* sa = RuxTransportAddressGetAddress(a);
    const RuxSocketAddress* sb = RuxTransportAddressGetAddress(b);
    // An address missing on both sides counts as equal, on one side only as different. The first
    // test also guarantees that sb is set whenever sa is, so both can be passed to the comparison.
    if ((sa == nullptr) != (sb == nullptr) || (sa && !RuxSocketAddressEqual(sa, sb)))
        return false;
    const int32_t* ta = RuxTransportAddressGetType(a);
    const int32_t* tb = RuxTransportAddressGetType(b);
    // The optional type follows the same rule: absent and absent match, absent and 1 don't, 1 and
    // 1 do.
    return (ta == nullptr) == (tb == nullptr) && (!ta || *ta == *tb);
}

bool RuxComponentEqual_(const RuxComponent* c, const RuxComponent* other)
{
    if (c->type != other->type)
        return false;
    // Addresses are compared by position, so the lists A, B and B, A differ. The sizes have to
    // agree first, because the loop indexes both lists with one count.
    const size_t n = RuxVector_RuxTransportAddressSize(&c->addresses);
    if (n != RuxVector_RuxTransportAddressSize(&other->addresses))
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!RuxComponentAddressEqual(c->addresses.begin + i, other->addresses.begin + i))
            return false;
    return true;
}

int32_t RuxComponentGetType(const RuxComponent* c)
{
    RUX_ASSERT(c);
    return c->type;
}
bool RuxComponentSetType(RuxComponent* c, int32_t type)
{
    RUX_ASSERT(c);
    c->type = type;
    return true;
}
bool RuxComponentSetAddressList(RuxComponent* c, const RuxVector_RuxTransportAddress* addresses)
{
    RUX_ASSERT(c);
    return RuxVector_RuxTransportAddressAssign(&c->addresses, addresses) != nullptr;
}
bool RuxComponentAddAddress(RuxComponent* c, const RuxTransportAddress* address)
{
    RUX_ASSERT(c);
    return RuxVector_RuxTransportAddressPushBack(&c->addresses, address);
}

bool RuxComponentSetEncryptionCStr(RuxComponent* c, const char* method, const char* mode,
                                   uint32_t keyLength)
{
    // The first call creates the description; later ones change a copy of it. A null mode leaves
    // the mode alone: after a call with mode "m" and key length 16, a call with null and 32 gives
    // key length 32 and still mode "m".
    return ReplaceDescription(c, &c->encryption, method,
                              [&](RuxEncryption* e)
                              {
                                  // A new record already has this method from its constructor; the
                                  // assignment matters for a copied one, which still carries the
                                  // old method.
                                  if (!RuxEncryptionSetMethodCStr(e, method) ||
                                      (mode && !RuxEncryptionSetModeCStr(e, mode)))
                                      return false;
                                  return RuxEncryptionSetKeyLength(e, keyLength);
                              });
}

bool RuxComponentSetEncryption(RuxComponent* c, const RuxString* method, const RuxString* mode,
                               uint32_t keyLength)
{
    // Only mode may be null here; method goes to RuxStringCStr without a check.
    return RuxComponentSetEncryptionCStr(c, RuxStringCStr(method),
                                         mode ? RuxStringCStr(mode) : nullptr, keyLength);
}

bool RuxComponentSetAuthenticationCStr(RuxComponent* c, const char* method, const char* mode,
                                       uint32_t keyLength, uint32_t tagLength)
{
    return ReplaceDescription(c, &c->authentication, method,
                              [&](RuxAuthentication* a)
                              {
                                  if (!RuxAuthenticationSetMethodCStr(a, method))
                                      return false;
                                  // The length setters return true in all cases, so their results
                                  // are dropped. The mode comes last and its result decides the
                                  // whole change; a null mode counts as success.
                                  RuxAuthenticationSetKeyLength(a, keyLength);
                                  RuxAuthenticationSetTagLength(a, tagLength);
                                  return !mode || RuxAuthenticationSetModeCStr(a, mode);
                              });
}

bool RuxComponentSetAuthentication(RuxComponent* c, const RuxString* method, const RuxString* mode,
                                   uint32_t keyLength, uint32_t tagLength)
{
    return RuxComponentSetAuthenticationCStr(
        c, RuxStringCStr(method), mode ? RuxStringCStr(mode) : nullptr, keyLength, tagLength);
}

const RuxEncryption* RuxComponentGetEncryption(const RuxComponent* c)
{
    return c->encryption;
}
const RuxAuthentication* RuxComponentGetAuthentication(const RuxComponent* c)
{
    return c->authentication;
}
const RuxString* RuxComponentGetEncryptionMethod(const RuxComponent* c)
{
    // The pointer leads into the component's own record, so it ends when a later SetEncryption
    // call replaces that record. Without a description the answer is null.
    return c->encryption ? RuxEncryptionGetMethod(c->encryption) : nullptr;
}
const char* RuxComponentGetEncryptionMethodCStr(const RuxComponent* c)
{
    return c->encryption ? RuxEncryptionGetMethodCStr(c->encryption) : nullptr;
}
const RuxString* RuxComponentGetEncryptionMode(const RuxComponent* c)
{
    // Null has two causes here: no description, or a description whose mode was never set.
    return c->encryption ? RuxEncryptionGetMode(c->encryption) : nullptr;
}
const char* RuxComponentGetEncryptionModeCStr(const RuxComponent* c)
{
    return c->encryption ? RuxEncryptionGetModeCStr(c->encryption) : nullptr;
}
uint32_t RuxComponentGetEncryptionKeyLength(const RuxComponent* c)
{
    // 0 can mean no description or a stored length of 0; RuxComponentGetEncryption tells them
    // apart.
    return c->encryption ? c->encryption->keyLength : 0;
}
const RuxString* RuxComponentGetAuthenticationMethod(const RuxComponent* c)
{
    return c->authentication ? RuxAuthenticationGetMethod(c->authentication) : nullptr;
}
const char* RuxComponentGetAuthenticationMethodCStr(const RuxComponent* c)
{
    return c->authentication ? RuxAuthenticationGetMethodCStr(c->authentication) : nullptr;
}
const RuxString* RuxComponentGetAuthenticationMode(const RuxComponent* c)
{
    // Null only when there is no description, because RuxAuthenticationGetMode itself doesn't
    // return null.
    return c->authentication ? RuxAuthenticationGetMode(c->authentication) : nullptr;
}
const char* RuxComponentGetAuthenticationModeCStr(const RuxComponent* c)
{
    return c->authentication ? RuxAuthenticationGetModeCStr(c->authentication) : nullptr;
}
uint32_t RuxComponentGetAuthenticationKeyLength(const RuxComponent* c)
{
    return c->authentication ? c->authentication->keyLength : 0;
}
uint32_t RuxComponentGetAuthenticationTagLength(const RuxComponent* c)
{
    // As with the key lengths, 0 also covers a component without an authentication description.
    return c->authentication ? c->authentication->tagLength : 0;
}

// ---- Master keys ----

RuxMasterKey* RuxMasterKeyConstruct(RuxMasterKey* k, const uint8_t* salt, uint64_t saltLength,
                                    const uint8_t* key, uint64_t keyLength, RuxAllocator* allocator)
{
    // Salt and key are raw bytes that may contain zeros, so they are stored by explicit length and
    // not read as C strings.
    if (!RuxStringConstructCStrLen(&k->salt, reinterpret_cast<const char*>(salt), saltLength,
                                   allocator))
        return nullptr;
    if (!RuxStringConstructCStrLen(&k->key, reinterpret_cast<const char*>(key), keyLength,
                                   allocator))
    {
        // The salt copy already exists and is wiped like a key, not just released.
        WipeAndDestruct(&k->salt);
        return nullptr;
    }
    // Building an empty mki here is what lets RuxMasterKeyConstructCopy assign to it afterwards.
    RuxStringConstructDefault(&k->mki, allocator);
    k->saltLength = saltLength;
    k->keyLength = keyLength;
    k->keyDerivationRate = 0;
    k->mkiPresent = false;
    k->mkiLength = 0;
    k->replayWindowSize = 0;
    k->lifetime = 0;
    k->allocator = allocator;
    return k;
}

RuxMasterKey* RuxMasterKeyConstructCopy(RuxMasterKey* k, const RuxMasterKey* other)
{
    // Rebuilds the key from bytes and lengths with the allocator of other, then adds the fields
    // that Construct only sets to defaults.
    if (!RuxMasterKeyConstruct(k, BytesOf(&other->salt), other->saltLength, BytesOf(&other->key),
                               other->keyLength, other->allocator))
        return nullptr;
    if (!RuxStringAssign(&k->mki, &other->mki))
    {
        // Construct left a complete object, so the normal destructor applies and wipes the fresh
        // key and salt copies.
        RuxMasterKeyDestruct(k);
        return nullptr;
    }
    k->keyDerivationRate = other->keyDerivationRate;
    k->mkiPresent = other->mkiPresent;
    k->mkiLength = other->mkiLength;
    k->replayWindowSize = other->replayWindowSize;
    k->lifetime = other->lifetime;
    return k;
}

RuxMasterKey* RuxMasterKeyAssign(RuxMasterKey* k, const RuxMasterKey* other)
{
    if (k == other)
        return k;
    // Goes through the setters, so the old bytes are wiped and each length changes together with
    // its bytes. There is no rollback: if the key fails after the salt, k holds the new salt and
    // the old key, each with its own matching length.
    if (!RuxMasterKeySetSalt(k, BytesOf(&other->salt), other->saltLength) ||
        !RuxMasterKeySetKey(k, BytesOf(&other->key), other->keyLength) ||
        !RuxStringAssign(&k->mki, &other->mki))
        return nullptr;
    k->keyDerivationRate = other->keyDerivationRate;
    k->mkiPresent = other->mkiPresent;
    k->mkiLength = other->mkiLength;
    k->replayWindowSize = other->replayWindowSize;
    k->lifetime = other->lifetime;
    return k;
}

void RuxMasterKeyDestruct(RuxMasterKey* k)
{
    // Only key and salt are wiped; the mki is released like an ordinary string. Clearing the
    // lengths keeps the length getters from reporting bytes that are gone.
    RuxStringDestruct(&k->mki);
    WipeAndDestruct(&k->key);
    WipeAndDestruct(&k->salt);
    k->saltLength = 0;
    k->keyLength = 0;
}

bool RuxMasterKeySwap(RuxMasterKey* a, RuxMasterKey* b)
{
    // Exchanges the structs as they are: the strings change owner without being duplicated, so no
    // step here can fail.
    const RuxMasterKey t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxMasterKeyEqual(const RuxMasterKey* a, const RuxMasterKey* b)
{
    return RuxStringEqual(&a->salt, &b->salt) && RuxStringEqual(&a->key, &b->key);
}

// Puts no key before another, so all keys count as equivalent and a sort by this function gives no
// order to rely on.
bool RuxMasterKeyLess(const RuxMasterKey*, const RuxMasterKey*)
{
    return false;
}

const uint8_t* RuxMasterKeyGetSalt(const RuxMasterKey* k)
{
    return BytesOf(&k->salt);
}
uint64_t RuxMasterKeyGetSaltLength(const RuxMasterKey* k)
{
    return k->saltLength;
}
const uint8_t* RuxMasterKeyGetKey(const RuxMasterKey* k)
{
    return BytesOf(&k->key);
}
uint64_t RuxMasterKeyGetKeyLength(const RuxMasterKey* k)
{
    return k->keyLength;
}
bool RuxMasterKeySetSalt(RuxMasterKey* k, const uint8_t* salt, uint64_t length)
{
    // The length changes only after the bytes did, so a failed call leaves the old salt with its
    // old length.
    if (!ReplaceSecret(&k->salt, salt, length))
        return false;
    k->saltLength = length;
    return true;
}
bool RuxMasterKeySetKey(RuxMasterKey* k, const uint8_t* key, uint64_t length)
{
    if (!ReplaceSecret(&k->key, key, length))
        return false;
    k->keyLength = length;
    return true;
}
bool RuxMasterKeySetMki(RuxMasterKey* k, const char* mki, uint32_t mkiLength)
{
    // mkiLength is the caller's number and isn't derived from the text: with mki "1" and length 4,
    // RuxMasterKeyGetMkiLength returns 4 although the text has one character.
    if (!RuxStringAssignCStr(&k->mki, mki))
        return false;
    k->mkiLength = mkiLength;
    k->mkiPresent = true;
    return true;
}
const RuxString* RuxMasterKeyGetMki(const RuxMasterKey* k)
{
    return k->mkiPresent ? &k->mki : nullptr;
}
const char* RuxMasterKeyGetMkiCStr(const RuxMasterKey* k)
{
    // The flag separates an mki that was never set, which gives null, from one set to an empty
    // text.
    return k->mkiPresent ? RuxStringCStr(&k->mki) : nullptr;
}
uint32_t RuxMasterKeyGetMkiLength(const RuxMasterKey* k)
{
    return k->mkiPresent ? k->mkiLength : 0;
}
bool RuxMasterKeySetKeyDerivationRate(RuxMasterKey* k, uint32_t rate)
{
    k->keyDerivationRate = rate;
    return true;
}
uint32_t RuxMasterKeyGetKeyDerivationRate(const RuxMasterKey* k)
{
    return k->keyDerivationRate;
}
bool RuxMasterKeySetReplayWindowSize(RuxMasterKey* k, uint32_t size)
{
    k->replayWindowSize = size;
    return true;
}
uint32_t RuxMasterKeyGetReplayWindowSize(const RuxMasterKey* k)
{
    return k->replayWindowSize;
}
bool RuxMasterKeySetLifetime(RuxMasterKey* k, uint32_t lifetime)
{
    k->lifetime = lifetime;
    return true;
}
uint32_t RuxMasterKeyGetLifetime(const RuxMasterKey* k)
{
    return k->lifetime;
}

// ---- Key lists ----

RuxSrtpKeys* RuxSrtpKeysConstruct(RuxSrtpKeys* l, RuxAllocator* allocator)
{
    RuxVector_RuxMasterKeyConstructDefault(&l->masterKeys, allocator);
    l->allocator = allocator;
    return l;
}
RuxSrtpKeys* RuxSrtpKeysConstructCopy(RuxSrtpKeys* l, const RuxSrtpKeys* other)
{
    if (!RuxVector_RuxMasterKeyConstructCopy(&l->masterKeys, &other->masterKeys))
        return nullptr;
    l->allocator = other->allocator;
    return l;
}
RuxSrtpKeys* RuxSrtpKeysAssign(RuxSrtpKeys* l, const RuxSrtpKeys* other)
{
    // Replaces the keys but keeps l->allocator, which is why RuxConnectionAssign_ uses this only
    // when both connections share an allocator.
    return RuxVector_RuxMasterKeyAssign(&l->masterKeys, &other->masterKeys) ? l : nullptr;
}
void RuxSrtpKeysDestruct(RuxSrtpKeys* l)
{
    RuxVector_RuxMasterKeyDestruct(&l->masterKeys);
}
const RuxVector_RuxMasterKey* RuxSrtpKeysGetMasterKeys(const RuxSrtpKeys* l)
{
    return &l->masterKeys;
}
const RuxMasterKey* RuxSrtpKeysGetMasterKey(const RuxSrtpKeys* l, size_t index)
{
    // The caller keeps index below RuxSrtpKeysGetCount. The result points into the list and isn't
    // a copy.
    return l->masterKeys.begin + index;
}
bool RuxSrtpKeysAddMasterKey(RuxSrtpKeys* l, const RuxMasterKey* key)
{
    return RuxVector_RuxMasterKeyPushBack(&l->masterKeys, key);
}
size_t RuxSrtpKeysGetCount(const RuxSrtpKeys* l)
{
    return RuxVector_RuxMasterKeySize(&l->masterKeys);
}

// ---- Connections ----

RuxConnection* RuxConnectionConstruct(RuxConnection* c, uint32_t id, RuxSourceType sourceType,
                                      int32_t profile, RuxAllocator* allocator)
{
    RUX_ASSERT(c);
    c->id = id;
    c->sourceType = sourceType;
    // The strings and lists start empty but fully constructed, so a connection can be destructed
    // or assigned to straight after this call.
    RuxStringConstructDefault(&c->username, allocator);
    RuxStringConstructDefault(&c->password, allocator);
    c->lite = false;
    c->profile = profile;
    RuxVector_RuxComponentConstructDefault(&c->components, allocator);
    RuxVector_RuxMediaConstructDefault(&c->mediaList, allocator);
    RuxVector_RuxFeedbackMessageConstructDefault(&c->feedbackMessages, allocator);
    RuxVector_RuxExtensionHeaderConstructDefault(&c->extensionHeaders, allocator);
    c->srtpKeys = nullptr;
    c->useOldAbaFeedback = false;
    // Extension headers start enabled although none are present yet; the two flags are independent
    // of each other.
    c->extensionHeadersEnabled = true;
    c->extensionHeadersPresent = false;
    c->feedbackMessagesPresent = false;
    c->mediaListPresent = false;
    c->usernamePresent = false;
    c->passwordPresent = false;
    c->allocator = allocator;
    return c;
}

RuxConnection* RuxConnectionConstructCopy_(RuxConnection* c, const RuxConnection* other)
{
    // Both fields are set before the first step that can fail. srtpKeys has to stay null when
    // other has no keys, and CopySrtpKeys below takes its allocator from c.
    c->srtpKeys = nullptr;
    c->allocator = other->allocator;
    // Counts finished members. Each step first counts the one before it, and ++built is never 0,
    // so it doesn't stop the chain. If the username copy fails, built is 4 and the four lists are
    // released; if the first copy fails, built is 0 and nothing is.
    int built = 0;
    bool ok = RuxVector_RuxComponentConstructCopy(&c->components, &other->components);
    if (ok && ++built)
        ok = RuxVector_RuxMediaConstructCopy(&c->mediaList, &other->mediaList);
    if (ok && ++built)
        ok = RuxVector_RuxFeedbackMessageConstructCopy(&c->feedbackMessages,
                                                       &other->feedbackMessages);
    if (ok && ++built)
        ok = RuxVector_RuxExtensionHeaderConstructCopy(&c->extensionHeaders,
                                                       &other->extensionHeaders);
    if (ok && ++built)
        ok = RuxStringConstructCopy(&c->username, &other->username);
    if (ok && ++built)
        ok = RuxStringConstructCopy(&c->password, &other->password);
    // A source without keys leaves ok true and srtpKeys null. When the key copy fails, built is 6,
    // so the release starts at the password.
    if (ok && ++built && other->srtpKeys)
        ok = (c->srtpKeys = CopySrtpKeys(c->allocator, other->srtpKeys)) != nullptr;
    if (!ok)
    {
        ReleaseMembers(c, built);
        return nullptr;
    }
    CopyPlainMembers(c, other);
    return c;
}

RuxConnection* RuxConnectionAssign_(RuxConnection* c, const RuxConnection* other)
{
    if (c == other)
        return c;
    // Assigns in place and stops at the first failure, so no member after the failing one is
    // touched.
    bool ok = RuxVector_RuxComponentAssign(&c->components, &other->components) &&
              RuxVector_RuxMediaAssign(&c->mediaList, &other->mediaList) &&
              RuxVector_RuxFeedbackMessageAssign(&c->feedbackMessages, &other->feedbackMessages) &&
              RuxVector_RuxExtensionHeaderAssign(&c->extensionHeaders, &other->extensionHeaders) &&
              RuxStringAssign(&c->username, &other->username) &&
              RuxStringAssign(&c->password, &other->password);
    // No keys on the other side means that the old ones have to go. This still uses the old
    // allocator, since CopyPlainMembers hasn't run yet.
    if (ok && !other->srtpKeys)
    {
        FreeSrtpKeys(c);
    }
    else if (ok && c->srtpKeys && c->allocator == other->allocator)
    {
        // With one allocator on both sides the existing record can stay, and only the list in it
        // is assigned.
        ok = RuxSrtpKeysAssign(c->srtpKeys, other->srtpKeys) != nullptr;
    }
    else if (ok)
    {
        // The record must come from the allocator the connection keeps from now on.
        RuxSrtpKeys* keys = CopySrtpKeys(other->allocator, other->srtpKeys);
        // The old record is kept until the copy exists. FreeSrtpKeys then returns it to the
        // allocator still stored in c, not to the one the new record came from.
        ok = keys != nullptr;
        if (ok)
        {
            FreeSrtpKeys(c);
            c->srtpKeys = keys;
        }
    }
    if (!ok)
    {
        // Some members may hold new content and others old, so all are released rather than
        // leaving a mixture. The connection loses its former content but may still be destructed,
        // unlike after RuxComponentAssign_, where a failure changes nothing.
        ReleaseMembers(c, kMemberCount);
        return nullptr;
    }
    CopyPlainMembers(c, other);
    return c;
}

bool RuxConnectionSetString_(RuxString* string, bool* present, const char* text)
{
    // Shared by text members that have a flag beside them; the flag goes up only after the text
    // was stored, so a failure changes no flag.
    if (!RuxStringAssignCStr(string, text))
        return false;
    *present = true;
    return true;
}

void RuxConnectionDestruct(RuxConnection* c)
{
    // Releases the owning members in reverse order, from the SRTP keys down to the components.
    ReleaseMembers(c, kMemberCount);
}

bool RuxConnectionEqual(const RuxConnection* a, const RuxConnection* b)
{
    if (a == b)
        return true;
    // Plain fields are compared first, so that many differences are found without walking strings
    // and lists.
    if (a->id != b->id || a->lite != b->lite || a->sourceType != b->sourceType ||
        a->profile != b->profile)
        return false;
    // The present flags count as content: a username that was never set and one set to an empty
    // text make two connections differ, though both strings are empty.
    if (a->usernamePresent != b->usernamePresent || a->passwordPresent != b->passwordPresent ||
        a->mediaListPresent != b->mediaListPresent ||
        a->feedbackMessagesPresent != b->feedbackMessagesPresent ||
        a->extensionHeadersPresent != b->extensionHeadersPresent ||
        a->extensionHeadersEnabled != b->extensionHeadersEnabled ||
        a->useOldAbaFeedback != b->useOldAbaFeedback)
        return false;
    return RuxStringEqual(&a->username, &b->username) &&
           RuxStringEqual(&a->password, &b->password) &&
           RuxVector_RuxExtensionHeaderEqual(&a->extensionHeaders, &b->extensionHeaders) &&
           RuxVector_RuxFeedbackMessageEqual(&a->feedbackMessages, &b->feedbackMessages) &&
           RuxVector_RuxMediaEqual(&a->mediaList, &b->mediaList) &&
           RuxVector_RuxComponentEqual(&a->components, &b->components);
}

// Gives no order between connections, so each pair counts as equivalent.
bool RuxConnectionLess(const RuxConnection*, const RuxConnection*)
{
    return false;
}

bool RuxConnectionSwap(RuxConnection* a, RuxConnection* b)
{
    // Moves the pointers and the allocator together, so after the swap each SRTP record is still
    // freed by the allocator it came from. No string or list is duplicated.
    const RuxConnection t = *a;
    *a = *b;
    *b = t;
    return true;
}

int32_t RuxConnectionProfileToRtpProfile(int32_t profile)
{
    // Any value other than RUX_CONNECTIONPROFILE_AVPF gives 1, unknown ones included.
    return profile == RUX_CONNECTIONPROFILE_AVPF ? 2 : 1;
}

RuxComponent* RuxConnectionGetComponentByType(RuxConnection* c, int32_t type)
{
    RUX_ASSERT(c);
    // Returns the first match, so of two components with the same type only the earlier one is
    // found. The pointer leads into the list, and changes through it change the connection.
    for (RuxComponent* it = c->components.begin; it != c->components.end; ++it)
        if (it->type == type)
            return it;
    return nullptr;
}
bool RuxConnectionAddComponent(RuxConnection* c, const RuxComponent* component)
{
    RUX_ASSERT(c);
    return RuxVector_RuxComponentPushBack(&c->components, component);
}
bool RuxConnectionSetComponentList(RuxConnection* c, const RuxVector_RuxComponent* components)
{
    return RuxVector_RuxComponentAssign(&c->components, components) != nullptr;
}
bool RuxConnectionClearComponents(RuxConnection* c)
{
    RUX_ASSERT(c);
    // Components have no present flag, so a cleared list is the same as one that was never filled.
    RuxVector_RuxComponentClear(&c->components);
    return true;
}
RuxVector_RuxMedia* RuxConnectionGetMediaList(RuxConnection* c)
{
    // Null until RuxConnectionSetMediaList has succeeded. Setting an empty list also raises the
    // flag, so the caller then gets a pointer to a list of size 0.
    return c->mediaListPresent ? &c->mediaList : nullptr;
}
const RuxVector_RuxMedia* RuxConnectionGetMediaListConst(const RuxConnection* c)
{
    return c->mediaListPresent ? &c->mediaList : nullptr;
}
bool RuxConnectionSetMediaList(RuxConnection* c, const RuxVector_RuxMedia* media)
{
    // The flag is left alone on failure, so a list that was never set keeps reading as absent.
    if (!RuxVector_RuxMediaAssign(&c->mediaList, media))
        return false;
    c->mediaListPresent = true;
    return true;
}
RuxVector_RuxFeedbackMessage* RuxConnectionGetFeedbackMessages(RuxConnection* c)
{
    return c->feedbackMessagesPresent ? &c->feedbackMessages : nullptr;
}
RuxVector_RuxExtensionHeader* RuxConnectionGetExtensionHeaders(RuxConnection* c)
{
    return c->extensionHeadersPresent ? &c->extensionHeaders : nullptr;
}
bool RuxConnectionSetFeedbackMessages(RuxConnection* c,
                                      const RuxVector_RuxFeedbackMessage* messages)
{
    if (!RuxVector_RuxFeedbackMessageAssign(&c->feedbackMessages, messages))
        return false;
    c->feedbackMessagesPresent = true;
    return true;
}
bool RuxConnectionSetExtensionHeaders(RuxConnection* c, const RuxVector_RuxExtensionHeader* headers)
{
    // Only marks the headers as present; whether they are enabled is a separate flag that this
    // call doesn't touch.
    if (!RuxVector_RuxExtensionHeaderAssign(&c->extensionHeaders, headers))
        return false;
    c->extensionHeadersPresent = true;
    return true;
}
const RuxSrtpKeys* RuxConnectionGetSrtpKeys(const RuxConnection* c)
{
    // Null while no keys are set. The record belongs to the connection, and setting new keys or
    // destructing the connection ends the pointer's life.
    return c->srtpKeys;
}
bool RuxConnectionSetSrtpKeys(RuxConnection* c, const RuxSrtpKeys* keys)
{
    // Copying before freeing keeps the old keys when the copy fails, and lets keys be the
    // connection's own record. The argument must not be null, as the copy reads its list and
    // allocator.
    RuxSrtpKeys* copy = CopySrtpKeys(c->allocator, keys);
    if (!copy)
        return false;
    FreeSrtpKeys(c);
    c->srtpKeys = copy;
    return true;
}
bool RuxConnectionEnableExtensionHeaders(RuxConnection* c)
{
    c->extensionHeadersEnabled = true;
    return true;
}
bool RuxConnectionDisableExtensionHeaders(RuxConnection* c)
{
    // Only the flag changes; the stored headers and their present flag stay, so enabling again
    // needs no new list.
    c->extensionHeadersEnabled = false;
    return true;
}
bool RuxConnectionGetExtensionHeadersEnabled(const RuxConnection* c)
{
    return c->extensionHeadersEnabled;
}
RuxAllocator* RuxConnectionGetAllocator(const RuxConnection* c)
{
    // The answer can change during a connection's life: assignment takes over the other
    // connection's allocator, and a swap exchanges the two.
    return c->allocator;
}
