// Inter-layer deblocking of a reference layer's intra macroblocks: which edges it filters, with
// which thresholds, and that it agrees with the first stage where both rule sets coincide.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "RuxH264Deblock.h"
#include "RuxH264DeblockTestPicture.h"

namespace
{
int BlockAt(int x, int y)
{
    return 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + x % 2;
}

// A layer picture of w x h intra macroblocks in one slice, all at QP 30.
struct Layer : RuxH264DeblockTestPicture
{
    Layer(uint32_t w, uint32_t h) : RuxH264DeblockTestPicture(w, h, 30) {}
    // Flat areas with a step of `step` at every macroblock's left edge (luma and chroma), so only
    // the left macroblock edges can change anything.
    void Steps(int step)
    {
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x)
                Y(x, y) = static_cast<uint8_t>(100 + step * (x / 16));
        for (int p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < picture.height / 2; ++y)
                for (uint32_t x = 0; x < picture.width / 2; ++x)
                    C(p, x, y) = static_cast<uint8_t>(100 + step * (x / 8));
    }
    // Steps of 2 every 4 samples across the rows: every vertical edge is a candidate.
    void Stripes()
    {
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x)
                Y(x, y) = static_cast<uint8_t>(100 + 2 * (x / 4));
        for (int p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < picture.height / 2; ++y)
                for (uint32_t x = 0; x < picture.width / 2; ++x)
                    C(p, x, y) = static_cast<uint8_t>(100 + 2 * (x / 4));
    }
    void Run(int32_t idc, int32_t offsetA = 0, int32_t offsetB = 0, int32_t spatialMode = 0)
    {
        RuxH264DeblockSliceMbRange(&picture, records.data(), widthMbs, availability.data(), 0,
                                   static_cast<uint32_t>(records.size() - 1), idc, offsetA, offsetB,
                                   spatialMode);
    }
    std::vector<uint8_t> Planes()
    {
        std::vector<uint8_t> all;
        for (uint32_t y = 0; y < picture.height; ++y)
            all.insert(all.end(), &Y(0, y), &Y(0, y) + picture.width);
        for (int p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < picture.height / 2; ++y)
                all.insert(all.end(), &C(p, 0, y), &C(p, 0, y) + picture.width / 2);
        return all;
    }
};

void ThresholdsAndIdcDecideWhatIsFiltered()
{
    // qpY 30 with FilterOffsetA -4 gives indexA 26 (alpha 15, from ITU-T H.264 Table 8-16) and
    // 30 alone alpha 25, so a step of 14 passes both and a step of 20 only the second; qpY 2 with
    // -4 gives indexA 0 (alpha 0), where nothing passes. The offsets arrive in the low byte.
    const struct
    {
        const char* what;
        int qp, step;
        int32_t idc, offsetA;
        bool filtered;
    } rows[] = {
        {"idc 1 filters nothing", 30, 14, 1, 0, false},
        {"indexA 30 passes 20", 30, 20, 0, 0, true},
        {"indexA 26 stops 20", 30, 20, 0, -4, false},
        {"indexA 26 as the low byte 0xFC", 30, 20, 0, 0x1FC, false},
        {"indexA 26 passes 14", 30, 14, 0, -4, true},
        {"indexA 0 passes nothing", 2, 1, 0, -4, false},
        {"indexA 0 without offset at qp 2", 2, 1, 0, 0, false},
        {"idc 2 within one slice", 30, 14, 2, 0, true},
        {"idc 4 luma only", 30, 14, 4, 0, true},
    };
    for (const auto& row : rows)
    {
        Layer layer(2, 1);
        for (auto& r : layer.records) r.qpY = r.qpC = r.qpCr = static_cast<uint8_t>(row.qp);
        layer.Steps(row.step);
        const auto before = layer.Planes();
        layer.Run(row.idc, row.offsetA);
        EXPECT_EQ(layer.Y(16, 5) != 100 + row.step, row.filtered) << row.what;
        EXPECT_EQ(layer.Y(15, 5) != 100, row.filtered) << row.what;
        const bool chroma = row.filtered && row.idc <= 3;
        for (int p = 0; p < 2; ++p)
            EXPECT_EQ(layer.C(p, 8, 3) != 100 + row.step, chroma) << row.what << " plane " << p;
        if (!row.filtered)
        {
            EXPECT_EQ(layer.Planes(), before) << row.what;
        }
    }
}

void InterNeighboursAndIblPairsKeepTheirEdges()
{
    // An intra macroblock beside an inter one: the shared column stays, even with idc 0, and the
    // inter macroblock's own samples are not touched at all.
    {
        Layer layer(2, 1);
        layer.records[0].mbType = RUX_H264_MB_FIRST_INTER;
        layer.Stripes();
        const auto before = layer.Planes();
        layer.Run(0);
        for (int y = 0; y < 16; ++y)
        {
            for (int x = 0; x < 16; ++x) EXPECT_EQ(layer.Y(x, y), before[y * 32 + x]) << x;
            EXPECT_EQ(layer.Y(16, y), before[y * 32 + 16]) << y;
        }
        EXPECT_NE(layer.Y(20, 5), before[5 * 32 + 20]);  // internal edge 1 of the intra one
    }
    // Two I_BL macroblocks without coefficients: with spatial mode 1 nothing at all is filtered
    // (edges and internal edges take the coefficient rule); with mode 0 they are intra, so the
    // shared edge is filtered with bS 4, which changes p1 and q1 on a gentle step.
    for (int32_t mode : {1, 0})
    {
        Layer layer(2, 1);
        for (auto& r : layer.records) r.mbType = RUX_H264_MB_I_BL;
        layer.Steps(4);
        const auto before = layer.Planes();
        layer.Run(0, 0, 0, mode);
        if (mode == 1)
        {
            EXPECT_EQ(layer.Planes(), before);
            // A coefficient beside segment 2 of the shared edge filters only that segment.
            layer.records[1].nonZero[BlockAt(0, 2)] = 1;
            layer.Run(0, 0, 0, mode);
            EXPECT_EQ(layer.Y(16, 3), 104);
            EXPECT_NE(layer.Y(16, 9), 104);
        }
        else
        {
            EXPECT_NE(layer.Y(17, 3), 104);  // the strong filter reaches q1
            EXPECT_NE(layer.Y(14, 3), 100);  // and p1
        }
    }
}

void SliceEdgesChromaAndRepeatedCalls()
{
    // Two slices, one per macroblock: idc 3 and 6 keep the slice edge, 0 filters across it; 4, 5
    // and 6 leave chroma alone.
    for (int32_t idc : {0, 2, 3, 4, 5, 6})
    {
        Layer layer(2, 1);
        layer.availability[1] &= static_cast<uint8_t>(~RUX_H264_AVAIL_LEFT);
        layer.Stripes();
        const auto before = layer.Planes();
        layer.Run(idc);
        const bool across = idc == 0 || idc == 4;
        EXPECT_EQ(layer.Y(16, 5) != before[5 * 32 + 16], across) << idc;
        EXPECT_NE(layer.Y(20, 5), before[5 * 32 + 20]) << idc;  // internal edges always
        bool chromaChanged = false;
        for (int p = 0; p < 2; ++p)
            for (int x = 0; x < 16; ++x) chromaChanged |= layer.C(p, x, 3) != 100 + 2 * (x / 4);
        EXPECT_EQ(chromaChanged, idc <= 3) << idc;
    }
    // No marks: a second call over the same range filters again.
    // (A step of 6 is smoothed to 100 101 102 102 | 104 105 105 106, which the strong filter
    // changes again.)
    Layer layer(2, 1);
    layer.Steps(6);
    layer.Run(0);
    const auto once = layer.Planes();
    layer.Run(0);
    EXPECT_NE(layer.Planes(), once);
}

void AllIntraPictureEqualsTheFirstStage()
{
    // Where every macroblock is intra, both rule sets give the same strengths: the inter-layer
    // filter with the slice's settings as arguments must equal the first stage with them in the
    // records, over random samples, QPs, 8x8 transforms and I_BL macroblocks under mode 0.
    std::mt19937 rng(48);
    for (int32_t idc : {0, 2, 4})
    {
        Layer interLayer(4, 3), stage(4, 3);
        std::uniform_int_distribution<int> sample(90, 130), qp(20, 51), kind(0, 3);
        for (size_t i = 0; i < interLayer.records.size(); ++i)
        {
            RuxH264MbInfo& r = interLayer.records[i];
            const int k = kind(rng);
            r.mbType = static_cast<uint8_t>(k == 3 ? RUX_H264_MB_I_BL : k);
            r.transform8x8 = k == 1;
            r.qpY = static_cast<uint8_t>(qp(rng));
            r.qpC = static_cast<uint8_t>(qp(rng));
            r.qpCr = static_cast<uint8_t>(qp(rng));
            RuxH264MbInfo& s = stage.records[i];
            s = r;
            s.disableDeblockingFilterIdc = static_cast<uint8_t>(idc);
            s.filterOffsetA = -2;
            s.filterOffsetB = 4;
        }
        stage.availability[5] &= static_cast<uint8_t>(~RUX_H264_AVAIL_LEFT);
        interLayer.availability[5] = stage.availability[5];
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                interLayer.Y(x, y) = stage.Y(x, y) = static_cast<uint8_t>(sample(rng));
        for (int p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < 24; ++y)
                for (uint32_t x = 0; x < 32; ++x)
                    interLayer.C(p, x, y) = stage.C(p, x, y) = static_cast<uint8_t>(sample(rng));
        interLayer.Run(idc, -2, 4, 0);
        RuxH264DeblockMbRange(&stage.picture, stage.records.data(), stage.availability.data(), 4, 0,
                              11, 0);
        EXPECT_EQ(interLayer.Planes(), stage.Planes()) << idc;
    }
}
TEST(H264DeblockInterLayer, EdgesThresholdsAndAgreementWithTheFirstStage)
{
    {
        SCOPED_TRACE("ThresholdsAndIdcDecideWhatIsFiltered");
        ThresholdsAndIdcDecideWhatIsFiltered();
    }
    {
        SCOPED_TRACE("InterNeighboursAndIblPairsKeepTheirEdges");
        InterNeighboursAndIblPairsKeepTheirEdges();
    }
    {
        SCOPED_TRACE("SliceEdgesChromaAndRepeatedCalls");
        SliceEdgesChromaAndRepeatedCalls();
    }
    {
        SCOPED_TRACE("AllIntraPictureEqualsTheFirstStage");
        AllIntraPictureEqualsTheFirstStage();
    }
}
}  // namespace
