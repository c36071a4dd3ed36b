#pragma once
// The module's log category ("AppNcap"), registered by AppNcapClientInitialize; -1 before.

#include "RuxLog.h"

RuxLogCategory AppNcapGetLogCategory(void);

// Logs an ERROR under the calling function's name and answers null (the builders' failure value).
#define APP_NCAP_LOG_ERROR(text) RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcapGetLogCategory(), (text))
#define APP_NCAP_FAIL(text) (APP_NCAP_LOG_ERROR(text), nullptr)

namespace appncap
{
// A generated record built in place and destructed at the end of the scope when its construction
// succeeded: the builders' intermediate levels, which the next level copies.
template <typename T, void (*Destruct)(T*)>
class Temporary
{
public:
    Temporary() = default;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary()
    {
        if (built_)
            Destruct(&value_);
    }
    T* get() { return &value_; }
    // Takes the constructor's result; false when it failed.
    bool Built(const T* result)
    {
        built_ = result != nullptr;
        return built_;
    }

private:
    T value_{};
    bool built_ = false;
};
}  // namespace appncap
