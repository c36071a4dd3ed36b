#pragma once
// Test support: LogCapture collects the records the code under test logs, so a test can check that
// a WARNING or ERROR text was (or was not) written.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RuxLog.h"

// Records every message at the selected levels of every category while it lives.
class LogCapture
{
public:
    explicit LogCapture(const char* selection = "debug");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Number of records at that level whose message equals text.
    size_t Count(uint32_t level, const std::string& text) const;
    // Number of records at that level whose message contains text.
    size_t CountContaining(uint32_t level, const std::string& text) const;
    // Number of records at that level, whatever their text.
    size_t CountLevel(uint32_t level) const;
    // Messages at that level containing text, in order.
    std::vector<std::string> Messages(uint32_t level, const std::string& text) const;
    // Records per call site ("file:line"), whatever their level and text: what a flood made each
    // log statement write.
    std::map<std::string, size_t> CountBySite() const;
    // The first message written at the site.
    std::string FirstAt(const std::string& site) const;

private:
    struct Record
    {
        uint32_t level;
        std::string message;
        std::string site;
    };
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record);

    RuxLogListener listener_;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};
