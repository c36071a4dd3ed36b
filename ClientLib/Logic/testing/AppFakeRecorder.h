#pragma once
// The call log every stand-in of a neighbour subsystem keeps: each call in order with the object
// it was made on, and scripted failures (the k-th call of a function from now fails).

#include <stddef.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct AppFakeRecordedCall
{
    std::string function;
    const void* object;  // the manager, list or core the call was made on
    unsigned argument;   // a number the call carried (a request, a cache id), else 0
    bool succeeded;      // false for a call that the script made fail
};

class AppFakeRecorder
{
public:
    // Back to no calls and no scripted failure.
    void Reset();
    std::vector<AppFakeRecordedCall> Calls() const;
    std::vector<std::string> CallNames() const;
    size_t Count(const std::string& function) const;
    // The k-th call of the function from now (1: the next) fails.
    void FailCall(const std::string& function, unsigned k = 1);

    // Used by the stand-in functions: false when this call is to fail.
    bool Record(const std::string& function, const void* object, unsigned argument = 0);

private:
    mutable std::mutex mutex_;
    std::vector<AppFakeRecordedCall> calls_;
    std::map<std::string, unsigned> failIn_;  // calls of the function left before the failing one
};
