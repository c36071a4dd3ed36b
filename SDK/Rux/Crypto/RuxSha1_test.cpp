// SHA-1, HMAC-SHA1 and MD5 against FIPS 180, RFC 2202 and RFC 1321, and against OpenSSL.
#include "RuxSha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "RuxCryptoTestPaths.h"
#include "RuxHmacSha1.h"
#include "RuxMd5.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Reads two digits per byte, so "a999" gives 0xa9 and 0x99. The i + 1 bound drops an odd last
// digit, an empty string gives an empty vector, and std::stoi throws on a pair that holds no
// number.
Bytes hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Checks with EXPECT and not ASSERT, as do the other helpers that return a value: gtest's ASSERT
// macros return from the function without a value, so they fit void functions alone.
Bytes sha1(const Bytes& message)
{
    Bytes digest(20);
    EXPECT_TRUE(RuxSha1Digest(message.data(), message.size(), digest.data()));
    return digest;
}

// Takes a context through construct, update, final and destruct. n is both the size of the vector
// and the length asked of Final, so a shortened MAC cannot run past its storage. Construct answers
// the context it was given, hence the comparison with &context.
Bytes hmac(const Bytes& key, const Bytes& message, size_t n = 20)
{
    RuxHmacSha1 context;
    Bytes mac(n);
    EXPECT_EQ(RuxHmacSha1Construct(&context, key.data(), key.size()), &context);
    EXPECT_TRUE(RuxHmacSha1Update(&context, message.data(), message.size()));
    EXPECT_TRUE(RuxHmacSha1Final(&context, mac.data(), n));
    RuxHmacSha1Destruct(&context);
    return mac;
}

// The reference answer for both digests: the size comes from md, 20 bytes for SHA-1 and 16 for
// MD5.
Bytes opensslDigest(const EVP_MD* md, const Bytes& message)
{
    Bytes digest(EVP_MD_get_size(md));
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &length, md, nullptr), 1);
    return digest;
}

// OpenSSL's HMAC takes the key length as an int, hence the cast; 20 is the size of a SHA-1 MAC.
Bytes opensslHmac(const Bytes& key, const Bytes& message)
{
    Bytes mac(20);
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         mac.data(), &length);
    return mac;
}

// Adds nothing of its own but gives the suite a name. The base class selects the path's routines
// before a test and puts both features back after it.
class RuxSha1PathTest : public RuxCryptoPathTest
{
};

TEST_P(RuxSha1PathTest, Fips180Examples)
{
    EXPECT_EQ(sha1(text("abc")), hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(sha1(text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              hex("84983e441c3bd26ebaae4aa1f95129e5e54670f1"));

    RuxSha1 state;
    RuxSha1Construct(&state);
    // One million bytes in runs of 10. As 10 does not divide 64, runs straddle block ends: the
    // seventh finds 60 bytes waiting, fills the block with 4 and leaves 6 in the buffer. ASSERT
    // ends the loop at the first failure, which would otherwise be reported up to 100000 times.
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(RuxSha1Update(&state, "aaaaaaaaaa", 10));
    Bytes digest(20);
    ASSERT_TRUE(RuxSha1Final(&state, digest.data()));
    EXPECT_EQ(digest, hex("34aa973cd4c4daa4f61eeb2bdbad27316534016f"));
}

TEST_P(RuxSha1PathTest, Rfc2202HmacSha1)
{
    // Kept in the RFC's order, because the failure message numbers a case as its index plus one.
    // The 80-byte keys are longer than a block, so they take the path that hashes the key first.
    // The truncation case is compared at the full 20 bytes here; shortened MACs are checked in
    // HmacLifecycle.
    const struct
    {
        Bytes key;
        Bytes message;
        const char* mac;
    } cases[] = {
        {Bytes(20, 0x0b), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(20, 0x0c), text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(80, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa),
         text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(hmac(cases[i].key, cases[i].message), hex(cases[i].mac))
            << "RFC 2202 case " << i + 1;
}

// Random messages fed in random chunks give OpenSSL's digests and MACs; the lengths cross the
// one-block padding boundary (55/56 bytes) and the 64/65-byte key boundary.
TEST_P(RuxSha1PathTest, AgreesWithOpenSslOverRandomChunks)
{
    // The seed is fixed, so a failing round comes back with the same lengths, bytes and chunks.
    std::mt19937 random(99);
    for (int round = 0; round < 120; ++round)
    {
        // Rounds 0 to 79 use the round number as the length, which covers 0 to 79 without a gap;
        // later rounds draw 0 to 2999. The key length runs through 60 to 69.
        const size_t length = round < 80 ? static_cast<size_t>(round) : random() % 3000;
        Bytes message(length), key(60 + round % 10);
        for (uint8_t& b : message) b = static_cast<uint8_t>(random());
        for (uint8_t& b : key) b = static_cast<uint8_t>(random());

        RuxSha1 sha;
        RuxMd5 md5;
        RuxHmacSha1 mac;
        RuxSha1Construct(&sha);
        RuxMd5Construct(&md5);
        ASSERT_TRUE(RuxHmacSha1Construct(&mac, key.data(), key.size()));
        for (size_t offset = 0; offset < length;)
        {
            // A chunk can be 0. The offset then stays where it is, the three updates must still
            // answer true, and the loop draws again. The largest chunk is 149 bytes, enough for
            // whole blocks to be compressed straight from the message.
            const size_t chunk = std::min<size_t>(length - offset, random() % 150);
            ASSERT_TRUE(RuxSha1Update(&sha, message.data() + offset, chunk));
            ASSERT_TRUE(RuxMd5Update(&md5, message.data() + offset, chunk));
            ASSERT_TRUE(RuxHmacSha1Update(&mac, message.data() + offset, chunk));
            offset += chunk;
        }
        Bytes shaDigest(20), md5Digest(16), macDigest(20);
        ASSERT_TRUE(RuxSha1Final(&sha, shaDigest.data()));
        ASSERT_TRUE(RuxMd5Final(&md5, md5Digest.data()));
        ASSERT_TRUE(RuxHmacSha1Final(&mac, macDigest.data(), 20));
        RuxHmacSha1Destruct(&mac);
        EXPECT_EQ(shaDigest, opensslDigest(EVP_sha1(), message)) << length;
        EXPECT_EQ(md5Digest, opensslDigest(EVP_md5(), message)) << length;
        EXPECT_EQ(macDigest, opensslHmac(key, message)) << length << " key " << key.size();
    }
}

TEST_P(RuxSha1PathTest, HmacLifecycle)
{
    const Bytes key = text("Jefe");
    const Bytes full = hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    RuxHmacSha1 context;
    ASSERT_TRUE(RuxHmacSha1Construct(&context, key.data(), key.size()));
    ASSERT_TRUE(RuxHmacSha1Update(&context, "what do ya want ", 16));

    uint8_t mac[21];
    // The fill value shows up writes that should not happen: mac[0] after the refused Final, and
    // mac[10] after the one that asks for 10 bytes.
    std::memset(mac, 0xEE, sizeof mac);
    EXPECT_FALSE(RuxHmacSha1Final(&context, mac, 21));  // over 20: nothing changes
    EXPECT_EQ(mac[0], 0xEE);
    ASSERT_TRUE(RuxHmacSha1Update(&context, "for nothing?", 12));  // still usable
    ASSERT_TRUE(RuxHmacSha1Final(&context, mac, 10));
    EXPECT_EQ(Bytes(mac, mac + 10), Bytes(full.begin(), full.begin() + 10));
    EXPECT_EQ(mac[10], 0xEE);

    EXPECT_FALSE(RuxHmacSha1Update(&context, "x", 1));  // finished
    EXPECT_FALSE(RuxHmacSha1Final(&context, mac, 20));
    // Reset is given no key, so the full MAC that follows shows that the context kept its keyed
    // starting state through Final.
    ASSERT_TRUE(RuxHmacSha1Reset(&context));
    ASSERT_TRUE(RuxHmacSha1Update(&context, "what do ya want for nothing?", 28));
    ASSERT_TRUE(RuxHmacSha1Final(&context, mac, 20));
    EXPECT_EQ(Bytes(mac, mac + 20), full);

    RuxHmacSha1Destruct(&context);
    EXPECT_FALSE(RuxHmacSha1Final(&context, mac, 20));
    for (const RuxSha1* s : {&context.working, &context.inner, &context.outer})
    {
        EXPECT_EQ(s->position, -1);
        EXPECT_EQ(s->bitCount, 0u);
        // The OR is zero just when both words are zero, so one check covers the first and the last
        // hash word.
        EXPECT_EQ(s->hash[0] | s->hash[4], 0u);
    }
}

// A 64-byte key is used as it is; a 65-byte key is hashed first, so it MACs like its digest.
TEST_P(RuxSha1PathTest, HmacKeyLengthBoundary)
{
    // The two keys share their first 64 bytes, so the final inequality shows that the 65th byte
    // has an effect on the MAC.
    Bytes key64(64), key65(65);
    for (size_t i = 0; i < key65.size(); ++i) key65[i] = static_cast<uint8_t>(i + 1);
    std::copy(key65.begin(), key65.begin() + 64, key64.begin());
    const Bytes message = text("boundary");
    EXPECT_EQ(hmac(key64, message), opensslHmac(key64, message));
    EXPECT_EQ(hmac(key65, message), hmac(sha1(key65), message));
    EXPECT_NE(hmac(key64, message), hmac(key65, message));
}

// Runs the TEST_P cases above once per entry of kRuxCryptoPaths. The plain TESTs below run once,
// with whichever routines are selected at that moment.
INSTANTIATE_TEST_SUITE_P(Paths, RuxSha1PathTest, testing::ValuesIn(kRuxCryptoPaths),
                         RuxCryptoPathName);

TEST(RuxSha1, StateRules)
{
    RuxSha1 state;
    RuxSha1Construct(&state);
    RuxSha1 before;
    RuxSha1Copy(&before, &state);
    EXPECT_TRUE(RuxSha1Update(&state, nullptr, 0));
    // The fields fill the record without padding (8 + 20 + 64 + 4 = 96 bytes), so memcmp compares
    // nothing but fields.
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);

    // 55 bytes pad within one block, 56 need a second: both agree with OpenSSL.
    for (size_t length : {55, 56, 63, 64})
        EXPECT_EQ(sha1(Bytes(length, 'q')), opensslDigest(EVP_sha1(), Bytes(length, 'q')))
            << length;

    // Setting the field directly reaches the limit without absorbing some 2^61 bytes. The room
    // left is 16 bits, and 16 / 8 = 2, so three bytes are refused and two bring the count to
    // exactly UINT64_MAX.
    state.bitCount = UINT64_MAX - 16;  // room for exactly two more bytes
    RuxSha1Copy(&before, &state);
    EXPECT_FALSE(RuxSha1Update(&state, "abc", 3));
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
    EXPECT_TRUE(RuxSha1Update(&state, "ab", 2));

    uint8_t digest[20];
    ASSERT_TRUE(RuxSha1Final(&state, digest));
    EXPECT_EQ(state.position, -1);
    EXPECT_FALSE(RuxSha1Final(&state, digest));
    EXPECT_FALSE(RuxSha1Update(&state, "a", 1));
    RuxSha1Destruct(&state);
    EXPECT_FALSE(RuxSha1Final(&state, digest));
}

TEST(RuxMd5, Rfc1321Suite)
{
    const struct
    {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
    {
        Bytes digest(16);
        ASSERT_TRUE(RuxMd5Digest(c.message, std::strlen(c.message), digest.data()));
        EXPECT_EQ(digest, hex(c.digest)) << '"' << c.message << '"';
    }

    // MD5 keeps the same rule as SHA-1: once finished, or wiped by Destruct, the state refuses
    // both Update and Final.
    RuxMd5 state;
    RuxMd5Construct(&state);
    Bytes digest(16);
    ASSERT_TRUE(RuxMd5Final(&state, digest.data()));
    EXPECT_FALSE(RuxMd5Update(&state, "a", 1));
    RuxMd5Destruct(&state);
    EXPECT_EQ(state.position, -1);
    EXPECT_FALSE(RuxMd5Final(&state, digest.data()));
}
}  // namespace
