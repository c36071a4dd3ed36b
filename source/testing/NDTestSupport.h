#pragma once
// Test support of the desktop program: a capture of the SDK log that keeps every field of a
// record, and Python's configparser as an outside reader of the settings file.

#include <mutex>
#include <string>
#include <vector>

#include "RuxLog.h"

struct NDTestLogRecord
{
    uint32_t level;
    std::string category;
    std::string file;
    int32_t line;
    std::string function;
    std::string message;
};

// Records every record of every category and level while it lives.
class NDTestLogCapture
{
public:
    NDTestLogCapture();
    ~NDTestLogCapture();
    NDTestLogCapture(const NDTestLogCapture&) = delete;
    NDTestLogCapture& operator=(const NDTestLogCapture&) = delete;

    std::vector<NDTestLogRecord> Records() const;
    // The records of one category.
    std::vector<NDTestLogRecord> Records(const std::string& category) const;

private:
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record);

    RuxLogListener listener_;
    mutable std::mutex mutex_;
    std::vector<NDTestLogRecord> records_;
};

// Whether the capture holds an "AppGui" record of the level whose message starts with the text.
bool NDTestLoggedStart(const NDTestLogCapture& capture, int level, const std::string& start);

// The settings store's file after a sync.
std::string NDTestSettingsFilePath();
// What the distribution's python3 configparser reads in that file under section and key (option
// names as written, no interpolation); "<missing>" when the section or key is absent, "<error>"
// when Python failed.
std::string NDTestConfigParserRead(const std::string& section, const std::string& key);
