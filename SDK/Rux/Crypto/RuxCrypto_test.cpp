// Module lifecycle: load-time reference, counting, self tests on every path, failure clean-up.
#include "RuxCrypto.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RuxAes.h"
#include "RuxCryptoTestPaths.h"
#include "RuxCtrDrbg.h"
#include "RuxSha1.h"

namespace
{
// Open descriptors of this process that refer to /dev/urandom.
int urandomDescriptors()
{
    // Each entry in /proc/self/fd is a symlink to what the descriptor refers to. The error_code
    // overload yields an empty path instead of throwing when a link cannot be read, so such an
    // entry is just not counted.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == "/dev/urandom")
            ++count;
    }
    return count;
}

// The count must be exactly 1 on entry, so every test in this process has to give back the
// references it takes.
TEST(RuxCrypto, LoadTimeReferenceAndCounting)
{
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), 1) << "the load-time constructor holds one reference";
    EXPECT_TRUE(RuxCryptoIsInitialized());
    EXPECT_TRUE(RuxCryptoEntropySourceIsOpenForTest());
    ASSERT_TRUE(RuxCryptoInitialize());
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), 2);
    RuxCryptoUninitialize();
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), 1);
    EXPECT_TRUE(RuxCryptoSelfTest());
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), 1) << "a passing self test leaves the count";
}

// Adds nothing to its base; the separate name gives these tests their own suite to instantiate
// over the paths.
class RuxCryptoSelfTestPath : public RuxCryptoPathTest
{
};

TEST_P(RuxCryptoSelfTestPath, AllKnownAnswersPass)
{
    const uint32_t features = GetParam().features;
    // Hardware CTR is expected only with both flags, vectorized SHA-1 with SSSE3 alone. With just
    // the AES flag both queries must answer false.
    EXPECT_EQ(RuxAesIsHardwareCtr(), features == (RUX_CRYPTO_CPU_AES | RUX_CRYPTO_CPU_SSSE3));
    EXPECT_EQ(RuxSha1IsVectorized(), (features & RUX_CRYPTO_CPU_SSSE3) != 0);
    EXPECT_TRUE(RuxCryptoSelfTest());
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, RuxCryptoSelfTestPath, testing::ValuesIn(kRuxCryptoPaths),
                         RuxCryptoPathName);

// A failing known answer tears everything down, whatever the count, and a new initialisation runs
// the whole sequence again and leaves nothing open when it fails.
TEST(RuxCrypto, FailedKnownAnswerLeavesNothingSelectedOrOpen)
{
    ASSERT_TRUE(RuxCryptoInitialize());  // count 2
    const int openBefore = urandomDescriptors();
    // Built while the module still works, so that the reseed below starts from an instantiated
    // generator and fails for lack of entropy, not on the argument checks.
    RuxCtrDrbg normal;
    ASSERT_TRUE(RuxCtrDrbgConstruct(&normal, nullptr, 0));

    RuxCryptoSetSelfTestFaultForTest(true);
    EXPECT_FALSE(RuxCryptoSelfTest());
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), 0);
    EXPECT_FALSE(RuxCryptoIsInitialized());
    // One descriptor fewer: the module's own stream was closed although two references were held.
    EXPECT_EQ(urandomDescriptors(), openBefore - 1);

    RuxAesContext context;
    const uint8_t key[16] = {};
    EXPECT_EQ(RuxAesExpandKey(&context, key, sizeof key), nullptr);
    uint8_t digest[20];
    EXPECT_FALSE(RuxSha1Digest("abc", 3, digest));
    RuxCtrDrbg fresh;
    EXPECT_EQ(RuxCtrDrbgConstruct(&fresh, nullptr, 0), nullptr) << "no entropy source, no cipher";
    EXPECT_FALSE(RuxCtrDrbgReseed(&normal, nullptr, 0));
    // The failed reseed must also have wiped the generator, not merely refused.
    EXPECT_TRUE(RuxCtrDrbgIsUninstantiated(&normal));

    // The fault is still set, so this runs the sequence from a count of 0 and has to clean up
    // after itself.
    EXPECT_FALSE(RuxCryptoInitialize());
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), 0);
    EXPECT_FALSE(RuxCryptoEntropySourceIsOpenForTest());
    EXPECT_EQ(urandomDescriptors(), openBefore - 1);

    RuxCryptoUninitialize();  // at 0: nothing changes
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), 0);

    RuxCryptoSetSelfTestFaultForTest(false);
    ASSERT_TRUE(RuxCryptoInitialize());  // gives back the load-time reference
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), 1);
    // Back to the starting number, so the failed attempt leaked no descriptor and the new one
    // opened exactly one.
    EXPECT_EQ(urandomDescriptors(), openBefore);
    EXPECT_TRUE(RuxAesExpandKey(&context, key, sizeof key));
    RuxAesDestruct(&context);
}

TEST(RuxCrypto, ConstantTimeEqual)
{
    const uint8_t a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 6};
    EXPECT_TRUE(RuxCryptoConstantTimeEqual(a, a, 5));
    EXPECT_FALSE(RuxCryptoConstantTimeEqual(a, b, 5));
    // The arrays differ only at index 4, which a length of 4 leaves out; a length of 0 compares
    // nothing and counts as equal.
    EXPECT_TRUE(RuxCryptoConstantTimeEqual(a, b, 4));
    EXPECT_TRUE(RuxCryptoConstantTimeEqual(a, b, 0));
}
}  // namespace
