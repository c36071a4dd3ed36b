#pragma once
// Test support of the rate shaper module's tests: the module stays initialised for the whole test
// program, and LogCapture collects what the code under test logs.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxRateShaper.h"

class RuxRateShaperEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxRateShaperInitialize()); }
    void TearDown() override { RuxRateShaperUninitialize(); }
};

// Records every message at the selected levels of every category while it lives.
class LogCapture
{
public:
    explicit LogCapture(const char* selection = "debug")
    {
        RuxLogListenerConstruct(&listener_, &LogCapture::Callback, this, RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, selection, false);
        RuxLogAddListener(&listener_);
    }
    ~LogCapture()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Records at that level whose message contains text.
    size_t Count(uint32_t level, const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& r : records_)
            n += r.level == level && r.message.find(text) != std::string::npos;
        return n;
    }
    // Messages at that level containing text, in order.
    std::vector<std::string> Messages(uint32_t level, const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& r : records_)
            if (r.level == level && r.message.find(text) != std::string::npos)
                out.push_back(r.message);
        return out;
    }

private:
    struct Record
    {
        uint32_t level;
        std::string message;
    };
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record)
    {
        auto* self = static_cast<LogCapture*>(RuxLogListenerGetData(listener));
        std::lock_guard lock(self->mutex_);
        self->records_.push_back({record->level, record->message});
    }

    RuxLogListener listener_;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};
