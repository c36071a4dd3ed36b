// The macroblock edge filters of the kernel table, portable forms: every line through the
// deblocking line filters with its group's strength, so bS 4 takes the strong filter per group.
#include "RuxH264CodecFnTable.h"
#include "RuxH264DeblockFilters.h"

namespace
{
// Luma: four edges of sixteen lines, groups of four. `across` steps over the edge, `along` from
// one line to the next.
void LumaEdges(uint8_t* block, ptrdiff_t across, ptrdiff_t along, const uint8_t alpha[2],
               const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16])
{
    for (int e = 0; e < 4; ++e)
    {
        const int k = e == 0 ? 0 : 1;
        for (int line = 0; line < 16; ++line)
        {
            const int g = line / 4;
            RuxH264FilterLumaLine(block + 4 * e * across + line * along, across, bS[4 * e + g],
                                  alpha[k], beta[k], tc0[4 * e + g]);
        }
    }
}

// Chroma: two edges of eight lines, groups of two; edge e reads strengths 8e + g.
void ChromaEdges(uint8_t* block, ptrdiff_t across, ptrdiff_t along, const uint8_t alpha[2],
                 const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16])
{
    for (int e = 0; e < 2; ++e)
        for (int line = 0; line < 8; ++line)
        {
            const int g = line / 2;
            RuxH264FilterChromaLine(block + 4 * e * across + line * along, across, bS[8 * e + g],
                                    alpha[e], beta[e], tc0[4 * e + g]);
        }
}
}  // namespace

void RuxH264DeblockLumaEdgesV(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                              const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16])
{
    LumaEdges(block, 1, pitch, alpha, beta, tc0, bS);
}

void RuxH264DeblockChromaEdgesV(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16])
{
    ChromaEdges(block, 1, pitch, alpha, beta, tc0, bS);
}

void RuxH264DeblockLumaEdgesH(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                              const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16])
{
    LumaEdges(block, pitch, 1, alpha, beta, tc0, bS);
}

void RuxH264DeblockChromaEdgesH(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16])
{
    ChromaEdges(block, pitch, 1, alpha, beta, tc0, bS);
}
