#include "RuxH264EncSyntax.h"

#include <gtest/gtest.h>

#include <vector>

#include "RuxH264TestBits.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using rux::h264test::Bits;

Bytes writePrefix(sqLyrData* layer, bool annexB, uint32_t* bits)
{
    Bytes out(32, 0);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, out.data(), out.size());
    *bits = RuxPutPrefixNalUnitRbsp(&bs, layer, annexB);
    EXPECT_EQ(*bits, bs.position);
    return Bytes(out.begin(), out.begin() + static_cast<long>(bs.byteIndex));
}

// The header byte and the SVC extension (ITU-T H.264 7.3.1, G.7.3.1.1) of a prefix unit.
Bits prefixHeader(const sqLyrData& l)
{
    Bits b;
    b.u(1, 0).u(2, l.nal_ref_idc).u(5, 14);
    b.u(1, 1).u(1, l.idr_flag).u(6, l.priority_id).u(1, l.no_inter_layer_pred_flag);
    b.u(3, l.dependency_id).u(4, l.quality_id).u(3, l.temporal_id).u(1, l.use_ref_base_pic_flag);
    b.u(1, l.discardable_flag).u(1, l.output_flag).u(2, 3);
    return b;
}

TEST(H264PrefixWriter, Table)
{
    const struct
    {
        const char* name;
        sqLyrData layer;
        bool annexB;
        Bits payload;  // after the four header bytes
        uint8_t adaptiveAfter;
    } rows[] = {
        {"non-reference picture: the header alone",
         {0, 1, 0, 5, 1, 0, 0, 2, 0, 1, 1, nullptr, nullptr, 1, 1, {}, {}, {}},
         false,
         Bits(),
         1},
        {"the same with a start code",
         {0, 1, 0, 5, 1, 0, 0, 2, 0, 1, 1, nullptr, nullptr, 1, 1, {}, {}, {}},
         true,
         Bits(),
         1},
        {"IDR with store_ref_base_pic_flag: no adaptive flag",
         {3, 5, 1, 0, 1, 0, 0, 0, 0, 0, 1, nullptr, nullptr, 1, 1, {}, {}, {}},
         false,
         Bits().u(1, 1).u(1, 0).trailing(),
         1},
        {"reference picture storing its base: adaptive flag 0",
         {2, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, nullptr, nullptr, 1, 1, {}, {}, {}},
         false,
         Bits().u(1, 1).u(1, 0).u(1, 0).trailing(),
         0},
        {"reference picture using the base",
         {1, 1, 0, 63, 0, 7, 15, 7, 1, 0, 0, nullptr, nullptr, 0, 1, {}, {}, {}},
         false,
         Bits().u(1, 0).u(1, 0).u(1, 0).trailing(),
         0},
        {"reference picture without base use",
         {1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, nullptr, nullptr, 0, 1, {}, {}, {}},
         false,
         Bits().u(1, 0).u(1, 0).trailing(),
         1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        sqLyrData layer = row.layer;
        uint32_t bits = 0;
        const Bytes unit = writePrefix(&layer, row.annexB, &bits);
        Bits expected;
        if (row.annexB)
            expected.u(32, 1);
        expected.bytes(prefixHeader(layer).pack()).bytes(row.payload.pack());
        EXPECT_EQ(unit, expected.pack());
        EXPECT_EQ(bits, expected.size());
        EXPECT_EQ(layer.adaptive_ref_base_pic_marking_mode_flag, row.adaptiveAfter);
    }
}
}  // namespace
