/*
 * Keeps interleaved 16-bit PCM in a byte ring and reshapes each incoming block before storing it.
 * An add checks the format and the sample number, converts channels and then rate through two
 * scratch blocks, applies skew and fades, and ends in Store; a read passes the charging test and
 * ends in Take. Store and Take move the ring pointers and totalBytes together, while cross-fades
 * rewrite stored samples in place. The helpers in the unnamed namespace take no lock: the public
 * function, or the caller of a function whose name ends in an underscore, must hold the buffer's
 * mutex.
 */
#include "RuxAudioBuffer.h"

#include <cstring>

#include "RuxAssert.h"
#include "RuxAudioCommon.h"
#include "RuxLog.h"

namespace
{
constexpr int64_t kNsPerMs = 1000000;
constexpr uint32_t kRingMs = 2000;
// Also limits the length of a block that needs conversion, a fade or skew: Fits refuses one that
// is larger than the scratch block.
constexpr uint32_t kScratchMs = 1000;
constexpr uint64_t kChargedMs = 70;
// Wider skews would cross-fade outside the block.
constexpr int32_t kLargestSkew = 50;

#define BUFFER_LOG(level, ...) RUX_LOG(level, g_ruxAudioBufferLogCategory, __VA_ARGS__)

const char* Name(const RuxAudioBuffer* b)
{
    return RuxStringCStr(&b->name);
}

uint32_t BytesPerSample(const RuxAudioBuffer* b)
{
    return b->bitsPerSample / 8;
}

uint8_t* Ring(RuxAudioBuffer* b)
{
    return RuxDataBufferGetData(&b->ring);
}

int16_t* Scratch(RuxDataBuffer* scratch)
{
    return reinterpret_cast<int16_t*>(RuxDataBufferGetData(scratch));
}

size_t ScratchBytes(const RuxDataBuffer* scratch)
{
    return scratch->block ? RuxDataBufferGetCapacity(scratch) : 0;
}

// Equal pointers mean an empty ring, so Store must never let a wrapped writePointer reach
// readPointer. After a wrap both parts count: read 900, end 1000 and write 50 give 50 + 100 = 150
// bytes.
uint64_t UsedBytes(const RuxAudioBuffer* b)
{
    if (b->writePointer >= b->readPointer)
        return b->writePointer - b->readPointer;
    return uint64_t{b->writePointer} + (b->endPointer - b->readPointer);
}

// Spans of fades and skews cover whole sample instants, so that left and right stay in place.
uint32_t WholeInstants(uint64_t samples, uint32_t channels)
{
    return static_cast<uint32_t>(samples - samples % channels);
}

// Multiplies before dividing to keep fractions of a millisecond: 13536 bytes at 192 bytes per ms
// give 70500000 ns.
void RefreshBuffered(RuxAudioBuffer* b)
{
    b->debugInfo.buffered =
        b->bytesPerMs ? static_cast<int64_t>(b->totalBytes * kNsPerMs / b->bytesPerMs) : 0;
}

// Stores count samples contiguously by the ring rules; false (nothing changed) without room.
bool Store(RuxAudioBuffer* b, const int16_t* samples, uint32_t count)
{
    const uint64_t size = uint64_t{count} * BytesPerSample(b);
    RUX_ASSERT(b->totalBytes == UsedBytes(b));
    uint32_t at = b->writePointer;
    if (b->writePointer >= b->readPointer)
    {
        // A block is stored in one piece, so one that does not fit before the end of the ring goes
        // to the start as a whole. Ending exactly at ringCapacity is allowed; the next block then
        // wraps.
        if (b->writePointer + size > b->ringCapacity)
        {
            // The new write position must stay below readPointer, because equal pointers would
            // read as empty. With readPointer at 3840, a block of 3840 bytes is refused and one of
            // 3836 is taken.
            if (size >= b->readPointer)
                return false;
            // Marks where the older data stops, so that reads skip the unused bytes between here
            // and ringCapacity.
            b->endPointer = b->writePointer;
            at = 0;
        }
    }
    else if (size >= uint64_t{b->readPointer} - b->writePointer)
    {
        // The write position has already wrapped, so the free space is just the gap up to
        // readPointer, and filling it completely would make the ring look empty.
        return false;
    }
    if (size)
        std::memcpy(Ring(b) + at, samples, size);
    b->writePointer = at + static_cast<uint32_t>(size);
    b->totalBytes += size;
    RUX_ASSERT(b->totalBytes == UsedBytes(b));
    return true;
}

// Takes size bytes (at most totalBytes) into destination.
void Take(RuxAudioBuffer* b, uint8_t* destination, uint64_t size)
{
    RUX_ASSERT(b->totalBytes == UsedBytes(b));
    // Without a pending wrap endPointer is ringCapacity, so this covers at least everything stored
    // and one copy is enough. After a wrap it is the older part: with read 900, end 1000 and size
    // 150, 100 bytes come from there and 50 from the start.
    const uint64_t before = b->endPointer - b->readPointer;
    const uint64_t first = size < before ? size : before;
    std::memcpy(destination, Ring(b) + b->readPointer, first);
    b->readPointer += static_cast<uint32_t>(first);
    if (first < size)
    {
        // The older part is used up, so reading moves to the start and the wrap ends. When size
        // equals before exactly, this waits for the next read: readPointer rests on endPointer
        // until then, and UsedBytes still gives the right count.
        b->readPointer = 0;
        b->endPointer = b->ringCapacity;
        std::memcpy(destination + first, Ring(b), size - first);
        b->readPointer = static_cast<uint32_t>(size - first);
    }
    b->totalBytes -= size;
    RUX_ASSERT(b->totalBytes == UsedBytes(b));
}

// Sample j of the last m stored samples.
int16_t* RingTail(RuxAudioBuffer* b, uint32_t m, uint32_t j)
{
    // Counts back from writePointer and crosses into the older part when the bytes since the wrap
    // are too few: write 4, end 1000 and back 10 give offset 994. The caller must have checked
    // that m samples are stored.
    const uint64_t back = uint64_t{m - j} * BytesPerSample(b);
    uint64_t at;
    if (b->writePointer >= b->readPointer || back <= b->writePointer)
        at = b->writePointer - back;
    else
        at = b->endPointer - (back - b->writePointer);
    return reinterpret_cast<int16_t*>(Ring(b) + at);
}

// Weighted mean with w running from 0 to f - 1, so the first result is from itself and the last
// stops one step short of to. From 100 to 200 with f = 4 gives 100, 125, 150, 175.
int16_t Blend(int32_t from, int32_t to, int32_t w, int32_t f)
{
    return static_cast<int16_t>((from * (f - w) + to * w) / f);
}

// Cross-fades block samples 0..m-1 towards m..2m-1, into m..2m-1.
void CrossFade(int16_t* block, uint32_t m, uint32_t channels)
{
    // Counts instants, not samples, so that all channels of one instant get the same weight. The
    // block must hold at least 2m samples.
    const auto f = static_cast<int32_t>(m / channels);
    if (f == 0)
        return;
    for (uint32_t k = 0; k < m; ++k)
        block[m + k] = Blend(block[k], block[m + k], static_cast<int32_t>(k / channels), f);
}

// Cross-fades the ring's last m samples towards to[0..m-1]; false (nothing changed) when fewer
// are stored.
bool CrossFadeTail(RuxAudioBuffer* b, const int16_t* to, uint32_t m)
{
    if (b->totalBytes < uint64_t{m} * BytesPerSample(b))
        return false;
    const auto f = static_cast<int32_t>(m / b->numChannels);
    if (f == 0)
        return true;
    // Looks up each sample through RingTail because the tail may lie on both sides of a wrap. The
    // samples are rewritten where they are, so the pointers and totalBytes do not change.
    for (uint32_t k = 0; k < m; ++k)
    {
        int16_t* sample = RingTail(b, m, k);
        *sample = Blend(*sample, to[k], static_cast<int32_t>(k / b->numChannels), f);
    }
    return true;
}

// Writes k samples, fading the first tenth in from silence or from what the ring ends with.
bool WriteWithFade(RuxAudioBuffer* b, int16_t* block, uint32_t k, bool fade)
{
    const uint32_t channels = b->numChannels;
    // A tenth of the block: 1920 stereo samples give q = 192, or 96 instants. A block of fewer
    // than ten instants gives 0 and is stored without a fade.
    const uint32_t q = fade ? WholeInstants(uint64_t{k} * 10 / 100, channels) : 0;
    const auto qInstants = static_cast<int32_t>(q / channels);
    if (qInstants > 0)
    {
        // With nothing stored there is nothing to cross-fade with, so the gain rises from 0 by
        // 1/qInstants per instant and all k samples are stored.
        if (b->totalBytes == 0)
        {
            for (uint32_t i = 0; i < q; ++i)
                block[i] =
                    static_cast<int16_t>(block[i] * static_cast<int32_t>(i / channels) / qInstants);
            return Store(b, block, k);
        }
        // The first q samples are mixed into the stored tail instead of being appended, so the
        // ring grows by k - q: 1728 samples for k = 1920 and q = 192. With fewer than q samples
        // stored, the tail stays as it is and the whole block is stored unfaded below.
        if (CrossFadeTail(b, block, q))
            return Store(b, block + q, k - q);
    }
    return Store(b, block, k);
}

void WriteSkewed(RuxAudioBuffer* b, int16_t* block, uint32_t n, int32_t skew, bool fade)
{
    const uint32_t channels = b->numChannels;
    if (skew > 0)
    {
        // Lengthens the block by m. For n = 1920 and skew 20, m is 384: once the block is stored,
        // its last 384 samples in the ring turn gradually into samples 1152 to 1535, and samples
        // 1536 to 1919, which follow on from those, are appended again. Without a fade that makes
        // 2304 samples. The block has to be stored first because CrossFadeTail works on whatever
        // the ring ends with.
        const uint32_t m = WholeInstants(uint64_t{n} * static_cast<uint32_t>(skew) / 100, channels);
        if (WriteWithFade(b, block, n, fade) && m > 0 && CrossFadeTail(b, block + n - 2 * m, m))
            Store(b, block + n - m, m);
        return;
    }
    if (skew < 0)
    {
        // Shortens the block by m. For n = 1920 and skew -20, samples 0 to 383 are blended into
        // 384 to 767 and writing starts at 384, which leaves 1536 samples. The result still begins
        // with the block's first sample, so it joins on to what was stored before.
        const uint32_t m =
            WholeInstants(uint64_t{n} * static_cast<uint32_t>(-skew) / 100, channels);
        CrossFade(block, m, channels);
        WriteWithFade(b, block + m, n - m, fade);
        return;
    }
    WriteWithFade(b, block, n, fade);
}

bool Fits(const RuxAudioBuffer* b, const RuxDataBuffer* scratch, uint64_t samples)
{
    if (samples * BytesPerSample(b) <= ScratchBytes(scratch))
        return true;
    BUFFER_LOG(RUX_LOG_WARNING, "Block of %llu samples does not fit the conversion block for %s",
               static_cast<unsigned long long>(samples), Name(b));
    return false;
}

// Output channel j copies input channel j; a mono input also feeds channel 1; the rest is silent.
void ChangeNumberOfChannels(const int16_t* in, uint32_t inChannels, int16_t* out,
                            uint32_t outChannels, uint32_t instants)
{
    // Clearing first keeps output channels without a source silent. Going down to fewer channels
    // drops the higher ones without mixing them in: stereo to mono keeps channel 0.
    std::memset(out, 0, uint64_t{instants} * outChannels * sizeof(int16_t));
    for (uint32_t i = 0; i < instants; ++i)
    {
        for (uint32_t j = 0; j < outChannels; ++j)
        {
            if (j < inChannels)
                out[i * outChannels + j] = in[i * inChannels + j];
            else if (j == 1 && inChannels == 1)
                out[i * outChannels + j] = in[i * inChannels];
        }
    }
}

// The caller holds the lock, and ringCapacity and bytesPerMs must already be set, since endPointer
// and the thresholds are derived from them.
void SetDefaultState(RuxAudioBuffer* b)
{
    b->readPointer = b->writePointer = 0;
    b->endPointer = b->ringCapacity;
    b->totalBytes = 0;
    b->discharging = false;
    b->adaptive = true;
    b->refilling = true;
    // With 0 here, any first sample number counts as in order, but one larger than its block's
    // instants counts as a gap and turns the fade on.
    b->lastSampleNumber = 0;
    b->lastCaptureTime = b->lastArrivalTime = b->lastReadTime = 0;
    b->currentDelay = 0;
    b->minDelay = 20 * kNsPerMs;
    b->maxDelay = 400 * kNsPerMs;
    b->unusualDelay = 1000 * kNsPerMs;
    RuxLogRateLimitReset(&b->unusualDelayLog);
    b->noiseLevel = 0;
    b->speechMargin = 5;
    b->speechFrames = 0;
    b->samplesRead = 0;
    b->userValue = 0;
    RuxAudioBufferSetDefaultThresholds_(b);
}

bool ConstructScratch(RuxDataBuffer* scratch, size_t bytes, RuxAllocator* allocator)
{
    return RuxDataBufferConstruct(scratch, bytes, allocator) != nullptr;
}
}  // namespace

RuxAudioBufferDebugInfo* RuxAudioBufferDebugInfoConstruct(RuxAudioBufferDebugInfo* info,
                                                          RuxAllocator* allocator)
{
    if (!RuxStringConstructDefault(&info->name, allocator))
        return nullptr;
    info->buffered = info->lowest = info->low = info->high = info->highest = info->max = 0;
    info->played = info->under = info->over = 0;
    return info;
}

RuxAudioBufferDebugInfo* RuxAudioBufferDebugInfoConstructCopy(RuxAudioBufferDebugInfo* info,
                                                              const RuxAudioBufferDebugInfo* other)
{
    if (!RuxStringConstructCopy(&info->name, &other->name))
        return nullptr;
    // The struct assignment below also overwrites name with the fields of the other record's
    // string, so the newly built name is set aside and put back. Otherwise both records would
    // refer to one string.
    const RuxString name = info->name;
    *info = *other;
    info->name = name;
    return info;
}

RuxAudioBufferDebugInfo* RuxAudioBufferDebugInfoAssign(RuxAudioBufferDebugInfo* info,
                                                       const RuxAudioBufferDebugInfo* other)
{
    if (info == other)
        return info;
    // Assigning the name comes first, so that a failure returns before any number in info has
    // changed.
    if (!RuxStringAssign(&info->name, &other->name))
        return nullptr;
    const RuxString name = info->name;
    *info = *other;
    info->name = name;
    return info;
}

void RuxAudioBufferDebugInfoDestruct(RuxAudioBufferDebugInfo* info)
{
    RuxStringDestruct(&info->name);
}

// Records that differ just in lowest, low, high or highest compare equal.
bool RuxAudioBufferDebugInfoEqual(const RuxAudioBufferDebugInfo* a,
                                  const RuxAudioBufferDebugInfo* b)
{
    return RuxStringEqual(&a->name, &b->name) && a->buffered == b->buffered && a->max == b->max &&
           a->played == b->played && a->under == b->under && a->over == b->over;
}

RuxAudioBuffer* RuxAudioBufferConstruct(RuxAudioBuffer* buffer, uint32_t sampleRate,
                                        uint32_t bitsPerSample, uint32_t numChannels,
                                        RuxAllocator* allocator)
{
    // Samples are 16-bit in memory; other sizes would not match the blocks' byte counts.
    if (bitsPerSample != 16 && bitsPerSample != 0)
    {
        BUFFER_LOG(RUX_LOG_WARNING, "Bits per sample is %u", bitsPerSample);
        return nullptr;
    }
    if (!RuxMutexConstruct(&buffer->mutex))
        return nullptr;
    buffer->sampleRate = sampleRate;
    buffer->bitsPerSample = bitsPerSample;
    buffer->numChannels = numChannels;
    buffer->allocator = allocator;
    // Rounds down: 44100 Hz stereo gives 88 samples and 176 bytes per ms, so the ring gets 352000
    // bytes, slightly under two seconds. Thresholds and reported durations share this rounding.
    buffer->samplesPerMs = static_cast<uint32_t>(uint64_t{sampleRate} * numChannels / 1000);
    buffer->bytesPerMs = buffer->samplesPerMs * (bitsPerSample / 8);
    buffer->ringCapacity = kRingMs * buffer->bytesPerMs;
    const size_t scratchBytes = size_t{kScratchMs} * buffer->bytesPerMs;
    int built = 0;
    bool ok = RuxDataBufferConstruct(&buffer->ring, buffer->ringCapacity, allocator) != nullptr;
    // The increment runs only if the previous part was built, and before the next one is tried. A
    // failing resampler thus leaves built at 2, and the name and the ring are destroyed, newest
    // first.
    ok = ok && (++built, RuxStringConstructDefault(&buffer->name, allocator) != nullptr);
    ok = ok && (++built, RuxAudioResamplerConstructDefault(&buffer->resampler, allocator));
    ok = ok && (++built, ConstructScratch(&buffer->channelBuffer, scratchBytes, allocator));
    ok = ok && (++built, ConstructScratch(&buffer->resampleBuffer, scratchBytes, allocator));
    ok = ok && (++built, RuxAudioBufferDebugInfoConstruct(&buffer->debugInfo, allocator));
    if (!ok)
    {
        // built counts the parts made before the one that failed.
        if (built > 4)
            RuxDataBufferDestruct(&buffer->resampleBuffer);
        if (built > 3)
            RuxDataBufferDestruct(&buffer->channelBuffer);
        if (built > 2)
            RuxAudioResamplerDestruct(&buffer->resampler);
        if (built > 1)
            RuxStringDestruct(&buffer->name);
        if (built > 0)
            RuxDataBufferDestruct(&buffer->ring);
        RuxMutexDestruct(&buffer->mutex);
        return nullptr;
    }
    buffer->delayWindow = 60000 * kNsPerMs;
    buffer->noiseWindow = 10000 * kNsPerMs;
    // The trackers are set up after the last step that can return null, so the failure path above
    // has none to destroy.
    RuxAudioMinMaxTrackerConstruct(&buffer->delayTracker, buffer->delayWindow, allocator);
    RuxAudioMinMaxTrackerConstruct(&buffer->noiseTracker, buffer->noiseWindow, allocator);
    RuxMutexGuard guard(&buffer->mutex);
    SetDefaultState(buffer);
    return buffer;
}

void RuxAudioBufferDestruct(RuxAudioBuffer* buffer)
{
    {
        // The guard has its own block because it must unlock the mutex before the mutex is
        // destroyed.
        RuxMutexGuard guard(&buffer->mutex);
        RuxAudioBufferDebugInfoDestruct(&buffer->debugInfo);
        RuxDataBufferDestruct(&buffer->resampleBuffer);
        RuxDataBufferDestruct(&buffer->channelBuffer);
        RuxAudioResamplerDestruct(&buffer->resampler);
        RuxDataBufferDestruct(&buffer->ring);
        RuxStringDestruct(&buffer->name);
        RuxAudioMinMaxTrackerDestruct(&buffer->noiseTracker);
        RuxAudioMinMaxTrackerDestruct(&buffer->delayTracker);
    }
    RuxMutexDestruct(&buffer->mutex);
}

// Thresholds are byte counts that compare directly with totalBytes: at 192 bytes per ms the lowest
// is 7680 and the maximum 19200.
void RuxAudioBufferSetDefaultThresholds_(RuxAudioBuffer* b)
{
    b->lowestThreshold = 40ull * b->bytesPerMs;
    b->lowThreshold = 50ull * b->bytesPerMs;
    b->highThreshold = 80ull * b->bytesPerMs;
    b->highestThreshold = 90ull * b->bytesPerMs;
    b->maxThreshold = 100ull * b->bytesPerMs;
}

bool RuxAudioBufferReset(RuxAudioBuffer* buffer)
{
    RuxMutexGuard guard(&buffer->mutex);
    SetDefaultState(buffer);
    return true;
}

bool RuxAudioBufferSetName(RuxAudioBuffer* buffer, const char* name)
{
    RuxMutexGuard guard(&buffer->mutex);
    // When the first copy fails, the second is not tried.
    return RuxStringAssignCStr(&buffer->name, name) &&
           RuxStringAssignCStr(&buffer->debugInfo.name, name);
}

const char* RuxAudioBufferGetName(RuxAudioBuffer* buffer)
{
    RuxMutexGuard guard(&buffer->mutex);
    return Name(buffer);
}

// RuxAudioBufferReset turns adaptive on again, so a user of a non-adaptive buffer has to call this
// after each reset.
void RuxAudioBufferSetAdaptive(RuxAudioBuffer* buffer, bool adaptive)
{
    RuxMutexGuard guard(&buffer->mutex);
    buffer->adaptive = adaptive;
}

bool RuxAudioBufferSetDelayLimits(RuxAudioBuffer* buffer, int64_t minDelay, int64_t maxDelay)
{
    RuxMutexGuard guard(&buffer->mutex);
    buffer->minDelay = minDelay;
    buffer->maxDelay = maxDelay;
    return true;
}

bool RuxAudioBufferAddSamples(RuxAudioBuffer* buffer, const int16_t* samples, uint32_t numSamples,
                              uint32_t sampleRate, uint32_t numChannels, uint32_t sampleNumber,
                              int32_t skew, bool fade)
{
    RuxMutexGuard guard(&buffer->mutex);
    return RuxAudioBufferAddSamples_(buffer, samples, numSamples, sampleRate, numChannels,
                                     sampleNumber, skew, fade);
}

bool RuxAudioBufferAddSamples_(RuxAudioBuffer* b, const int16_t* samples, uint32_t numSamples,
                               uint32_t sampleRate, uint32_t numChannels, uint32_t sampleNumber,
                               int32_t skew, bool fade)
{
    // Formats with fewer than 1000 samples per second over all channels give 0 and are refused
    // below, before this value is used as a divisor.
    const auto blockSamplesPerMs = static_cast<uint32_t>(uint64_t{sampleRate} * numChannels / 1000);
    // A buffer without channels or bytes per ms has nowhere to store.
    if (blockSamplesPerMs == 0 || sampleRate == 0 || numChannels == 0 || numSamples == 0 ||
        b->bitsPerSample == 0 || b->numChannels == 0 || b->bytesPerMs == 0)
    {
        BUFFER_LOG(RUX_LOG_WARNING,
                   "Samples per ms is %u, sampple rate is %u, channel # is %u, bits per sample is "
                   "%u, sample # is %u",
                   blockSamplesPerMs, sampleRate, numChannels, b->bitsPerSample, numSamples);
        return false;
    }
    if (skew > kLargestSkew || skew < -kLargestSkew)
    {
        BUFFER_LOG(RUX_LOG_WARNING, "Skew %d%% out of range for %s", skew, Name(b));
        return false;
    }
    if (sampleNumber < b->lastSampleNumber)
    {
        BUFFER_LOG(RUX_LOG_INFO, "Receiving out of order frame for %s sample number %u", Name(b),
                   sampleNumber);
        // The lower number is adopted although the block is dropped, so a stream that restarts its
        // numbering loses one block: after 48000, number 960 is dropped and 1920 is accepted.
        b->lastSampleNumber = sampleNumber;
        return true;
    }
    if (b->discharging)
    {
        // Counts the duration of the dropped block in its own format: 1920 samples at 96 per ms
        // add 20 ms.
        b->debugInfo.over +=
            static_cast<int64_t>(uint64_t{numSamples} * kNsPerMs / blockSamplesPerMs);
        BUFFER_LOG(RUX_LOG_DEBUG, "Discharging %s: buf: %llu ms max: %llu ms total: %llu sd: %ld",
                   Name(b), static_cast<unsigned long long>(b->debugInfo.buffered / kNsPerMs),
                   static_cast<unsigned long long>(b->debugInfo.max / kNsPerMs),
                   static_cast<unsigned long long>(b->debugInfo.over / kNsPerMs),
                   static_cast<long>(b->speechFrames));
        // The number moves on for dropped blocks too, so the next one is measured from here and
        // the drop does not count as missing audio.
        b->lastSampleNumber = sampleNumber;
        return true;
    }
    if (skew != 0)
        BUFFER_LOG(RUX_LOG_DEBUG,
                   "Skew %d%% for %s buf: %lld ms high: %lld ms low: %lld ms sd: %ld", skew,
                   Name(b), static_cast<long long>(b->debugInfo.buffered / kNsPerMs),
                   static_cast<long long>(b->debugInfo.highest / kNsPerMs),
                   static_cast<long long>(b->debugInfo.lowest / kNsPerMs),
                   static_cast<long>(b->speechFrames));
    // Sample numbers count instants of one channel.
    const uint32_t instants = numSamples / numChannels;
    // Cannot underflow, since lower numbers returned above. With 960 instants per block, going
    // from 960 to 2880 gives a gap of 1920, so 960 instants are missing, 20 ms at 48000 Hz, and
    // the join is faded.
    const uint32_t gap = sampleNumber - b->lastSampleNumber;
    if (gap > instants)
    {
        BUFFER_LOG(RUX_LOG_DEBUG, "Missing %d ms for %s",
                   static_cast<int32_t>(uint64_t{gap - instants} * 1000 / sampleRate), Name(b));
        fade = true;
    }
    b->lastSampleNumber = sampleNumber;

    const int16_t* block = samples;
    uint32_t n = numSamples;
    int16_t* writable = nullptr;
    if (numChannels != b->numChannels)
    {
        // Channels are converted before the rate, so the resampler works with the buffer's channel
        // count. A block given up from here on has already had its sample number recorded.
        const uint64_t converted = uint64_t{instants} * b->numChannels;
        if (!Fits(b, &b->channelBuffer, converted))
            return true;
        n = static_cast<uint32_t>(converted);
        writable = Scratch(&b->channelBuffer);
        ChangeNumberOfChannels(block, numChannels, writable, b->numChannels, instants);
        block = writable;
    }
    if (sampleRate != b->sampleRate)
    {
        const uint64_t frames = n / b->numChannels;
        // Rounds the expected frame count up and adds one spare frame: 441 frames from 44100 to
        // 48000 Hz give 480 + 1 = 481. The size is checked before the resampler writes anything.
        const uint64_t bound = (frames * b->sampleRate + sampleRate - 1) / sampleRate + 1;
        if (!Fits(b, &b->resampleBuffer, bound * b->numChannels))
            return true;
        // The resampler writes to the second scratch block because its input may lie in the first.
        // The byte count it reports, not the bound, decides how many samples go on.
        uint32_t bytes = 0;
        if (!RuxAudioResamplerResample(
                &b->resampler, block, sampleRate, Scratch(&b->resampleBuffer), b->sampleRate,
                &bytes, static_cast<uint32_t>(frames), BytesPerSample(b), b->numChannels))
        {
            BUFFER_LOG(RUX_LOG_WARNING, "Unable to resample captured audio for %s", Name(b));
            return true;
        }
        n = bytes / BytesPerSample(b);
        writable = Scratch(&b->resampleBuffer);
        block = writable;
    }
    // A null writable means that block still points to the caller's memory. Converted blocks
    // already lie in scratch memory and need no further copy.
    if (!writable && (skew != 0 || fade))
    {
        // Fades and skew rewrite samples; the caller's block may be shared with others.
        if (!Fits(b, &b->channelBuffer, n))
            return true;
        writable = Scratch(&b->channelBuffer);
        std::memcpy(writable, block, uint64_t{n} * sizeof(int16_t));
    }
    if (!writable)
    {
        Store(b, block, n);
        return true;
    }
    WriteSkewed(b, writable, n, skew, fade);
    return true;
}

bool RuxAudioBufferGetSamples(RuxAudioBuffer* buffer, int16_t* destination, uint32_t numSamples)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxMutexGuard guard(&buffer->mutex);
    RuxAudioBuffer* b = buffer;
    if (b->sampleRate == 0 || b->numChannels == 0 || b->bytesPerMs == 0 || numSamples == 0 ||
        b->samplesPerMs == 0)
    {
        BUFFER_LOG(RUX_LOG_WARNING,
                   "Sample rate is %u, channel # is %u, bytes per ms is %u, samples per ms is %u, "
                   "# of samples is %u",
                   b->sampleRate, b->numChannels, b->bytesPerMs, b->samplesPerMs, numSamples);
        return false;
    }
    // Refused reads set this too, so they also restart the ageing in RuxAudioBufferGetDebugInfo.
    b->lastReadTime = now;
    const uint64_t wanted = uint64_t{numSamples} * BytesPerSample(b);
    bool charging;
    if (!b->adaptive)
    {
        // A non-adaptive buffer gives a full block or nothing, so its reads are never padded with
        // silence.
        charging = b->totalBytes < wanted;
    }
    else if (b->totalBytes >= kChargedMs * b->bytesPerMs)
    {
        // Reaching the charged level ends refilling, and later reads go on below that level until
        // the ring is empty. At 192 bytes per ms playing starts at 13440 bytes; a fill of 5000
        // bytes then still plays, but is refused while refilling.
        b->refilling = false;
        charging = false;
    }
    else
    {
        charging = b->refilling;
    }
    if (charging)
    {
        b->debugInfo.under +=
            static_cast<int64_t>(uint64_t{numSamples} * kNsPerMs / b->samplesPerMs);
        BUFFER_LOG(RUX_LOG_DEBUG, "Charging %s: buf: %llu ms max: %llu ms total: %llu sd: %ld",
                   Name(b), static_cast<unsigned long long>(b->debugInfo.buffered / kNsPerMs),
                   static_cast<unsigned long long>(b->debugInfo.max / kNsPerMs),
                   static_cast<unsigned long long>(b->debugInfo.under / kNsPerMs),
                   static_cast<long>(b->speechFrames));
        return false;
    }
    // Silences the whole destination first, because Take may fill just the front of it when less
    // than wanted is stored.
    std::memset(destination, 0, wanted);
    if (b->totalBytes == 0)
    {
        BUFFER_LOG(RUX_LOG_INFO, "Reading %s: not enough samples in the buffer", Name(b));
        return false;
    }
    Take(b, reinterpret_cast<uint8_t*>(destination),
         b->totalBytes < wanted ? b->totalBytes : wanted);
    // Running dry starts a new refill, so an adaptive buffer refuses reads until it is charged
    // again.
    if (b->totalBytes == 0)
        b->refilling = true;
    // Counts the full request, including any silence that completed a short read.
    b->samplesRead += numSamples;
    // Computed anew from the running total, so the rounding of single reads does not add up.
    b->debugInfo.played = static_cast<int64_t>(b->samplesRead * kNsPerMs / b->samplesPerMs);
    RefreshBuffered(b);
    return true;
}

uint32_t RuxAudioBufferGetUsedMilliseconds(RuxAudioBuffer* buffer)
{
    RuxMutexGuard guard(&buffer->mutex);
    // Rounds down, so less than one stored millisecond gives 0.
    return buffer->bytesPerMs ? static_cast<uint32_t>(buffer->totalBytes / buffer->bytesPerMs) : 0;
}

uint64_t RuxAudioBufferGetTotalBytes(RuxAudioBuffer* buffer)
{
    RuxMutexGuard guard(&buffer->mutex);
    return buffer->totalBytes;
}

uint64_t RuxAudioBufferGetUsedBytes(RuxAudioBuffer* buffer)
{
    RuxMutexGuard guard(&buffer->mutex);
    return UsedBytes(buffer);
}

uint32_t RuxAudioBufferGetTargetSizeInMilliseconds(RuxAudioBuffer* buffer)
{
    RuxMutexGuard guard(&buffer->mutex);
    if (buffer->bytesPerMs == 0)
    {
        BUFFER_LOG(RUX_LOG_WARNING, "Bytes per ms is 0");
        return 0;
    }
    // The difference is unsigned, so highThreshold must not be below lowThreshold.
    const uint64_t target =
        buffer->lowThreshold + (buffer->highThreshold - buffer->lowThreshold) / 2;
    return static_cast<uint32_t>(target / buffer->bytesPerMs);
}

const RuxAudioBufferDebugInfo* RuxAudioBufferGetDebugInfo(RuxAudioBuffer* buffer)
{
    // Taken before the lock, so a read that finishes while this call waits can make last later
    // than now; the test below then adds nothing.
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxMutexGuard guard(&buffer->mutex);
    const int64_t last = buffer->lastReadTime > buffer->lastArrivalTime ? buffer->lastReadTime
                                                                        : buffer->lastArrivalTime;
    // Nothing read or added yet: there is no last event to age from.
    if (last != 0 && now > last)
        buffer->debugInfo.buffered += now - last;
    return &buffer->debugInfo;
}

uint64_t RuxAudioBufferGetUserValue(RuxAudioBuffer* buffer)
{
    RuxMutexGuard guard(&buffer->mutex);
    return buffer->userValue;
}

void RuxAudioBufferSetUserValue(RuxAudioBuffer* buffer, uint64_t value)
{
    RuxMutexGuard guard(&buffer->mutex);
    buffer->userValue = value;
}
