#include "AppFakeRecorder.h"

void AppFakeRecorder::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    failIn_.clear();
}

std::vector<AppFakeRecordedCall> AppFakeRecorder::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> AppFakeRecorder::CallNames() const
{
    std::vector<std::string> names;
    // Calls() locks and returns a copy, so this method must not hold the mutex itself.
    for (const auto& call : Calls()) names.push_back(call.function);
    return names;
}

size_t AppFakeRecorder::Count(const std::string& function) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& call : calls_) n += call.function == function;
    return n;
}

void AppFakeRecorder::FailCall(const std::string& function, unsigned k)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A countdown still running for the same function is replaced, not added to.
    failIn_[function] = k;
}

bool AppFakeRecorder::Record(const std::string& function, const void* object, unsigned argument)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({function, object, argument, true});
    auto it = failIn_.find(function);
    if (it == failIn_.end())
        return true;
    // With k = 2 the first call lowers the count to 1 and succeeds; the second reaches 0 and
    // fails.
    if (--it->second != 0)
        return true;
    // Dropping the entry makes the failure happen once: later calls succeed until FailCall arms
    // the function again.
    failIn_.erase(it);
    calls_.back().succeeded = false;
    return false;
}
