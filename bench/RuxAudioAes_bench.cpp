// The echo suppressor beside speexdsp's echo canceller (50 ms tail) with its preprocessor's
// residual echo suppression, on the same recording: espeak-ng far-end speech that the microphone
// hears through sox "delay 0.12 vol 0.3" over pink noise at -60 dBFS, and for double talk a second
// espeak-ng voice at the near end.
//
// Ours runs as the system runs it. Its voice-activity flags come from our own voice activity
// detector, one on the loudspeaker reference (the play-out side's) and one on the microphone (the
// capture side's); each passes its audio on one 10 ms block late, aligned with its flags, and the
// suppressor gets that audio. "OursThenNs1" and "OursThenNs2" follow the suppressor with our noise
// suppressor at level 1 (its default) and level 2, fed the microphone detector's speech flags: the
// capture chain as it sends the audio. speexdsp's preprocessor removes the noise together with the
// residual echo, while our suppressor alone fills what it removes with comfort noise at the
// background level, so the chain rows are the like-for-like ones. The "NoNoise" rows run ours and
// speexdsp on the same recording without the pink noise, so that only the echo is measured.
//
// The Quality rows run each over the recording twice and report, over the second pass, the ERLE
// per 10 ms block as in ITU-T G.168 (echo level less output level, in dB, averaged over the blocks
// where the echo lies above -50 dBFS and the near end is silent) and, in double talk, the ERLE
// and how far the near-end voice is attenuated (double_talk_near_loss_db, over the blocks where
// both speak). Where the near end speaks is known from the clean second voice (blocks above
// -40 dBFS); that only selects blocks for the measures, the cancellers never see it. Output
// blocks count at -96 dBFS at the least, the floor of the block levels elsewhere in the audio
// code, so that a block of digital silence cannot outweigh the rest.
//
// speexdsp's canceller cannot search for a delay: it is handed the reference 100 ms late, so that
// the 120 ms echo falls inside its 50 ms tail. Ours finds the delay itself. The time rows measure
// one 40 ms frame at 32000 and 48000 Hz: for ours both detectors, the four 10 ms reference blocks
// and the suppressor (delay search included), plus the noise suppressor in the chain rows;
// speexdsp runs two 20 ms frames.
//
// Run on one core: taskset -c 2 build/bench/bench/RuxAudioAes_bench   (cmake --preset bench &&
// cmake --build build/bench --target RuxAudioAes_bench). Needs espeak-ng and sox on PATH.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RuxAudioAES.h"
#include "RuxAudioBenchSignals.h"
#include "RuxAudioCommon.h"
#include "RuxAudioNS.h"
#include "RuxAudioVad.h"
#include "RuxMallocAllocator.h"

namespace
{
// Scales to the given level over the blocks above -50 dBFS.
void ScaleTo(std::vector<int16_t>& s, uint32_t rate, double dbfs)
{
    const size_t block = rate / 100;
    double sum = 0;
    size_t count = 0;
    for (size_t at = 0; at + block <= s.size(); at += block)
        if (LevelDbfs(s, at, block) > -50)
        {
            for (size_t i = at; i < at + block; ++i) sum += static_cast<double>(s[i]) * s[i];
            count += block;
        }
    const double factor =
        std::pow(10.0, (dbfs - 10 * std::log10(sum / count / (32768.0 * 32768.0))) / 20);
    for (int16_t& v : s)
        v = static_cast<int16_t>(std::clamp(std::lround(v * factor), -32768L, 32767L));
}

std::string Raw(uint32_t rate)
{
    return " -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer -t raw ";
}

std::vector<int16_t> Speak(uint32_t rate, const std::string& voice, const std::string& phrase)
{
    return ReadPipe("espeak-ng -v " + voice + " -s 150 --stdout \"" + phrase +
                    "\" 2>/dev/null | sox -D -t wav -" + Raw(rate) + "- 2>/dev/null");
}

struct Scene
{
    uint32_t rate = 0;
    std::vector<int16_t> far, echo, near, mic, micDouble;
    std::vector<int32_t> nearFlags;  // for the measures only: where the near end speaks
    // The same microphone signals without the pink noise.
    std::vector<int16_t> quietMic, quietMicDouble;
};

// Where the clean near-end voice lies above -40 dBFS, per 10 ms block.
std::vector<int32_t> SpeakingBlocks(const std::vector<int16_t>& s, uint32_t rate)
{
    std::vector<int32_t> flags;
    for (size_t at = 0; at + rate / 100 <= s.size(); at += rate / 100)
        flags.push_back(LevelDbfs(s, at, rate / 100) > -40 ? 1 : 0);
    return flags;
}

const Scene& SharedScene(uint32_t rate)
{
    static std::map<uint32_t, Scene> made;
    if (made.count(rate))
        return made[rate];
    Scene& s = made[rate];
    const size_t pause = rate * 3 / 10;
    std::vector<int16_t> far(pause, 0);
    for (const char* phrase :
         {"The quick brown fox jumps over the lazy dog.", "Please call me back when you are ready.",
          "We will meet again at the station tomorrow morning.",
          "Every bright morning the children walk slowly to school."})
    {
        const std::vector<int16_t> spoken = Speak(rate, "en", phrase);
        far.insert(far.end(), spoken.begin(), spoken.end());
        far.resize(far.size() + pause, 0);
    }
    ScaleTo(far, rate, -25);
    char path[] = "/tmp/rux_aes_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return s;
    close(fd);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(far.data()), static_cast<long>(far.size() * 2));
    std::vector<int16_t> echo =
        ReadPipe("sox -D -t raw" + Raw(rate) + path + " -t raw - delay 0.12 vol 0.3 2>/dev/null");
    std::remove(path);
    std::vector<int16_t> noise = ReadPipe("sox -R -D -n" + Raw(rate) + "- synth " +
                                          std::to_string(far.size() / double(rate) + 0.1) +
                                          " pinknoise vol 0.3 2>/dev/null");
    std::vector<int16_t> voice =
        Speak(rate, "en+f3",
              "Hello, can you hear me now? I think the line is much better than "
              "it was yesterday.");
    if (far.empty() || echo.size() < far.size() || noise.size() < far.size() || voice.empty())
        return s;
    echo.resize(far.size());
    noise.resize(far.size());
    const double noiseScale = std::pow(10.0, (-60 - LevelDbfs(noise, 0, noise.size())) / 20);
    ScaleTo(voice, rate, -25);
    s.rate = rate;
    s.far = far;
    s.echo = echo;
    s.near.assign(far.size(), 0);
    for (size_t i = 0; i < voice.size() && 3 * rate + i < far.size(); ++i)
        s.near[3 * rate + i] = voice[i];
    for (auto* m : {&s.mic, &s.micDouble, &s.quietMic, &s.quietMicDouble}) m->resize(far.size());
    for (size_t i = 0; i < far.size(); ++i)
    {
        const int n = static_cast<int>(std::lround(noise[i] * noiseScale));
        s.mic[i] = static_cast<int16_t>(std::clamp(echo[i] + n, -32768, 32767));
        s.micDouble[i] = static_cast<int16_t>(std::clamp(echo[i] + n + s.near[i], -32768, 32767));
        s.quietMic[i] = echo[i];
        s.quietMicDouble[i] = static_cast<int16_t>(std::clamp(echo[i] + s.near[i], -32768, 32767));
    }
    s.nearFlags = SpeakingBlocks(s.near, rate);
    return s;
}

// One canceller stepping through a scene 40 ms at a time.
class Canceller
{
public:
    virtual ~Canceller() = default;
    // Processes the 40 ms at sample `at` of the scene into out.
    virtual void Frame(const Scene& s, const std::vector<int16_t>& mic, size_t at,
                       int16_t* out) = 0;
};

// Ours alone (nsLevel < 0), or followed by our noise suppressor at nsLevel, with a voice activity
// detector on either side as the play-out and capture paths run them.
class Ours : public Canceller
{
public:
    Ours(uint32_t rate, int32_t nsLevel) : nsLevel_(nsLevel), block_(rate / 100)
    {
        RuxAudioCommonInitialize();
        RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
        RuxAudioVadConstruct(&farVad_, rate, 1, block_, allocator);
        RuxAudioVadConstruct(&micVad_, rate, 1, block_, allocator);
        RuxAudioAESConstruct(&aes_, rate * 40 / 1000, rate, rate * 50 / 1000, allocator);
        RuxAudioAesSetAesOn(&aes_);
        if (nsLevel_ >= 0)
        {
            RuxAudioNoiseSuppressorConstruct(&ns_, rate * 40 / 1000, rate, allocator);
            RuxAudioNoiseSuppressorEnable(&ns_);
            RuxAudioNoiseSuppressorSetLevel(&ns_, nsLevel_);
        }
        reference_.resize(block_);
    }
    ~Ours() override
    {
        if (nsLevel_ >= 0)
            RuxAudioNoiseSuppressorDestruct(&ns_);
        RuxAudioAESDestruct(&aes_);
        RuxAudioVadDestruct(&micVad_);
        RuxAudioVadDestruct(&farVad_);
        RuxAudioCommonUninitialize();
    }
    void Frame(const Scene& s, const std::vector<int16_t>& mic, size_t at, int16_t* out) override
    {
        int32_t level = 0, speech = 0, voiced = 0;
        // Play-out side: each 10 ms block through its detector, then to the suppressor.
        for (size_t j = 0; j < 4; ++j)
        {
            std::copy_n(&s.far[at + j * block_], block_, reference_.data());
            RuxAudioVadProcess(&farVad_, reference_.data(), block_, &level, &speech, &voiced);
            int32_t sp = farVad_.speechFlags[0], vo = farVad_.voicedFlags[0],
                    ac = farVad_.activityFlags[0];
            RuxAudioAESUpdateReferenceInformation(&aes_, reference_.data(), block_, &sp, &vo, &ac,
                                                  1, s.rate, 1);
        }
        // Capture side: the frame through its detector, the suppressor, the noise suppressor.
        std::copy_n(&mic[at], 4 * block_, out);
        RuxAudioVadProcess(&micVad_, out, 4 * block_, &level, &speech, &voiced);
        int32_t sp[4], vo[4], ac[4];
        std::copy_n(micVad_.speechFlags, 4, sp);
        std::copy_n(micVad_.voicedFlags, 4, vo);
        std::copy_n(micVad_.activityFlags, 4, ac);
        RuxAudioAESRunEchoSuppressor(&aes_, out, sp, vo, ac, out);
        if (nsLevel_ >= 0)
            RuxAudioNoiseSuppressorProcess(&ns_, out, micVad_.speechFlags, out);
    }

private:
    int32_t nsLevel_;
    uint32_t block_;
    std::vector<int16_t> reference_;
    RuxAudioVad farVad_, micVad_;
    RuxAudioAES aes_;
    RuxAudioNoiseSuppressor ns_;
};

class Speex : public Canceller
{
public:
    explicit Speex(uint32_t rate) : half_(static_cast<int>(rate / 50)), delayed_(rate / 10, 0)
    {
        int r = static_cast<int>(rate);
        echo_ = speex_echo_state_init(half_, static_cast<int>(rate / 20));
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
        pre_ = speex_preprocess_state_init(half_, r);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    }
    ~Speex() override
    {
        speex_preprocess_state_destroy(pre_);
        speex_echo_state_destroy(echo_);
    }
    void Frame(const Scene& s, const std::vector<int16_t>& mic, size_t at, int16_t* out) override
    {
        for (int k = 0; k < 2; ++k)
        {
            // The reference 100 ms late: the canceller's tail covers 50 ms only.
            const size_t from = at + static_cast<size_t>(k * half_);
            delayed_.insert(delayed_.end(), s.far.begin() + static_cast<long>(from),
                            s.far.begin() + static_cast<long>(from) + half_);
            speex_echo_cancellation(echo_, &mic[from], delayed_.data(), out + k * half_);
            speex_preprocess_run(pre_, out + k * half_);
            delayed_.erase(delayed_.begin(), delayed_.begin() + half_);
        }
    }

private:
    int half_;
    std::vector<int16_t> delayed_;
    SpeexEchoState* echo_;
    SpeexPreprocessState* pre_;
};

enum class Kind
{
    kOurs,
    kOursThenNs1,
    kOursThenNs2,
    kSpeexdsp
};

std::unique_ptr<Canceller> MakeCanceller(Kind kind, uint32_t rate)
{
    if (kind == Kind::kSpeexdsp)
        return std::make_unique<Speex>(rate);
    return std::make_unique<Ours>(rate, kind == Kind::kOurs          ? -1
                                        : kind == Kind::kOursThenNs1 ? 1
                                                                     : 2);
}

// Output block b + lag answers microphone block b: ours lags two blocks (the detector's pass-on,
// the suppressor's overlap), the noise suppressor after it one more, speexdsp none.
size_t Lag(Kind kind, size_t block)
{
    return kind == Kind::kSpeexdsp ? 0 : kind == Kind::kOurs ? 2 * block : 3 * block;
}

double OutputDbfs(const std::vector<int16_t>& out, size_t at, size_t count)
{
    return std::max(LevelDbfs(out, at, count), -96.0);
}

// Two passes over the scene; the output of the second.
std::vector<int16_t> SecondPass(Canceller& c, const Scene& s, const std::vector<int16_t>& mic)
{
    const size_t f = s.rate * 40 / 1000, frames = s.far.size() / f;
    std::vector<int16_t> out(frames * f);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < frames; ++i) c.Frame(s, mic, i * f, &out[i * f]);
    return out;
}

void Quality(benchmark::State& state, Kind kind, bool noisy)
{
    const uint32_t rate = static_cast<uint32_t>(state.range(0));
    const Scene& s = SharedScene(rate);
    if (s.far.empty())
    {
        state.SkipWithError("espeak-ng or sox missing");
        return;
    }
    const size_t l = rate / 100;
    const std::vector<int16_t>& mic = noisy ? s.mic : s.quietMic;
    const std::vector<int16_t>& micDouble = noisy ? s.micDouble : s.quietMicDouble;
    double erle = 0, dtErle = 0, nearLoss = 0;
    for (auto _ : state)
    {
        auto single = MakeCanceller(kind, rate);
        const std::vector<int16_t> out = SecondPass(*single, s, mic);
        auto dual = MakeCanceller(kind, rate);
        const std::vector<int16_t> dt = SecondPass(*dual, s, micDouble);
        const size_t lag = Lag(kind, l);
        double sum = 0, dtSum = 0, nearIn = 0, nearOut = 0;
        size_t count = 0, dtCount = 0;
        for (size_t b = 0; b * l + lag + l <= out.size(); ++b)
        {
            if (LevelDbfs(s.echo, b * l, l) < -50)
                continue;
            if (!s.nearFlags[b])
            {
                sum += LevelDbfs(mic, b * l, l) - OutputDbfs(out, b * l + lag, l);
                dtSum += LevelDbfs(micDouble, b * l, l) - OutputDbfs(dt, b * l + lag, l);
                ++count, ++dtCount;
            }
            else
                for (size_t i = 0; i < l; ++i)
                {
                    nearIn += static_cast<double>(s.near[b * l + i]) * s.near[b * l + i];
                    nearOut += static_cast<double>(dt[b * l + lag + i]) * dt[b * l + lag + i];
                }
        }
        erle = sum / count;
        dtErle = dtSum / dtCount;
        nearLoss = 10 * std::log10(nearIn / (nearOut + 1));
    }
    state.counters["erle_db"] = erle;
    state.counters["double_talk_erle_db"] = dtErle;
    state.counters["double_talk_near_loss_db"] = nearLoss;
}

void Time(benchmark::State& state, Kind kind)
{
    const uint32_t rate = static_cast<uint32_t>(state.range(0));
    const Scene& s = SharedScene(rate);
    if (s.far.empty())
    {
        state.SkipWithError("espeak-ng or sox missing");
        return;
    }
    auto c = MakeCanceller(kind, rate);
    const size_t f = rate * 40 / 1000, frames = s.far.size() / f;
    std::vector<int16_t> out(f);
    size_t i = 0;
    for (auto _ : state)
    {
        c->Frame(s, s.micDouble, i * f, out.data());
        benchmark::DoNotOptimize(out.data());
        i = (i + 1) % frames;
    }
}

void BM_AesQualityOurs(benchmark::State& state)
{
    Quality(state, Kind::kOurs, true);
}
void BM_AesQualitySpeexdsp(benchmark::State& state)
{
    Quality(state, Kind::kSpeexdsp, true);
}
void BM_AesQualityOursThenNs1(benchmark::State& state)
{
    Quality(state, Kind::kOursThenNs1, true);
}
void BM_AesQualityOursThenNs2(benchmark::State& state)
{
    Quality(state, Kind::kOursThenNs2, true);
}
void BM_AesQualityOursNoNoise(benchmark::State& state)
{
    Quality(state, Kind::kOurs, false);
}
void BM_AesQualitySpeexdspNoNoise(benchmark::State& state)
{
    Quality(state, Kind::kSpeexdsp, false);
}
void BM_AesFrameOurs(benchmark::State& state)
{
    Time(state, Kind::kOurs);
}
void BM_AesFrameOursThenNs1(benchmark::State& state)
{
    Time(state, Kind::kOursThenNs1);
}
void BM_AesFrameOursThenNs2(benchmark::State& state)
{
    Time(state, Kind::kOursThenNs2);
}
void BM_AesFrameSpeexdsp(benchmark::State& state)
{
    Time(state, Kind::kSpeexdsp);
}

#define RUX_AES_QUALITY(name) \
    BENCHMARK(name)->Arg(32000)->Arg(48000)->Iterations(1)->Unit(benchmark::kMillisecond)
RUX_AES_QUALITY(BM_AesQualityOurs);
RUX_AES_QUALITY(BM_AesQualitySpeexdsp);
RUX_AES_QUALITY(BM_AesQualityOursThenNs1);
RUX_AES_QUALITY(BM_AesQualityOursThenNs2);
RUX_AES_QUALITY(BM_AesQualityOursNoNoise);
RUX_AES_QUALITY(BM_AesQualitySpeexdspNoNoise);
BENCHMARK(BM_AesFrameOurs)->Arg(32000)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AesFrameOursThenNs1)->Arg(32000)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AesFrameOursThenNs2)->Arg(32000)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AesFrameSpeexdsp)->Arg(32000)->Arg(48000)->Unit(benchmark::kMicrosecond);
}  // namespace
