/*
 * Checks what the program logged and what it stored, both from the outside. A capture hooks a
 * listener into the SDK log; the callback appends each record under a mutex, and readers get
 * copies, so they can go through them while logging continues. The settings half syncs the store
 * to its file, then has a Python child parse that file and print one value.
 */
#include "NDTestSupport.h"

#include <stdio.h>

#include <QString>

#include "NDSettings.h"
#include "RuxAllocator.h"

NDTestLogCapture::NDTestLogCapture()
{
    RuxLogListenerConstruct(&listener_, &NDTestLogCapture::Callback, this,
                            RuxAllocatorGetDefault());
    // Set before the listener is added, so no record meets it unconfigured.
    RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "all", false);
    RuxLogAddListener(&listener_);
}

NDTestLogCapture::~NDTestLogCapture()
{
    // Unhooked first, so the log no longer holds the listener when it is destructed.
    RuxLogRemoveListener(&listener_);
    RuxLogListenerDestruct(&listener_);
}

std::vector<NDTestLogRecord> NDTestLogCapture::Records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<NDTestLogRecord> NDTestLogCapture::Records(const std::string& category) const
{
    std::vector<NDTestLogRecord> out;
    // Iterates over a copy; the lock is already released here.
    for (const NDTestLogRecord& r : Records())
        if (r.category == category)
            out.push_back(r);
    return out;
}

void NDTestLogCapture::Callback(RuxLogListener* listener, const RuxLogRecord* record)
{
    auto* self = static_cast<NDTestLogCapture*>(RuxLogListenerGetData(listener));
    const char* category = RuxLogGetCategoryName(record->category);
    std::lock_guard lock(self->mutex_);
    // The text goes into strings of the record's own; a null category name becomes empty.
    self->records_.push_back({record->level, category ? category : "", record->file, record->line,
                              record->function, record->message});
}

bool NDTestLoggedStart(const NDTestLogCapture& capture, int level, const std::string& start)
{
    // rfind from position 0 tests the prefix only: "Saved" matches "Saved file" but not "Not
    // Saved". An empty start matches any message.
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        if (int(record.level) == level && record.message.rfind(start, 0) == 0)
            return true;
    return false;
}

std::string NDTestSettingsFilePath()
{
    NDSettings()->sync();
    return NDSettings()->fileName().toStdString();
}

std::string NDTestConfigParserRead(const std::string& section, const std::string& key)
{
    // By default configparser would lower-case option names and expand "%". A file it cannot open
    // is skipped, which ends as "<missing>".
    const std::string script =
        "import configparser, sys\n"
        "c = configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1])\n"
        "s, k = sys.argv[2], sys.argv[3]\n"
        "sys.stdout.write(c[s][k] if c.has_section(s) and c.has_option(s, k) else '<missing>')\n";
    const std::string path = NDTestSettingsFilePath();
    // Arguments reach Python as single-quoted shell words; the tests pass plain names and paths.
    const std::string command = std::string(ND_TEST_SYSTEM_PYTHON3) + " -c \"$ND_SCRIPT\" '" +
                                path + "' '" + section + "' '" + key + "'";
    // The script holds single quotes and newlines; passed through the environment, it needs no
    // shell quoting.
    setenv("ND_SCRIPT", script.c_str(), 1);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "<error>";
    std::string out;
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    // Output counts only if the child exits with 0.
    return pclose(pipe) == 0 ? out : "<error>";
}
