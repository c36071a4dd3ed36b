/*
 * Checks the plug-in's AES counter-mode and HMAC-SHA1 records at two levels. The lower level hands
 * single records to libsrtp2's test driver with published vectors, then with one bit changed so
 * that a pass means something. The upper level sets a master key in an SRTP session and compares
 * whole protected packets with packets built by hand through OpenSSL. Live context counts link the
 * two, as they show whether a session really runs the own AES module.
 */
#include "SrtpCryptoModules.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "RuxCryptoTestPaths.h"
#include "SrtpTesting.h"

namespace
{
using srtptest::Bytes;
using srtptest::Hex;

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new srtptest::SrtpEnvironment);

// ---- Cipher and authentication records through libsrtp2's own test driver ----

srtp_err_status_t CipherTest(const srtp_cipher_type_t* type, const Bytes& key, const Bytes& iv,
                             const Bytes& plain, const Bytes& cipher)
{
    // The test case wants a pointer to writable IV bytes, so it gets a copy and the caller's const
    // vector stays as it was. The zeros and nulls at the end of the initializer mean no associated
    // data, no tag and no next case in the chain.
    Bytes ivCopy = iv;
    const srtp_cipher_test_case_t c = {static_cast<int>(key.size()),
                                       key.data(),
                                       ivCopy.data(),
                                       static_cast<unsigned>(plain.size()),
                                       plain.data(),
                                       static_cast<unsigned>(cipher.size()),
                                       cipher.data(),
                                       0,
                                       nullptr,
                                       0,
                                       nullptr};
    return srtp_cipher_type_test(type, &c);
}

class AesIcmPathTest : public RuxCryptoPathTest
{
};

// RFC 3711 Appendix B.2: the AES-CM keystream for the session key and salt, counter from zero.
TEST_P(AesIcmPathTest, KeystreamOfRfc3711AppendixB2)
{
    const Bytes key = Hex("2B7E151628AED2A6ABF7158809CF4F3C F0F1F2F3F4F5F6F7F8F9FAFBFCFD");
    const Bytes keystream =
        Hex("E03EAD0935C95E80E166B16DD92B4EB4"
            "D23513162B02D0F72A43A2FE4A5F97AB"
            "41E95B3BB0A2E8DD477901E4FCA894C0");
    // Encrypting zeros yields the bare keystream, since x XOR 0 is x, so the published keystream
    // can stand as the ciphertext. The 48 bytes span three AES blocks, which makes the counter
    // step twice.
    EXPECT_EQ(srtp_err_status_ok,
              CipherTest(&nabro_aes_icm, key, Bytes(16, 0), Bytes(48, 0), keystream));
    // A wrong keystream byte must fail, or the driver proves nothing.
    Bytes wrong = keystream;
    // Byte 40 lies in the third block (bytes 32 to 47), so the driver has to compare beyond the
    // first two blocks to notice it.
    wrong[40] ^= 1;
    EXPECT_EQ(srtp_err_status_algo_fail,
              CipherTest(&nabro_aes_icm, key, Bytes(16, 0), Bytes(48, 0), wrong));
    EXPECT_EQ(srtp_err_status_ok, srtp_cipher_type_self_test(&nabro_aes_icm));
    EXPECT_EQ(srtp_err_status_ok, srtp_cipher_type_self_test(&nabro_aes_icm_256));
}

INSTANTIATE_TEST_SUITE_P(Paths, AesIcmPathTest, ::testing::ValuesIn(kRuxCryptoPaths),
                         RuxCryptoPathName);

TEST(AesIcmModule, RecordsCarryTheirOwnIdsAndRefuseOtherKeyLengths)
{
    EXPECT_EQ(SRTP_AES_ICM_128, nabro_aes_icm.id);
    EXPECT_EQ(SRTP_AES_ICM_256, nabro_aes_icm_256.id);
    EXPECT_EQ(nullptr, nabro_aes_icm.set_aad);
    EXPECT_EQ(nullptr, nabro_aes_icm.get_tag);
    struct Row
    {
        int keyLength;
        srtp_err_status_t status;
        int algorithm;
    };
    // Lengths count the 14-byte salt: 30 is 16 + 14, 38 is 24 + 14 and 46 is 32 + 14. The refused
    // ones are the bare AES-128 and AES-256 keys without salt (16 and 32) and near misses such as
    // 29, 31 and 47.
    const Row rows[] = {
        {30, srtp_err_status_ok, SRTP_AES_ICM_128}, {38, srtp_err_status_ok, SRTP_AES_ICM_192},
        {46, srtp_err_status_ok, SRTP_AES_ICM_256}, {16, srtp_err_status_bad_param, 0},
        {29, srtp_err_status_bad_param, 0},         {31, srtp_err_status_bad_param, 0},
        {32, srtp_err_status_bad_param, 0},         {47, srtp_err_status_bad_param, 0},
    };
    // Both records take the same three lengths, and the algorithm follows the length, not the
    // record: nabro_aes_icm with 46 bytes reports SRTP_AES_ICM_256.
    for (const srtp_cipher_type_t* type : {&nabro_aes_icm, &nabro_aes_icm_256})
    {
        for (const Row& r : rows)
        {
            const int32_t before = SrtpAesIcmGetLiveCount();
            srtp_cipher_t* c = nullptr;
            ASSERT_EQ(r.status, srtp_cipher_type_alloc(type, &c, r.keyLength, 0)) << r.keyLength;
            if (r.status != srtp_err_status_ok)
                continue;
            EXPECT_EQ(type, c->type);
            EXPECT_EQ(r.algorithm, c->algorithm);
            EXPECT_EQ(r.keyLength, srtp_cipher_get_key_length(c));
            EXPECT_EQ(before + 1, SrtpAesIcmGetLiveCount());
            // One transform per IV: without a new IV the context refuses to run.
            const Bytes key(static_cast<size_t>(r.keyLength), 7);
            ASSERT_EQ(srtp_err_status_ok, srtp_cipher_init(c, key.data()));
            uint8_t data[20] = {};
            uint32_t length = sizeof data;
            EXPECT_EQ(srtp_err_status_bad_param, srtp_cipher_encrypt(c, data, &length));
            uint8_t iv[16] = {};
            ASSERT_EQ(srtp_err_status_ok, srtp_cipher_set_iv(c, iv, srtp_direction_encrypt));
            EXPECT_EQ(srtp_err_status_ok, srtp_cipher_encrypt(c, data, &length));
            // A second run under one IV would apply the same keystream again, and XORing the two
            // outputs would cancel it out.
            EXPECT_EQ(srtp_err_status_bad_param, srtp_cipher_encrypt(c, data, &length));
            EXPECT_EQ(srtp_err_status_ok, srtp_cipher_dealloc(c));
            EXPECT_EQ(before, SrtpAesIcmGetLiveCount());
        }
    }
}

// libsrtp2 checks a record against its vectors before it takes it: a record whose own vector
// is wrong is refused, and a record under an id other than its own too (hence two AES records).
TEST(KernelReplacement, RecordsAreCheckedBeforeTheKernelTakesThem)
{
    const Bytes key = Hex("2B7E151628AED2A6ABF7158809CF4F3C F0F1F2F3F4F5F6F7F8F9FAFBFCFD");
    Bytes wrong = Hex("E03EAD0935C95E80E166B16DD92B4EB4D23513162B02D0F72A43A2FE4A5F97AB");
    wrong[0] ^= 1;
    const Bytes zeros(32, 0);
    uint8_t iv[16] = {};
    const srtp_cipher_test_case_t bad = {30,           key.data(), iv,      32, zeros.data(), 32,
                                         wrong.data(), 0,          nullptr, 0,  nullptr};
    // A copy takes the bad vector, so the shared nabro_aes_icm keeps its own. The vector lives on
    // this stack, which holds because the refused record is not kept by the kernel.
    srtp_cipher_type_t broken = nabro_aes_icm;
    broken.test_data = &bad;
    EXPECT_EQ(srtp_err_status_algo_fail, srtp_replace_cipher_type(&broken, SRTP_AES_ICM_128));
    EXPECT_EQ(srtp_err_status_bad_param,
              srtp_replace_cipher_type(&nabro_aes_icm, SRTP_AES_ICM_256));
    // The kernel still runs the own module: a new context counts as ours.
    const int32_t before = SrtpAesIcmGetLiveCount();
    srtptest::CryptoData data(srtptest::kAes128, srtptest::kSha80, Bytes(16, 1), Bytes(14, 2));
    srtptest::Session s;
    ASSERT_TRUE(data.SetLocal(s.get()));
    // Greater rather than exactly one more: a stream has separate cipher contexts for RTP and
    // RTCP, so the step is not a single one.
    EXPECT_GT(SrtpAesIcmGetLiveCount(), before);
}

// RFC 2202 section 3, the seven HMAC-SHA1 cases, and case 5 cut to 96 bits.
TEST(HmacSha1Module, Rfc2202Cases)
{
    struct Row
    {
        Bytes key;
        std::string data;
        const char* tag;
    };
    // The hex length of a tag sets how many bytes are compared: 40 digits ask for the full 20
    // bytes, 24 for 12. Keys of 80 bytes exceed SHA-1's 64-byte block, so HMAC hashes them first.
    const Row rows[] = {
        {Bytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(20, 0xaa), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(20, 0x0c), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(20, 0x0c), "Test With Truncation", "4c1a03424b55e07fe7f27be1"},
        {Bytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Row& r : rows)
    {
        const Bytes tag = Hex(r.tag);
        const srtp_auth_test_case_t c = {static_cast<int>(r.key.size()),
                                         r.key.data(),
                                         static_cast<int>(r.data.size()),
                                         reinterpret_cast<const uint8_t*>(r.data.data()),
                                         static_cast<int>(tag.size()),
                                         tag.data(),
                                         nullptr};
        EXPECT_EQ(srtp_err_status_ok, srtp_auth_type_test(&nabro_hmac_sha1, &c)) << r.tag;
        Bytes wrong = tag;
        wrong.back() ^= 0x80;
        const srtp_auth_test_case_t bad = {
            c.key_length_octets, c.key,  c.data_length_octets, c.data, c.tag_length_octets,
            wrong.data(),        nullptr};
        EXPECT_NE(srtp_err_status_ok, srtp_auth_type_test(&nabro_hmac_sha1, &bad)) << r.tag;
    }
    EXPECT_EQ(srtp_err_status_ok, srtp_auth_type_self_test(&nabro_hmac_sha1));
    srtp_auth_t* a = nullptr;
    // SHA-1 yields 20 bytes, so a 21-byte tag can't be delivered and the allocation is refused.
    EXPECT_EQ(srtp_err_status_bad_param, srtp_auth_type_alloc(&nabro_hmac_sha1, &a, 20, 21));
}

// ---- Key derivation: what libsrtp2 derives through the own modules, checked with OpenSSL ----

// SRTP by hand (RFC 3711 sections 3.1, 4.1.1, 4.2) from session keys, with OpenSSL's AES-CTR and
// HMAC-SHA1: the header, the encrypted payload and the tag over header, payload and ROC 0.
Bytes ExpectedSrtp(const Bytes& packet, const Bytes& cipherKey, const Bytes& cipherSalt,
                   const Bytes& authKey, size_t tagLength)
{
    // The salt fills bytes 0 to 13; bytes 14 and 15 stay zero as the block counter that CTR mode
    // counts up from.
    uint8_t iv[16] = {};
    for (size_t i = 0; i < 14; ++i) iv[i] = cipherSalt[i];
    for (size_t i = 0; i < 4; ++i) iv[4 + i] ^= packet[8 + i];  // SSRC
    // Sequence number 0x1234 puts 0x12 into byte 12 and 0x34 into byte 13, by XOR with the salt.
    // Bytes 8 to 11 would take the ROC, which is 0 and changes nothing.
    iv[12] ^= packet[2];                                        // index (ROC 0): bytes 8-13
    iv[13] ^= packet[3];
    // Twelve bytes are the fixed RTP header, which stays readable; the packet must have no CSRC
    // list or extension for the split to hold.
    Bytes out(packet.begin(), packet.begin() + 12);
    Bytes payload(packet.begin() + 12, packet.end());
    Bytes encrypted(payload.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* aes = cipherKey.size() == 32 ? EVP_aes_256_ctr() : EVP_aes_128_ctr();
    int n = 0;
    EVP_EncryptInit_ex(ctx, aes, nullptr, cipherKey.data(), iv);
    EVP_EncryptUpdate(ctx, encrypted.data(), &n, payload.data(), static_cast<int>(payload.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.insert(out.end(), encrypted.begin(), encrypted.end());
    Bytes authenticated = out;
    // The ROC is authenticated but not sent, so it goes into a copy and the packet in out stays
    // without it.
    authenticated.insert(authenticated.end(), {0, 0, 0, 0});
    uint8_t mac[20];
    unsigned macLength = 0;
    HMAC(EVP_sha1(), authKey.data(), static_cast<int>(authKey.size()), authenticated.data(),
         authenticated.size(), mac, &macLength);
    out.insert(out.end(), mac, mac + tagLength);
    return out;
}

struct KdfVector
{
    const char* name;
    srtptest::Enc enc;
    const char* masterKey;
    const char* masterSalt;
    const char* cipherKey;
    const char* cipherSalt;
    const char* authKey;
};

// RFC 3711 Appendix B.3 and RFC 6188 section 7.2 (AES_256_CM_PRF), labels 0, 2 and 1.
const KdfVector kKdfVectors[] = {
    {"Rfc3711B3", srtptest::kAes128, "E1F97A0D3E018BE0D64FA32C06DE4139",
     "0EC675AD498AFEEBB6960B3AABE6", "C61E7A93744F39EE10734AFE3FF7A087",
     "30CBBC08863D8C85D49DB34A9AE1", "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"},
    {"Rfc6188", srtptest::kAes256,
     "f0f04914b513f2763a1b1fa130f10e2998f6f6e43e4309d1e622a0e332b9f1b6",
     "3b04803de51ee7c96423ab5b78d2",
     "5ba1064e30ec51613cad926c5a28ef731ec7fb397f70a960653caf06554cd8c4",
     "fa31791685ca444a9e07c6c64e93", "fd9c32d39ed5fbb5a9dc96b30818454d1313dc05"},
};

// googletest finds this by name when it prints a parameter; the vector's name then takes the place
// of a dump of the struct's bytes.
void PrintTo(const KdfVector& v, std::ostream* os)
{
    *os << v.name;
}

class KeyDerivationTest : public ::testing::TestWithParam<std::tuple<KdfVector, RuxCryptoPath>>
{
protected:
    void SetUp() override
    {
        const uint32_t wanted = std::get<1>(GetParam()).features;
        if ((RuxCryptoGetCpuFeaturesForTest() & wanted) != wanted)
            GTEST_SKIP() << "this processor lacks the features of this path";
        // The returned set must equal the wanted one, or the test would run another path under
        // this one's name.
        ASSERT_EQ(RuxCryptoSelectForTest(wanted), wanted);
    }
    // Runs after a skip as well, and asks for both features again so that a narrower path doesn't
    // carry over into later tests.
    void TearDown() override { RuxCryptoSelectForTest(RUX_CRYPTO_CPU_AES | RUX_CRYPTO_CPU_SSSE3); }
};

// Session keys stay hidden inside libsrtp2, so the test infers them from the packet: a wrong
// cipher key or salt changes the payload, a wrong authentication key the tag.
TEST_P(KeyDerivationTest, ProtectedPacketUsesTheDerivedSessionKeys)
{
    const KdfVector& v = std::get<0>(GetParam());
    srtptest::CryptoData data(v.enc, srtptest::kSha80, Hex(v.masterKey), Hex(v.masterSalt));
    srtptest::Session sender;
    ASSERT_NE(nullptr, sender.get());
    ASSERT_TRUE(data.SetLocal(sender.get()));
    // The numbers rise and stay below 0x10000 without wrapping, so the ROC stays 0 as ExpectedSrtp
    // assumes.
    for (uint16_t seq : {uint16_t(1), uint16_t(0x1234), uint16_t(0x7000)})
    {
        const Bytes packet = srtptest::RtpPacket(0xcafebabe, seq, 100);
        EXPECT_EQ(ExpectedSrtp(packet, Hex(v.cipherKey), Hex(v.cipherSalt), Hex(v.authKey), 10),
                  sender.ProtectRtp(packet))
            << seq;
    }
}

std::string KdfName(const ::testing::TestParamInfo<std::tuple<KdfVector, RuxCryptoPath>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Vectors, KeyDerivationTest,
                         ::testing::Combine(::testing::ValuesIn(kKdfVectors),
                                            ::testing::ValuesIn(kRuxCryptoPaths)),
                         KdfName);
}  // namespace
