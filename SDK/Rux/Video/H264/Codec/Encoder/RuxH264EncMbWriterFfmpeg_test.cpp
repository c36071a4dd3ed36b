// The macroblock writers checked from outside: a small test-only encoder turns chosen decisions
// (macroblock kinds, partitions, differences, levels, QPs, slices, entropy modes) into Annex B
// streams with the parameter-set, slice-header and macroblock writers; ffmpeg must decode them
// without a word at -v error, give back every macroblock's kind and QP under -debug mb_type+qp,
// and print our header values under trace_headers. ffmpeg is the oracle here: a missing ffmpeg
// fails the test. Streams are written into the test's working directory in the build tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "RuxH264FfmpegOutput.h"
#include "RuxH264MiniEncoder.h"

namespace
{
using namespace rux::h264ffmpeg;
using namespace rux::h264mini;

TEST(MbWriterFfmpeg, StreamsDecodeSilentlyWithEveryChosenKindQpAndHeaderValue)
{
    ASSERT_EQ(std::system("command -v ffmpeg > /dev/null 2>&1"), 0)
        << "ffmpeg is the oracle of this test (tools/install-deps.sh installs it)";
    const std::vector<StreamPlan> plans = MiniStreamPlans();
    // One file of the four streams one after another (each from its own parameter sets and IDR
    // picture), so ffmpeg starts three times in all.
    Bytes all;
    std::vector<std::vector<Expected>> expected;
    std::vector<int64_t> widths, heights, entropy, firstMbs, qpDeltas, sliceTypes, frameNums, idcs;
    for (const StreamPlan& plan : plans)
    {
        MiniEncoder encoder(plan);
        const Bytes stream = encoder.Encode();
        std::ofstream(plan.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
        all.insert(all.end(), stream.begin(), stream.end());
        expected.insert(expected.end(), encoder.expected.begin(), encoder.expected.end());
        widths.push_back(kWidthMbs - 1);
        heights.push_back(kHeightMbs - 1);
        entropy.push_back(plan.cabac);
        for (size_t p = 0; p < plan.pictures.size(); ++p)
            for (const SlicePlan& s : plan.pictures[p].slices)
            {
                firstMbs.push_back(s.firstMb);
                qpDeltas.push_back(static_cast<int64_t>(s.qp) - 26);
                sliceTypes.push_back(plan.pictures[p].idr ? 2 : 0);
                frameNums.push_back(static_cast<int64_t>(p));
                if (plan.cabac && !plan.pictures[p].idr)
                    idcs.push_back(plan.cabacInitIdc);
            }
    }
    const std::string path = "mbwriter_streams.264";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));

    EXPECT_EQ(RunTool("ffmpeg -nostdin -v error -i " + path + " -f null -"), "");

    // ffmpeg also decodes while it probes the stream: the last grids are the real pass.
    const auto grids = ParseGrids(
        RunTool("ffmpeg -nostdin -threads 1 -debug mb_type+qp -i " + path + " -f null -"),
        kWidthMbs, kHeightMbs);
    ASSERT_GE(grids.size(), expected.size());
    const size_t first = grids.size() - expected.size();
    for (size_t p = 0; p < expected.size(); ++p)
    {
        ASSERT_EQ(grids[first + p].size(), kMbs) << "picture " << p;
        for (uint32_t mb = 0; mb < kMbs; ++mb)
        {
            const Expected& want = expected[p][mb];
            const MbCell& got = grids[first + p][mb];
            EXPECT_EQ(got.kind, want.kind) << "picture " << p << " mb " << mb;
            EXPECT_EQ(got.partition, want.partition) << "picture " << p << " mb " << mb;
            EXPECT_EQ(got.qp, want.qp) << "picture " << p << " mb " << mb;
        }
    }

    const std::string trace =
        RunTool("ffmpeg -nostdin -i " + path + " -c copy -bsf:v trace_headers -f null -");
    // The parameter sets are traced once more at the start, as the stream's headers.
    auto inStream = [&](const char* name)
    {
        std::vector<int64_t> values = TraceValues(trace, name);
        if (values.size() == std::size(plans) + 1)
            values.erase(values.begin());
        return values;
    };
    EXPECT_EQ(inStream("pic_width_in_mbs_minus1"), widths);
    EXPECT_EQ(inStream("pic_height_in_map_units_minus1"), heights);
    EXPECT_EQ(inStream("entropy_coding_mode_flag"), entropy);
    EXPECT_EQ(TraceValues(trace, "first_mb_in_slice"), firstMbs);
    EXPECT_EQ(TraceValues(trace, "slice_qp_delta"), qpDeltas);
    EXPECT_EQ(TraceValues(trace, "slice_type"), sliceTypes);
    EXPECT_EQ(TraceValues(trace, "frame_num"), frameNums);
    EXPECT_EQ(TraceValues(trace, "cabac_init_idc"), idcs);
}

}  // namespace
