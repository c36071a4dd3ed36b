/*
 * Tests the LCG against hand-computed steps and the random helpers against known draws.
 * ScriptedEngine stands in for a generator: its operations table points at ScriptedGenerate, which
 * hands out listed values in order, so a test can choose exactly what a helper sees and count how
 * much it drew. The range test uses the real LCG with a constant seed, so its outcome is
 * repeatable.
 */
#include "RuxRandomEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Replays a fixed list of 32-bit values and counts the bytes asked for.
struct ScriptedEngine
{
    // Must stay first: ScriptedGenerate casts the base pointer back to the whole struct.
    RuxRandomEngine base;
    std::vector<uint32_t> values;
    size_t next = 0;
    size_t bytesDrawn = 0;
};

void ScriptedGenerate(RuxRandomEngine* engine, void* buffer, size_t n)
{
    auto* scripted = reinterpret_cast<ScriptedEngine*>(engine);
    ASSERT_EQ(n, 4u);
    // at() throws once the script runs out, so a helper that draws too often fails its test.
    const uint32_t value = scripted->values.at(scripted->next++);
    std::memcpy(buffer, &value, 4);
    scripted->bytesDrawn += n;
}

const RuxRandomEngineOperations kScripted = {ScriptedGenerate};

// Leaves next and bytesDrawn alone, so it expects a freshly declared engine.
ScriptedEngine* MakeScripted(ScriptedEngine& engine, std::vector<uint32_t> values)
{
    engine.base.operations = &kScripted;
    engine.values = std::move(values);
    return &engine;
}

TEST(RuxLcgRandom, SequenceFromSeedZero)
{
    RuxLcgRandom random;
    RuxLcgRandomConstruct(&random, 0);
    EXPECT_EQ(RuxLcgRandomNext(&random), 0u);
    EXPECT_EQ(random.state, 11u);
    EXPECT_EQ(RuxLcgRandomNext(&random), 0u);
    // The first two outputs are 0 because states 0 and 11 have nothing above bit 15. The third
    // state is 277363943098, which shifted right by 16 gives 4232237.
    const uint64_t third = ((11 * 0x5DEECE66DULL + 11) & ((1ULL << 48) - 1)) >> 16;
    EXPECT_EQ(RuxLcgRandomNext(&random), static_cast<uint32_t>(third));
}

TEST(RuxLcgRandom, SeedKeepsLow48Bits)
{
    RuxLcgRandom a;
    RuxLcgRandom b;
    // The thirteen hex digits already reach past bit 47, so both seeds are cut, to 0xBCD123456789.
    RuxLcgRandomConstruct(&a, 0xABCD123456789ULL | (0xFFFFULL << 48));
    RuxLcgRandomConstruct(&b, 0xABCD123456789ULL);
    EXPECT_EQ(a.state, b.state);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(RuxLcgRandomNext(&a), RuxLcgRandomNext(&b));
}

TEST(RuxLcgRandomEngine, FillsWholeValuesThenLowBytesOfOneMore)
{
    RuxLcgRandom reference;
    RuxLcgRandomConstruct(&reference, 12345);
    uint32_t expected[3];
    for (uint32_t& value : expected) value = RuxLcgRandomNext(&reference);

    RuxLcgRandomEngine engine;
    RuxLcgRandomEngineConstruct(&engine, 12345);
    // Eleven bytes take two whole values and the low three bytes of a third, which leaves both
    // generators just before their fourth.
    uint8_t buffer[11] = {};
    RuxRandomEngineGenerate(RuxLcgRandomEngineGetEngine(&engine), buffer, sizeof buffer);
    uint8_t want[12];
    std::memcpy(want, expected, sizeof want);  // little-endian host
    EXPECT_EQ(std::memcmp(buffer, want, sizeof buffer), 0);
    // The fourth value was consumed for the three trailing bytes.
    EXPECT_EQ(RuxLcgRandomNext(&engine.random), RuxLcgRandomNext(&reference));
}

TEST(RuxRandomUniform, RejectsTheBiasedTopAndDividesByQuotient)
{
    ScriptedEngine engine;
    // n = 10: q = 429496729, limit = 4294967290; the first value is rejected.
    MakeScripted(engine, {4294967290u, 429496729u * 7 + 5});
    // The accepted value lies 5 above 7 * q, so division gives 7; taking it modulo 10 would give
    // 8.
    EXPECT_EQ(RuxRandomUniform(&engine.base, 10), 7u);
    EXPECT_EQ(engine.bytesDrawn, 8u);
}

TEST(RuxRandomUniform, BelowTwoDrawsNothing)
{
    ScriptedEngine engine;
    MakeScripted(engine, {});
    EXPECT_EQ(RuxRandomUniform(&engine.base, 1), 0u);
    EXPECT_EQ(RuxRandomUniform(&engine.base, 0), 0u);
    EXPECT_EQ(engine.bytesDrawn, 0u);
}

TEST(RuxRandomUniform, RangeStaysInBoundsOverTheLcg)
{
    RuxLcgRandomEngine engine;
    RuxLcgRandomEngineConstruct(&engine, 99);
    bool seen[7] = {};
    for (int i = 0; i < 500; ++i)
    {
        const uint32_t value = RuxRandomUniformRange(&engine.base, 10, 16);
        ASSERT_GE(value, 10u);
        ASSERT_LE(value, 16u);
        seen[value - 10] = true;
    }
    for (bool s : seen) EXPECT_TRUE(s);
}

TEST(RuxRandomUniform, FullRangeAnswersTheDrawnValue)
{
    ScriptedEngine engine;
    MakeScripted(engine, {0xDEADBEEF});
    // high - low + 1 wraps to 0 here, which selects the direct draw.
    EXPECT_EQ(RuxRandomUniformRange(&engine.base, 0, 0xFFFFFFFF), 0xDEADBEEFu);
}

TEST(RuxRandomExponential, FollowsTheInverseDistribution)
{
    ScriptedEngine engine;
    // A draw of 0 gives ln 1 = 0, and 0x80000000 is half of 2^32, giving -3 * ln 0.5.
    MakeScripted(engine, {0, 0x80000000u});
    EXPECT_EQ(RuxRandomExponential(&engine.base, 3.0), 0.0);
    EXPECT_DOUBLE_EQ(RuxRandomExponential(&engine.base, 3.0), 3.0 * std::log(2.0));
}
}  // namespace
