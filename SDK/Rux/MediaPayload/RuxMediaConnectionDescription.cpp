#include "RuxMediaConnectionDescription.h"

#include <strings.h>

#include <cstring>

#include "RuxRandomBytes.h"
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

int32_t RuxMediaConnectionGetRtcpProfile(const RuxConnection* c)
{
    return c->profile == kProfileAvpf ? 2 : 1;
}
