#pragma once
// Test support: the streams the decoder's stream fixture makes into the build tree
// (RUX_H264_TEST_STREAM_DIR; tests that read them are named H264DecoderStreams.* so that they
// require the fixture): the list with each stream's frame count, the NAL units of a stream, and
// ffmpeg's checksum of each of its decoded pictures (the cropped planes, Y then U then V).

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "RuxMd5.h"
#include "RuxPlane.h"
#include "RuxTestPath.h"
#include "RuxYuv420Image.h"

struct RuxH264TestStream
{
    std::string name;
    uint32_t frames;
};

struct RuxH264FrameChecksum
{
    uint64_t size;    // bytes of the three cropped planes
    std::string md5;  // 32 lower-case hexadecimal digits
};

inline std::string RuxH264TestStreamPath(const std::string& name, const char* extension)
{
    return RuxTestPath(RUX_H264_TEST_STREAM_DIR) + "/" + name + extension;
}

// The streams.txt list; empty when the fixture has not run.
inline std::vector<RuxH264TestStream> RuxH264TestStreamList()
{
    std::vector<RuxH264TestStream> list;
    std::ifstream in(RuxTestPath(RUX_H264_TEST_STREAM_DIR) + "/streams.txt");
    RuxH264TestStream s;
    while (in >> s.name >> s.frames) list.push_back(s);
    return list;
}

inline std::vector<uint8_t> RuxH264ReadTestFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The NAL units of an Annex B buffer, each without its start code and trailing zero bytes: what
// the front end hands the decoder one by one.
inline std::vector<std::vector<uint8_t>> RuxH264SplitAnnexB(const std::vector<uint8_t>& data)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
        {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
        while (end > starts[k] && data[end - 1] == 0) --end;
        units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           data.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

// ffmpeg's framemd5 lines "stream, dts, pts, duration, size, hash" in decoding order.
inline std::vector<RuxH264FrameChecksum> RuxH264ParseFrameChecksums(std::istream& in)
{
    std::vector<RuxH264FrameChecksum> sums;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string field;
        std::vector<std::string> parts;
        while (std::getline(fields, field, ','))
        {
            const size_t first = field.find_first_not_of(' ');
            parts.push_back(first == std::string::npos ? "" : field.substr(first));
        }
        if (parts.size() == 6)
            sums.push_back({std::stoull(parts[4]), parts[5]});
    }
    return sums;
}

inline std::vector<RuxH264FrameChecksum> RuxH264ReadFrameChecksums(const std::string& name)
{
    std::ifstream in(RuxH264TestStreamPath(name, ".md5"));
    return RuxH264ParseFrameChecksums(in);
}

// The MD5 of a picture's cropped planes, Y then U then V, as ffmpeg's framemd5 prints it.
inline std::string RuxH264Md5OfPlanes(const RuxYuv420Image& image)
{
    RuxMd5 md5;
    RuxMd5Construct(&md5);
    for (const RuxPlane* plane : {&image.y, &image.u, &image.v})
    {
        const uint8_t* row = RuxPlaneGetStartPixel(plane);
        for (uint64_t y = 0; y < RuxPlaneGetHeight(plane); ++y)
            RuxMd5Update(&md5, row + y * RuxPlaneGetPitch(plane), RuxPlaneGetWidth(plane));
    }
    uint8_t digest[16];
    RuxMd5Final(&md5, digest);
    RuxMd5Destruct(&md5);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}
