#include "RuxMediaConnectionDescription.h"

#include <strings.h>

#include <cstring>

#include "RuxAssert.h"
#include "RuxRandomBytes.h"
#include "RuxRtp.h"
#include "RuxRtpExtensionHeader.h"

namespace
{
constexpr const char* kFeedbackApp = "net.rux.aba";
constexpr int32_t kProfileAvpf = 2;
constexpr size_t kSaltLength = 14;
constexpr size_t kAuthenticationOnlyKeyLength = 16;
constexpr size_t kMaxKeyLength = 64;

bool PushHeader(RuxVector_RuxExtensionHeader* list, const char* uri, uint32_t id,
                RuxAllocator* allocator)
{
    RuxExtensionHeader h;
    if (!RuxExtensionHeaderConstruct(&h, uri, id, allocator))
        return false;
    const bool ok = RuxExtensionHeaderSetDirection(&h, RUX_EXTENSIONHEADERDIRECTION_SENDRECV) &&
                    RuxVector_RuxExtensionHeaderPushBack(list, &h);
    RuxExtensionHeaderDestruct(&h);
    return ok;
}

bool PushMessage(RuxVector_RuxFeedbackMessage* list, const char* name, bool withApp,
                 RuxAllocator* allocator)
{
    RuxFeedbackMessage m;
    if (!RuxFeedbackMessageConstruct(&m, name, allocator))
        return false;
    bool ok = true;
    if (withApp)
    {
        RuxProperty app;
        ok = RuxPropertyConstructCStr(&app, "app", kFeedbackApp, allocator) != nullptr;
        if (ok)
        {
            ok = RuxVector_RuxPropertyPushBack(RuxFeedbackMessageGetParams(&m), &app);
            RuxPropertyDestruct(&app);
        }
    }
    ok = ok && RuxVector_RuxFeedbackMessagePushBack(list, &m);
    RuxFeedbackMessageDestruct(&m);
    return ok;
}

bool IsH264(const char* name)
{
    return strcasecmp(name, "H264-SVC") == 0 || strcasecmp(name, "H264") == 0 ||
           strcasecmp(name, "H264-SVC-Draft02") == 0;
}
}  // namespace

const char* RuxMediaConnectionGetFeedbackApp(void)
{
    return kFeedbackApp;
}

bool RuxMediaConnectionAddOwnExtensionHeaders(RuxConnection* c, RuxAllocator* allocator)
{
    if (!RuxConnectionGetExtensionHeadersEnabled(c))
        return true;
    RuxVector_RuxExtensionHeader list;
    RuxVector_RuxExtensionHeaderConstructDefault(&list, allocator);
    bool ok = PushHeader(&list, RuxTfrcExtensionGetUri(), 6, allocator) &&
              PushHeader(&list, RuxSessionSequenceExtensionGetUri(), 7, allocator);
    if (ok && c->sourceType == RUX_SOURCETYPE_AUDIO)
        ok = PushHeader(&list, RuxEnergyExtensionGetUri(), 8, allocator);
    ok = ok && RuxConnectionSetExtensionHeaders(c, &list);
    RuxVector_RuxExtensionHeaderDestruct(&list);
    return ok;
}

bool RuxMediaConnectionAddFeedbackMessages(RuxConnection* c, RuxAllocator* allocator)
{
    if (c->profile != kProfileAvpf)
        return true;
    RuxVector_RuxFeedbackMessage connectionLevel;
    RuxVector_RuxFeedbackMessageConstructDefault(&connectionLevel, allocator);
    bool ok = PushMessage(&connectionLevel, "abafb", true, allocator) &&
              PushMessage(&connectionLevel, "albr", true, allocator) &&
              RuxConnectionSetFeedbackMessages(c, &connectionLevel);
    RuxVector_RuxFeedbackMessageDestruct(&connectionLevel);
    if (!ok)
        return false;
    RuxVector_RuxMedia* media = RuxConnectionGetMediaList(c);
    if (c->sourceType != RUX_SOURCETYPE_VIDEO || !media)
        return true;
    RuxVector_RuxFeedbackMessage mediaLevel;
    RuxVector_RuxFeedbackMessageConstructDefault(&mediaLevel, allocator);
    ok = PushMessage(&mediaLevel, "nack", false, allocator) &&
         PushMessage(&mediaLevel, "ccm fir", false, allocator);
    for (size_t i = 0; ok && i < RuxVector_RuxMediaSize(media); ++i)
    {
        RuxMedia* m = RuxVector_RuxMediaAt(media, i);
        if (IsH264(RuxMediaGetNameCStr(m)))
            ok = RuxMediaSetFeedbackMessages(m, &mediaLevel);
    }
    RuxVector_RuxFeedbackMessageDestruct(&mediaLevel);
    return ok;
}

uint32_t RuxMediaConnectionGetAbaFeedbackMode(RuxConnection* remote)
{
    const RuxVector_RuxFeedbackMessage* list = RuxConnectionGetFeedbackMessages(remote);
    if (!list)
        return 1;
    for (size_t i = 0; i < RuxVector_RuxFeedbackMessageSize(list); ++i)
    {
        const char* name =
            RuxFeedbackMessageGetNameCStr(RuxVector_RuxFeedbackMessageAtConst(list, i));
        if (strcmp(name, "abafb") == 0)
            return 1;
        if (strcmp(name, "albr") == 0)
            return 2;
    }
    return 1;
}

bool RuxMediaConnectionGenerateSrtpKeys(RuxConnection* c)
{
    const RuxComponent* chosen = nullptr;
    for (size_t i = 0; !chosen && i < RuxVector_RuxComponentSize(&c->components); ++i)
    {
        const RuxComponent* component = RuxVector_RuxComponentAtConst(&c->components, i);
        const RuxAuthentication* a = RuxComponentGetAuthentication(component);
        const RuxEncryption* e = RuxComponentGetEncryption(component);
        if ((a && RuxAuthenticationGetMethodCStr(a)[0] != '\0') ||
            (e && RuxEncryptionGetMethodCStr(e)[0] != '\0' && RuxEncryptionGetKeyLength(e) != 0))
            chosen = component;
    }
    if (!chosen)
        return true;
    const RuxEncryption* e = RuxComponentGetEncryption(chosen);
    size_t keyLength = e ? RuxEncryptionGetKeyLength(e) / 8 : 0;
    // Authentication alone still needs a master key the SRTP plug-in takes.
    if (keyLength == 0)
        keyLength = kAuthenticationOnlyKeyLength;
    if (keyLength > kMaxKeyLength)
        return false;
    uint8_t salt[kSaltLength];
    uint8_t key[kMaxKeyLength];
    bool ok = RuxRandomGetBytes(salt, sizeof salt) && RuxRandomGetBytes(key, keyLength);
    if (ok)
    {
        RuxSrtpKeys keys;
        RuxMasterKey record;
        RuxSrtpKeysConstruct(&keys, c->allocator);
        ok = RuxMasterKeyConstruct(&record, salt, sizeof salt, key, keyLength, c->allocator);
        if (ok)
        {
            ok = RuxSrtpKeysAddMasterKey(&keys, &record) && RuxConnectionSetSrtpKeys(c, &keys);
            RuxMasterKeyDestruct(&record);
        }
        RuxSrtpKeysDestruct(&keys);
    }
    explicit_bzero(salt, sizeof salt);
    explicit_bzero(key, sizeof key);
    return ok;
}

namespace
{
constexpr int32_t kUnassigned = 255;
constexpr int32_t kFirstDynamic = 96;
constexpr int32_t kDynamicCount = 32;

void MarkTaken(uint32_t* taken, int32_t pt)
{
    if (pt >= kFirstDynamic && pt < kFirstDynamic + kDynamicCount)
        *taken |= 1u << (pt - kFirstDynamic);
}

// The new type of the medium that had type old in the old numbering; -1 when none had it.
int32_t Renumbered(const RuxVector_RuxMedia* before, const RuxVector_RuxMedia* after, int64_t old)
{
    for (size_t i = 0; i < RuxVector_RuxMediaSize(before); ++i)
        if (RuxMediaGetPayloadType(RuxVector_RuxMediaAtConst(before, i)) == old)
            return RuxMediaGetPayloadType(RuxVector_RuxMediaAtConst(after, i));
    return -1;
}

bool Rebind(RuxMedia* m, const RuxVector_RuxMedia* before, const RuxVector_RuxMedia* after)
{
    if (const RuxUintVector* bindings = RuxMediaGetBindings(m))
    {
        RuxUintVector old;
        if (!RuxVector_RuxUintConstructCopy(&old, bindings))
            return false;
        RuxMediaClearBindings(m);
        bool ok = true;
        for (size_t i = 0; ok && i < RuxVector_RuxUintSize(&old); ++i)
        {
            const int32_t pt = Renumbered(before, after, *RuxVector_RuxUintAtConst(&old, i));
            if (pt >= 0)
                ok = RuxMediaAddBinding(m, static_cast<uint32_t>(pt));
        }
        RuxVector_RuxUintDestruct(&old);
        if (!ok)
            return false;
    }
    if (RuxMediaHasAssociatedPayloadType(m))
    {
        const int32_t pt = Renumbered(before, after, RuxMediaGetAssociatedPayloadType(m));
        if (pt >= 0 && !RuxMediaSetAssociatedPayloadType(m, pt))
            return false;
    }
    return true;
}
}  // namespace

bool RuxMediaConnectionNumberReceiveMedia(RuxConnection* local, RuxConnection* remote)
{
    const RuxVector_RuxMedia* before = RuxConnectionGetMediaListConst(local);
    if (!before)
        return true;
    RuxVector_RuxMedia copy;
    if (!RuxVector_RuxMediaConstructCopy(&copy, before))
        return false;
    const RuxVector_RuxMedia* remoteMedia =
        remote ? RuxConnectionGetMediaListConst(remote) : nullptr;
    bool changed = false;
    bool unassigned = !remoteMedia;
    for (size_t i = 0; remoteMedia && i < RuxVector_RuxMediaSize(&copy); ++i)
    {
        RuxMedia* m = RuxVector_RuxMediaAt(&copy, i);
        int32_t pt = kUnassigned;
        for (size_t j = 0; j < RuxVector_RuxMediaSize(remoteMedia); ++j)
            if (RuxMediaEqual(m, RuxVector_RuxMediaAtConst(remoteMedia, j)))
            {
                pt = RuxMediaGetPayloadType(RuxVector_RuxMediaAtConst(remoteMedia, j));
                break;
            }
        unassigned = unassigned || pt == kUnassigned;
        changed = changed || pt != RuxMediaGetPayloadType(m);
        RuxMediaSetPayloadType(m, pt);
    }
    if (unassigned)
    {
        // Every dynamic type a medium already holds is taken, whether it came from the remote or
        // was the medium's own.
        uint32_t taken = 0;
        for (size_t i = 0; i < RuxVector_RuxMediaSize(&copy); ++i)
            MarkTaken(&taken, RuxMediaGetPayloadType(RuxVector_RuxMediaAtConst(&copy, i)));
        for (size_t i = 0; i < RuxVector_RuxMediaSize(&copy); ++i)
        {
            RuxMedia* m = RuxVector_RuxMediaAt(&copy, i);
            if (RuxMediaGetPayloadType(m) != kUnassigned)
                continue;
            int32_t ptype =
                RuxRtpGetStaticPayloadType(RuxMediaGetNameCStr(m), RuxMediaGetClockRate(m), 1);
            for (int32_t k = 0; ptype < 0 && k < kDynamicCount; ++k)
                if (!(taken & (1u << k)))
                    ptype = kFirstDynamic + k;
            RUX_ASSERT(ptype != -1);
            MarkTaken(&taken, ptype);
            RuxMediaSetPayloadType(m, ptype);
            changed = true;
        }
    }
    bool ok = true;
    if (changed)
    {
        for (size_t i = 0; ok && i < RuxVector_RuxMediaSize(&copy); ++i)
            ok = Rebind(RuxVector_RuxMediaAt(&copy, i), before, &copy);
        ok = ok && RuxConnectionSetMediaList(local, &copy);
    }
    RuxVector_RuxMediaDestruct(&copy);
    return ok;
}

int32_t RuxMediaConnectionGetRtcpProfile(const RuxConnection* c)
{
    return c->profile == kProfileAvpf ? 2 : 1;
}
