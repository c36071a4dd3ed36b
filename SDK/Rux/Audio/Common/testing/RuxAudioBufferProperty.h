#pragma once
// Test support: drives one audio buffer through the operations a byte string describes (adds of
// random sizes, rates, channel counts, sample numbers, skews and fades; reads of random sizes;
// resets and mode changes) and checks after each one that totalBytes equals the ring's used bytes.
// Shared by the property test and the libFuzzer target. Any assertion the buffer trips ends the
// process, which both report as a failure.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "RuxAllocator.h"
#include "RuxAudioBuffer.h"

class RuxAudioBufferOperationReader
{
public:
    RuxAudioBufferOperationReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    uint32_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word() { return Byte() | Byte() << 8; }
    uint32_t Long() { return Word() | Word() << 16; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Runs the operations; false at the first broken invariant the caller can see (the buffer's own
// assertions are fatal).
inline bool RuxAudioBufferRunOperations(const uint8_t* data, size_t size, RuxAllocator* allocator)
{
    static const uint32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
    static const int32_t kSkews[] = {-20, -10, 0, 10, 20};
    RuxAudioBufferOperationReader in(data, size);
    const uint32_t rate = kRates[in.Byte() % 8];
    const uint32_t channels = in.Byte() % 4;  // 0: a buffer that refuses everything
    RuxAudioBuffer buffer;
    if (!RuxAudioBufferConstruct(&buffer, rate, 16, channels, allocator))
        return true;
    std::vector<int16_t> samples;
    bool ok = true;
    for (int op = 0; ok && in.More() && op < 200; ++op)
    {
        switch (in.Byte() % 8)
        {
            case 0:
            case 1:
            case 2:
            {
                // Up to about 1.3 s of audio, so that some blocks overflow the scratch blocks.
                const uint32_t count = in.Word() * (1 + in.Byte() % 4);
                samples.resize(count);
                for (uint32_t i = 0; i < count; ++i)
                    samples[i] = static_cast<int16_t>(i * 2654435761u >> 16);
                const uint32_t blockRate =
                    in.Byte() % 16 == 0 ? in.Long() % 200000 : kRates[in.Byte() % 8];
                const uint32_t blockChannels = in.Byte() % 5;
                const uint32_t sampleNumber = in.Long();
                const int32_t skew = kSkews[in.Byte() % 5];
                const bool fade = in.Byte() & 1;
                RuxAudioBufferAddSamples(&buffer, samples.data(), count, blockRate, blockChannels,
                                         sampleNumber, skew, fade);
                break;
            }
            case 3:
            case 4:
            {
                const uint32_t count = in.Word() % 20000;
                samples.assign(count + 1, 0);
                RuxAudioBufferGetSamples(&buffer, samples.data(), count);
                break;
            }
            case 5:
                RuxAudioBufferSetAdaptive(&buffer, in.Byte() & 1);
                break;
            case 6:
                if (in.Byte() % 8 == 0)
                    RuxAudioBufferReset(&buffer);
                break;
            default:
                RuxAudioBufferGetTargetSizeInMilliseconds(&buffer);
                RuxAudioBufferGetUsedMilliseconds(&buffer);
                break;
        }
        ok = RuxAudioBufferGetTotalBytes(&buffer) == RuxAudioBufferGetUsedBytes(&buffer) &&
             RuxAudioBufferGetTotalBytes(&buffer) <= buffer.ringCapacity;
    }
    RuxAudioBufferDestruct(&buffer);
    return ok;
}
