/*
 * Checks the AES functions against published vectors, against OpenSSL as an independent reference,
 * and against each other. The RuxAesPathTest cases run once for each entry of kRuxCryptoPaths; the
 * plain RuxAes cases either pick an implementation through RuxCryptoSelectForTest or use what is
 * already selected. hex() turns vectors into bytes, while ctr() and opensslCtr() return their
 * output as vectors, so that results compare directly. Each test expands its own contexts.
 */
#include "RuxAes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "RuxCrypto.h"
#include "RuxCryptoTestPaths.h"

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes hex(const char* text)
{
    Bytes out;
    // Two digits make one byte, so "0a1b" gives 0x0A and 0x1B. The last digit of an odd-length
    // text is dropped.
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return out;
}

Bytes opensslCtr(const Bytes& key, const uint8_t* counter, const Bytes& in)
{
    // OpenSSL reads as many key bytes as the cipher needs, so a key of neither 16 nor 24 bytes
    // must have 32.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ctr()
                               : key.size() == 24 ? EVP_aes_192_ctr()
                                                  : EVP_aes_256_ctr();
    Bytes out(in.size());
    // data() of an empty vector may be null, so OpenSSL is not called for it.
    if (in.empty())
        return out;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), counter), 1);
    // In counter mode the update writes every byte, a partial last block included, so no final
    // call is needed.
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size())),
              1);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Writes to a separate vector; tests of in-place or unaligned runs call RuxAesCtrCrypt themselves.
Bytes ctr(const RuxAesContext* context, const uint8_t* counter, const Bytes& in)
{
    Bytes out(in.size());
    EXPECT_TRUE(RuxAesCtrCrypt(context, counter, in.data(), out.data(), in.size()));
    return out;
}

// The empty subclass gives these cases a suite name of their own, to which
// INSTANTIATE_TEST_SUITE_P attaches the paths.
class RuxAesPathTest : public RuxCryptoPathTest
{
};

// FIPS-197 Appendix C.1 to C.3.
TEST_P(RuxAesPathTest, Fips197AppendixC)
{
    const struct
    {
        const char* key;
        const char* ciphertext;
        int32_t count;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 11},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191",
         13},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089", 15},
    };
    const Bytes plaintext = hex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        const Bytes key = hex(c.key);
        RuxAesContext encrypt, decrypt;
        ASSERT_EQ(RuxAesExpandKey(&encrypt, key.data(), key.size()), &encrypt);
        EXPECT_EQ(encrypt.roundKeyCount, c.count);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(encrypt.roundKeys) % 16, 0u);
        // The single-block functions need 16-byte alignment, which the storage of a Bytes vector
        // does not promise.
        alignas(16) uint8_t block[16];
        std::memcpy(block, plaintext.data(), 16);
        ASSERT_TRUE(RuxAesEncryptBlock(&encrypt, block, block));  // in place
        EXPECT_EQ(Bytes(block, block + 16), hex(c.ciphertext));
        ASSERT_EQ(RuxAesConstructDecrypt(&decrypt, &encrypt), &decrypt);
        // block still holds the ciphertext, so decrypting it in place has to bring the plaintext
        // back.
        ASSERT_TRUE(RuxAesDecryptBlock(&decrypt, block, block));
        EXPECT_EQ(Bytes(block, block + 16), plaintext);
        RuxAesDestruct(&encrypt);
        RuxAesDestruct(&decrypt);
    }
}

// SP 800-38A F.5.1, F.5.3 and F.5.5: four blocks each, encrypt and decrypt.
TEST_P(RuxAesPathTest, Sp800_38aCounterMode)
{
    const struct
    {
        const char* key;
        const char* ciphertext;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
         "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    };
    // The last byte is 0xff, so the first increment already carries: fdfeff at the end is followed
    // by fdff00.
    const Bytes counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    // Four blocks are 64 bytes, exactly one pass of the four-block loop with no remainder.
    const Bytes plaintext =
        hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        const Bytes key = hex(c.key);
        RuxAesContext context;
        ASSERT_TRUE(RuxAesExpandKey(&context, key.data(), key.size()));
        EXPECT_EQ(ctr(&context, counter.data(), plaintext), hex(c.ciphertext));
        // Both directions XOR with the same keystream, so the same call with the same counter
        // decrypts.
        EXPECT_EQ(ctr(&context, counter.data(), hex(c.ciphertext)), plaintext);
        // The caller's counter block is only read.
        EXPECT_EQ(counter, hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
        RuxAesDestruct(&context);
    }
}

TEST_P(RuxAesPathTest, AgreesWithOpenSslOverRandomKeysCountersAndLengths)
{
    // The fixed seed draws the same keys, counters and inputs on every run, so a failure can be
    // repeated.
    std::mt19937 random(1234);
    auto bytes = [&](size_t n)
    {
        Bytes b(n);
        for (uint8_t& x : b) x = static_cast<uint8_t>(random());
        return b;
    };
    // The step 1 + length / 16 tries each length from 0 to 16, then widens: 18, 20 and so on to
    // 32, then 35.
    for (size_t keyLength : {16, 24, 32})
        for (size_t length = 0; length <= 300; length += 1 + length / 16)
        {
            SCOPED_TRACE(testing::Message() << "key " << keyLength << " length " << length);
            const Bytes key = bytes(keyLength), counter = bytes(16), in = bytes(length);
            RuxAesContext context;
            ASSERT_TRUE(RuxAesExpandKey(&context, key.data(), key.size()));
            // OpenSSL counts over all 16 bytes and the four-block routine over the last 8. They
            // agree unless the low 64 bits wrap within a run of at most 19 blocks, which is very
            // unlikely for random counters.
            EXPECT_EQ(ctr(&context, counter.data(), in), opensslCtr(key, counter.data(), in));
        }
}

TEST_P(RuxAesPathTest, PartialRunsArePrefixesOfLongerRunsAndCallsCarryNothing)
{
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    uint8_t counter[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    RuxAesContext context;
    ASSERT_TRUE(RuxAesExpandKey(&context, key.data(), key.size()));
    // Zeros XORed with the keystream give the keystream itself. 96 bytes take one pass of four
    // blocks and two blocks more.
    const Bytes zeros(96, 0);
    const Bytes keystream = ctr(&context, counter, zeros);
    // The lengths lie just beside the 16-byte block and the 64-byte pass, plus a single byte, to
    // exercise partial blocks before and after each boundary.
    for (size_t length : {1, 15, 17, 63, 65})
    {
        const Bytes part = ctr(&context, counter, Bytes(length, 0));
        EXPECT_EQ(part, Bytes(keystream.begin(), keystream.begin() + length)) << length;
    }
    // The same counter gives the same bytes again, so the calls in between left no stream position
    // in the context.
    EXPECT_EQ(ctr(&context, counter, zeros), keystream);

    uint8_t untouched = 0x5A;
    // A zero length has to succeed and still leave the byte alone.
    EXPECT_TRUE(RuxAesCtrCrypt(&context, counter, &untouched, &untouched, 0));
    EXPECT_EQ(untouched, 0x5A);

    // 93 bytes are one 64-byte pass, one whole block and a 13-byte tail, so working in place is
    // tried in all three parts of the four-block routine.
    Bytes inPlace(93);
    for (size_t i = 0; i < inPlace.size(); ++i) inPlace[i] = static_cast<uint8_t>(i * 7);
    const Bytes separate = ctr(&context, counter, inPlace);
    ASSERT_TRUE(RuxAesCtrCrypt(&context, counter, inPlace.data(), inPlace.data(), inPlace.size()));
    EXPECT_EQ(inPlace, separate);
}

TEST_P(RuxAesPathTest, UnalignedCounterInputAndOutput)
{
    const Bytes key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    RuxAesContext context;
    ASSERT_TRUE(RuxAesExpandKey(&context, key.data(), key.size()));
    // The counter takes bytes 1-16, the input 17-146 and the output 150-279, with spare bytes at 0
    // and 147-149. Offsets 1 and 17 leave remainder 1 modulo 16 and 150 leaves 6, so the three
    // addresses cannot all be aligned.
    Bytes buffer(16 + 1 + 130 + 3 + 130);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i);
    uint8_t* counter = buffer.data() + 1;
    // Copied before the call, so the reference is computed from input that the call cannot have
    // changed.
    const Bytes in(buffer.begin() + 17, buffer.begin() + 147);
    uint8_t* out = buffer.data() + 150;
    ASSERT_TRUE(RuxAesCtrCrypt(&context, counter, buffer.data() + 17, out, 130));
    EXPECT_EQ(Bytes(out, out + 130), opensslCtr(key, counter, in));
}

TEST_P(RuxAesPathTest, DestroyedOrNeverExpandedContextsFail)
{
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f");
    RuxAesContext context, decrypt;
    ASSERT_TRUE(RuxAesExpandKey(&context, key.data(), key.size()));
    ASSERT_TRUE(RuxAesConstructDecrypt(&decrypt, &context));
    RuxAesDestruct(&context);
    RuxAesDestruct(&decrypt);
    // The comparison spans the pointer, the count and all of storage, not just the round keys that
    // were in use.
    const RuxAesContext zero = {};
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof zero), 0);

    // 0x77 is a marker that the refused calls below must leave in place.
    alignas(16) uint8_t block[16] = {}, out[16] = {0x77};
    uint8_t counter[16] = {};
    EXPECT_FALSE(RuxAesEncryptBlock(&context, block, out));
    EXPECT_FALSE(RuxAesDecryptBlock(&decrypt, block, out));
    EXPECT_FALSE(RuxAesCtrCrypt(&context, counter, block, out, 16));
    EXPECT_EQ(out[0], 0x77);  // nothing written
}

INSTANTIATE_TEST_SUITE_P(Paths, RuxAesPathTest, testing::ValuesIn(kRuxCryptoPaths),
                         RuxCryptoPathName);

TEST(RuxAes, KeyLengths)
{
    // 33 bytes, so that even the longest length tried stays inside the array.
    const uint8_t key[33] = {};
    const struct
    {
        size_t length;
        int32_t count;  // 0: refused
    } cases[] = {{16, 11}, {24, 13}, {32, 15}, {0, 0}, {15, 0}, {20, 0}, {33, 0}};
    for (const auto& c : cases)
    {
        RuxAesContext context = {};
        // -7 is not a valid count and no expansion produces it, so finding it afterwards shows
        // that a refused call left the field alone.
        context.roundKeyCount = -7;
        RuxAesContext* result = RuxAesExpandKey(&context, key, c.length);
        if (c.count == 0)
        {
            EXPECT_EQ(result, nullptr) << c.length;
            EXPECT_EQ(context.roundKeyCount, -7) << "count left as it was";
        }
        else
        {
            EXPECT_EQ(result, &context);
            EXPECT_EQ(context.roundKeyCount, c.count);
        }
    }
}

// The table routine counts the whole block; the four-block routine only bytes 8-15.
TEST(RuxAes, CounterWrapOfEachRoutine)
{
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const uint32_t cpu = RuxCryptoGetCpuFeaturesForTest();
    const Bytes zeros(32, 0);

    // With no feature bits the table code is expected, whatever the processor offers; the
    // RuxAesIsHardwareCtr check below confirms it.
    RuxCryptoSelectForTest(0);
    {
        RuxAesContext context;
        ASSERT_TRUE(RuxAesExpandKey(&context, key.data(), key.size()));
        const uint8_t allOnes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const uint8_t wrapped[16] = {};
        EXPECT_FALSE(RuxAesIsHardwareCtr());
        // Adding 1 to sixteen 0xFF bytes carries through all of them, so the second block of this
        // run must equal the first block of a run that starts at zero.
        const Bytes keystream = ctr(&context, allOnes, zeros);
        EXPECT_EQ(Bytes(keystream.begin() + 16, keystream.end()),
                  ctr(&context, wrapped, Bytes(16, 0)));
    }

    const uint32_t full = RUX_CRYPTO_CPU_AES | RUX_CRYPTO_CPU_SSSE3;
    RuxCryptoSelectForTest(full);
    // The instructions would fault on a processor that lacks them, so the rest runs only when both
    // features are present.
    if ((cpu & full) != full)
        GTEST_SKIP() << "no AES instructions with SSSE3: the four-block routine cannot run here";
    EXPECT_TRUE(RuxAesIsHardwareCtr());
    RuxAesContext context;
    ASSERT_TRUE(RuxAesExpandKey(&context, key.data(), key.size()));
    const uint8_t lowOnes[16] = {1,    2,    3,    4,    5,    6,    7,    8,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Bytes 8-15 wrap to zero and byte 7 stays 8. A count over the whole block would have carried
    // and made it 9.
    const uint8_t lowWrapped[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    alignas(16) uint8_t expected[16];
    std::memcpy(expected, lowWrapped, 16);
    // Encrypting the wrapped counter as a single block gives the expected keystream without
    // relying on counter-mode code.
    ASSERT_TRUE(RuxAesEncryptBlock(&context, expected, expected));
    const Bytes keystream = ctr(&context, lowOnes, zeros);
    EXPECT_EQ(Bytes(keystream.begin() + 16, keystream.end()), Bytes(expected, expected + 16));
}

// A key expanded by the AES-instruction code serves the table counter-mode routine as well.
TEST(RuxAes, InstructionExpandedContextServesTheTableCounterMode)
{
    const uint32_t full = RUX_CRYPTO_CPU_AES | RUX_CRYPTO_CPU_SSSE3;
    if ((RuxCryptoGetCpuFeaturesForTest() & full) != full)
        GTEST_SKIP() << "no AES instructions with SSSE3";
    const Bytes key = hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
    // Bytes 8-15 are far from wrapping within the 13 blocks used here, so both ways of counting
    // produce the same counter blocks.
    const Bytes counter = hex("00112233445566778899aabbccddeeff");
    // 200 bytes are three 64-byte passes and an 8-byte tail in the four-block routine.
    Bytes in(200);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i ^ 0x3C);

    RuxCryptoSelectForTest(full);
    RuxAesContext context;
    ASSERT_TRUE(RuxAesExpandKey(&context, key.data(), key.size()));
    const Bytes fourBlock = ctr(&context, counter.data(), in);
    // The context is kept across the switch; only the selected functions change, so the table
    // counter mode now reads round keys written by the instructions.
    RuxCryptoSelectForTest(RUX_CRYPTO_CPU_AES);  // AES-instruction blocks, table counter mode
    EXPECT_FALSE(RuxAesIsHardwareCtr());
    const Bytes table = ctr(&context, counter.data(), in);
    // The selection is process-wide, so the full set is put back for tests that run later.
    RuxCryptoSelectForTest(full);
    EXPECT_EQ(table, fourBlock);
}
}  // namespace
