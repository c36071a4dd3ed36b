// The generator against OpenSSL 3's CTR-DRBG (AES-128-CTR with the derivation function) fed the
// same entropy and nonce through a TEST-RAND parent, plus the generator's own state rules.
#include "RuxCtrDrbg.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <random>
#include <vector>

#include "RuxCrypto.h"
#include "RuxCryptoSelfTestVectors.h"
#include "RuxCryptoTesting.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Runs the same inputs through this generator and through OpenSSL and compares the bytes, then
// checks the rules for limits, reseeding, repeated blocks and nonces. A DrbgInputs record
// describes one run; ours and openssl each instantiate from it, generate twice and return the
// second output, so state carried over from the first generate is tested too. The state tests
// share a fixture with fixed entropy and nonce. With it they build a twin that starts out
// identical, then change one of the two.
struct DrbgInputs
{
    bool predictionResistance;
    Bytes entropy, nonce, personalization;
    Bytes additional1, entropy1, additional2, entropy2;
    size_t outputLength;
};

// Sets what the parent will hand to the generator on its next draw. The nonce is given only for
// instantiation; later calls pass null and replace just the entropy.
bool setParentEntropy(EVP_RAND_CTX* parent, const Bytes& entropy, const Bytes* nonce)
{
    // Room for entropy, an optional nonce and the end marker that OpenSSL requires.
    OSSL_PARAM params[3];
    int i = 0;
    params[i++] = OSSL_PARAM_construct_octet_string(
        OSSL_RAND_PARAM_TEST_ENTROPY, const_cast<uint8_t*>(entropy.data()), entropy.size());
    if (nonce)
        params[i++] = OSSL_PARAM_construct_octet_string(
            OSSL_RAND_PARAM_TEST_NONCE, const_cast<uint8_t*>(nonce->data()), nonce->size());
    params[i] = OSSL_PARAM_construct_end();
    return EVP_RAND_CTX_set_params(parent, params) == 1;
}

// SP 800-90A's validation procedure: instantiate, generate, generate; answers the second output.
Bytes openssl(const DrbgInputs& in)
{
    EVP_RAND* testRand = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
    EVP_RAND* ctrRand = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
    EVP_RAND_CTX* parent = EVP_RAND_CTX_new(testRand, nullptr);
    EVP_RAND_CTX* drbg = EVP_RAND_CTX_new(ctrRand, parent);
    // The parent has to claim at least the strength its child asks for; the child is instantiated
    // at 128 below.
    unsigned int strength = 256;
    OSSL_PARAM strengthParams[] = {OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
                                   OSSL_PARAM_construct_end()};
    char cipher[] = "AES-128-CTR";
    // Turns the derivation function on. Without it OpenSSL would use the input directly as seed
    // material, and the outputs could not agree.
    int df = 1;
    OSSL_PARAM drbgParams[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
                               OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &df),
                               OSSL_PARAM_construct_end()};
    // A null personalization would make OpenSSL use a default string of its own.
    static const uint8_t empty = 0;
    const uint8_t* personalization =
        in.personalization.empty() ? &empty : in.personalization.data();
    const int pr = in.predictionResistance ? 1 : 0;
    Bytes out(in.outputLength);
    // Order matters: the parent must hold the right entropy before each call that may draw on it.
    // The chain stops at the first refusal. Both generate calls write to the same buffer, so the
    // second output is what remains.
    bool ok = EVP_RAND_CTX_set_params(parent, strengthParams) == 1 &&
              EVP_RAND_CTX_set_params(drbg, drbgParams) == 1 &&
              setParentEntropy(parent, in.entropy, &in.nonce) &&
              EVP_RAND_instantiate(drbg, 128, pr, personalization, in.personalization.size(),
                                   nullptr) == 1 &&
              setParentEntropy(parent, in.entropy1, nullptr) &&
              EVP_RAND_generate(drbg, out.data(), out.size(), 128, pr, in.additional1.data(),
                                in.additional1.size()) == 1 &&
              setParentEntropy(parent, in.entropy2, nullptr) &&
              EVP_RAND_generate(drbg, out.data(), out.size(), 128, pr, in.additional2.data(),
                                in.additional2.size()) == 1;
    EVP_RAND_CTX_free(drbg);
    EVP_RAND_CTX_free(parent);
    EVP_RAND_free(ctrRand);
    EVP_RAND_free(testRand);
    // Checked after the contexts are freed, so a refusal leaks nothing and is reported here
    // instead of only as a mismatch in the caller.
    EXPECT_TRUE(ok) << "OpenSSL refused the inputs";
    return out;
}

// Mirrors openssl step by step. Test entropy is supplied before each generate but drawn only with
// prediction resistance; otherwise the second supply simply replaces the first. The generator
// keeps pointers into the record, which outlives it here.
Bytes ours(const DrbgInputs& in)
{
    RuxCtrDrbg drbg;
    Bytes out(in.outputLength);
    EXPECT_TRUE(RuxCtrDrbgConstructForTest(&drbg, in.personalization.data(),
                                           in.personalization.size(), in.nonce.data(),
                                           in.nonce.size(), in.entropy.data(), in.entropy.size()));
    EXPECT_TRUE(RuxCtrDrbgSetTestEntropy(&drbg, in.entropy1.data(), in.entropy1.size()));
    EXPECT_TRUE(RuxCtrDrbgGenerate(&drbg, out.data(), out.size(), in.predictionResistance,
                                   in.additional1.data(), in.additional1.size()));
    EXPECT_TRUE(RuxCtrDrbgSetTestEntropy(&drbg, in.entropy2.data(), in.entropy2.size()));
    EXPECT_TRUE(RuxCtrDrbgGenerate(&drbg, out.data(), out.size(), in.predictionResistance,
                                   in.additional2.data(), in.additional2.size()));
    RuxCtrDrbgDestruct(&drbg);
    return out;
}

// The input pattern of the module's compiled-in known-answer cases.
uint8_t pattern(int group, int field, int j)
{
    // The sum is cut to one byte: group 1, field 2, index 3 gives 53 + 182 + 51 + 9 + 7 = 302,
    // which is stored as 46. The group and field terms make the inputs of one case differ from
    // each other and from those of other groups.
    return static_cast<uint8_t>(group * 0x35 + field * 0x5B + j * 0x11 + (j * j) % 251 + 7);
}

Bytes patterned(int group, int field, size_t length)
{
    Bytes b(length);
    for (size_t j = 0; j < length; ++j) b[j] = pattern(group, field, static_cast<int>(j));
    return b;
}

// The eight known-answer groups of the module's self test, regenerated through OpenSSL: a failure
// here means the compiled-in expectations no longer follow from an independent implementation.
TEST(RuxCtrDrbg, KnownAnswerGroupsMatchOpenSsl)
{
    for (int g = 0; g < 8; ++g)
    {
        // The three bits of the group number run through every combination of the options: group 5
        // has prediction resistance and additional input but no personalization.
        const bool pr = g & 4, personalization = g & 2, additional = g & 1;
        // Field numbers 0 to 6 follow the order in which a run uses the inputs. Without prediction
        // resistance the two later entropies are 32 zero bytes, which this generator never draws.
        DrbgInputs in{pr,
                      patterned(g, 0, 32),
                      patterned(g, 1, 8),
                      personalization ? patterned(g, 2, 32) : Bytes(),
                      additional ? patterned(g, 3, 32) : Bytes(),
                      pr ? patterned(g, 4, 32) : Bytes(32, 0),
                      additional ? patterned(g, 5, 32) : Bytes(),
                      pr ? patterned(g, 6, 32) : Bytes(32, 0),
                      32};
        EXPECT_EQ(ours(in), openssl(in)) << "group " << g;
    }
    // Ties the comparison back to the module, whose own known-answer run must pass in the same
    // process.
    EXPECT_TRUE(RuxCryptoSelfTest());
}

// The self test's compiled-in cases themselves: their inputs follow the pattern above, and OpenSSL
// fed those inputs produces exactly the compiled-in expected bytes.
TEST(RuxCtrDrbg, CompiledInKnownAnswersAreOpenSslsOutputs)
{
    const auto groups = rux::crypto::DrbgKnownAnswerGroups();
    ASSERT_EQ(groups.size(), 8u);
    for (size_t g = 0; g < groups.size(); ++g)
    {
        const rux::crypto::DrbgGroup& group = groups[g];
        // Only the first case of a group is read below, so a group with more would go partly
        // unchecked.
        ASSERT_EQ(group.caseCount, 1u) << "group " << g;
        const rux::crypto::DrbgCase& c = group.cases[0];
        // Group lengths are in bits while the arrays have fixed sizes, so only the used front part
        // is copied: 256 bits give 32 bytes, and 0 bits an empty vector.
        const auto bytes = [](const uint8_t* data, uint32_t bits)
        { return Bytes(data, data + bits / 8); };
        // Without prediction resistance a case has no later entropy to copy, and the length 0
        // gives empty vectors.
        const uint32_t prBits = group.predictionResistance ? group.entropyBits : 0;
        DrbgInputs in{group.predictionResistance,
                      bytes(c.entropy, group.entropyBits),
                      bytes(c.nonce, group.nonceBits),
                      bytes(c.personalization, group.personalizationBits),
                      bytes(c.additionalInput1, group.additionalInputBits),
                      bytes(c.entropyPredictionResistance1, prBits),
                      bytes(c.additionalInput2, group.additionalInputBits),
                      bytes(c.entropyPredictionResistance2, prBits),
                      group.outputBits / 8};
        const int pattern = static_cast<int>(g);
        EXPECT_EQ(in.entropy, patterned(pattern, 0, 32)) << "group " << g;
        EXPECT_EQ(in.nonce, patterned(pattern, 1, 8)) << "group " << g;
        // Groups without personalization have nothing to compare with the pattern.
        if (!in.personalization.empty())
        {
            EXPECT_EQ(in.personalization, patterned(pattern, 2, 32)) << "group " << g;
        }
        if (in.entropy1.empty())  // no reseed happens; OpenSSL's parent still wants a value
            in.entropy1 = in.entropy2 = Bytes(32, 0);
        // Only OpenSSL runs here. This generator's agreement with the compiled-in bytes is the
        // self test's task, so the expectations are judged independently of it.
        EXPECT_EQ(openssl(in), bytes(c.expected, group.outputBits)) << "group " << g;
    }
}

TEST(RuxCtrDrbg, AgreesWithOpenSslOverRandomInputs)
{
    // A fixed seed makes each run use the same 40 inputs, so a failing round can be reproduced.
    std::mt19937 random(2024);
    auto bytes = [&](size_t n)
    {
        Bytes b(n);
        for (uint8_t& x : b) x = static_cast<uint8_t>(random());
        return b;
    };
    for (int round = 0; round < 40; ++round)
    {
        DrbgInputs in;
        // Even rounds run without prediction resistance and odd rounds with it.
        in.predictionResistance = round % 2 == 1;
        // Gives 16 to 125 bytes, the upper end being the most that test mode accepts.
        const size_t entropyLength = 16 + random() % 110;  // OpenSSL wants at least 16
        in.entropy = bytes(entropyLength);
        in.nonce = bytes(8);
        // From 0 to 100 bytes, so both an absent input and the full limit are possible. The
        // additional inputs below use the same range.
        in.personalization = bytes(random() % 101);
        in.additional1 = bytes(random() % 101);
        in.additional2 = bytes(random() % 101);
        in.entropy1 = bytes(entropyLength);
        in.entropy2 = bytes(entropyLength);
        // From 1 to 500 bytes, which covers partial blocks and the largest permitted request.
        in.outputLength = 1 + random() % 500;
        EXPECT_EQ(ours(in), openssl(in)) << "round " << round;
    }
}

// Each test gets a reference to the module and a test-mode generator with known inputs. Its
// instantiation has consumed the entropy, so a test that reseeds must supply more first.
class RuxCtrDrbgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxCryptoInitialize());
        ASSERT_TRUE(RuxCtrDrbgConstructForTest(&drbg_, nullptr, 0, nonce_, sizeof nonce_, entropy_,
                                               sizeof entropy_));
    }
    void TearDown() override
    {
        // Destructed before the module reference is dropped, in the reverse order of SetUp.
        RuxCtrDrbgDestruct(&drbg_);
        RuxCryptoUninitialize();
    }

    RuxCtrDrbg drbg_;
    uint8_t nonce_[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The bytes after the first three are zero. Fixed values let a test build a second generator
    // in exactly the same state.
    uint8_t entropy_[48] = {9, 8, 7};
};

TEST_F(RuxCtrDrbgTest, ArgumentLimitsKeepTheGenerator)
{
    uint8_t out[501];
    uint8_t additional[101] = {};
    // Each of these calls is one past a limit and must be refused before the state is touched,
    // which the next check and the successful call after it confirm.
    EXPECT_FALSE(RuxCtrDrbgGenerate(&drbg_, out, 501, false, nullptr, 0));
    EXPECT_FALSE(RuxCtrDrbgGenerate(&drbg_, out, 16, false, additional, 101));
    EXPECT_FALSE(RuxCtrDrbgReseed(&drbg_, additional, 101));
    EXPECT_FALSE(RuxCtrDrbgIsUninstantiated(&drbg_));
    // Both limits are inclusive: 500 bytes of output and 100 of additional input are still
    // accepted.
    EXPECT_TRUE(RuxCtrDrbgGenerate(&drbg_, out, 500, false, additional, 100));

    const uint8_t tooMuch[126] = {};
    EXPECT_FALSE(RuxCtrDrbgSetTestEntropy(&drbg_, tooMuch, 126));
    EXPECT_TRUE(RuxCtrDrbgSetTestEntropy(&drbg_, tooMuch, 125));

    RuxCtrDrbg other;
    // Each of the three attempts has a single fault: no nonce, entropy one byte too long,
    // personalization one byte too long.
    EXPECT_EQ(RuxCtrDrbgConstructForTest(&other, nullptr, 0, nullptr, 0, entropy_, 16), nullptr)
        << "test mode needs a nonce";
    EXPECT_EQ(RuxCtrDrbgConstructForTest(&other, nullptr, 0, nonce_, 8, tooMuch, 126), nullptr);
    EXPECT_EQ(RuxCtrDrbgConstructForTest(&other, tooMuch, 101, nonce_, 8, entropy_, 16), nullptr);
    // A refused construction zeroes the record, so it reads as uninstantiated even though the
    // storage began uninitialised.
    EXPECT_TRUE(RuxCtrDrbgIsUninstantiated(&other));
}

TEST_F(RuxCtrDrbgTest, SameInputsSameOutputAndReseedNeedsTestEntropy)
{
    RuxCtrDrbg twin;
    ASSERT_TRUE(
        RuxCtrDrbgConstructForTest(&twin, nullptr, 0, nonce_, 8, entropy_, sizeof entropy_));
    // Test mode has no priming step, so the counter still has its value from seeding.
    EXPECT_EQ(drbg_.reseedCounter, 1u);
    uint8_t a[100], b[100];
    ASSERT_TRUE(RuxCtrDrbgGetBytes(&drbg_, a, sizeof a));
    ASSERT_TRUE(RuxCtrDrbgGetBytes(&twin, b, sizeof b));
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    // One call is one step whatever its length: 100 bytes take seven blocks but raise the counter
    // by 1.
    EXPECT_EQ(drbg_.reseedCounter, 2u);

    // The test entropy is consumed by instantiation: a reseed without new entropy fails and wipes.
    EXPECT_FALSE(RuxCtrDrbgReseed(&twin, nullptr, 0));
    EXPECT_TRUE(RuxCtrDrbgIsUninstantiated(&twin));
    // Even a single byte is refused once the failed reseed has wiped the generator.
    EXPECT_FALSE(RuxCtrDrbgGetBytes(&twin, b, 1));
}

// The step that finds the counter above 100000 reseeds with the additional input and generates
// without it: the same as an explicit reseed followed by a plain generate.
TEST_F(RuxCtrDrbgTest, AutomaticReseedAfterTheInterval)
{
    RuxCtrDrbg twin;
    ASSERT_TRUE(
        RuxCtrDrbgConstructForTest(&twin, nullptr, 0, nonce_, 8, entropy_, sizeof entropy_));
    const uint8_t fresh[32] = {0xAB, 0xCD};
    const uint8_t additional[20] = {0x11, 0x22};
    uint8_t automatic[64], explicitOut[64];

    // Set by hand to avoid 100000 real steps. The generator reseeds only when the counter is above
    // the interval, so the next call is the last without a reseed.
    drbg_.reseedCounter = RUX_CTR_DRBG_RESEED_INTERVAL;  // not due yet: no entropy consumed
    ASSERT_TRUE(RuxCtrDrbgSetTestEntropy(&drbg_, fresh, sizeof fresh));
    ASSERT_TRUE(RuxCtrDrbgGetBytes(&drbg_, automatic, 16));
    EXPECT_EQ(drbg_.reseedCounter, RUX_CTR_DRBG_RESEED_INTERVAL + 1u);
    // The pointer is still in place, which proves that no reseed took the entropy.
    EXPECT_EQ(drbg_.testEntropy, fresh);

    // The twin takes the same step so that both hold the same key and V before the reseed. Its
    // fresh entropy is supplied only afterwards, for the explicit call.
    twin.reseedCounter = RUX_CTR_DRBG_RESEED_INTERVAL;
    ASSERT_TRUE(RuxCtrDrbgGetBytes(&twin, explicitOut, 16));
    ASSERT_TRUE(RuxCtrDrbgSetTestEntropy(&twin, fresh, sizeof fresh));

    ASSERT_TRUE(RuxCtrDrbgGenerate(&drbg_, automatic, sizeof automatic, false, additional,
                                   sizeof additional));
    // The reseed set the counter to 1 and the repeated step raised it to 2.
    EXPECT_EQ(drbg_.reseedCounter, 2u);
    // With the additional input given to the reseed and not to the generate, the twin spells out
    // what the automatic path does inside one call.
    ASSERT_TRUE(RuxCtrDrbgReseed(&twin, additional, sizeof additional));
    ASSERT_TRUE(RuxCtrDrbgGetBytes(&twin, explicitOut, sizeof explicitOut));
    EXPECT_EQ(std::memcmp(automatic, explicitOut, sizeof automatic), 0);
    RuxCtrDrbgDestruct(&twin);
}

TEST_F(RuxCtrDrbgTest, RepeatedBlockFailsTheContinuousTestAndWipes)
{
    RuxCtrDrbg twin;
    ASSERT_TRUE(
        RuxCtrDrbgConstructForTest(&twin, nullptr, 0, nonce_, 8, entropy_, sizeof entropy_));
    uint8_t block[16];
    // Both generators start alike, so this block is exactly what the twin will produce first.
    ASSERT_TRUE(RuxCtrDrbgGetBytes(&drbg_, block, sizeof block));
    std::memcpy(twin.previousBlock, block, sizeof block);  // the twin's next block repeats it
    uint8_t out[32];
    std::memset(out, 0x55, sizeof out);
    EXPECT_FALSE(RuxCtrDrbgGetBytes(&twin, out, sizeof out));
    EXPECT_TRUE(RuxCtrDrbgIsUninstantiated(&twin));
    const RuxCtrDrbg zero = {};
    // The whole record has to be zero, key and V included, not just the instantiated flag.
    EXPECT_EQ(std::memcmp(&twin, &zero, sizeof zero), 0);
}

TEST_F(RuxCtrDrbgTest, NormalModeNoncesCountUpAndExhaustionFails)
{
    // Earlier constructions in the process have moved the counter, so the expectations are
    // relative to its present value.
    const uint64_t before = RuxCryptoGetNonceCounterForTest();
    RuxCtrDrbg first, second;
    ASSERT_TRUE(RuxCtrDrbgConstruct(&first, nullptr, 0));
    EXPECT_EQ(RuxCryptoGetNonceCounterForTest(), before + 1);
    ASSERT_TRUE(RuxCtrDrbgConstruct(&second, reinterpret_cast<const uint8_t*>("me"), 2));
    EXPECT_EQ(RuxCryptoGetNonceCounterForTest(), before + 2);
    EXPECT_EQ(first.reseedCounter, 2u) << "the priming step counts";
    uint8_t a[32], b[32];
    ASSERT_TRUE(RuxCtrDrbgGetBytes(&first, a, sizeof a));
    ASSERT_TRUE(RuxCtrDrbgGetBytes(&second, b, sizeof b));
    // The two differ in gathered entropy, nonce and personalization, so equal output would mean
    // those inputs do not reach the state.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_FALSE(RuxCtrDrbgSetTestEntropy(&first, entropy_, 16))
        << "normal mode takes no test entropy";
    RuxCtrDrbgDestruct(&first);
    RuxCtrDrbgDestruct(&second);

    RuxCryptoSetNonceCounterForTest(UINT64_MAX);
    EXPECT_EQ(RuxCtrDrbgConstruct(&first, nullptr, 0), nullptr);
    // The refused construction must leave the counter at its maximum; a wrap to 0 would let old
    // nonces return.
    EXPECT_EQ(RuxCryptoGetNonceCounterForTest(), UINT64_MAX);
    // Restores the value reached after the two successful constructions, so that later normal-mode
    // generators in this process can still be built.
    RuxCryptoSetNonceCounterForTest(before + 2);
}
}  // namespace
