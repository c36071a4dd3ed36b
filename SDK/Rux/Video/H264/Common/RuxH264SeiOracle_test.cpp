// The SEI user-data reader and writer against ffmpeg: libx264's own user-data message is read with
// our reader and compared with what the trace_headers filter prints for it, and our codec-version
// message, spliced into the same stream, must be printed back byte for byte without changing a
// decoded frame. ffmpeg is the one the stream fixture used (on PATH); without it the tests fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxH264HighLevel.h"
#include "RuxH264Sei.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// One SEI message as trace_headers prints it.
struct TracedMessage
{
    // Holds only the last byte of the coded type, so the 255 that each 0xFF byte before it adds is
    // not counted. uuid and payload stay empty for messages whose trace has no user-data lines.
    uint32_t type = 0;
    Bytes uuid;
    Bytes payload;
};

// Works by line order: a last_payload_type_byte line opens a message, and the uuid and payload
// lines after it add one byte each to the newest message. A line ending in "= 5" gives the value
// 5.
std::vector<TracedMessage> tracedMessages(const std::string& trace)
{
    std::vector<TracedMessage> messages;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.find("[trace_headers @ ") == std::string::npos)
            continue;
        // The value follows the last " = " on the line, hence rfind; the + 3 below steps over
        // those three characters.
        const size_t eq = line.rfind(" = ");
        if (eq == std::string::npos)
            continue;
        const long value = std::strtol(line.c_str() + eq + 3, nullptr, 10);
        if (line.find(" last_payload_type_byte ") != std::string::npos)
        {
            messages.emplace_back();
            messages.back().type = static_cast<uint32_t>(value);
        }
        else if (messages.empty())
            continue;
        else if (line.find(" uuid_iso_iec_11578[") != std::string::npos)
            messages.back().uuid.push_back(static_cast<uint8_t>(value));
        else if (line.find(" user_data_payload_byte[") != std::string::npos)
            messages.back().payload.push_back(static_cast<uint8_t>(value));
    }
    return messages;
}

// A file that cannot be opened gives an empty vector, which the tests turn into a "missing"
// message.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string streamPath(const std::string& name)
{
    return RuxTestPath(RUX_H264_STREAM_DIR) + "/" + name;
}

struct Unit
{
    uint8_t type;
    Bytes rbsp;
    size_t end;  // where the next start code begins
};

// Splits a byte stream into its NAL units. A nonzero status from RuxGetNalUnitRbsp ends the list
// without an error, so the units read so far are still returned.
std::vector<Unit> units(const Bytes& stream)
{
    Bytes copy(stream);
    // One buffer serves each unit in turn. It is as long as the whole stream because removing
    // start codes and escape bytes can only shorten a unit.
    Bytes rbsp(stream.size());
    RuxBitstream in;
    RuxBitstreamConstruct(&in, copy.data(), copy.size());
    std::vector<Unit> out;
    for (bool more = true; more;)
    {
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, rbsp.data(), rbsp.size());
        uint8_t refIdc = 0;
        uint8_t type = 0;
        if (RuxGetNalUnitRbsp(&in, &bs, &refIdc, &type, &more, true) != 0)
            break;
        // The bytes are copied out because the next turn overwrites rbsp. in.byteIndex counts in
        // the escaped stream, so it can be used directly as a splice offset.
        out.push_back(
            {type, Bytes(rbsp.begin(), rbsp.begin() + static_cast<long>(bs.length)), in.byteIndex});
    }
    return out;
}

std::string ffmpegOutput(const std::vector<std::string>& args, const std::string& out)
{
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin"};
    argv.insert(argv.end(), args.begin(), args.end());
    // EXPECT and not ASSERT, since gtest's fatal assertions need a function that returns void.
    EXPECT_EQ(RunProgram(argv, out), 0) << "ffmpeg failed, see " << out;
    return ReadFileText(out);
}

// The checksums of the decoded frames in a framemd5 file, without its header lines.
std::string frameMd5(const std::string& path)
{
    std::istringstream in(ReadFileText(path));
    std::string lines;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            lines += line + "\n";
    return lines;
}

TEST(H264FfmpegOracle, X264UserDataReadsAsTraceHeadersPrintsIt)
{
    const Bytes stream = readFile(streamPath("baseline.264"));
    ASSERT_FALSE(stream.empty()) << "missing baseline.264 (made by the ffmpeg fixture)";
    // The headers the stream fixture kept when it made the stream.
    const std::vector<TracedMessage> traced =
        tracedMessages(ReadFileText(streamPath("baseline.trace")));
    ASSERT_FALSE(traced.empty());
    // Type 5 is unregistered user data. traced[0] is compared below with the first SEI unit of the
    // stream, so both sides must start with the same message.
    ASSERT_EQ(traced[0].type, 5u);

    for (const Unit& u : units(stream))
    {
        if (u.type != 6)
            continue;
        Bytes rbsp(u.rbsp);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, rbsp.data(), rbsp.size());
        uint32_t type = 0;
        uint32_t size = 0;
        // The readers return the number of bits they used, and 0 means failure.
        ASSERT_GT(RuxGetSeiPayloadType(&bs, &type), 0u);
        ASSERT_GT(RuxGetSeiPayloadSize(&bs, &size), 0u);
        ASSERT_EQ(type, 5u);
        RuxTestAllocator heap;
        RuxH264SeiUserDataUnregistered user;
        RuxH264SeiUserDataUnregisteredConstructDefault(&user, heap.get());
        // The size counts the 16 identifier bytes as well as the text, so all 8 * size bits must
        // be used.
        EXPECT_EQ(RuxGetSeiUserDataUnregistered(&user, &bs, size), 8 * size);
        EXPECT_EQ(Bytes(user.uuid_iso_iec_11578, user.uuid_iso_iec_11578 + 16), traced[0].uuid);
        EXPECT_EQ(user.length, traced[0].payload.size());
        EXPECT_EQ(Bytes(user.value, user.value + user.length), traced[0].payload);
        RuxH264SeiUserDataUnregisteredDestruct(&user);
        EXPECT_EQ(heap.liveBlocks(), 0u);
        // Only the first SEI unit is compared. Returning here also steps past the FAIL below,
        // which is reached when the stream has no such unit.
        return;
    }
    FAIL() << "no SEI unit in baseline.264";
}

TEST(H264FfmpegOracle, OurCodecVersionMessageSplicedAfterThePps)
{
    const Bytes stream = readFile(streamPath("baseline.264"));
    ASSERT_FALSE(stream.empty()) << "missing baseline.264 (made by the ffmpeg fixture)";
    // Exactly 16 characters, because the identifier fills the whole uuid field and has no length
    // of its own.
    const std::string identifier = "NabroCodecVerNum";
    const std::string version = "2:1.2.3.4";
    RuxTestAllocator heap;
    RuxH264SeiUserDataUnregistered user;
    ASSERT_TRUE(RuxH264SeiUserDataUnregisteredConstruct(
        &user, reinterpret_cast<const uint8_t*>(identifier.data()),
        reinterpret_cast<const uint8_t*>(version.data()), 9, heap.get()));

    Bytes nal(256);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, nal.data(), nal.size());
    // The value 1 in 32 bits is the four-byte start code 00 00 00 01.
    RuxPutBits(&bs, 1, 32);
    RuxPutNalUnitHeader(&bs, 0, 6);
    // Escaping starts after the start code and header; the zeros of the start code must stay as
    // they are or the unit would not be found.
    bs.preventionMark = bs.byteIndex;
    RuxPutBits(&bs, 5, 8);
    // 208 bits are 26 bytes: one for the payload size, 16 for the identifier and 9 for the
    // version. The type byte was written separately above.
    ASSERT_EQ(RuxPutSeiUserDataUnregistered(&user, &bs), 208u);
    RuxPutTrailingBits(&bs);
    // Runs after the trailing bits so that the finished payload is what gets escaped.
    RuxPutEmulationPreventionBytes(&bs);
    // No mark means the buffer was large enough: the unit takes 33 of its 256 bytes.
    ASSERT_EQ(bs.marks, 0u);
    nal.resize(bs.byteIndex);
    RuxH264SeiUserDataUnregisteredDestruct(&user);

    // Stays 0 when there is no PPS (type 8), which the assertion after the loop catches.
    size_t spliceAt = 0;
    for (const Unit& u : units(stream))
        if (u.type == 8)
        {
            spliceAt = u.end;
            break;
        }
    ASSERT_GT(spliceAt, 0u);
    Bytes spliced(stream.begin(), stream.begin() + static_cast<long>(spliceAt));
    spliced.insert(spliced.end(), nal.begin(), nal.end());
    spliced.insert(spliced.end(), stream.begin() + static_cast<long>(spliceAt), stream.end());
    const std::string path = streamPath("baseline-codec-version.264");
    {
        // The inner scope closes the file, so all bytes are written before ffmpeg opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(spliced.data()),
                  static_cast<std::streamsize>(spliced.size()));
    }

    // One ffmpeg run: the spliced stream's headers, and the frames of both streams.
    const std::string original = streamPath("baseline.264");
    // Input 0 is the untouched stream and input 1 the spliced one. The third output copies without
    // decoding into the null muxer, so it serves only to run trace_headers, whose log lands in the
    // .trace file.
    const std::string traceText = ffmpegOutput({"-i",     original,
                                                "-i",     path,
                                                "-map",   "0:v",
                                                "-f",     "framemd5",
                                                "-y",     original + ".framemd5",
                                                "-map",   "1:v",
                                                "-f",     "framemd5",
                                                "-y",     path + ".framemd5",
                                                "-map",   "1:v",
                                                "-c",     "copy",
                                                "-bsf:v", "trace_headers",
                                                "-f",     "null",
                                                "-"},
                                               path + ".trace");
    const std::vector<TracedMessage> traced = tracedMessages(traceText);
    const Bytes uuid(identifier.begin(), identifier.end());
    bool found = false;
    for (const TracedMessage& m : traced)
    {
        // The stream still carries libx264's own message, so ours is picked out by its identifier.
        if (m.uuid != uuid)
            continue;
        found = true;
        EXPECT_EQ(m.type, 5u);
        EXPECT_EQ(m.payload, Bytes(version.begin(), version.end()));
    }
    EXPECT_TRUE(found) << "trace_headers did not print our message";
    const std::string before = frameMd5(original + ".framemd5");
    // Without this, two empty checksum lists would compare as equal.
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(frameMd5(path + ".framemd5"), before);
}
}  // namespace
