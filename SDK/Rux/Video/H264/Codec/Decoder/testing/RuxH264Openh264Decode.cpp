// Test-side reference for the top layer of scalable streams: decodes an Annex B file with
// libopenh264's decoder (which decodes the highest layer of the stream) and prints one line per
// picture in ffmpeg's framemd5 form, "0, N, N, 1, SIZE, MD5" (SIZE the bytes of the cropped Y, U
// and V planes, MD5 theirs in that order), so the tests read both references with one parser.
//   RuxH264Openh264Decode IN.264
// Exit status 0 when every access unit decoded without an error, 1 otherwise (with a line on
// stderr).
#include <wels/codec_api.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "RuxMd5.h"

namespace
{
using Bytes = std::vector<unsigned char>;

struct Unit
{
    size_t begin;  // of the start code
    size_t end;
    unsigned char type;
    bool firstMbZero;  // a slice whose first_mb_in_slice is 0 (ue(v) code "1")
};

std::vector<Unit> SplitUnits(const Bytes& data)
{
    std::vector<Unit> units;
    for (size_t i = 0; i + 3 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
        {
            if (!units.empty())
                units.back().end = i;
            const unsigned char type = data[i + 3] & 0x1F;
            const bool first = i + 4 < data.size() && (data[i + 4] & 0x80) != 0;
            units.push_back({i, data.size(), type, first});
            i += 2;
        }
    return units;
}

bool IsVcl(unsigned char type)
{
    return type == 1 || type == 5 || type == 20;
}

// Access units: a new one opens at a parameter set, SEI, delimiter or prefix unit, or at a
// base-layer slice starting a picture, once the current one holds a slice.
std::vector<std::pair<size_t, size_t>> AccessUnits(const Bytes& data)
{
    const std::vector<Unit> units = SplitUnits(data);
    std::vector<std::pair<size_t, size_t>> aus;
    bool haveSlice = false;
    size_t begin = units.empty() ? 0 : units[0].begin;
    for (size_t k = 0; k < units.size(); ++k)
    {
        const Unit& u = units[k];
        const bool afterPrefix = k > 0 && units[k - 1].type == 14;
        const bool opens = u.type == 6 || u.type == 7 || u.type == 8 || u.type == 9 ||
                           u.type == 15 ||
                           (u.type == 14 && k + 1 < units.size() && units[k + 1].firstMbZero) ||
                           ((u.type == 1 || u.type == 5) && u.firstMbZero && !afterPrefix);
        if (opens && haveSlice)
        {
            aus.emplace_back(begin, u.begin);
            begin = u.begin;
            haveSlice = false;
        }
        haveSlice = haveSlice || IsVcl(u.type);
    }
    if (!units.empty())
        aus.emplace_back(begin, data.size());
    return aus;
}

void PrintPicture(unsigned char* const planes[3], const SBufferInfo& info, int index)
{
    const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
    RuxMd5 md5;
    RuxMd5Construct(&md5);
    size_t size = 0;
    for (int p = 0; p < 3; ++p)
    {
        const int width = p == 0 ? b.iWidth : (b.iWidth + 1) / 2;
        const int height = p == 0 ? b.iHeight : (b.iHeight + 1) / 2;
        const int stride = b.iStride[p == 0 ? 0 : 1];
        for (int y = 0; y < height; ++y)
            RuxMd5Update(&md5, planes[p] + static_cast<size_t>(y) * stride,
                         static_cast<size_t>(width));
        size += static_cast<size_t>(width) * height;
    }
    unsigned char digest[RUX_MD5_DIGEST_SIZE];
    RuxMd5Final(&md5, digest);
    RuxMd5Destruct(&md5);
    std::printf("0, %d, %d, 1, %zu, ", index, index, size);
    for (unsigned char byte : digest) std::printf("%02x", byte);
    std::printf("\n");
}

int Fail(const char* what)
{
    std::fprintf(stderr, "RuxH264Openh264Decode: %s\n", what);
    return 1;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return Fail("usage: IN.264");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
        return Fail("cannot open the input");
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ISVCDecoder* decoder = nullptr;
    if (WelsCreateDecoder(&decoder) != 0 || !decoder)
        return Fail("no decoder");
    int quiet = WELS_LOG_ERROR;
    decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam param;
    std::memset(&param, 0, sizeof param);
    param.uiTargetDqLayer = UCHAR_MAX;  // the highest layer of the stream
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
    int status = 0;
    if (decoder->Initialize(&param) != 0)
        status = Fail("the decoder refused its settings");
    int pictures = 0;
    for (const auto& au : AccessUnits(data))
    {
        if (status != 0)
            break;
        unsigned char* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo info;
        std::memset(&info, 0, sizeof info);
        const DECODING_STATE state = decoder->DecodeFrameNoDelay(
            data.data() + au.first, static_cast<int>(au.second - au.first), planes, &info);
        if (state != dsErrorFree)
            status = Fail("an access unit failed to decode");
        else if (info.iBufferStatus == 1)
            PrintPicture(planes, info, pictures++);
    }
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    return status;
}
