/*
 * Turns raw engine output into uniform, ranged and exponential values, and supplies a 48-bit LCG
 * as one such engine. The helpers draw 4 bytes at a time through the operations table, which leads
 * to LcgGenerate for an LCG engine. Each draw advances the engine's state, so results depend on
 * the order of calls.
 */
#include "RuxRandomEngine.h"

#include <cmath>

#include "RuxAssert.h"
#include "RuxStdCLib.h"

namespace
{
constexpr uint64_t kLcgMask = (static_cast<uint64_t>(1) << 48) - 1;
constexpr uint64_t kLcgMultiplier = 0x5DEECE66DULL;
constexpr uint64_t kLcgIncrement = 11;

uint32_t DrawUint32(RuxRandomEngine* engine)
{
    uint32_t value = 0;
    RuxRandomEngineGenerate(engine, &value, sizeof value);
    return value;
}

void LcgGenerate(RuxRandomEngine* engine, void* buffer, size_t n)
{
    // The cast relies on base being the first member of RuxLcgRandomEngine.
    auto* lcg = reinterpret_cast<RuxLcgRandomEngine*>(engine);
    auto* out = static_cast<uint8_t*>(buffer);
    for (; n >= 4; n -= 4, out += 4)
    {
        const uint32_t value = RuxLcgRandomNext(&lcg->random);
        RuxMemCpy(out, &value, 4);
    }
    if (n == 0)
        return;
    // The unused high bytes are dropped, so two 2-byte requests consume two values where one
    // 4-byte request consumes one.
    uint32_t value = RuxLcgRandomNext(&lcg->random);
    for (; n > 0; --n, value >>= 8) *out++ = static_cast<uint8_t>(value);
}

const RuxRandomEngineOperations kLcgOperations = {LcgGenerate};
}  // namespace

void RuxRandomEngineGenerate(RuxRandomEngine* engine, void* buffer, size_t n)
{
    RUX_ASSERT(engine);
    engine->operations->generate(engine, buffer, n);
}

uint32_t RuxRandomUniform(RuxRandomEngine* engine, uint32_t n)
{
    if (n < 2)
        return 0;
    // Values at or above limit would favour the low results; draw again instead.
    const uint32_t q = UINT32_MAX / n;
    // limit is at least 2^31 for any n, so at least half of the possible values are accepted.
    const uint32_t limit = q * n;
    uint32_t value = DrawUint32(engine);
    while (value >= limit) value = DrawUint32(engine);
    // value is below q * n, so the quotient is at most n - 1.
    return value / q;
}

uint32_t RuxRandomUniformRange(RuxRandomEngine* engine, uint32_t low, uint32_t high)
{
    const uint32_t n = high - low + 1;
    // The whole 32-bit range wraps n to 0; every drawn value is then a valid answer.
    if (n == 0)
        return DrawUint32(engine);
    return low + RuxRandomUniform(engine, n);
}

double RuxRandomExponential(RuxRandomEngine* engine, double mean)
{
    const double v = DrawUint32(engine);
    // v / 2^32 stays below 1, so the logarithm never sees 0; the largest result is about 22.18
    // times mean.
    return -mean * std::log(1.0 - v / 4294967296.0);
}

RuxLcgRandom* RuxLcgRandomConstruct(RuxLcgRandom* random, uint64_t seed)
{
    random->state = seed & kLcgMask;
    return random;
}

void RuxLcgRandomDestruct(RuxLcgRandom*) {}

uint32_t RuxLcgRandomNext(RuxLcgRandom* random)
{
    const uint64_t s = random->state & kLcgMask;
    // The product may overflow 64 bits, but that wrap keeps the low 48 bits intact.
    random->state = (s * kLcgMultiplier + kLcgIncrement) & kLcgMask;
    return static_cast<uint32_t>(s >> 16);
}

RuxLcgRandomEngine* RuxLcgRandomEngineConstruct(RuxLcgRandomEngine* engine, uint64_t seed)
{
    engine->base.operations = &kLcgOperations;
    RuxLcgRandomConstruct(&engine->random, seed);
    return engine;
}

void RuxLcgRandomEngineDestruct(RuxLcgRandomEngine*) {}

RuxRandomEngine* RuxLcgRandomEngineGetEngine(RuxLcgRandomEngine* engine)
{
    return &engine->base;
}
