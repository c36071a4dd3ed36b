// Test-stream generator: encodes raw I420 frames (as ffmpeg's rawvideo writes them) with
// libopenh264's encoder into an Annex B file, so the decoder is checked on a second encoder's
// choices: CAVLC or CABAC, several slices, temporal layers with prefix NAL units, long-term
// references, and two spatial layers (the lower one half the width and height of the input, the
// encoder scaling it down itself) with subset SPSs and SVC slices.
//   RuxH264Openh264Encode IN.yuv WIDTH HEIGHT FRAMES OUT.264 [cabac] [slices=N] [temporal=T]
//                         [ltr] [intra=P] [spatial=S] [refs=R]
// Exit status 0 when every frame was encoded and written, 1 otherwise (with a line on stderr).
#include <wels/codec_api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Options
{
    const char* in = nullptr;
    int width = 0;
    int height = 0;
    int frames = 0;
    const char* out = nullptr;
    bool cabac = false;
    unsigned slices = 1;
    int temporalLayers = 1;
    bool ltr = false;
    unsigned intraPeriod = 0;
    int spatialLayers = 1;
    int refFrames = 0;  // the encoder's choice
};

bool Parse(int argc, char** argv, Options* o)
{
    if (argc < 6)
        return false;
    o->in = argv[1];
    o->width = std::atoi(argv[2]);
    o->height = std::atoi(argv[3]);
    o->frames = std::atoi(argv[4]);
    o->out = argv[5];
    for (int i = 6; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "cabac")
            o->cabac = true;
        else if (a == "ltr")
            o->ltr = true;
        else if (a.rfind("slices=", 0) == 0)
            o->slices = static_cast<unsigned>(std::atoi(a.c_str() + 7));
        else if (a.rfind("temporal=", 0) == 0)
            o->temporalLayers = std::atoi(a.c_str() + 9);
        else if (a.rfind("spatial=", 0) == 0)
            o->spatialLayers = std::atoi(a.c_str() + 8);
        else if (a.rfind("refs=", 0) == 0)
            o->refFrames = std::atoi(a.c_str() + 5);
        else if (a.rfind("intra=", 0) == 0)
            o->intraPeriod = static_cast<unsigned>(std::atoi(a.c_str() + 6));
        else
            return false;
    }
    return o->width > 0 && o->height > 0 && o->frames > 0 && o->slices > 0 &&
           o->temporalLayers >= 1 && o->temporalLayers <= 4 && o->spatialLayers >= 1 &&
           o->spatialLayers <= 2 &&
           (o->spatialLayers == 1 || (o->width % 32 == 0 && o->height % 32 == 0));
}

int Fail(const char* what)
{
    std::fprintf(stderr, "RuxH264Openh264Encode: %s\n", what);
    return 1;
}

void Configure(ISVCEncoder* encoder, const Options& o, SEncParamExt* p)
{
    encoder->GetDefaultParams(p);
    p->iUsageType = CAMERA_VIDEO_REAL_TIME;
    p->iPicWidth = o.width;
    p->iPicHeight = o.height;
    p->fMaxFrameRate = 30;
    p->iRCMode = RC_QUALITY_MODE;
    // Each layer gets 8 bits a sample and a second; the total is their sum.
    p->iTargetBitrate = 0;
    for (int s = 0; s < o.spatialLayers; ++s)
        p->iTargetBitrate +=
            (o.width >> (o.spatialLayers - 1 - s)) * (o.height >> (o.spatialLayers - 1 - s)) * 8;
    p->bEnableFrameSkip = false;
    p->iTemporalLayerNum = o.temporalLayers;
    p->iSpatialLayerNum = o.spatialLayers;
    p->uiIntraPeriod = o.intraPeriod;
    p->iEntropyCodingModeFlag = o.cabac ? 1 : 0;
    // Prefix NAL units carry each picture's temporal level to the decoder's caller.
    p->bPrefixNalAddingCtrl = o.temporalLayers > 1 || o.spatialLayers > 1;
    p->iMultipleThreadIdc = 1;
    p->bEnableLongTermReference = o.ltr;
    if (o.refFrames > 0)
        p->iNumRefFrame = o.refFrames;
    if (o.ltr)
    {
        p->iLTRRefNum = 1;
        p->iLtrMarkPeriod = 5;
        p->iNumRefFrame = 4;
    }
    // Layer 0 is the lowest; each one below the top has half the width and height of the next.
    for (int s = 0; s < o.spatialLayers; ++s)
    {
        const int shift = o.spatialLayers - 1 - s;
        SSpatialLayerConfig& layer = p->sSpatialLayers[s];
        layer.iVideoWidth = o.width >> shift;
        layer.iVideoHeight = o.height >> shift;
        layer.fFrameRate = 30;
        layer.iSpatialBitrate = layer.iVideoWidth * layer.iVideoHeight * 8;
        layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
        layer.uiProfileIdc = s > 0 ? PRO_SCALABLE_BASELINE : o.cabac ? PRO_MAIN : PRO_BASELINE;
        layer.sSliceArgument.uiSliceMode = o.slices > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
        layer.sSliceArgument.uiSliceNum = o.slices;
    }
}

bool WriteFrame(const SFrameBSInfo& info, FILE* out)
{
    for (int l = 0; l < info.iLayerNum; ++l)
    {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        size_t bytes = 0;
        for (int n = 0; n < layer.iNalCount; ++n)
            bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
        if (bytes && std::fwrite(layer.pBsBuf, 1, bytes, out) != bytes)
            return false;
    }
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, &o))
        return Fail(
            "usage: IN.yuv WIDTH HEIGHT FRAMES OUT.264 [cabac] [slices=N] "
            "[temporal=T] [ltr] [intra=P] [spatial=S] [refs=R]");
    FILE* in = std::fopen(o.in, "rb");
    if (!in)
        return Fail("cannot open the raw input");
    FILE* out = std::fopen(o.out, "wb");
    if (!out)
    {
        std::fclose(in);
        return Fail("cannot create the output");
    }
    ISVCEncoder* encoder = nullptr;
    int status = 1;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder)
    {
        std::fclose(in);
        std::fclose(out);
        return Fail("no encoder");
    }
    int quiet = WELS_LOG_ERROR;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt params;
    Configure(encoder, o, &params);
    if (encoder->InitializeExt(&params) != cmResultSuccess)
        Fail("the encoder refused its settings");
    else
    {
        int format = videoFormatI420;
        encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
        const size_t lumaSize = static_cast<size_t>(o.width) * o.height;
        const size_t chromaSize = static_cast<size_t>((o.width + 1) / 2) * ((o.height + 1) / 2);
        std::vector<unsigned char> frame(lumaSize + 2 * chromaSize);
        SSourcePicture picture;
        std::memset(&picture, 0, sizeof picture);
        picture.iColorFormat = videoFormatI420;
        picture.iPicWidth = o.width;
        picture.iPicHeight = o.height;
        picture.iStride[0] = o.width;
        picture.iStride[1] = picture.iStride[2] = (o.width + 1) / 2;
        picture.pData[0] = frame.data();
        picture.pData[1] = frame.data() + lumaSize;
        picture.pData[2] = frame.data() + lumaSize + chromaSize;
        status = 0;
        for (int i = 0; i < o.frames && status == 0; ++i)
        {
            if (std::fread(frame.data(), 1, frame.size(), in) != frame.size())
                status = Fail("the raw input ends early");
            picture.uiTimeStamp = i * 1000LL / 30;
            SFrameBSInfo info;
            std::memset(&info, 0, sizeof info);
            if (status == 0 && encoder->EncodeFrame(&picture, &info) != cmResultSuccess)
                status = Fail("a frame failed to encode");
            if (status == 0 && info.eFrameType == videoFrameTypeSkip)
                status = Fail("the encoder skipped a frame");
            if (status == 0 && !WriteFrame(info, out))
                status = Fail("cannot write the output");
        }
        encoder->Uninitialize();
    }
    WelsDestroySVCEncoder(encoder);
    std::fclose(in);
    if (std::fclose(out) != 0 && status == 0)
        status = Fail("cannot write the output");
    return status;
}
