#pragma once
// The residual arithmetic of the codec: the encoder's forward transforms and quantisation with its
// own rounding offsets and the rule that drops sparse blocks, and the decoding half
// (dequantisation, inverse 8x8 transform, DC paths) exactly as a decoder performs it with flat
// scaling matrices, so that the encoder reconstructs what a decoder will. With them live the tables
// both sides read: the forward multipliers, the quantiser parameters, the zig-zag scans and the
// chroma QP mapping. The dequantisation scales are normAdjust4x4 / normAdjust8x8 of
// RuxH264CoefPred.h, shifted by QP / 6 where they are used.
//
// Everything here is portable and stateless; the encoder's vector kernels follow the same rules
// bit for bit. Values are signed 16-bit with wrap-around unless a line says otherwise.

#include <array>
#include <cstdint>

// ---- Tables ----

// Scans as (column, row) pairs; a level sits at row * stride + column.
struct RuxH264ScanPos
{
    uint8_t column;
    uint8_t row;
};
extern const RuxH264ScanPos RuxH264ScanChromaDc[4];
// Frame zig-zags of 4x4 and 8x8 blocks.
extern const RuxH264ScanPos RuxH264Scan4x4[16];
extern const std::array<RuxH264ScanPos, 64> RuxH264Scan8x8;

// QPc by qPI (0..51).
extern const std::array<uint8_t, 52> kRuxH264ChromaQp;
// QPc of a luma QP and the picture's chroma_qp_index_offset: qPI is clipped to 0..51 first.
uint32_t RuxH264ChromaQpOf(int32_t qp, int32_t chromaQpIndexOffset);

// Forward multipliers: [QP % 6][row * 4 + column] and [QP % 6][row * 8 + column].
extern const std::array<std::array<int32_t, 16>, 6> kRuxH264Mf4;
extern const std::array<std::array<int16_t, 64>, 6> kRuxH264Mf8;

// Quantiser parameters: [block kind][row][QP] with the rows below; the rounding row of a kernel is
// RUX_H264_QUANT_ROW_INTER + its intra selection (0 inter, 1 intra).
enum
{
    RUX_H264_QUANT_4X4 = 0,
    RUX_H264_QUANT_8X8 = 1,
    RUX_H264_QUANT_DC = 2,
};
enum
{
    RUX_H264_QUANT_ROW_QBITS = 0,
    RUX_H264_QUANT_ROW_M = 1,
    RUX_H264_QUANT_ROW_INTER = 2,
    RUX_H264_QUANT_ROW_INTRA = 3,
};
extern const std::array<std::array<std::array<int32_t, 52>, 4>, 3> kRuxH264QuantParams;

// The coefficient-cost rule's cost of a non-zero level by the zero run before it.
extern const std::array<uint8_t, 16> kRuxH264CoefCost;

// Dequantisation scales of a QP: normAdjust << QP / 6.
int16_t RuxH264D4(uint32_t qp, uint32_t i, uint32_t j);
int16_t RuxH264D8(uint32_t qp, uint32_t i, uint32_t j);

// ---- Forward half (the encoder's) ----

// In place; the strides count values. Columns first for 4x4, rows first for 8x8.
void RuxH264Forward4x4(int16_t* block, uint32_t stride);
void RuxH264Forward8x8(int16_t* block, uint32_t stride);
// Intra 16x16 luma DC (raster 4x4 of the blocks' sums): (H . D . H) >> 1, in place.
void RuxH264ForwardLumaDc(int16_t dc[16]);
// Chroma DC: H2 . c . H2, no shift, in place (order F00, F01, F10, F11).
void RuxH264ForwardChromaDc(int16_t dc[4]);

// One coefficient: (|x| * mf + f) >> qbits in 32 bits, at most 32767, with x's sign.
inline int16_t RuxH264QuantCoef(int16_t x, int32_t mf, int32_t f, int32_t qbits)
{
    const int32_t a = x < 0 ? -static_cast<int32_t>(x) : x;
    int32_t q = (static_cast<int32_t>(static_cast<int16_t>(a)) * mf + f) >> qbits;
    if (q > 32767)
        q = 32767;
    return static_cast<int16_t>(x < 0 ? -q : q);
}

// Quantises a block in place with QP and the rounding of `intra` (0 or 1); answers the block
// descriptor: bits 0..4 the number of non-zero levels, bit 7 when level (0, 0) is non-zero.
uint32_t RuxH264Quant4x4(int16_t* block, uint32_t stride, uint32_t qp, uint32_t intra);
uint32_t RuxH264Quant8x8(int16_t* block, uint32_t stride, uint32_t qp, uint32_t intra);
uint32_t RuxH264QuantDc(int16_t* dc, uint32_t count, uint32_t qp, uint32_t intra);

// ---- Coefficient-cost rule ----

// Cost of one 4x4 block scanned in zig-zag order from firstScan: the table's cost per non-zero
// level by its run, or 255 when a level exceeds 1 in magnitude.
uint32_t RuxH264BlockCost(const int16_t* block, uint32_t stride, uint32_t firstScan);
// Luma of an inter macroblock: four quadrants of 64 levels (each 4x4 block at its place, row
// stride 8, whatever the transform size). Clears quadrants of cost 4 or less, then everything when
// the coded quadrants cost 5 or less together; keeps *cbpY in step.
void RuxH264EliminateLuma(int16_t (*coefY)[64], uint8_t* cbpY);
// One chroma component's four blocks: true, and every level of the four blocks cleared, when its
// AC (zig-zag 1..15) costs 3 or less.
bool RuxH264EliminateChromaAc(int16_t (*coef)[16]);
// Low QPs (luma QP 17 or less) with cbpC 1: a component whose DC levels add up to at most 1 in
// magnitude loses them; cbpC becomes 0 when both did.
void RuxH264ChromaDcRule(uint32_t qp, int16_t dcU[4], int16_t dcV[4], uint8_t* cbpC);

// ---- Decoding half (as a decoder performs it) ----

// level * D4 (low 16 bits); source and destination may be the same block.
void RuxH264Dequant4x4(const int16_t* levels, uint32_t levelStride, int16_t* out,
                       uint32_t outStride, uint32_t qp);
// (level * D8 + 2) >> 2 in 32 bits, saturated to 16 bits.
void RuxH264Dequant8x8(const int16_t* levels, uint32_t levelStride, int16_t* out,
                       uint32_t outStride, uint32_t qp);
// Intra 16x16 luma DC: c = H . L . H, then (c * D4(QP, 0, 0) + 2) >> 2 in 32 bits.
void RuxH264DequantLumaDc(const int16_t levels[16], int16_t out[16], uint32_t qp);
// Chroma DC: c_k = L_k * D4(QPc, 0, 0) (low 16 bits, for the inter-layer sums), and
// f = ((H2 . L . H2) * D4(QPc, 0, 0)) >> 1 in 32 bits.
void RuxH264DequantChromaDc(const int16_t levels[4], int16_t c[4], int16_t f[4], uint32_t qpc);
// Inverse 8x8 transform, rows first; in and out may be the same block.
void RuxH264Inverse8x8(const int16_t* in, uint32_t inStride, int16_t* out, uint32_t outStride);

inline uint8_t RuxH264ClipSample(int16_t sum)
{
    return static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
}
