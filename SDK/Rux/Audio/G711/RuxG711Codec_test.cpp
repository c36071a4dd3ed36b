// The G.711 codec against sox, an independent G.711 implementation: both expansion tables for all
// 256 codes, and both encoders over every 16-bit input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RuxAudioTestSignals.h"
#include "RuxG711Decoder.h"
#include "RuxG711Encoder.h"
#include "RuxTestAllocator.h"

namespace
{
std::string ReadBinary(const std::string& path)
{
    return ReadFileText(path);
}

// Returns void because the ASSERT macros need it; a failed one leaves only this function, and the
// caller carries on.
void WriteBinary(const std::string& path, const void* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(data, 1, size, file), size);
    std::fclose(file);
}

// sox converts between 16-bit little-endian linear PCM and the law ("ul" or "al"), without dither.
std::string Sox(const std::vector<std::string>& from, const std::string& input,
                const std::vector<std::string>& to)
{
    const std::string in = SignalPath("g711.in");
    const std::string out = SignalPath("g711.out");
    WriteBinary(in, input.data(), input.size());
    std::vector<std::string> argv = {"sox", "-D"};
    argv.insert(argv.end(), from.begin(), from.end());
    argv.push_back(in);
    argv.insert(argv.end(), to.begin(), to.end());
    argv.push_back(out);
    const std::string log = SignalPath("g711.log");
    const int status = RunProgram(argv, log);
    // EXPECT, since this function returns a value. After a failure the caller still gets whatever
    // was read, so the tests check its size before indexing. The log must be read before it is
    // removed below.
    EXPECT_EQ(status, 0) << ReadFileText(log);
    const std::string result = ReadBinary(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(log.c_str());
    return result;
}

// Raw data has no header, so sox must be told everything. The -L matches the int16_t bytes of a
// little-endian host, which the tests copy unchanged.
const std::vector<std::string> kLinear = {"-t", "raw",  "-e", "signed", "-b", "16",
                                          "-r", "8000", "-c", "1",      "-L"};
std::vector<std::string> Law(const std::string& law)
{
    return {"-t", law, "-r", "8000", "-c", "1"};
}

std::vector<int16_t> SoxExpand(const std::string& law)
{
    std::string codes(256, '\0');
    // Byte i holds code i, so sample i of the result is the level of code i and compares directly
    // with the decoder's table.
    for (int code = 0; code < 256; ++code) codes[code] = static_cast<char>(code);
    const std::string linear = Sox(Law(law), codes, kLinear);
    std::vector<int16_t> samples(linear.size() / 2);
    std::memcpy(samples.data(), linear.data(), samples.size() * 2);
    return samples;
}

// sox's codes for every 16-bit input, indexed by input + 32768.
std::string SoxCompressAll(const std::string& law)
{
    std::vector<int16_t> all(65536);
    for (int32_t i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
    return Sox(kLinear, std::string(reinterpret_cast<const char*>(all.data()), all.size() * 2),
               Law(law));
}

// One law's parameters for the shared tests: how to ask sox for it, which encoder and table to
// use, and how its inputs are truncated.
struct LawCase
{
    // Also the suffix of the test's name.
    const char* soxType;
    int32_t (*encode)(const int16_t*, int32_t, uint8_t*, int32_t);
    size_t tableOffset;  // of the decoder's table for this law
    int32_t exactStep;   // inputs that are multiples of it lose nothing to the law's resolution
    // The input the law's reference coder quantises, its low bits truncated: toward zero for
    // mu-law, which codes the magnitude, toward minus infinity for A-law, which shifts first.
    int32_t (*truncate)(int32_t);
};

// The two truncations differ below zero: -5 becomes -4 for mu-law but -8 for A-law, while 5
// becomes 4 and 0.
const LawCase kLaws[] = {
    {"ul", RuxG711MuLawEncode, offsetof(RuxG711Decoder, muLawTable), 4,
     [](int32_t x) { return x < 0 ? -((-x) & ~3) : x & ~3; }},
    {"al", RuxG711ALawEncode, offsetof(RuxG711Decoder, aLawTable), 8,
     [](int32_t x) { return x & ~7; }},
};

class G711CodecTest : public ::testing::TestWithParam<LawCase>
{
protected:
    void SetUp() override
    {
        // A missing sox fails these tests instead of skipping them.
        ASSERT_TRUE(HaveSox()) << "sox is the oracle of the G.711 tests";
        ASSERT_NE(RuxG711DecoderConstruct(&decoder_, allocator_.get()), nullptr);
    }
    void TearDown() override
    {
        RuxG711DecoderDestruct(&decoder_);
        // Counted after the destruct, so a block the decoder failed to give back shows up here.
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
    }
    // Finds the law's table by its byte offset within the decoder, which lets one test body serve
    // both laws.
    const int16_t* Table() const
    {
        return reinterpret_cast<const int16_t*>(reinterpret_cast<const char*>(&decoder_) +
                                                GetParam().tableOffset);
    }
    uint8_t Encode(int32_t x) const
    {
        const int16_t sample = static_cast<int16_t>(x);
        uint8_t code = 0;
        EXPECT_EQ(GetParam().encode(&sample, 1, &code, 1), 1);
        return code;
    }

    // No level of the law lies strictly between a and b.
    bool AtMostOneStepApart(int32_t a, int32_t b) const
    {
        // The table is not sorted by level, so all codes are searched. In mu-law 0 and 8 are
        // neighbours and pass; 0 and 16 fail because 8 lies between them.
        for (int code = 0; code < 256; ++code)
        {
            const int32_t level = Table()[code];
            if (level > std::min(a, b) && level < std::max(a, b))
                return false;
        }
        return true;
    }

    // Declared before the decoder, which keeps a pointer to it.
    RuxTestAllocator allocator_;
    RuxG711Decoder decoder_;
};

TEST_P(G711CodecTest, ExpansionTableEqualsSoxForAllCodes)
{
    const std::vector<int16_t> expected = SoxExpand(GetParam().soxType);
    ASSERT_EQ(expected.size(), 256u);
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(Table()[code], expected[code]) << "code " << code;
}

TEST_P(G711CodecTest, EncoderEqualsSoxOnExactInputsAndTruncatesTheRest)
{
    const std::string sox = SoxCompressAll(GetParam().soxType);
    ASSERT_EQ(sox.size(), 65536u);
    auto soxCode = [&](int32_t x) { return static_cast<uint8_t>(sox[x + 32768]); };
    size_t exact = 0, differing = 0;
    // The counter is 32 bits wide because 32768, where the loop ends, does not fit an int16_t.
    for (int32_t x = -32768; x < 32768; ++x)
    {
        const uint8_t ours = Encode(x);
        // The remainder is 0 for negative multiples too, so both signs are covered.
        if (x % GetParam().exactStep == 0)
        {
            ++exact;
            EXPECT_EQ(ours, soxCode(x)) << "input " << x;
            continue;
        }
        // sox rounds an inexact input to the nearest level; the reference coder truncates, which
        // is sox's answer for the truncated input (mu-law's -1..-3 give "negative zero", 0x7F,
        // where sox gives 0xFF: both expand to 0).
        EXPECT_EQ(Table()[ours], Table()[soxCode(GetParam().truncate(x))]) << "input " << x;
        // Where rounding and truncation choose different codes, the two levels must still be equal
        // or adjacent.
        if (ours != soxCode(x))
        {
            ++differing;
            EXPECT_TRUE(AtMostOneStepApart(Table()[ours], Table()[soxCode(x)]))
                << "more than one step apart at " << x;
        }
    }
    // Shows that the strict comparison really ran: 16384 inputs for mu-law and 8192 for A-law.
    EXPECT_EQ(exact, 65536u / GetParam().exactStep);
    EXPECT_GT(differing, 0u) << "sox's rounding should show on some inexact input";
}

INSTANTIATE_TEST_SUITE_P(Laws, G711CodecTest, ::testing::ValuesIn(kLaws),
                         [](const auto& info) { return std::string(info.param.soxType); });

// Fixed values that need no sox, checked first in the tables and then through the decode calls.
TEST(G711AnchorsTest, KnownCodesAndLevels)
{
    RuxTestAllocator allocator;
    RuxG711Decoder decoder;
    ASSERT_NE(RuxG711DecoderConstruct(&decoder, allocator.get()), nullptr);
    EXPECT_EQ(decoder.muLawTable[0xFF], 0);
    EXPECT_EQ(decoder.muLawTable[0x80], 32124);
    // A-law has no zero level; its smallest outputs are 8 and -8.
    EXPECT_EQ(decoder.aLawTable[0xD5], 8);
    EXPECT_EQ(decoder.aLawTable[0xAA], 32256);
    // The first two codes are mu-law, the last two A-law.
    const uint8_t codes[] = {0xFF, 0x80, 0xD5, 0xAA};
    const int16_t* samples = reinterpret_cast<const int16_t*>(
        RuxDataBufferGetData(RuxG711DecoderDecodeMuLaw(&decoder, codes, 2)));
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[1], 32124);
    // This decode reuses the block that samples points into, as nobody else shares it, so the
    // mu-law results had to be checked before.
    RuxDataBuffer* aLaw = RuxG711DecoderDecodeALaw(&decoder, codes + 2, 2);
    // Two codes give two samples of two bytes each.
    ASSERT_EQ(RuxDataBufferGetLength(aLaw), 4u);
    samples = reinterpret_cast<const int16_t*>(RuxDataBufferGetData(aLaw));
    EXPECT_EQ(samples[0], 8);
    EXPECT_EQ(samples[1], 32256);
    RuxG711DecoderDestruct(&decoder);
}

TEST(G711AnchorsTest, MuLawIsSignSymmetricAndSaturatesFrom32635)
{
    auto code = [](int32_t x)
    {
        const int16_t sample = static_cast<int16_t>(x);
        uint8_t out = 0;
        RuxG711MuLawEncode(&sample, 1, &out, 1);
        return out;
    };
    EXPECT_EQ(code(0), 0xFF);
    // Starts at 1 because 0 has only the code 0xFF here; -1 gives 0x7F, the other zero. -32768 has
    // no positive partner and is checked at the end.
    for (int32_t x = 1; x <= 32767; ++x) ASSERT_EQ(code(-x), code(x) ^ 0x80) << "input " << x;
    // 32635 plus the bias 132 is 32767, which already has exponent 7 and mantissa 15. Larger
    // magnitudes are clipped to it and so give the same byte.
    for (int32_t x : {32635, 32636, 32700, 32767})
    {
        EXPECT_EQ(code(x), 0x80) << x;
        EXPECT_EQ(code(-x), 0x00) << -x;
    }
    // Its magnitude 32768 exists only in 32 bits, so this fails if the encoder negates the sample
    // in 16.
    EXPECT_EQ(code(-32768), 0x00);
}

}  // namespace
