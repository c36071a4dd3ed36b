#pragma once
// Frame sinks for the media-received callback of media-session tests: per video frame the MD5 of
// its packed I420 picture (the form of ffmpeg's framemd5), its elapsed and wall-clock times; per
// audio frame its PCM samples, appended in order, and whether its volume is the level of its own
// samples and its speech flag is set. The session's user data is the sink.
//
// Threads: the callback runs on decoder threads; the record is guarded.

#include <openssl/evp.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "RuxAudioVolumeControl.h"
#include "RuxClientMediaSession.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"

namespace cltest
{
inline std::string Md5Hex(const std::vector<uint8_t>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    char text[2 * EVP_MAX_MD_SIZE + 1] = {0};
    for (unsigned int i = 0; i < length; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

inline std::vector<uint8_t> Packed(const RuxYuv420Image* image)
{
    std::vector<uint8_t> out;
    const uint64_t w = RuxYuv420ImageGetWidth(image);
    const uint64_t h = RuxYuv420ImageGetHeight(image);
    const struct
    {
        const uint8_t* start;
        uint64_t pitch, width, height;
    } planes[] = {
        {RuxYuv420ImageGetStartPixelY(image), RuxYuv420ImageGetPitchY(image), w, h},
        {RuxYuv420ImageGetStartPixelU(image), RuxYuv420ImageGetPitchU(image), w / 2, h / 2},
        {RuxYuv420ImageGetStartPixelV(image), RuxYuv420ImageGetPitchV(image), w / 2, h / 2},
    };
    for (const auto& p : planes)
        for (uint64_t row = 0; row < p.height; ++row)
            out.insert(out.end(), p.start + row * p.pitch, p.start + row * p.pitch + p.width);
    return out;
}

// What the media-received callback saw.
struct Sink
{
    std::mutex m;
    struct Picture
    {
        RuxTime elapsed;
        RuxTime wall;
        std::string md5;
    };
    std::vector<Picture> pictures;
    std::vector<int16_t> samples;
    size_t audioFrames = 0;
    size_t badVolumes = 0;
    size_t withoutSpeech = 0;

    static bool OnMedia(RuxClientMediaSession* s, uint32_t, void*, void*, uint32_t,
                        RuxFrameBase* frame)
    {
        Sink* self = static_cast<Sink*>(s->userData);
        std::lock_guard<std::mutex> l(self->m);
        if (RuxVideoFrame* video = RuxFrameBaseGetVideoFrame(frame))
        {
            if (!RuxVideoFrameGetInterpolated(video))
                self->pictures.push_back(
                    {RuxVideoFrameGetCaptureTime(video), RuxVideoFrameGetWallClockTime(video),
                     Md5Hex(
                         Packed(static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(video))))});
            return true;
        }
        RuxMediaFrame* audio = RuxFrameBaseGetMediaFrame(frame);
        const RuxPcmFrame* pcm = audio ? RuxMediaFrameGetPcmFrame(audio) : nullptr;
        if (!pcm)
            return true;
        const int16_t* data = RuxPcmFrameGetSamplesConst(pcm);
        const uint32_t count = RuxPcmFrameGetNumSamples(pcm);
        self->samples.insert(self->samples.end(), data, data + count);
        ++self->audioFrames;
        self->badVolumes +=
            !RuxMediaFrameHasVolume(audio) ||
            RuxMediaFrameGetVolume(audio) != RuxVolumeAdjustGetVolume(data, count, 1, true);
        self->withoutSpeech += !RuxMediaFrameGetSpeech(audio);
        return true;
    }
    size_t PictureCount()
    {
        std::lock_guard<std::mutex> l(m);
        return pictures.size();
    }
};

}  // namespace cltest
