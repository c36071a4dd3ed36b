// The file listener over real files in a temporary directory: the log line forms, the file names,
// rotation by size (with the second-collision mend), the clean-up of old files, and four logging
// threads while the file rotates.

#include "AppFileLogListener.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppConsole.h"
#include "AppLogSettings.h"
#include "AppSupportTestFiles.h"
#include "RuxOs.h"

namespace
{
using appsupport::ChildStdout;
using appsupport::ListNames;
using appsupport::ReadAll;
using appsupport::TempDir;
using appsupport::WriteAll;

const char kMoved[] = "### MOVED TO NEW LOG ###";
const char kEnd[] = "### END ###";

// 2026-03-04 05:06:07.089 UTC
constexpr RuxTime kWallTime = 1772600767LL * 1000000000LL + 89000000LL;

std::string Pad(const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

class AppFileLogListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(RuxOsInitialize());
        category_ = RuxLogRegisterCategory("TestFiles", "file listener tests");
        ASSERT_NE(-1, category_);
        ASSERT_FALSE(dir_.Path().empty());
        AppFileLogListenerSetMaxLogFiles(1000);
    }
    void TearDown() override
    {
        if (live_)
            Stop();
        AppFileLogListenerSetMaxLogFiles(APP_FILE_LOG_LISTENER_DEFAULT_MAX_FILES);
        RuxOsUninitialize();
    }
    bool Start(int32_t sizeLimit, const char* prefix = "Test_")
    {
        live_ = AppFileLogListenerConstruct(&fl_, dir_.Path().c_str(), prefix, sizeLimit,
                                            RuxAllocatorGetDefault()) != nullptr;
        if (live_)
        {
            RuxLogListenerSetLevelsAndCategoriesFromCStr(&fl_.listener, "debug@TestFiles", false);
            RuxLogAddListener(&fl_.listener);
        }
        return live_;
    }
    void Stop()
    {
        RuxLogRemoveListener(&fl_.listener);
        AppFileLogListenerDestruct(&fl_);
        live_ = false;
    }
    void Log(const std::string& message, uint32_t level = RUX_LOG_DEBUG)
    {
        RuxLogDo_(level, category_, "Test.cpp", 7, "Fn", message.c_str());
    }
    // The log files of the prefix in name order.
    std::vector<std::string> LogFiles(const std::string& prefix = "Test_")
    {
        std::vector<std::string> files;
        for (const std::string& name : ListNames(dir_.Path()))
            if (name.rfind(prefix, 0) == 0)
                files.push_back(dir_.Path() + name);
        return files;
    }
    static std::string Line(const RuxLogRecord& record, bool verbose = true, bool console = false)
    {
        char* text = nullptr;
        size_t size = 0;
        FILE* stream = open_memstream(&text, &size);
        AppLogWriteLine(stream, &record, verbose, console);
        fclose(stream);
        std::string line(text, size);
        free(text);
        return line;
    }

    TempDir dir_;
    RuxLogCategory category_ = -1;
    AppFileLogListener fl_;
    bool live_ = false;
};

TEST_F(AppFileLogListenerTest, LogLineForms)
{
    struct Row
    {
        uint32_t level;
        const char* file;
        const char* function;
        const char* message;
        std::string file_;    // the file form
        std::string console;  // the console form
    };
    const std::string t = "03-04 05:06:07.089";
    auto start = [&](const char* level)
    { return t + " " + Pad(level, 5) + " " + Pad("TestFiles", 13) + " "; };
    const std::string tail = " [ Worker, Fn, a.cpp:12 ]\n";
    const std::vector<Row> rows = {
        {0, "a.cpp", "Fn", "m", start("FATAL") + Pad("m", 56) + tail, ""},
        {1, "a.cpp", "Fn", "m", start("ERROR") + Pad("m", 56) + tail, ""},
        {2, "a.cpp", "Fn", "m", start("WARN") + Pad("m", 56) + tail, ""},
        {3, "a.cpp", "Fn", "m", start("INFO") + Pad("m", 56) + tail, ""},
        {4, "a.cpp", "Fn", "m", start("DEBUG") + Pad("m", 56) + tail, ""},
        {5, "a.cpp", "Fn", "<doc/>", start("SENT") + "[ Worker, Fn, a.cpp:12 ] <doc/>\n",
         start("SENT") + "[ Worker, Fn, a.cpp:12] <doc/>\n"},
        {6, "a.cpp", "Fn", "<doc/>", start("RCVD") + "[ Worker, Fn, a.cpp:12 ] <doc/>\n",
         start("RCVD") + "[ Worker, Fn, a.cpp:12] <doc/>\n"},
        {7, "a.cpp", "Fn", "", start("ENTER") + "[ Worker, Fn, a.cpp:12 ] \n",
         start("ENTER") + "[ Worker, Fn, a.cpp:12] \n"},
        {8, "a.cpp", "Fn", "", start("LEAVE") + "[ Worker, Fn, a.cpp:12 ] \n",
         start("LEAVE") + "[ Worker, Fn, a.cpp:12] \n"},
        {9, "a.cpp", "Fn", "m", start("") + Pad("m", 56) + tail, ""},
        {3, nullptr, nullptr, nullptr,
         start("INFO") + Pad("", 56) + " [ Worker, <unknown func>, <unknown file>:12 ]\n", ""},
        {5, nullptr, nullptr, nullptr,
         start("SENT") + "[ Worker, <unknown func>, <unknown file>:12 ] \n",
         start("SENT") + "[ Worker, <unknown func>, <unknown file>:12] \n"},
        // A message's own line breaks at its end do not split the record: one line each.
        {2, "a.cpp", "Fn", "Transaction 7 timed out\n",
         start("WARN") + Pad("Transaction 7 timed out", 56) + tail, ""},
        {3, "a.cpp", "Fn", "m\r\n\n", start("INFO") + Pad("m", 56) + tail, ""},
        {5, "a.cpp", "Fn", "<doc/>\n", start("SENT") + "[ Worker, Fn, a.cpp:12 ] <doc/>\n",
         start("SENT") + "[ Worker, Fn, a.cpp:12] <doc/>\n"},
        // A message longer than the column pushes the bracket out.
        {3, "a.cpp", "Fn", "0123456789012345678901234567890123456789012345678901234567890123",
         start("INFO") + "0123456789012345678901234567890123456789012345678901234567890123" + tail,
         ""},
    };
    // One line typed whole, so the widths themselves are checked too.
    const RuxLogRecord typed{2, category_, "a.cpp", 12, "Fn", "m", "Worker", kWallTime};
    EXPECT_EQ(
        "03-04 05:06:07.089 WARN  TestFiles     m                                        "
        "                [ Worker, Fn, a.cpp:12 ]\n",
        Line(typed));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.level) + " " + (row.message ? row.message : "(null)"));
        const RuxLogRecord record{row.level,    category_,   row.file, 12,
                                  row.function, row.message, "Worker", kWallTime};
        EXPECT_EQ(row.file_, Line(record));
        EXPECT_EQ(row.console.empty() ? row.file_ : row.console, Line(record, true, true));
        // Non-verbose: the message and a newline, nothing for an empty one.
        std::string message = row.message ? row.message : "";
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
        EXPECT_EQ(message.empty() ? "" : message + "\n", Line(record, false));
    }
}

TEST_F(AppFileLogListenerTest, FileNames)
{
    char name[APP_FILE_LOG_LISTENER_NAME_SIZE];
    ASSERT_TRUE(AppFileLogListenerCreateFileName_(name, "/var/log/x/", "NabroDesktop_", kWallTime));
    EXPECT_STREQ("/var/log/x/NabroDesktop_20260304_050607.log", name);

    // The longest name that fits the 2563-byte buffer, and one more character.
    const std::string fixed = "P_20260304_050607.log";
    const std::string fits(APP_FILE_LOG_LISTENER_NAME_SIZE - 1 - fixed.size(), 'd');
    EXPECT_TRUE(AppFileLogListenerCreateFileName_(name, fits.c_str(), "P_", kWallTime));
    EXPECT_EQ(APP_FILE_LOG_LISTENER_NAME_SIZE - 1, strlen(name));
    const std::string tooLong = fits + "d";
    const std::string out = ChildStdout(
        [&]
        {
            NabroClientSetConsoleMode(1);
            char buffer[APP_FILE_LOG_LISTENER_NAME_SIZE];
            AppFileLogListenerCreateFileName_(buffer, tooLong.c_str(), "P_", kWallTime);
        });
    EXPECT_EQ("CreateFileName(): RuxSNPrintf() filename too long!\n", out);
    EXPECT_FALSE(AppFileLogListenerCreateFileName_(name, tooLong.c_str(), "P_", kWallTime));

    // Construction with a directory that makes the name too long fails and leaves nothing.
    const std::string longDir = dir_.Path() + std::string(2600, 'x') + "/";
    AppFileLogListener fl;
    EXPECT_EQ(nullptr, AppFileLogListenerConstruct(&fl, longDir.c_str(), "P_", 100,
                                                   RuxAllocatorGetDefault()));

    // A real opening: the name follows the pattern and is the current file.
    ASSERT_TRUE(Start(-1));
    char current[APP_FILE_LOG_LISTENER_NAME_SIZE];
    AppFileLogListenerGetCurrentFileName(&fl_, current, sizeof(current));
    const std::vector<std::string> files = LogFiles();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(files[0], current);
    const std::string base = files[0].substr(dir_.Path().size());
    EXPECT_EQ(std::string::npos, base.find_first_not_of("Test_0123456789.log")) << base;
    EXPECT_EQ(strlen("Test_YYYYMMDD_HHMMSS.log"), base.size()) << base;
}

TEST_F(AppFileLogListenerTest, RotationBySize)
{
    // Size limit 0: every record moves to a new file.
    ASSERT_TRUE(Start(0));
    for (int i = 0; i < 5; ++i) Log("line " + std::to_string(i));
    Stop();
    std::vector<std::string> files = LogFiles();
    ASSERT_EQ(6u, files.size());
    for (int i = 0; i < 5; ++i)
    {
        const std::string text = ReadAll(files[i]);
        EXPECT_NE(std::string::npos, text.find("line " + std::to_string(i)));
        EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
        EXPECT_TRUE(text.size() > strlen(kMoved) &&
                    text.compare(text.size() - strlen(kMoved), strlen(kMoved), kMoved) == 0)
            << text;
    }
    EXPECT_EQ(kEnd, ReadAll(files[5]));
    for (const std::string& f : files) unlink(f.c_str());

    // A negative limit never rotates.
    ASSERT_TRUE(Start(-1));
    for (int i = 0; i < 200; ++i) Log("line " + std::to_string(i));
    Stop();
    files = LogFiles();
    ASSERT_EQ(1u, files.size());
    const std::string single = ReadAll(files[0]);
    EXPECT_EQ(200, std::count(single.begin(), single.end(), '\n'));
    EXPECT_EQ(std::string::npos, single.find(kMoved));
    EXPECT_EQ(single.size() - strlen(kEnd), single.rfind(kEnd));
    unlink(files[0].c_str());

    // 200 bytes and 50 records, well within one second for most of them: no rotation may
    // truncate the file it just closed, and the names sort in writing order.
    ASSERT_TRUE(Start(200));
    for (int i = 0; i < 50; ++i) Log("record " + std::to_string(100 + i));
    Stop();
    files = LogFiles();
    ASSERT_GT(files.size(), 10u);
    std::string lines;
    for (size_t i = 0; i < files.size(); ++i)
    {
        std::string text = ReadAll(files[i]);
        const std::string marker = i + 1 < files.size() ? kMoved : kEnd;
        ASSERT_GE(text.size(), marker.size());
        ASSERT_EQ(marker, text.substr(text.size() - marker.size())) << files[i];
        lines += text.substr(0, text.size() - marker.size());
    }
    std::istringstream in(lines);
    std::string line;
    int expected = 100;
    while (std::getline(in, line))
    {
        EXPECT_NE(std::string::npos, line.find("record " + std::to_string(expected) + " ")) << line;
        ++expected;
    }
    EXPECT_EQ(150, expected);
}

// Every log file, the first and those the rotation opens, is readable by its user alone, whatever
// the umask lets through.
TEST_F(AppFileLogListenerTest, FilesAreTheUsersAlone)
{
    const mode_t old = umask(022);
    ASSERT_TRUE(Start(0));
    for (int i = 0; i < 3; ++i) Log("line " + std::to_string(i));
    Stop();
    umask(old);
    const std::vector<std::string> files = LogFiles();
    ASSERT_EQ(4u, files.size());
    for (const std::string& f : files)
    {
        struct stat st = {};
        ASSERT_EQ(0, stat(f.c_str(), &st)) << f;
        EXPECT_EQ(0600u, st.st_mode & 07777u) << f;
        unlink(f.c_str());
    }
}

// A flood of records (a peer making the log write as fast as it sends) keeps the directory within
// the kept number of files, each within the size limit and one line: the disk use is bounded, and
// the newest records are the ones kept.
TEST_F(AppFileLogListenerTest, AFloodStaysWithinTheKeptFilesAndTheSizeLimit)
{
    AppFileLogListenerSetMaxLogFiles(3);
    constexpr int32_t kLimit = 4096;
    ASSERT_TRUE(Start(kLimit));
    size_t longest = 0;
    for (int i = 0; i < 10000; ++i)
    {
        const std::string message = "Packet received for unknown source ID " + std::to_string(i);
        Log(message, RUX_LOG_WARNING);
        RuxLogRecord record{RUX_LOG_WARNING, category_,         "Test.cpp", 7, "Fn",
                            message.c_str(), "[System thread]", kWallTime};
        longest = std::max(longest, Line(record).size());
    }
    Stop();
    const std::vector<std::string> files = LogFiles();
    ASSERT_EQ(files.size(), 3u);
    for (const std::string& f : files)
    {
        const size_t size = ReadAll(f).size();
        EXPECT_LE(size, kLimit + longest + strlen(kMoved)) << f;
    }
    const std::string last = ReadAll(files.back());
    EXPECT_NE(last.find("unknown source ID 9999 "), std::string::npos);
    EXPECT_EQ(last.substr(last.size() - strlen(kEnd)), kEnd);
    EXPECT_EQ(ReadAll(files.front()).find("unknown source ID 0 "), std::string::npos);
}

TEST_F(AppFileLogListenerTest, CleanUpOfOldFiles)
{
    auto seed = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            char name[64];
            snprintf(name, sizeof(name), "Test_201901%02d_000000.log", i + 1);
            WriteAll(dir_.Path() + name, "old");
        }
        WriteAll(dir_.Path() + "Test_Settings.txt", "spared");
        WriteAll(dir_.Path() + "Other_20190101_000000.log", "other");
    };
    seed(12);
    NabroClientSetMaxLogFiles(10);
    ASSERT_TRUE(Start(-1));
    std::vector<std::string> files = LogFiles();
    ASSERT_EQ(11u, files.size());  // 9 old ones, the new file and the spared one
    EXPECT_EQ(dir_.Path() + "Test_20190104_000000.log", files[0]);
    EXPECT_EQ(dir_.Path() + "Test_Settings.txt", files.back());
    EXPECT_EQ("other", ReadAll(dir_.Path() + "Other_20190101_000000.log"));
    Stop();
    for (const std::string& f : LogFiles()) unlink(f.c_str());

    // Count 0: every matching file goes, the new one included at the next opening.
    seed(12);
    EXPECT_TRUE(AppFileLogListenerLogFilesCleanup(dir_.Path().c_str(), "Test_", 0,
                                                  RuxAllocatorGetDefault()));
    files = LogFiles();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(dir_.Path() + "Test_Settings.txt", files[0]);
    EXPECT_EQ("other", ReadAll(dir_.Path() + "Other_20190101_000000.log"));

    // A directory text without "/" is listed as the directory.
    seed(3);
    std::string withoutSlash = dir_.Path();
    withoutSlash.pop_back();
    EXPECT_TRUE(AppFileLogListenerLogFilesCleanup(withoutSlash.c_str(), "Test_", 2,
                                                  RuxAllocatorGetDefault()));
    EXPECT_EQ(2u, LogFiles().size());  // one old file and the spared one

    // An empty directory text: the clean-up fails on the console, the file still opens (in the
    // working directory).
    const std::string out = ChildStdout(
        [&]
        {
            NabroClientSetConsoleMode(1);
            if (chdir(dir_.Path().c_str()) != 0)
                _exit(3);
            AppFileLogListener fl;
            if (AppFileLogListenerConstruct(&fl, "", "Cwd_", -1, RuxAllocatorGetDefault()) ==
                nullptr)
                _exit(4);
            AppFileLogListenerDestruct(&fl);
        });
    EXPECT_EQ("Error in AppFileLogListenerLogFilesCleanup(): getFileList() returned RUX_FALSE\n",
              out);
    const std::vector<std::string> cwdFiles = LogFiles("Cwd_");
    ASSERT_EQ(1u, cwdFiles.size());
    EXPECT_EQ(kEnd, ReadAll(cwdFiles[0]));
    EXPECT_FALSE(AppFileLogListenerLogFilesCleanup("", "Test_", 10, RuxAllocatorGetDefault()));
}

// A negative count: the setter refuses it and keeps the number it had; the clean-up, called with
// one, deletes every matching file and reads nothing past its list.
TEST_F(AppFileLogListenerTest, NegativeCountIsRefusedAndClamped)
{
    NabroClientSetMaxLogFiles(3);
    const std::string out = ChildStdout(
        []
        {
            NabroClientSetConsoleMode(1);
            NabroClientSetMaxLogFiles(-1);
        });
    EXPECT_EQ("AppLogSettingsSetMaxLogFiles(): negative count -1 refused, 3 kept\n", out);
    NabroClientSetMaxLogFiles(-1);
    EXPECT_EQ(3, AppFileLogListenerGetMaxLogFiles());
    EXPECT_FALSE(AppFileLogListenerSetMaxLogFiles(INT32_MIN));
    EXPECT_EQ(3, AppFileLogListenerGetMaxLogFiles());

    for (int32_t count : {-1, -2, INT32_MIN})
    {
        SCOPED_TRACE(count);
        for (int i = 0; i < 4; ++i)
            WriteAll(dir_.Path() + "Test_2019010" + std::to_string(i + 1) + "_000000.log", "old");
        WriteAll(dir_.Path() + "Test_Settings.txt", "spared");
        EXPECT_TRUE(AppFileLogListenerLogFilesCleanup(dir_.Path().c_str(), "Test_", count,
                                                      RuxAllocatorGetDefault()));
        const std::vector<std::string> files = LogFiles();
        ASSERT_EQ(1u, files.size());
        EXPECT_EQ(dir_.Path() + "Test_Settings.txt", files[0]);
    }
}

TEST_F(AppFileLogListenerTest, FourThreadsWhileTheFileRotates)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    // Every line has the same length, so the limit rotates every 100 lines.
    auto message = [](int thread, int i)
    {
        char text[32];
        snprintf(text, sizeof(text), "t%d n%04d", thread, i);
        return std::string(text);
    };
    const std::string sampleText = message(0, 0);
    const RuxLogRecord sample{RUX_LOG_DEBUG, category_,          "Test.cpp",        7,
                              "Fn",          sampleText.c_str(), "[System thread]", kWallTime};
    const int32_t lineSize = static_cast<int32_t>(Line(sample).size());
    ASSERT_TRUE(Start(100 * lineSize - 1));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kLines; ++i) Log(message(t, i));
            });
    for (std::thread& t : threads) t.join();
    Stop();

    const std::vector<std::string> files = LogFiles();
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines / 100 + 1), files.size());
    std::map<int, int> next;  // per thread, the next number expected
    int total = 0;
    for (const std::string& f : files)
    {
        std::istringstream in(ReadAll(f));
        std::string line;
        while (std::getline(in, line))
        {
            const size_t at = line.find(" t");
            if (at == std::string::npos || line.find('[') == std::string::npos)
                continue;
            int thread = -1, n = -1;
            ASSERT_EQ(2, sscanf(line.c_str() + at, " t%d n%d", &thread, &n)) << line;
            EXPECT_EQ(next[thread], n) << line;
            next[thread] = n + 1;
            ++total;
        }
    }
    EXPECT_EQ(kThreads * kLines, total);
}
// The verbose flag changes on a settings thread while four threads log: every line is whole, in
// one of the two forms, and none is lost.
TEST_F(AppFileLogListenerTest, VerboseFlagChangesWhileThreadsLog)
{
    ASSERT_TRUE(Start(-1));
    std::atomic<bool> done{false};
    std::thread settings(
        [&]
        {
            for (bool verbose = false; !done.load(); verbose = !verbose)
                RuxLogListenerSetVerbose(&fl_.listener, verbose);
        });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 300; ++i)
                    Log("v" + std::to_string(t) + "-" + std::to_string(i));
            });
    for (std::thread& t : threads) t.join();
    done = true;
    settings.join();
    Stop();

    const std::vector<std::string> files = LogFiles();
    ASSERT_EQ(1u, files.size());
    std::istringstream in(ReadAll(files[0]));
    std::string line;
    int plain = 0, verbose = 0;
    while (std::getline(in, line))
    {
        if (line.rfind("v", 0) == 0)
            ++plain;
        else if (line.find(" Test.cpp:7 ]") != std::string::npos &&
                 line.find(" v") != std::string::npos)
            ++verbose;
        else
            EXPECT_EQ(kEnd, line);
    }
    EXPECT_EQ(1200, plain + verbose);
}

}  // namespace
