#include "RuxLogCapture.h"

#include "RuxAllocator.h"

LogCapture::LogCapture(const char* selection)
{
    RuxLogListenerConstruct(&listener_, &LogCapture::Callback, this, RuxAllocatorGetDefault());
    RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, selection, false);
    RuxLogAddListener(&listener_);
}

LogCapture::~LogCapture()
{
    RuxLogRemoveListener(&listener_);
    RuxLogListenerDestruct(&listener_);
}

size_t LogCapture::Count(uint32_t level, const std::string& text) const
{
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : records_) n += r.level == level && r.message == text;
    return n;
}

size_t LogCapture::CountContaining(uint32_t level, const std::string& text) const
{
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : records_)
        n += r.level == level && r.message.find(text) != std::string::npos;
    return n;
}

size_t LogCapture::CountLevel(uint32_t level) const
{
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : records_) n += r.level == level;
    return n;
}

std::vector<std::string> LogCapture::Messages(uint32_t level, const std::string& text) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
        if (r.level == level && r.message.find(text) != std::string::npos)
            out.push_back(r.message);
    return out;
}

std::map<std::string, size_t> LogCapture::CountBySite() const
{
    std::lock_guard lock(mutex_);
    std::map<std::string, size_t> out;
    for (const auto& r : records_) ++out[r.site];
    return out;
}

std::string LogCapture::FirstAt(const std::string& site) const
{
    std::lock_guard lock(mutex_);
    for (const auto& r : records_)
        if (r.site == site)
            return r.message;
    return {};
}

void LogCapture::Callback(RuxLogListener* listener, const RuxLogRecord* record)
{
    auto* self = static_cast<LogCapture*>(RuxLogListenerGetData(listener));
    std::lock_guard lock(self->mutex_);
    std::string site = record->file ? record->file : "?";
    site += ":" + std::to_string(record->line);
    self->records_.push_back({record->level, record->message, std::move(site)});
}
