#include "RuxCsWebProxyNtlm.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "RuxCsWebProxyInternal.h"
#include "RuxMd5.h"
#include "RuxRandomBytes.h"

namespace
{
// The module's own OpenSSL context: MD4 and DES live only in the legacy provider, which must never
// be switched on for the rest of the process.
struct NtlmCrypto
{
    std::mutex mutex;
    int32_t users = 0;
    OSSL_LIB_CTX* context = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
    OSSL_PROVIDER* defaults = nullptr;
    EVP_MD* md4 = nullptr;
    EVP_CIPHER* des = nullptr;
};

NtlmCrypto g_crypto;

RuxLogCategory Category()
{
    return RuxCsWebProxyCategory();
}

void FreeCrypto()
{
    EVP_MD_free(g_crypto.md4);
    EVP_CIPHER_free(g_crypto.des);
    if (g_crypto.legacy != nullptr)
        OSSL_PROVIDER_unload(g_crypto.legacy);
    if (g_crypto.defaults != nullptr)
        OSSL_PROVIDER_unload(g_crypto.defaults);
    OSSL_LIB_CTX_free(g_crypto.context);
    g_crypto.md4 = nullptr;
    g_crypto.des = nullptr;
    g_crypto.legacy = g_crypto.defaults = nullptr;
    g_crypto.context = nullptr;
}

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kNegotiateFlags = 0x00088207;
constexpr uint32_t kAuthenticateFlags = 0x00088205;
constexpr size_t kChallengeMinSize = 48;
constexpr size_t kImageSize = 1088;
constexpr size_t kAuthenticateHeaderSize = 64;
// "KGS!@#$%", the constant LMOWFv1 encrypts.
constexpr uint8_t kLmMagic[8] = {0x4B, 0x47, 0x53, 0x21, 0x40, 0x23, 0x24, 0x25};

// The 4 weak and 12 semi-weak DES keys, with odd parity.
constexpr uint8_t kWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
    {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

bool IsWeakKey(const uint8_t* key)
{
    for (const auto& weak : kWeakKeys)
        if (std::memcmp(weak, key, 8) == 0)
            return true;
    return false;
}

// Wipes secrets on every way out.
template <size_t N>
struct Secret
{
    std::array<uint8_t, N> bytes{};
    ~Secret() { OPENSSL_cleanse(bytes.data(), N); }
    uint8_t* data() { return bytes.data(); }
};

void PutU16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t GetU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Each byte becomes that byte and a zero byte; an empty text cannot be converted.
bool StrToUnicode(const RuxString* text, std::vector<uint8_t>* out)
{
    if (text == nullptr || RuxStringLength(text) == 0)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "RuxStrToUnicode failed");
        return false;
    }
    const size_t n = RuxStringLength(text);
    out->assign(2 * n, 0);
    const char* bytes = RuxStringData(text);
    for (size_t i = 0; i < n; ++i) (*out)[2 * i] = static_cast<uint8_t>(bytes[i]);
    return true;
}

// A security buffer: length, maximum length (the same), offset.
struct Field
{
    uint16_t length = 0;
    uint32_t offset = 0;
};

// The AUTHENTICATE message while it is assembled.
struct Authenticate
{
    Field lm, nt, domain, user, workstation, sessionKey;
    std::array<uint8_t, kImageSize> image{};  // payloads at their offsets
    size_t position = kAuthenticateHeaderSize;
    ~Authenticate() { OPENSSL_cleanse(image.data(), image.size()); }

    // The field's buffer at the current position; nothing past the image is ever described.
    bool Append(Field* field, const uint8_t* bytes, size_t n)
    {
        if (n > kImageSize - position)
        {
            RUX_LOG(RUX_LOG_ERROR, Category(), "couldn't add %d bytes payload",
                    static_cast<int>(n));
            return false;
        }
        field->length = static_cast<uint16_t>(n);
        field->offset = static_cast<uint32_t>(position);
        if (n > 0)
            std::memcpy(image.data() + position, bytes, n);
        position += n;
        return true;
    }
};

void PutField(uint8_t* p, const Field& f)
{
    PutU16(p, f.length);
    PutU16(p + 2, f.length);
    PutU32(p + 4, f.offset);
}

bool BuildAuthenticate(const RuxCsWebProxyNtlmChallenge* challenge, const RuxString* user,
                       const RuxString* password, const RuxString* domain,
                       std::vector<uint8_t>* out)
{
    if ((challenge->flags & RUX_CS_WEB_PROXY_NTLM_ESS_FLAG) == 0)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "NTLM challenge without extended session security refused: LMv1 and NTv1 "
                "responses are not sent");
        return false;
    }
    Secret<RUX_CS_WEB_PROXY_NTLM_RESPONSE_SIZE> lm, nt;
    if (!RuxCsWebProxyNtlmGetV1ExtendedResp(challenge, user, password, lm.data(), nt.data()))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "RuxCsWebProxyNtlmGetV1ExtendedResp failed");
        return false;
    }
    Authenticate a;
    if (!a.Append(&a.lm, lm.data(), RUX_CS_WEB_PROXY_NTLM_RESPONSE_SIZE) ||
        !a.Append(&a.nt, nt.data(), RUX_CS_WEB_PROXY_NTLM_RESPONSE_SIZE))
        return false;
    std::vector<uint8_t> text;
    if (domain != nullptr && RuxStringLength(domain) > 0)
    {
        if (!StrToUnicode(domain, &text) || !a.Append(&a.domain, text.data(), text.size()))
            return false;
    }
    else
        a.domain.offset = static_cast<uint32_t>(a.position);
    if (!StrToUnicode(user, &text) || !a.Append(&a.user, text.data(), text.size()))
        return false;
    a.workstation.offset = a.sessionKey.offset = static_cast<uint32_t>(a.position);

    std::memcpy(a.image.data(), kSignature, 8);
    PutU32(a.image.data() + 8, 3);
    PutField(a.image.data() + 12, a.lm);
    PutField(a.image.data() + 20, a.nt);
    PutField(a.image.data() + 28, a.domain);
    PutField(a.image.data() + 36, a.user);
    PutField(a.image.data() + 44, a.workstation);
    PutField(a.image.data() + 52, a.sessionKey);
    PutU32(a.image.data() + 60, kAuthenticateFlags);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "added %d bytes lmResp", a.lm.length);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "added %d bytes ntResp", a.nt.length);
    if (a.domain.length > 0)
        RUX_LOG(RUX_LOG_DEBUG, Category(), "added %d bytes domain", a.domain.length);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "added %d bytes user", a.user.length);
    out->assign(a.image.begin(), a.image.begin() + static_cast<std::ptrdiff_t>(a.position));
    return true;
}

bool ToString(RuxString* output, const uint8_t* bytes, size_t n, RuxAllocator* allocator,
              const char* constructFailed, const char* reserveFailed)
{
    if (RuxStringConstructDefault(output, allocator) == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s", constructFailed);
        return false;
    }
    if (!RuxStringReserve(output, n) ||
        RuxStringAssignCStrLen(output, reinterpret_cast<const char*>(bytes), n) == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s", reserveFailed);
        RuxStringDestruct(output);
        return false;
    }
    return true;
}

bool DesEncrypt(const uint8_t* key, const uint8_t* data, uint8_t* out)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    int n = 0;
    const bool ok = EVP_EncryptInit_ex2(ctx, g_crypto.des, key, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &n, data, 8) == 1 && n == 8;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}
}  // namespace

bool RuxCsWebProxyNtlmCryptoInitialize(void)
{
    std::lock_guard<std::mutex> lock(g_crypto.mutex);
    if (g_crypto.users++ > 0)
        return true;
    g_crypto.context = OSSL_LIB_CTX_new();
    if (g_crypto.context != nullptr)
    {
        g_crypto.legacy = OSSL_PROVIDER_load(g_crypto.context, "legacy");
        g_crypto.defaults = OSSL_PROVIDER_load(g_crypto.context, "default");
        g_crypto.md4 = EVP_MD_fetch(g_crypto.context, "MD4", nullptr);
        g_crypto.des = EVP_CIPHER_fetch(g_crypto.context, "DES-ECB", nullptr);
    }
    // Not fatal for the module: without them every NTLM exchange fails and says why.
    if (g_crypto.md4 == nullptr || g_crypto.des == nullptr)
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "NTLM: OpenSSL legacy provider not available, MD4 and DES missing");
    return true;
}

void RuxCsWebProxyNtlmCryptoUninitialize(void)
{
    std::lock_guard<std::mutex> lock(g_crypto.mutex);
    if (g_crypto.users == 0 || --g_crypto.users > 0)
        return;
    FreeCrypto();
}

bool RuxGetMD4(uint8_t* output, const uint8_t* bytes, size_t length)
{
    if (output == nullptr || (bytes == nullptr && length > 0) || g_crypto.md4 == nullptr)
        return false;
    unsigned int n = 0;
    return EVP_Digest(bytes, length, output, &n, g_crypto.md4, nullptr) == 1 && n == 16;
}

bool RuxCreateDESKey(const uint8_t* k, uint8_t* out)
{
    out[0] = k[0];
    for (int i = 1; i <= 6; ++i) out[i] = static_cast<uint8_t>((k[i - 1] << (8 - i)) | (k[i] >> i));
    out[7] = static_cast<uint8_t>(k[6] << 1);
    for (int i = 0; i < 8; ++i)
    {
        uint8_t b = out[i] & 0xFE;
        const int ones = __builtin_popcount(b);
        out[i] = static_cast<uint8_t>(b | ((ones % 2 == 0) ? 1 : 0));
    }
    return true;
}

bool RuxDESLEncrypt(const uint8_t* data, uint8_t* output, const uint8_t* key, size_t length)
{
    if (data == nullptr || key == nullptr || output == nullptr || (length != 16 && length != 24))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "invalid arg");
        return false;
    }
    if (g_crypto.des == nullptr)
        return false;
    Secret<8> keys[3];
    const size_t count = length / 8;
    for (size_t i = 0; i < count; ++i) RuxCreateDESKey(key + 7 * i, keys[i].data());
    if (IsWeakKey(keys[0].data()))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "lowkey-2 not strong enough");
        return false;
    }
    for (size_t i = 0; i < count; ++i)
        if (!DesEncrypt(keys[i].data(), data, output + 8 * i))
            return false;
    return true;
}

bool RuxCsWebProxyNtlmGetNTOWFv1(uint8_t* output, const RuxString* password)
{
    std::vector<uint8_t> text;
    if (!StrToUnicode(password, &text))
        return false;
    const bool ok = RuxGetMD4(output, text.data(), text.size());
    OPENSSL_cleanse(text.data(), text.size());
    if (!ok)
        RUX_LOG(RUX_LOG_ERROR, Category(), "RuxGetMD4 failed");
    return ok;
}

bool RuxCsWebProxyNtlmGetV1ExtendedRespWith(const RuxCsWebProxyNtlmChallenge* challenge,
                                            const RuxString* password,
                                            const uint8_t* clientChallenge, uint8_t* lmResponse,
                                            uint8_t* ntResponse)
{
    Secret<21> key;
    if (!RuxCsWebProxyNtlmGetNTOWFv1(key.data(), password))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "RuxCsWebProxyNtlmGetNTOWFv1 failed");
        return false;
    }
    std::memset(lmResponse, 0, RUX_CS_WEB_PROXY_NTLM_RESPONSE_SIZE);
    std::memcpy(lmResponse, clientChallenge, 8);
    uint8_t digest[RUX_MD5_DIGEST_SIZE];
    RuxMd5 md5;
    RuxMd5Construct(&md5);
    RuxMd5Update(&md5, challenge->serverChallenge, 8);
    RuxMd5Update(&md5, clientChallenge, 8);
    RuxMd5Final(&md5, digest);
    RuxMd5Destruct(&md5);
    if (!RuxDESLEncrypt(digest, ntResponse, key.data(), RUX_CS_WEB_PROXY_NTLM_RESPONSE_SIZE))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "RuxDESLEncrypt failed for NTv1Resp");
        return false;
    }
    return true;
}

bool RuxCsWebProxyNtlmGetV1ExtendedResp(const RuxCsWebProxyNtlmChallenge* challenge,
                                        const RuxString*, const RuxString* password,
                                        uint8_t* lmResponse, uint8_t* ntResponse)
{
    if (challenge == nullptr || password == nullptr || lmResponse == nullptr ||
        ntResponse == nullptr)
        return false;
    // An all-zero client challenge would make the response a function of the password and the
    // proxy's challenge alone: without random bytes there is no exchange.
    uint8_t clientChallenge[8];
    if (!RuxRandomGetBytes(clientChallenge, sizeof clientChallenge))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "RuxRandomGetBytes failed");
        return false;
    }
    return RuxCsWebProxyNtlmGetV1ExtendedRespWith(challenge, password, clientChallenge, lmResponse,
                                                  ntResponse);
}

bool RuxCsWebProxyNtlmGetLMV1Resp(const RuxCsWebProxyNtlmChallenge* challenge, const RuxString*,
                                  const RuxString* password, uint8_t* lmResponse,
                                  uint8_t* ntResponse)
{
    if (challenge == nullptr || password == nullptr || lmResponse == nullptr ||
        ntResponse == nullptr)
        return false;
    const size_t n = RuxStringLength(password);
    if (n > 14)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "password is over 14 bytes long, not supported by NTLM v1 (server must support v1 "
                "extended to allow longer passwords)");
        return false;
    }
    Secret<14> upper;
    const char* bytes = RuxStringData(password);
    for (size_t i = 0; i < n; ++i)
    {
        const auto c = static_cast<uint8_t>(bytes[i]);
        upper.data()[i] = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
    }
    Secret<21> lmKey;
    if (!RuxDESLEncrypt(kLmMagic, lmKey.data(), upper.data(), 16))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "RuxDESLEncrypt failed for MAGIC");
        return false;
    }
    if (!RuxDESLEncrypt(challenge->serverChallenge, lmResponse, lmKey.data(), 24))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "RuxDESLEncrypt failed for LMResp");
        return false;
    }
    Secret<21> ntKey;
    if (!RuxCsWebProxyNtlmGetNTOWFv1(ntKey.data(), password))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "RuxCsWebProxyNtlmGetNTOWFv1 failed");
        return false;
    }
    if (!RuxDESLEncrypt(challenge->serverChallenge, ntResponse, ntKey.data(), 24))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "RuxDESLEncrypt failed for NTv1Resp");
        return false;
    }
    return true;
}

bool RuxCsWebProxyNtlmGetChallenge(const uint8_t* bytes, size_t size,
                                   RuxCsWebProxyNtlmChallenge* challenge)
{
    if (bytes == nullptr || size == 0 || challenge == nullptr)
        return false;
    if (size < kChallengeMinSize)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "challenge buffer received size: %d, too small",
                static_cast<int>(size));
        return false;
    }
    if (std::memcmp(bytes, kSignature, 7) != 0)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "NTLM signature not found");
        return false;
    }
    const uint32_t type = GetU32(bytes + 8);
    if (type != 2)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "invalid msgType %d", static_cast<int>(type));
        return false;
    }
    *challenge = RuxCsWebProxyNtlmChallenge{};
    challenge->flags = GetU32(bytes + 20);
    std::memcpy(challenge->serverChallenge, bytes + 24, 8);
    if (GetU16(bytes + 12) != 0)
        RUX_LOG(RUX_LOG_DEBUG, Category(), "targetName present in challenge, ignore it");
    if (GetU16(bytes + 40) != 0)
        RUX_LOG(RUX_LOG_DEBUG, Category(), "targetInfo present in challenge, ignore it");
    return true;
}

bool RuxCsWebProxyNtlmConstructNegotiate(RuxString* output, RuxAllocator* allocator)
{
    if (output == nullptr || allocator == nullptr)
        return false;
    uint8_t message[RUX_CS_WEB_PROXY_NTLM_NEGOTIATE_SIZE] = {};
    std::memcpy(message, kSignature, 8);
    PutU32(message + 8, 1);
    PutU32(message + 12, kNegotiateFlags);
    const Field empty{0, RUX_CS_WEB_PROXY_NTLM_NEGOTIATE_SIZE};
    PutField(message + 16, empty);
    PutField(message + 24, empty);
    return ToString(output, message, sizeof message, allocator,
                    "WebProxyNtlmConstructNegotiate: StringConstructDefault failed.",
                    "WebProxyNtlmConstructNegotiate: StringReserve of ntlm negotiation buffer "
                    "failed.");
}

bool RuxCsWebProxyNtlmConstructAuthenticate(RuxString* output, const RuxString* challenge,
                                            const RuxString* user, const RuxString* password,
                                            const RuxString* domain, RuxAllocator* allocator)
{
    if (output == nullptr || challenge == nullptr || user == nullptr || password == nullptr ||
        domain == nullptr || allocator == nullptr)
        return false;
    RuxCsWebProxyNtlmChallenge read;
    if (!RuxCsWebProxyNtlmGetChallenge(reinterpret_cast<const uint8_t*>(RuxStringData(challenge)),
                                       RuxStringLength(challenge), &read))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyNtlmConstructAuthenticate: ProxyNtlmGetChallenge failed.");
        return false;
    }
    std::vector<uint8_t> message;
    if (!BuildAuthenticate(&read, user, password, domain, &message))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyNtlmConstructAuthenticate: ProxyNtlmBuildAuthenticate failed.");
        return false;
    }
    const bool ok = ToString(output, message.data(), message.size(), allocator,
                             "WebProxyNtlmConstructAuthenticate: StringConstructDefault failed.",
                             "WebProxyNtlmConstructAuthenticate: StringReserve of ntlm "
                             "authetication buffer failed.");
    OPENSSL_cleanse(message.data(), message.size());
    return ok;
}
