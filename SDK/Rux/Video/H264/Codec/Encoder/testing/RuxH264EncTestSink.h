#pragma once
// Test support: the owner's side of the encoder's output callbacks. One buffer per task of
// kStorage bytes (or the size given at construction when larger) lent with that size (a task asks
// for its next buffer only after handing the last one back, so nothing is allocated per picture),
// the delivered NAL units in order of delivery, and one refused request of a chosen task. The
// callbacks run on the tasks' threads; read units after the picture entry has returned.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "RuxDataBuffer.h"
#include "RuxH264EncSliceTasks.h"

struct RuxH264EncTestSink
{
    static constexpr uint32_t kStorage = 4096;
    std::array<RuxDataBuffer, RUX_H264_MAX_SLICE_TASKS> buffers{};
    uint32_t size;
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> units;
    std::atomic<int> refuseTask{-1};
    // Plain heap blocks, so that the sink neither depends on the runtime's initialisation nor
    // shows in a test allocator's record.
    RuxAllocator heap{[](RuxAllocator*, size_t size) { return std::malloc(size); },
                      [](RuxAllocator*, void* block, size_t) { std::free(block); },
                      RUX_ALLOCATOR_NO_LIMIT, nullptr};

    // The buffers are made on first use.
    explicit RuxH264EncTestSink(uint32_t maxSliceSize) : size(maxSliceSize) {}
    ~RuxH264EncTestSink()
    {
        for (RuxDataBuffer& b : buffers)
            if (b.block)
                RuxDataBufferDestruct(&b);
    }
    static RuxDataBuffer* Lend(uint32_t task, uint32_t* size, void* userData)
    {
        auto* self = static_cast<RuxH264EncTestSink*>(userData);
        int expected = static_cast<int>(task);
        if (self->refuseTask.compare_exchange_strong(expected, -1))
            return nullptr;
        RuxDataBuffer* buffer = &self->buffers[task];
        if (!buffer->block &&
            !RuxDataBufferConstruct(buffer, std::max(kStorage, self->size), &self->heap))
            return nullptr;
        *size = self->size;
        return buffer;
    }
    static void Deliver(uint32_t task, RuxDataBuffer* buffer, void* userData)
    {
        auto* self = static_cast<RuxH264EncTestSink*>(userData);
        const uint8_t* data = RuxDataBufferGetData(buffer);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->units.emplace_back(task, std::vector<uint8_t>(data, data + buffer->length));
    }
    size_t Bytes()
    {
        size_t bytes = 0;
        for (const auto& unit : units) bytes += unit.second.size();
        return bytes;
    }
};
