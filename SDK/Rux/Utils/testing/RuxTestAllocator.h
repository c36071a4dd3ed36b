#pragma once
// Test-side allocator: counts and records every allocation, checks that each block comes back
// with the size it was given, and fails allocations on demand. Code under test may allocate and
// free from its own threads (a pool's workers free their start records), so every record is kept
// under one lock.

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "RuxAllocator.h"

class RuxTestAllocator
{
public:
    explicit RuxTestAllocator(size_t maxSize = RUX_ALLOCATOR_NO_LIMIT)
    {
        RuxAllocatorConstruct(&allocator_, &RuxTestAllocator::allocate,
                              &RuxTestAllocator::deallocate, maxSize, this);
    }
    ~RuxTestAllocator()
    {
        for (auto& [block, size] : live_) std::free(block);
    }
    RuxTestAllocator(const RuxTestAllocator&) = delete;
    RuxTestAllocator& operator=(const RuxTestAllocator&) = delete;

    RuxAllocator* get() { return &allocator_; }
    // Sizes of all allocations in order, including failed ones.
    // Read it while no thread of the code under test allocates.
    const std::vector<size_t>& sizes() const { return sizes_; }
    size_t liveBlocks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.size();
    }
    size_t badFrees() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return badFrees_;
    }
    // The next n allocations succeed, the ones after answer null; -1 lets all succeed again.
    void failAfter(long n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failAfter_ = n < 0 ? -1 : successes_ + n;
    }
    // Only the k-th allocation from now (1 = the next one) answers null.
    void failOnce(long k)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failOnce_ = attempts_ + k;
    }
    // Blocks of more than cap bytes answer null (counted as attempts, not successes), as a
    // memory-limited process would; RUX_ALLOCATOR_NO_LIMIT lifts the cap.
    void refuseAbove(size_t cap)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refuseAbove_ = cap;
    }
    void clearRecord()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sizes_.clear();
    }

private:
    static void* allocate(RuxAllocator* a, size_t size)
    {
        auto* self = static_cast<RuxTestAllocator*>(a->state);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->sizes_.push_back(size);
        if (++self->attempts_ == self->failOnce_)
            return nullptr;
        if (size > self->refuseAbove_)
            return nullptr;
        if (self->failAfter_ >= 0 && self->successes_ >= self->failAfter_)
            return nullptr;
        ++self->successes_;
        void* block = std::malloc(size ? size : 1);
        self->live_[block] = size;
        return block;
    }
    static void deallocate(RuxAllocator* a, void* block, size_t size)
    {
        auto* self = static_cast<RuxTestAllocator*>(a->state);
        std::lock_guard<std::mutex> lock(self->mutex_);
        auto it = self->live_.find(block);
        if (it == self->live_.end() || it->second != size)
        {
            ++self->badFrees_;
            return;
        }
        self->live_.erase(it);
        std::free(block);
    }

    RuxAllocator allocator_;
    mutable std::mutex mutex_;
    std::vector<size_t> sizes_;
    std::map<void*, size_t> live_;
    long failAfter_ = -1;
    long successes_ = 0;
    long attempts_ = 0;
    long failOnce_ = -1;
    size_t badFrees_ = 0;
    size_t refuseAbove_ = RUX_ALLOCATOR_NO_LIMIT;
};
