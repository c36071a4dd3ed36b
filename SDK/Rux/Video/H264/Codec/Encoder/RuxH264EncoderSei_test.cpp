// The encoder's SEI NAL units seen from outside and at the edge of their buffers: the codec
// version as ffmpeg's trace_headers prints it (ffmpeg is the oracle here: a missing ffmpeg fails
// the test), the NAL header behind every start code, and buffers too small for the unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RuxH264EncTestSink.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderFixture.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264FfmpegOutput.h"
#include "RuxH264MiniEncoder.h"
#include "RuxH264Sei.h"
#include "RuxMallocAllocator.h"
#include "RuxTestAllocator.h"
#include "RuxVersion.h"

namespace
{

// Fills the buffer with one fixed byte value and reports success, so the values the encoder draws
// at random are the same in each run and each rebuild.
bool FixedRandom(void* buffer, size_t length)
{
    std::fill_n(static_cast<uint8_t*>(buffer), length, uint8_t{0x5A});
    return true;
}

using rux::h264ffmpeg::RunTool;

// The values trace_headers printed for a syntax element, in order ("name[3]" matches "name").
std::vector<int64_t> TraceValues(const std::string& trace, const std::string& name)
{
    std::vector<int64_t> values;
    // A line such as "] 24 last_payload_type_byte 00000101 = 5" matches the name, skips the
    // optional index and the run of bits, and captures the 5. The index is group 1, so the value
    // is group 2. The name goes into the pattern unescaped and must hold no regex metacharacters.
    const std::regex line("\\] \\d+\\s+" + name + "(\\[\\d+\\])?\\s+[01]+ = (-?\\d+)$");
    std::istringstream in(trace);
    std::string text;
    std::smatch match;
    while (std::getline(in, text))
        if (std::regex_search(text, match, line))
            values.push_back(std::stoll(match[2]));
    return values;
}

// One block at a time, from an arena whose bytes after the block keep a known pattern, so a
// write past a buffer's storage shows even where it stays inside the arena.
class GuardedAllocator
{
public:
    explicit GuardedAllocator(size_t tail) : tail_(tail)
    {
        // The object passes itself as the allocator's state, and Allocate gets it back from there,
        // so it must stay at the same address while the allocator is in use.
        RuxAllocatorConstruct(&allocator_, Allocate, Deallocate, RUX_ALLOCATOR_NO_LIMIT, this);
    }
    ~GuardedAllocator() { RuxAllocatorDestruct(&allocator_); }
    RuxAllocator* get() { return &allocator_; }
    // The bytes from p to the arena's end.
    std::vector<uint8_t> From(const uint8_t* p) const
    {
        return std::vector<uint8_t>(p, arena_.data() + arena_.size());
    }

private:
    static void* Allocate(RuxAllocator* a, size_t size)
    {
        auto* self = static_cast<GuardedAllocator*>(RuxAllocatorGetState(a));
        // Each allocation refills the whole arena with 0xA5 and overwrites the block handed out
        // before, so only one block may be live at a time. The size asked for is followed by tail_
        // guard bytes.
        self->arena_.assign(size + self->tail_, 0xA5);
        return self->arena_.data();
    }
    // Nothing is released here: the arena stays with the vector until the next allocation or the
    // end of the object.
    static void Deallocate(RuxAllocator*, void*, size_t) {}

    RuxAllocator allocator_{};
    size_t tail_;
    std::vector<uint8_t> arena_;
};

// Each test builds an encoder and codes one picture before it asks for SEI units.
class H264EncoderSei : public RuxH264EncoderFixture
{
protected:
    // width x height in `layers` dyadic layers, one picture coded.
    void BuildAndEncode(uint32_t width, uint32_t height, uint32_t layers, uint8_t startCodes)
    {
        // A test may call this several times on the same encoder_, so the encoder of the previous
        // round goes first. built_ is cleared before the new construction, so a refusal does not
        // leave it claiming a live encoder.
        if (built_)
            RuxH264EncoderDestruct(&encoder_);
        built_ = false;
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264EncCfgSetResolution(&cfg, width, height);
        cfg.startCodes = startCodes;
        // Up to three layers. The list has a fourth entry that stays null and ends it, even with
        // all three in use.
        RuxH264EncSLyrCfg layerCfgs[3];
        RuxH264EncSLyrCfg* pointers[4] = {};
        for (uint32_t i = 0; i < layers; ++i)
        {
            RuxH264EncSLyrCfgConstructDefault(&layerCfgs[i]);
            pointers[i] = &layerCfgs[i];
        }
        ASSERT_NE(RuxH264EncoderConstructWithRandom_(&encoder_, &cfg, pointers, allocator_.get(),
                                                     FixedRandom),
                  nullptr);
        built_ = true;
        RuxYuv420Image image;
        ASSERT_NE(
            RuxYuv420ImageConstruct(&image, width, height, nullptr, RuxMallocAllocatorGetDefault()),
            nullptr);
        // The status is kept and checked only after the image is destructed, because a failing
        // ASSERT leaves the function at once and would skip the release.
        const uint32_t status = RuxH264EncoderEncodeFromYuv420Image(
            &encoder_, nullptr, &image, RuxH264EncTestSink::Lend, RuxH264EncTestSink::Deliver,
            &sink_, 0, nullptr, 0);
        RuxYuv420ImageDestruct(&image);
        ASSERT_EQ(status, 0u);
    }
    // The unit of one SEI type, written into a roomy buffer.
    std::vector<uint8_t> Sei(uint32_t type)
    {
        // EXPECT is used throughout this helper because gtest's ASSERT macros need a function that
        // returns void.
        RuxDataBuffer out;
        EXPECT_NE(RuxDataBufferConstruct(&out, 1024, RuxMallocAllocatorGetDefault()), nullptr);
        out.length = 0;
        EXPECT_EQ(RuxH264EncoderGetSei_(&encoder_, type, &out), 0u) << type;
        std::vector<uint8_t> nal(out.data, out.data + out.length);
        RuxDataBufferDestruct(&out);
        return nal;
    }
};

// The payload types by number: 5 is unregistered user data (the codec version), 24 the scalability
// information, 28 the layers not present, and 34 the TL0 index inside a nesting message.
constexpr uint32_t kSeiTypes[] = {5, 24, 28, 34};

// Writes a stream of the encoder's parameter sets, its type 5 SEI unit and a picture, lets ffmpeg
// parse it, and compares the traced fields with the SDK version.
TEST_F(H264EncoderSei, CodecVersionAsFfmpegTracesIt)
{
    ASSERT_EQ(std::system("command -v ffmpeg > /dev/null 2>&1"), 0)
        << "ffmpeg is the oracle of this test (tools/install-deps.sh installs it)";
    BuildAndEncode(352, 288, 1, 1);
    // At least a sequence and a picture parameter set. They go first in the stream, then the SEI
    // unit, then the picture.
    ASSERT_GE(encoder_.numParamSets[0], 2u);
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < encoder_.numParamSets[0]; ++i)
    {
        const RuxDataBuffer& nal = encoder_.paramSetNal[0][i];
        stream.insert(stream.end(), nal.data, nal.data + nal.length);
    }
    const std::vector<uint8_t> sei = Sei(5);
    stream.insert(stream.end(), sei.begin(), sei.end());
    // ffmpeg passes headers through its filters only with a picture: a small I_PCM one of the
    // test encoder, with its own parameter sets.
    using namespace rux::h264mini;
    const StreamPlan plan{
        "pcm", false, 0, false, {{true, {{0, 26}}, std::vector<Kind>(kMbs, kPcm)}}};
    const Bytes picture = MiniEncoder(plan).Encode();
    stream.insert(stream.end(), picture.begin(), picture.end());
    const std::string path = "encoder_codec_version_sei.264";
    // The stream object is a temporary, so the file is flushed and closed at the end of this
    // statement, before ffmpeg opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));

    const std::string trace =
        RunTool("ffmpeg -nostdin -i " + path + " -c copy -bsf:v trace_headers -f null -");
    const RuxVersion sdk = RuxGetSdkVersion();
    // The expected text is "2:" and then major, minor, build and patch, with the build ahead of
    // the patch.
    const std::string text = "2:" + std::to_string(RuxVersionGetMajor(&sdk)) + "." +
                             std::to_string(RuxVersionGetMinor(&sdk)) + "." +
                             std::to_string(RuxVersionGetBuild(&sdk)) + "." +
                             std::to_string(RuxVersionGetPatch(&sdk));
    const std::string uuid = "NabroCodecVerNum";
    EXPECT_EQ(TraceValues(trace, "last_payload_type_byte"), std::vector<int64_t>{5}) << trace;
    // The size counts the 16 UUID bytes and the text, so a 9-character version gives 25. Below 255
    // the size fits in this one last byte. One expected value also means that the stream holds one
    // SEI message in all.
    EXPECT_EQ(TraceValues(trace, "last_payload_size_byte"),
              std::vector<int64_t>{static_cast<int64_t>(16 + text.size())})
        << trace;
    const std::vector<int64_t> uuidBytes = TraceValues(trace, "uuid_iso_iec_11578");
    EXPECT_EQ(std::string(uuidBytes.begin(), uuidBytes.end()), uuid) << trace;
    const std::vector<int64_t> payload = TraceValues(trace, "user_data_payload_byte");
    EXPECT_EQ(std::string(payload.begin(), payload.end()), text) << trace;
}

// Checks both framings: with start codes a unit begins 0 0 0 1 6, without them just 6, the header
// byte of an SEI unit with nal_ref_idc 0.
TEST_F(H264EncoderSei, EveryUnitStartsWithTheSeiNalHeader)
{
    for (uint8_t startCodes : {uint8_t{1}, uint8_t{0}})
    {
        BuildAndEncode(320, 240, 2, startCodes);
        for (uint32_t type : kSeiTypes)
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " start codes " << +startCodes);
            const std::vector<uint8_t> nal = Sei(type);
            const std::vector<uint8_t> header =
                startCodes ? std::vector<uint8_t>{0, 0, 0, 1, 6} : std::vector<uint8_t>{6};
            // Strictly longer than the header, so there is a payload, and std::equal below cannot
            // read past the unit's end.
            ASSERT_GT(nal.size(), header.size());
            EXPECT_TRUE(std::equal(header.begin(), header.end(), nal.begin()));
            // Behind the header no byte pattern a reader would take for a start code.
            for (size_t i = header.size(); i + 2 < nal.size(); ++i)
                EXPECT_FALSE(nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] <= 3) << i;
        }
    }
}

// Tries each capacity from 0 up to the exact size of the unit. Only the last one may succeed.
TEST_F(H264EncoderSei, AUnitThatDoesNotFitAnswers11AndWritesNothingPastTheBuffer)
{
    GuardedAllocator guarded(64);
    for (uint8_t startCodes : {uint8_t{1}, uint8_t{0}})
    {
        BuildAndEncode(320, 240, 2, startCodes);
        for (uint32_t type : kSeiTypes)
        {
            // The reference comes from the same encoder with no picture coded in between, so a
            // repeated request has to give the same bytes.
            const std::vector<uint8_t> whole = Sei(type);
            for (size_t capacity = 0; capacity <= whole.size(); ++capacity)
            {
                SCOPED_TRACE(testing::Message() << "type " << type << " start codes " << +startCodes
                                                << " capacity " << capacity);
                RuxDataBuffer out;
                ASSERT_NE(RuxDataBufferConstruct(&out, capacity, guarded.get()), nullptr);
                out.length = 0;
                // A buffer without storage, possible at capacity 0, has no end to guard, and both
                // the snapshot and the comparison are skipped.
                const uint8_t* end = out.data ? out.data + capacity : nullptr;
                // A copy taken before the call. The comparison below finds a write up to 64 bytes
                // beyond the capacity, even when the call itself answers 11.
                const std::vector<uint8_t> after = end ? guarded.From(end) : std::vector<uint8_t>{};
                const uint32_t status = RuxH264EncoderGetSei_(&encoder_, type, &out);
                if (capacity < whole.size())
                {
                    EXPECT_EQ(status, 11u);
                    EXPECT_EQ(out.length, 0u);
                }
                else
                {
                    EXPECT_EQ(status, 0u);
                    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.length), whole);
                }
                if (end)
                {
                    EXPECT_EQ(guarded.From(end), after);
                }
                RuxDataBufferDestruct(&out);
            }
        }
    }
}

}  // namespace
