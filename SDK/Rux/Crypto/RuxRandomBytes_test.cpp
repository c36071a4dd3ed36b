/*
 * Exercises the random service through its public calls, and uses the test hooks to see what each
 * call did to the generator and the pool. The fixture starts the service and empties the pool
 * before each test, so expected pool sizes can be exact numbers. The tests cover how requests
 * split between generator and pool, wiping, permanent failure, and the engine handle with parallel
 * callers.
 */
#include "RuxRandomBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "RuxCrypto.h"
#include "RuxCryptoTesting.h"
#include "RuxCtrDrbg.h"

namespace
{
class RuxRandomBytesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxRandomInitialize());
        // The pool survives re-initialisation; start each test with it empty.
        std::vector<uint8_t> drain(RuxRandomGetPoolRemainingForTest());
        // Asking for exactly what is left fits the pool, so this empties it without triggering a
        // refill.
        ASSERT_TRUE(RuxRandomGetBytes(drain.data(), drain.size()));
        ASSERT_EQ(RuxRandomGetPoolRemainingForTest(), 0u);
    }
    void TearDown() override { RuxRandomUninitialize(); }

    // Each generate call of the service's generator is one generate step.
    static uint64_t generatorCalls() { return RuxRandomGetGeneratorForTest()->reseedCounter; }
};

TEST_F(RuxRandomBytesTest, DrawsFromGeneratorAndPool)
{
    const struct
    {
        size_t length;
        uint64_t generatorCalls;
        // For 501 bytes, the first 500 come straight from the generator and the last one forces a
        // refill: two generator calls, 499 bytes left.
        size_t poolLeft;
    } cases[] = {{0, 0, 0}, {1, 1, 499}, {500, 1, 0}, {501, 2, 499}, {1000, 2, 0}, {1001, 3, 499}};
    for (const auto& c : cases)
    {
        std::vector<uint8_t> drain(RuxRandomGetPoolRemainingForTest());
        ASSERT_TRUE(RuxRandomGetBytes(drain.data(), drain.size()));
        const uint64_t before = generatorCalls();
        // The extra zero byte at the end is a guard that must survive the call.
        std::vector<uint8_t> out(c.length + 1, 0);
        ASSERT_TRUE(RuxRandomGetBytes(out.data(), c.length));
        EXPECT_EQ(generatorCalls() - before, c.generatorCalls) << c.length;
        EXPECT_EQ(RuxRandomGetPoolRemainingForTest(), c.poolLeft) << c.length;
        EXPECT_EQ(out[c.length], 0) << "nothing written past the request";
        // Checks that the output is not all zeros. Short requests are exempt, since one random
        // byte can rightly be zero.
        if (c.length >= 32)
        {
            EXPECT_NE(std::count(out.begin(), out.end() - 1, 0), static_cast<long>(c.length));
        }
    }
}

TEST_F(RuxRandomBytesTest, LargerRequestDropsTheRestAndRefills)
{
    uint8_t out[400];
    ASSERT_TRUE(RuxRandomGetBytes(out, 1));
    ASSERT_TRUE(RuxRandomGetBytes(out, 400));
    EXPECT_EQ(RuxRandomGetPoolRemainingForTest(), 99u);
    const uint64_t before = generatorCalls();
    // With 99 bytes left, 100 do not fit: the 99 are dropped, one refill follows, and 500 - 100 =
    // 400 remain.
    ASSERT_TRUE(RuxRandomGetBytes(out, 100));
    EXPECT_EQ(generatorCalls() - before, 1u);
    EXPECT_EQ(RuxRandomGetPoolRemainingForTest(), 400u);
}

// Bytes handed out are the pool's next bytes and are wiped from it.
TEST_F(RuxRandomBytesTest, HandedOutBytesAreWipedFromThePool)
{
    uint8_t first[1];
    ASSERT_TRUE(RuxRandomGetBytes(first, 1));
    const uint8_t* pool = RuxRandomGetPoolForTest();
    uint8_t expected[64];
    // The snapshot has to be taken before the call, which wipes these bytes. It starts at offset 1
    // because the first request used byte 0.
    std::memcpy(expected, pool + 1, sizeof expected);
    uint8_t out[64];
    ASSERT_TRUE(RuxRandomGetBytes(out, sizeof out));
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
    EXPECT_TRUE(std::all_of(pool, pool + 65, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(
        std::all_of(pool + 65, pool + RUX_RANDOM_POOL_SIZE, [](uint8_t b) { return b == 0; }));
}

// After a failed self test the next generation fails and wipes the generator; from then on every
// call fails, the pool included, until the service is initialised again.
TEST_F(RuxRandomBytesTest, GeneratorFailureIsFinalUntilReinitialised)
{
    uint8_t out[600];
    ASSERT_TRUE(RuxRandomGetBytes(out, 1));  // 499 bytes left in the pool

    RuxCryptoSetSelfTestFaultForTest(true);
    EXPECT_FALSE(RuxCryptoSelfTest());
    // Switching the fault off does not undo the failed self test, so the 600-byte request below
    // still fails.
    RuxCryptoSetSelfTestFaultForTest(false);
    EXPECT_TRUE(RuxRandomGetBytes(out, 1)) << "served from the pool, no generation";
    // 600 bytes exceed the pool size, so this call must reach the generator, unlike the one
    // before.
    EXPECT_FALSE(RuxRandomGetBytes(out, 600));
    EXPECT_TRUE(RuxCtrDrbgIsUninstantiated(RuxRandomGetGeneratorForTest()));
    EXPECT_FALSE(RuxRandomGetBytes(out, 1));

    RuxRandomUninitialize();             // the crypto count is already 0
    ASSERT_TRUE(RuxCryptoInitialize());  // the load-time reference
    // The service has to be running again when the test ends, because TearDown uninitialises it.
    ASSERT_TRUE(RuxRandomInitialize());
    EXPECT_TRUE(RuxRandomGetBytes(out, 600));
}

TEST_F(RuxRandomBytesTest, EngineAndConcurrentCallers)
{
    RuxRandomEngine engine;
    ASSERT_EQ(RuxRandomGetEngine(&engine), &engine);
    uint8_t one[1];
    ASSERT_TRUE(RuxRandomGetBytes(one, 1));
    const size_t left = RuxRandomGetPoolRemainingForTest();
    EXPECT_LT(RuxRandomUniform(&engine, 10), 10u);
    // SetUp and the single byte above leave 499 in the pool, so at most 495 may remain; the bound
    // allows the helper to draw more than 4 bytes.
    EXPECT_LE(RuxRandomGetPoolRemainingForTest(), left - 4) << "the engine draws from the service";

    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock; they are read after
    // the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t, &failures]
            {
                uint8_t buffer[700];
                // Sizes run from 1 to 700, mixing pool-only requests with ones that also draw
                // directly, and never exceed the buffer.
                for (int i = 0; i < 200; ++i)
                    failures[t] += RuxRandomGetBytes(buffer, 1 + (i * 37 + t) % 700) ? 0 : 1;
            });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), 4);
}
}  // namespace
