#pragma once
// Test support: one macroblock of a same-resolution layer that predicts its residual from its
// base layer in the coefficient domain, with the 4x4 transform: prediction samples, the levels
// the parser (or the encoder's quantiser) leaves in the slice context, and the base layer's
// scaled coefficients. The encoder's reconstruction kernel and the decoder's macroblock
// reconstruction both take it and must give the same samples and non-zero flags.

#include <cstdint>
#include <random>

struct RuxH264ResPredMbFixture
{
    uint8_t predY[256];  // rows of 16
    uint8_t predU[64];   // rows of 8
    uint8_t predV[64];
    int16_t levelsY[4][64];  // four 8x8 quadrants, each 4x4 block at its place, rows of 8
    int16_t levelsU[4][16];  // AC of the four chroma blocks, (0, 0) unused and 0
    int16_t levelsV[4][16];
    int16_t dcU[4];
    int16_t dcV[4];
    int16_t baseY[256];  // the base layer's coefficients at the macroblock, rows of 16
    int16_t baseU[64];   // rows of 8
    int16_t baseV[64];
    uint32_t qp;
    uint32_t qpc;
};

// Values small enough that no scaled, summed or transformed value leaves 16 bits; some luma
// blocks keep neither levels nor base coefficients, so their flags stay 0.
inline RuxH264ResPredMbFixture RuxH264MakeResPredMbFixture(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(0, 255), level(-6, 6), coef(-150, 150);
    RuxH264ResPredMbFixture f{};
    for (uint8_t& v : f.predY) v = static_cast<uint8_t>(sample(rng));
    for (uint8_t& v : f.predU) v = static_cast<uint8_t>(sample(rng));
    for (uint8_t& v : f.predV) v = static_cast<uint8_t>(sample(rng));
    const uint16_t emptyBlocks = static_cast<uint16_t>(rng() | 0x8001);  // raster blocks left out
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const int block = 4 * (y / 4) + x / 4;
            if ((emptyBlocks >> block) & 1)
                continue;
            f.levelsY[2 * (y / 8) + x / 8][8 * (y % 8) + x % 8] = static_cast<int16_t>(level(rng));
            f.baseY[16 * y + x] = static_cast<int16_t>(coef(rng));
        }
    for (int k = 0; k < 4; ++k)
        for (int i = 1; i < 16; ++i)
        {
            f.levelsU[k][i] = static_cast<int16_t>(level(rng));
            f.levelsV[k][i] = static_cast<int16_t>(level(rng));
        }
    for (int k = 0; k < 4; ++k)
    {
        f.dcU[k] = static_cast<int16_t>(level(rng));
        f.dcV[k] = static_cast<int16_t>(level(rng));
    }
    for (int i = 0; i < 64; ++i)
    {
        f.baseU[i] = static_cast<int16_t>(coef(rng));
        f.baseV[i] = static_cast<int16_t>(coef(rng));
    }
    f.qp = 24 + rng() % 6;
    f.qpc = f.qp;  // below 30 with chroma_qp_index_offset 0
    return f;
}
