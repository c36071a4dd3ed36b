/*
 * Checks the prefix NAL unit reader against hand-built RBSPs and against what the encoder's writer
 * produces. The reader depends on fields already in the layer record, so each test sets
 * nal_ref_idc, idr_flag and use_ref_base_pic_flag first, either directly or by parsing the NAL
 * unit header. Flags are preset to values a one-bit read cannot give, which tells a skipped field
 * from one read as 0. The round trip then cuts the payload short and shrinks the output block to
 * test the bounds on both sides.
 */
#include "RuxH264DecSyntax.h"

#include <gtest/gtest.h>

#include <vector>

#include "RuxH264EncSyntax.h"
#include "RuxH264TestBits.h"
#include "RuxH264TestEnvironment.h"
#include "RuxLogCapture.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using rux::h264test::Bits;
using rux::h264test::GuardedBytes;

// The bit reader gets exactly the RBSP's length, so a read past the end shows up as status 33. A
// caller that passes position also learns how many bits were consumed.
uint32_t readPrefix(const Bytes& rbsp, RuxH264SQLyrData* layer, size_t* position = nullptr)
{
    GuardedBytes bytes(rbsp);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, bytes.data(), bytes.size());
    const uint32_t status = RuxGetPrefixNalUnitRbsp(&bs, layer);
    if (position)
        *position = bs.position;
    return status;
}

// The store flag starts at 1 and the adaptive flag at 9, so a test sees whether the reader
// overwrote them. A one-bit field cannot yield 9: finding it afterwards means the flag was not
// read.
RuxH264SQLyrData layerWith(uint8_t nalRefIdc, uint8_t idr, uint8_t useRefBase)
{
    RuxH264SQLyrData layer{};
    layer.nal_ref_idc = nalRefIdc;
    layer.nal_unit_type = 14;
    layer.idr_flag = idr;
    layer.use_ref_base_pic_flag = useRefBase;
    layer.store_ref_base_pic_flag = 1;
    layer.refCtrl.adaptive_ref_base_pic_marking_mode_flag = 9;
    return layer;
}

// With use_ref_base_pic_flag 1 and idr_flag 0 the adaptive flag would be due, so nal_ref_idc 0
// alone has to stop the reader. The store flag is still cleared from 1 to 0 although no bit is
// read. position starts at 1 so that the 0 must come from the reader's own count.
TEST(H264PrefixReader, NonReferenceReadsNothing)
{
    RuxH264SQLyrData layer = layerWith(0, 0, 1);
    size_t position = 1;
    EXPECT_EQ(readPrefix({}, &layer, &position), 0u);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(layer.store_ref_base_pic_flag, 0);
    EXPECT_EQ(layer.refCtrl.adaptive_ref_base_pic_marking_mode_flag, 9);
}

TEST(H264PrefixReader, Table)
{
    // A full list: operation i is 1 with the value i * 100, so the last slot holds 1500. The bit
    // after it is the extension flag, and a reader that looked for a terminator there would
    // misread the rest.
    Bits sixteen;
    sixteen.u(1, 1).u(1, 1);  // store, adaptive
    for (int i = 0; i < 16; ++i) sixteen.ue(1).ue(static_cast<uint64_t>(i) * 100);
    sixteen.u(1, 0).trailing();  // what follows the sixteenth operation
    // adaptive 9 in a row means the flag must stay unread. ops lists just the leading operations
    // to compare, and an empty list skips that check.
    const struct
    {
        const char* name;
        RuxH264SQLyrData layer;
        Bits rbsp;
        uint32_t status;
        uint8_t store, adaptive;
        std::vector<uint8_t> ops;
    } rows[] = {
        {"IDR never reads the adaptive flag",
         layerWith(3, 1, 1),
         Bits().u(1, 1).u(1, 0).trailing(),
         0,
         1,
         9,
         {}},
        {"stored base, adaptive 0",
         layerWith(2, 0, 0),
         Bits().u(1, 1).u(1, 0).u(1, 0).trailing(),
         0,
         1,
         0,
         {}},
        {"neither used nor stored keeps the adaptive flag",
         layerWith(2, 0, 0),
         Bits().u(1, 0).u(1, 0).trailing(),
         0,
         0,
         9,
         {}},
        {"operations 1, 2, then the terminator",
         layerWith(1, 0, 1),
         Bits().u(1, 0).u(1, 1).ue(1).ue(300).ue(2).ue(7).ue(0).u(1, 0).trailing(),
         0,
         0,
         1,
         {1, 2, 0}},
        {"sixteen operations without a terminator stop the list", layerWith(1, 0, 0), sixteen, 0, 1,
         1, std::vector<uint8_t>(16, 1)},
        {"extension flag", layerWith(1, 1, 0), Bits().u(1, 0).u(1, 1).trailing(), 50, 0, 9, {}},
        {"empty RBSP of a reference prefix", layerWith(1, 1, 0), Bits(), 33, 0, 9, {}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh capture for each row keeps one row's log lines out of the next row's count.
        LogCapture log;
        RuxH264SQLyrData layer = row.layer;
        EXPECT_EQ(readPrefix(row.rbsp.pack(), &layer), row.status);
        EXPECT_EQ(layer.store_ref_base_pic_flag, row.store);
        EXPECT_EQ(layer.refCtrl.adaptive_ref_base_pic_marking_mode_flag, row.adaptive);
        for (size_t i = 0; i < row.ops.size(); ++i)
            EXPECT_EQ(layer.refCtrl.memory_management_base_control_operation[i], row.ops[i]) << i;
        // The line is expected once with status 50 and not at all with the other results,
        // including the damaged RBSP's 33.
        EXPECT_EQ(
            log.Count(RUX_LOG_DEBUG,
                      "Decoding of prefix_nal_unit_additional_extension_flag is not supported"),
            row.status == 50 ? 1u : 0u);
    }
    // rows[3] is the row with operations 1, 2 and 0, so a row inserted above it has to change this
    // index. Both value arrays are indexed by the operation's place in the list: 300 belongs to
    // operation 0 and 7 to operation 1.
    RuxH264SQLyrData layer = layerWith(1, 0, 1);
    ASSERT_EQ(readPrefix(rows[3].rbsp.pack(), &layer), 0u);
    EXPECT_EQ(layer.refCtrl.difference_of_base_pic_nums_minus1[0], 300);
    EXPECT_EQ(layer.refCtrl.long_term_base_pic_num[1], 7);
    layer = layerWith(1, 0, 0);
    ASSERT_EQ(readPrefix(sixteen.pack(), &layer), 0u);
    EXPECT_EQ(layer.refCtrl.difference_of_base_pic_nums_minus1[15], 1500);
}

// The encoder's writer and the decoder's reader agree on every record; the reader stays inside
// every prefix of the RBSP and refuses the ones it ran past; the writer fits exactly its size.
TEST(H264Prefix, RoundTripsAndBounds)
{
    // The rows mix reference and non-reference units, IDR and non-IDR. The last one fills the
    // header's fields to their widths: 63 in 6 bits, 7 in 3, 15 in 4 and 7 in 3.
    const sqLyrData rows[] = {
        {0, 1, 0, 5, 1, 0, 0, 2, 0, 1, 1, nullptr, nullptr, 0, 0, {}, {}, {}},
        {3, 5, 1, 0, 1, 0, 0, 0, 0, 0, 1, nullptr, nullptr, 1, 0, {}, {}, {}},
        {2, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, nullptr, nullptr, 1, 1, {}, {}, {}},
        {1, 1, 0, 63, 0, 7, 15, 7, 1, 1, 0, nullptr, nullptr, 0, 1, {}, {}, {}},
    };
    for (const sqLyrData& row : rows)
    {
        SCOPED_TRACE(static_cast<int>(row.nal_ref_idc));
        // The writer takes a record it may change, so it gets a copy, and the comparison below
        // uses that copy.
        sqLyrData written = row;
        Bytes out(32, 0);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, out.data(), out.size());
        const uint32_t bits = RuxPutPrefixNalUnitRbsp(&bs, &written, true);
        const size_t size = bs.byteIndex;
        EXPECT_EQ(bits, 8 * size);

        RuxBitstream in;
        RuxBitstream rbsp;
        Bytes rbspBytes(size);
        RuxBitstreamConstruct(&in, out.data(), size);
        RuxBitstreamConstruct(&rbsp, rbspBytes.data(), rbspBytes.size());
        RuxH264SQLyrData layer{};
        bool more = true;
        ASSERT_EQ(
            RuxGetNalUnitRbsp(&in, &rbsp, &layer.nal_ref_idc, &layer.nal_unit_type, &more, true),
            0u);
        EXPECT_EQ(layer.nal_unit_type, 14);
        // The extension is parsed into a header record of its own. Its fields must reach the layer
        // before the prefix reader runs, because idr_flag and use_ref_base_pic_flag decide which
        // bits it expects.
        RuxH264NalUnitHeader header{};
        ASSERT_EQ(RuxGetNalUnitHeaderSvcExtension(&rbsp, &header), 0u);
        layer.idr_flag = header.idr_flag;
        layer.priority_id = header.priority_id;
        layer.no_inter_layer_pred_flag = header.no_inter_layer_pred_flag;
        layer.dependency_id = header.dependency_id;
        layer.quality_id = header.quality_id;
        layer.temporal_id = header.temporal_id;
        layer.use_ref_base_pic_flag = header.use_ref_base_pic_flag;
        layer.discardable_flag = header.discardable_flag;
        layer.output_flag = header.output_flag;
        layer.refCtrl.adaptive_ref_base_pic_marking_mode_flag = 7;
        const size_t readStart = rbsp.position;
        ASSERT_EQ(RuxGetPrefixNalUnitRbsp(&rbsp, &layer), 0u);
        // The two 32s are the NAL unit header with its three extension bytes, and the four bytes
        // ahead of them. With nal_ref_idc 0 nothing more is read and the sum is 64. Since bits is
        // a multiple of 8, the reader must also consume the trailing bits.
        EXPECT_EQ(8 * 4 + rbsp.position - readStart + 32, bits) << "equal bit counts";
        const uint8_t got[] = {layer.nal_ref_idc,
                               layer.idr_flag,
                               layer.priority_id,
                               layer.no_inter_layer_pred_flag,
                               layer.dependency_id,
                               layer.quality_id,
                               layer.temporal_id,
                               layer.use_ref_base_pic_flag,
                               layer.discardable_flag,
                               layer.output_flag,
                               layer.store_ref_base_pic_flag};
        const uint8_t want[] = {
            written.nal_ref_idc,
            written.idr_flag,
            written.priority_id,
            written.no_inter_layer_pred_flag,
            written.dependency_id,
            written.quality_id,
            written.temporal_id,
            written.use_ref_base_pic_flag,
            written.discardable_flag,
            written.output_flag,
            static_cast<uint8_t>(written.nal_ref_idc ? written.store_ref_base_pic_flag : 0)};
        EXPECT_EQ(std::vector<uint8_t>(std::begin(got), std::end(got)),
                  std::vector<uint8_t>(std::begin(want), std::end(want)));
        // The same condition the reader applies. When it fails, the preset 7 has to survive.
        const bool adaptivePresent =
            written.nal_ref_idc && !written.idr_flag &&
            (written.use_ref_base_pic_flag || written.store_ref_base_pic_flag);
        EXPECT_EQ(layer.refCtrl.adaptive_ref_base_pic_marking_mode_flag, adaptivePresent ? 0 : 7);

        // Every prefix of the RBSP after the extension bytes.
        const Bytes payload(rbspBytes.begin() + 3,
                            rbspBytes.begin() + static_cast<long>(rbsp.length));
        // The full payload is left out because it parses. With nal_ref_idc 0 the payload is empty
        // and the loop does not run.
        for (size_t n = 0; n < payload.size(); ++n)
        {
            RuxH264SQLyrData cut = layer;
            EXPECT_EQ(
                readPrefix(Bytes(payload.begin(), payload.begin() + static_cast<long>(n)), &cut),
                33u)
                << "prefix " << n;
        }

        // The block has one byte beyond the stated capacity, and its 0xA5 must survive both the
        // exact fit and the run that is one byte short.
        for (size_t capacity : {size, size - 1})
        {
            Bytes block(capacity + 1, 0xA5);
            sqLyrData again = row;
            RuxBitstreamConstruct(&bs, block.data(), capacity);
            RuxPutPrefixNalUnitRbsp(&bs, &again, true);
            EXPECT_EQ(bs.marks, capacity == size ? 0u : uint32_t{RUX_BITSTREAM_OVERFLOW});
            EXPECT_EQ(block.back(), 0xA5);
        }
    }
}
}  // namespace
