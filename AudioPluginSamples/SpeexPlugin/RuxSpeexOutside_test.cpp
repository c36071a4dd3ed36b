// Outside check of the Speex plug-in: our payloads for a spoken sentence, put into an Ogg Speex
// file, must decode in speexdec and in ffmpeg without error, last as long as the input within one
// frame, and sound like what our own decoder makes of them. The decoders' enhancement settings may
// differ, so the likeness is a sanity bound on the correlation, not equality.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RuxAudioPlugInTesting.h"
#include "RuxAudioTestSignals.h"
#include "RuxOggSpeexWriter.h"
#include "RuxSpeexPlugIn.h"
#include "RuxTestAllocator.h"

namespace
{
constexpr double kLeastCorrelation = 0.95;

// One rate and channel layout to check. frameSize is in instants per channel and must be the frame
// size of the given mode, because the test sends exactly one Speex frame per packet.
struct OutsideCase
{
    uint32_t rate;
    uint32_t channels;
    const SpeexMode* mode;
    uint32_t frameSize;
};

// Reads headerless 16-bit samples in the machine's own byte order. An odd last byte is ignored,
// since the size is halved rounding down.
std::vector<int16_t> ReadSamples(const std::string& path)
{
    const std::string bytes = ReadFileText(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Normalised correlation of one channel of a and b, b shifted by lag instants, over count
// instants of a from start (all of a when count is 0).
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, uint32_t channels,
                   uint32_t channel, int64_t lag, int64_t start = 0, int64_t count = 0)
{
    const int64_t na = static_cast<int64_t>(a.size() / channels);
    const int64_t nb = static_cast<int64_t>(b.size() / channels);
    // The window is cut at the end of a, so a late start or a large count cannot read past it.
    const int64_t end = count ? std::min(na, start + count) : na;
    double ab = 0, aa = 0, bb = 0;
    for (int64_t i = start; i < end; ++i)
    {
        const int64_t j = i + lag;
        // Instants with no partner in b are left out of all three sums, so a shift does not lower
        // the result just because the ends no longer overlap.
        if (j < 0 || j >= nb)
            continue;
        const double x = a[i * channels + channel], y = b[j * channels + channel];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    // Dividing by both energies removes the level: b at half the volume of a still gives 1.
    // Silence or no overlap gives -1, the lowest possible value, so an empty or silent output
    // cannot pass.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -1;
}

// The correlation of the whole channel once b is aligned to a: the lag (up to maxLag instants
// either way) is the one that correlates best over half a second of speech in the middle.
double AlignedCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                          uint32_t channels, uint32_t channel, int64_t maxLag, uint32_t rate)
{
    // The middle is used because speech is more likely there than at the ends, and silence would
    // say nothing about the lag.
    const int64_t middle = static_cast<int64_t>(a.size() / channels) / 2;
    int64_t bestLag = 0;
    // Below the -1 that Correlation can return, so the first lag tried is always taken.
    double best = -2;
    // Tries every lag in both directions, 2 * 640 + 1 = 1281 of them for a 32000 Hz case. This is
    // why the search looks at half a second and only the final call covers the whole channel.
    for (int64_t lag = -maxLag; lag <= maxLag; ++lag)
    {
        const double r = Correlation(a, b, channels, channel, lag, middle, rate / 2);
        if (r > best)
        {
            best = r;
            bestLag = lag;
        }
    }
    return Correlation(a, b, channels, channel, bestLag);
}

class SpeexOutsideTest : public ::testing::TestWithParam<OutsideCase>
{
protected:
    void SetUp() override
    {
        // A missing program fails the test instead of skipping it, so a machine without the tools
        // cannot report success.
        for (const char* program : {"sox", "speexdec", "ffmpeg", "espeak-ng"})
            ASSERT_TRUE(HaveProgram(program)) << program << " is an oracle of this test";
        ASSERT_TRUE(RuxSpeexPlugInInitialize());
    }
    void TearDown() override { RuxSpeexPlugInUninitialize(); }

    // Puts rate and channels in front of the name, such as 8000_2_input.raw, so that the cases do
    // not overwrite each other's files.
    std::string Path(const std::string& name) const
    {
        const OutsideCase& c = GetParam();
        return SignalPath(std::to_string(c.rate) + "_" + std::to_string(c.channels) + "_" + name);
    }
    // Returns the program's status and, when asked, the text it left in the log. The log is read
    // before it is removed.
    int Run(const std::vector<std::string>& argv, std::string* output = nullptr)
    {
        const std::string log = Path("run.log");
        const int status = RunProgram(argv, log);
        if (output)
            *output = ReadFileText(log);
        std::remove(log.c_str());
        return status;
    }

    RuxTestAllocator allocator_;
};

TEST_P(SpeexOutsideTest, OutsideDecodersAgreeWithOurs)
{
    const OutsideCase& c = GetParam();
    const std::string speech = Path("speech.wav"), input = Path("input.raw");
    ASSERT_EQ(Run({"espeak-ng", "-w", speech,
                   "The quick brown fox jumps over the lazy dog, twice before breakfast."}),
              0);
    // The -D option turns off dither, which would add noise to the samples.
    std::vector<std::string> convert = {"sox", "-D", speech, "-r",     std::to_string(c.rate),
                                        "-b",  "16", "-e",   "signed", "-t",
                                        "raw", input};
    // Makes the right channel the same speech at 0.6 of the level, so a sample of 10000 on the
    // left is 6000 on the right. The two sides then differ in level, which the stereo message has
    // to carry.
    if (c.channels == 2)
        convert.insert(convert.end(), {"remix", "1", "1v0.6"});
    ASSERT_EQ(Run(convert), 0);
    const std::vector<int16_t> samples = ReadSamples(input);
    const uint32_t frameSamples = c.frameSize * c.channels;
    // Guards against a nearly empty input, with which the later checks would prove little.
    ASSERT_GT(samples.size(), 20u * frameSamples);

    // Our encoder, 20 ms (one Speex frame) per packet.
    TestCodec codec(97, "SPEEX", c.rate, c.channels, allocator_.get());
    KeepingSender sender;
    RuxEncoder* encoder = RuxEncoderCreate(RuxSpeexEncoderPlugInGetOps(), nullptr, &codec.media,
                                           sender.Get(), nullptr, allocator_.get());
    ASSERT_NE(encoder, nullptr);
    size_t frames = 0;
    // A last piece shorter than one Speex frame is not encoded, so the coded audio can be almost a
    // frame shorter than the input. The length check further down allows for that.
    for (size_t at = 0; at + frameSamples <= samples.size(); at += frameSamples, ++frames)
    {
        TestPcmFrame frame(
            std::vector<int16_t>(samples.begin() + at, samples.begin() + at + frameSamples), c.rate,
            c.channels, allocator_.get());
        ASSERT_TRUE(RuxEncoderProcessFrame(encoder, frame.Base()));
    }
    RuxEncoderRelease(encoder);
    std::vector<std::vector<uint8_t>> payloads;
    for (const auto& sent : sender.sent) payloads.push_back(sent.bytes);
    // One packet per Speex frame. The Ogg writer below is given the payloads together with that
    // frame size.
    ASSERT_EQ(payloads.size(), frames);

    // Our decoder.
    std::vector<int16_t> ours;
    {
        KeepingReceiver receiver;
        RuxDecoder* decoder = RuxDecoderCreate(RuxSpeexDecoderPlugInGetOps(), nullptr, &codec.media,
                                               receiver.Get(), nullptr, allocator_.get());
        ASSERT_NE(decoder, nullptr);
        for (size_t i = 0; i < payloads.size(); ++i)
        {
            // The timestamp counts instants, so it advances by frameSize and not by frameSamples,
            // for stereo too.
            TestPacket packet(static_cast<uint16_t>(i), static_cast<uint32_t>(i * c.frameSize),
                              payloads[i], allocator_.get());
            ASSERT_TRUE(RuxDecoderReceivePacket(decoder, &packet.header, &packet.payload));
        }
        RuxDecoderRelease(decoder);
        for (const auto& frame : receiver.frames)
            ours.insert(ours.end(), frame->samplesAtDelivery.begin(),
                        frame->samplesAtDelivery.end());
    }
    // Exact, because the packets are continuous: nothing is dropped, and nothing is concealed.
    ASSERT_EQ(ours.size(), frames * frameSamples);

    const std::string ogg = Path("ours.spx");
    ASSERT_TRUE(WriteOggSpeex(ogg, c.mode, static_cast<int>(c.rate), static_cast<int>(c.channels),
                              static_cast<int>(c.frameSize), payloads));
    const std::string bySpeexdec = Path("speexdec.raw"), byFfmpeg = Path("ffmpeg.raw");
    std::string messages;
    EXPECT_EQ(Run({"speexdec", ogg, bySpeexdec}, &messages), 0) << messages;
    // Matches both "Error" and "error", in case speexdec reports a problem but still exits with 0.
    EXPECT_EQ(messages.find("rror"), std::string::npos) << messages;
    EXPECT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-i", ogg, "-f", "s16le", "-ac",
                   std::to_string(c.channels), "-ar", std::to_string(c.rate), byFfmpeg},
                  &messages),
              0)
        << messages;
    // With -v error ffmpeg prints only errors, so any text at all is a failure even if the status
    // was 0.
    EXPECT_TRUE(messages.empty()) << messages;

    const int64_t inputInstants = static_cast<int64_t>(samples.size() / c.channels);
    for (const std::string& path : {bySpeexdec, byFfmpeg})
    {
        const std::vector<int16_t> theirs = ReadSamples(path);
        const int64_t instants = static_cast<int64_t>(theirs.size() / c.channels);
        // Allows one Speex frame either way, such as 320 instants or 20 ms at 16000 Hz.
        EXPECT_LE(std::llabs(instants - inputInstants), static_cast<int64_t>(c.frameSize))
            << path << ": " << instants << " instants for " << inputInstants;
        // Each channel is aligned and compared on its own, so a right channel that is silent or
        // wrong is not hidden by a good left one. The lag may reach one Speex frame, to absorb a
        // different start delay in the other decoder.
        for (uint32_t channel = 0; channel < c.channels; ++channel)
            EXPECT_GE(AlignedCorrelation(ours, theirs, c.channels, channel, c.frameSize, c.rate),
                      kLeastCorrelation)
                << path << " channel " << channel;
        std::remove(path.c_str());
    }
    // Reached only when no ASSERT has failed, so after such a failure these files remain for
    // inspection.
    for (const std::string& path : {speech, input, ogg}) std::remove(path.c_str());
}

// Each Speex mode in mono and stereo. The frame size doubles with the rate, so a frame is 20 ms in
// every case.
INSTANTIATE_TEST_SUITE_P(Modes, SpeexOutsideTest,
                         ::testing::Values(OutsideCase{8000, 1, &speex_nb_mode, 160},
                                           OutsideCase{8000, 2, &speex_nb_mode, 160},
                                           OutsideCase{16000, 1, &speex_wb_mode, 320},
                                           OutsideCase{16000, 2, &speex_wb_mode, 320},
                                           OutsideCase{32000, 1, &speex_uwb_mode, 640},
                                           OutsideCase{32000, 2, &speex_uwb_mode, 640}),
                         [](const auto& info) {
                             // Gives names such as 16000Hz2ch; gtest accepts only letters, digits
                             // and underscores here, and the names must be unique.
                             return std::to_string(info.param.rate) + "Hz" +
                                    std::to_string(info.param.channels) + "ch";
                         });
}  // namespace
