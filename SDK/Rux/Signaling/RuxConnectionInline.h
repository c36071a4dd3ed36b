#pragma once
// The connection operations that check their object. Kept in a file of their own so that their
// assertion reports name it; included by RuxConnection.h only.

#include "RuxAssert.h"

// Checked entry points forward to these.
RuxConnection* RuxConnectionConstructCopy_(RuxConnection* c, const RuxConnection* other);
RuxConnection* RuxConnectionAssign_(RuxConnection* c, const RuxConnection* other);
bool RuxConnectionSetString_(RuxString* string, bool* present, const char* text);

// Deep copy with the source's allocator; on failure everything built is released in reverse
// order and the answer is null.
inline RuxConnection* RuxConnectionConstructCopy(RuxConnection* c, const RuxConnection* other)
{
    RUX_ASSERT(c);
    return RuxConnectionConstructCopy_(c, other);
}
// Deep assignment; c then uses other's allocator. On failure c's members are released in reverse
// order and the answer is null: c may then only be destructed or constructed again.
inline RuxConnection* RuxConnectionAssign(RuxConnection* c, const RuxConnection* other)
{
    RUX_ASSERT(c);
    return RuxConnectionAssign_(c, other);
}
inline uint32_t RuxConnectionGetId(const RuxConnection* c)
{
    RUX_ASSERT(c);
    return c->id;
}
inline bool RuxConnectionSetId(RuxConnection* c, uint32_t id)
{
    RUX_ASSERT(c);
    c->id = id;
    return true;
}
inline RuxSourceType RuxConnectionGetSourceType(const RuxConnection* c)
{
    RUX_ASSERT(c);
    return c->sourceType;
}
inline const char* RuxConnectionGetSourceTypeCStr(const RuxConnection* c)
{
    RUX_ASSERT(c);
    return RuxSourceTypeGetCStr(c->sourceType);
}
// The ICE credentials: null until set.
inline const char* RuxConnectionGetUsername(const RuxConnection* c)
{
    RUX_ASSERT(c);
    return c->usernamePresent ? RuxStringCStr(&c->username) : nullptr;
}
inline const char* RuxConnectionGetPassword(const RuxConnection* c)
{
    RUX_ASSERT(c);
    return c->passwordPresent ? RuxStringCStr(&c->password) : nullptr;
}
// Replace the text and mark it present; nothing marks it absent again.
inline bool RuxConnectionSetUsername(RuxConnection* c, const char* username)
{
    RUX_ASSERT(c);
    return RuxConnectionSetString_(&c->username, &c->usernamePresent, username);
}
inline bool RuxConnectionSetPassword(RuxConnection* c, const char* password)
{
    RUX_ASSERT(c);
    return RuxConnectionSetString_(&c->password, &c->passwordPresent, password);
}
inline bool RuxConnectionGetLite(const RuxConnection* c)
{
    RUX_ASSERT(c);
    return c->lite;
}
inline bool RuxConnectionSetLite(RuxConnection* c, bool lite)
{
    RUX_ASSERT(c);
    c->lite = lite;
    return true;
}
inline int32_t RuxConnectionGetProfile(const RuxConnection* c)
{
    RUX_ASSERT(c);
    return c->profile;
}
// Never null.
inline RuxVector_RuxComponent* RuxConnectionGetComponentList(RuxConnection* c)
{
    RUX_ASSERT(c);
    return &c->components;
}
inline bool RuxConnectionGetUseOldAbaFeedback(const RuxConnection* c)
{
    RUX_ASSERT(c);
    return c->useOldAbaFeedback;
}
// Nothing sets it back.
inline bool RuxConnectionUseOldAbaFeedback(RuxConnection* c)
{
    RUX_ASSERT(c);
    c->useOldAbaFeedback = true;
    return true;
}
