#pragma once
// Test support of the encoder's stream checks against ffmpeg: digests (OpenSSL, which the library
// itself never links), raw 4:2:0 frames as the lavfi fixture writes them, the planes of a
// reconstructed picture in the layout framemd5 hashes, and one ffmpeg run that decodes a stream
// (framemd5 and -debug mb_type+qp) and traces its headers, or only traces them. ffmpeg is the
// oracle: what it does not print stays empty and the caller's comparison fails.

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RuxH264CodecCommonFns_.h"
#include "RuxH264FfmpegOutput.h"
#include "RuxYuv420Image.h"

namespace rux::h264stream
{
using Bytes = std::vector<uint8_t>;

inline std::string Hex(const unsigned char* bytes, unsigned size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < size; ++i)
    {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    return hex;
}

inline std::string Digest(const EVP_MD* md, const Bytes& bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) != 1)
        return "digest failed";
    return Hex(out, size);
}

// Bytes of one 4:2:0 frame without padding: Y, then U, then V.
constexpr size_t FrameBytes(uint32_t width, uint32_t height)
{
    return size_t{width} * height * 3 / 2;
}

// The first `count` frames of a raw file (fewer when the file is shorter). Only those frames are
// read: the fixture's files hold up to 300 frames. Each frame is read in place: under the
// sanitizers a copy of a frame costs more than reading it.
inline std::vector<Bytes> LoadRawFrames(const std::string& path, uint32_t width, uint32_t height,
                                        size_t count)
{
    std::ifstream in(path, std::ios::binary);
    const size_t size = FrameBytes(width, height);
    std::vector<Bytes> frames;
    frames.reserve(count);
    while (frames.size() < count)
    {
        Bytes& frame = frames.emplace_back(size);
        if (!in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(size)))
        {
            frames.pop_back();
            break;
        }
    }
    return frames;
}

// The frames of a raw file one after another through one buffer, for a test that codes more
// frames than it should hold at once.
class RawFrameReader
{
public:
    RawFrameReader(const std::string& path, uint32_t width, uint32_t height)
        : in_(path, std::ios::binary), frame_(FrameBytes(width, height))
    {
    }

    // Whether the file holds at least `count` frames.
    bool Holds(size_t count)
    {
        in_.seekg(0, std::ios::end);
        const std::streamoff size = in_.tellg();
        in_.seekg(0);
        return in_ && size >= 0 && static_cast<size_t>(size) / frame_.size() >= count;
    }

    // The next frame; its bytes stay as they were when the file has ended, and Holds tells
    // beforehand whether it will.
    const Bytes& Next()
    {
        in_.read(reinterpret_cast<char*>(frame_.data()),
                 static_cast<std::streamsize>(frame_.size()));
        return frame_;
    }

private:
    std::ifstream in_;
    Bytes frame_;
};

// A raw frame into the encoder's input image of the same size.
inline void CopyFrame(const uint8_t* src, uint32_t width, uint32_t height, RuxYuv420Image* image)
{
    RuxPlane* planes[3] = {&image->y, &image->u, &image->v};
    for (uint32_t p = 0; p < 3; ++p)
    {
        const uint32_t w = p ? width / 2 : width;
        const uint32_t h = p ? height / 2 : height;
        const uint64_t pitch = RuxPlaneGetPitch(planes[p]);
        for (uint32_t y = 0; y < h; ++y, src += w)
            std::memcpy(planes[p]->startPixel + y * pitch, src, w);
    }
}

inline void CopyFrame(const Bytes& frame, uint32_t width, uint32_t height, RuxYuv420Image* image)
{
    CopyFrame(frame.data(), width, height, image);
}

// Calls visit(row, length) for each row of the visible planes of a codec picture, Y then U then V.
template <typename Visit>
void ForEachPictureRow(const RuxH264Picture* picture, uint32_t width, uint32_t height, Visit visit)
{
    for (uint32_t y = 0; y < height; ++y) visit(picture->lumaStart + y * picture->lumaPitch, width);
    for (uint8_t* chroma : picture->chromaStart)
        for (uint32_t y = 0; y < height / 2; ++y)
            visit(chroma + y * picture->chromaPitch, width / 2);
}

// The visible planes of a codec picture, as framemd5 hashes a decoded one.
inline Bytes PictureBytes(const RuxH264Picture* picture, uint32_t width, uint32_t height)
{
    Bytes planes(FrameBytes(width, height));
    uint8_t* out = planes.data();
    ForEachPictureRow(picture, width, height,
                      [&out](const uint8_t* row, uint32_t length)
                      {
                          std::memcpy(out, row, length);
                          out += length;
                      });
    return planes;
}

// The digest of PictureBytes(picture, width, height), taken row by row without the copy.
inline std::string PictureDigest(const EVP_MD* md, const RuxH264Picture* picture, uint32_t width,
                                 uint32_t height)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, md, nullptr) == 1;
    ForEachPictureRow(picture, width, height,
                      [&](const uint8_t* row, uint32_t length)
                      { ok = ok && EVP_DigestUpdate(context, row, length) == 1; });
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    ok = ok && EVP_DigestFinal_ex(context, out, &size) == 1;
    EVP_MD_CTX_free(context);
    return ok ? Hex(out, size) : "digest failed";
}

// What ffmpeg made of one file.
struct FfmpegView
{
    int status = -1;
    std::string log;
    std::vector<std::string> md5s;
    std::vector<std::vector<rux::h264ffmpeg::MbCell>> grids;  // the last are the real pass's
    std::vector<rux::h264ffmpeg::TraceUnit> units;
    std::vector<std::string> decoderErrors;
};

// Writes the file and, in one ffmpeg run, decodes it (checksums and the macroblock grids of a
// picture of widthMbs x heightMbs) and traces the headers of a stream copy, or does only one of
// the two. What ffmpeg printed stays beside the file in the test's working directory.
inline FfmpegView RunFfmpeg(const std::string& name, const Bytes& stream, bool decode,
                            uint32_t widthMbs, uint32_t heightMbs, bool trace = true)
{
    using namespace rux::h264ffmpeg;
    std::ofstream(name + ".264", std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
    std::string command = "ffmpeg -hide_banner -nostdin ";
    if (decode)
        command += "-threads 1 -debug mb_type+qp ";
    command += "-f h264 -i " + name + ".264 ";
    if (decode)
        command += "-map 0:v -f framemd5 -y " + name + ".md5 ";
    if (trace)
        command += "-map 0:v -c copy -bsf:v trace_headers -f null - ";
    command += "2> " + name + ".log";
    FfmpegView view;
    view.status = std::system(command.c_str());
    view.log = ReadFile(name + ".log");
    view.units = ParseTraceUnits(view.log);
    if (!decode)
        return view;
    view.md5s = ParseFrameMd5(ReadFile(name + ".md5"));
    view.grids = ParseGrids(view.log, widthMbs, heightMbs);
    std::istringstream in(view.log);
    std::string line, text;
    while (std::getline(in, line))
        if (LoggedBy(line, "h264", &text) && (text.find("error") != std::string::npos ||
                                              text.find("concealing") != std::string::npos))
            view.decoderErrors.push_back(line);
    return view;
}

// The mark ffmpeg's -debug mb_type prints for a macroblock the encoder recorded: its kind ('i'
// intra 4x4, 'I' intra 16x16, 'S' P_Skip, '>' predicted from list 0) and its partition mark
// (' ' one partition or intra, '-' 16x8, '|' 8x16, '+' 8x8); '?' for what no P slice carries.
inline std::pair<char, char> DebugMark(const RuxH264MbInfo& mb)
{
    switch (mb.mbType)
    {
        case RUX_H264_MB_I_NXN_4X4:
            return {'i', ' '};
        case RUX_H264_MB_I_16X16:
            return {'I', ' '};
        case RUX_H264_MB_P_SKIP:
            return {'S', ' '};
        case RUX_H264_MB_INTER:
        {
            static const char kPartitionMarks[] = {' ', '-', '|', '+', '+'};
            return {'>', mb.partition < 5 ? kPartitionMarks[mb.partition] : '?'};
        }
        default:
            return {'?', '?'};
    }
}

}  // namespace rux::h264stream
