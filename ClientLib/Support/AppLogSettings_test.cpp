// The console switch and the log settings: which modes are taken, that nothing reaches standard
// output while the flag is off (read from a child process), the console listener's lines, the
// filter verdicts per listener, the log window made once and shown on every call, and a
// destruction that ends the file and leaves no listener in the log.

#include "AppLogSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "AppConsole.h"
#include "AppSupportTestFiles.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"

namespace
{
using appsupport::ChildStdout;
using appsupport::ListNames;
using appsupport::ReadAll;
using appsupport::TempDir;

void PrintVia(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    AppConsoleVPrintf(format, arguments);
    va_end(arguments);
}

class AppLogSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        app_ = RuxLogRegisterCategory("App", "Main Application");
        ASSERT_NE(-1, app_);
        NabroClientSetConsoleMode(0);
    }
    void TearDown() override
    {
        NabroClientSetConsoleMode(0);
        AppLogSettingsSetDialogOps_(nullptr);
        RuxOsUninitialize();
    }
    std::vector<std::string> LogFiles()
    {
        std::vector<std::string> files;
        for (const std::string& name : ListNames(dir_.Path()))
            if (name.rfind("Nd_", 0) == 0)
                files.push_back(dir_.Path() + name);
        return files;
    }

    TempDir dir_;
    RuxLogCategory app_ = -1;
};

TEST_F(AppLogSettingsTest, ConsoleModes)
{
    struct Row
    {
        int32_t mode;
        int32_t modeAfter;
        bool on;
        bool wantsListener;
    };
    // From mode 0, one call each.
    const Row rows[] = {{0, 0, false, false},   {1, 1, true, false},  {2, 2, true, true},
                        {100, 100, true, true}, {3, 0, false, false}, {-1, 0, false, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mode);
        NabroClientSetConsoleMode(0);
        NabroClientSetConsoleMode(row.mode);
        EXPECT_EQ(row.modeAfter, AppConsoleGetMode());
        EXPECT_EQ(row.on, AppConsoleIsOn());
        EXPECT_EQ(row.wantsListener, AppConsoleWantsLogListener());
    }
    // An ignored value keeps an earlier mode and flag.
    NabroClientSetConsoleMode(2);
    NabroClientSetConsoleMode(3);
    EXPECT_EQ(2, AppConsoleGetMode());
    EXPECT_TRUE(AppConsoleIsOn());
}

TEST_F(AppLogSettingsTest, NothingReachesStandardOutputWhileTheFlagIsOff)
{
    auto body = [&](int32_t mode)
    {
        return [&, mode]
        {
            // The console listener is made while the mode asks for it, then the mode changes.
            NabroClientSetConsoleMode(2);
            AppLogSettings settings;
            if (AppLogSettingsConstruct(&settings, true, nullptr, nullptr, 0,
                                        RuxAllocatorGetDefault()) == nullptr)
                _exit(5);
            AppLogSettingsSetLevels(&settings, 0, "debug@App sent@App");
            NabroClientSetConsoleMode(mode);
            RuxLogDo_(RUX_LOG_INFO, app_, "a.cpp", 3, "Fn", "to the console");
            RuxLogDo_(RUX_LOG_SENT, app_, "a.cpp", 4, "Fn", "<sent/>");
            AppConsolePrintf("printf %d\n", 1);
            AppConsolePuts("puts\n");
            PrintVia("vprintf %s\n", "x");
            AppLogSettingsDestruct(&settings);
            RuxLogDo_(RUX_LOG_INFO, app_, "a.cpp", 5, "Fn", "after the destruction");
        };
    };
    EXPECT_EQ("", ChildStdout(body(0)));
    const std::string on = ChildStdout(body(1));
    EXPECT_NE(std::string::npos, on.find(" INFO  App           to the console")) << on;
    EXPECT_NE(std::string::npos, on.find("a.cpp:3 ]\n")) << on;
    EXPECT_NE(std::string::npos,
              on.find(" SENT  App           [ [System thread], Fn, a.cpp:4] <sent/>\n"))
        << on;
    EXPECT_NE(std::string::npos, on.find("printf 1\nputs\nvprintf x\n")) << on;
    EXPECT_EQ(std::string::npos, on.find("after the destruction")) << on;
}

TEST_F(AppLogSettingsTest, FilterVerdictsPerListener)
{
    AppLogSettings withBoth;
    ASSERT_NE(nullptr, AppLogSettingsConstruct(&withBoth, true, dir_.Path().c_str(), "Nd_", -1,
                                               RuxAllocatorGetDefault()));
    for (uint32_t listener : {0u, 1u})
    {
        SCOPED_TRACE(listener);
        EXPECT_FALSE(AppLogSettingsIsEnabled(&withBoth, listener));
        EXPECT_TRUE(AppLogSettingsSetLevels(&withBoth, listener, "fatal error warning info@App"));
        EXPECT_TRUE(AppLogSettingsIsEnabled(&withBoth, listener));
        EXPECT_FALSE(AppLogSettingsSetLevels(&withBoth, listener, "loud@App"));
    }
    EXPECT_TRUE(AppLogSettingsSetLevels(&withBoth, 2, "loud@App"));  // another number
    EXPECT_FALSE(AppLogSettingsIsEnabled(&withBoth, 2));
    // Verbose and non-verbose reach the file listener's lines.
    EXPECT_TRUE(AppLogSettingsSetVerbose(&withBoth, 1, false));
    EXPECT_TRUE(AppLogSettingsGetNonVerbose(&withBoth, 1));
    EXPECT_TRUE(AppLogSettingsSetVerbose(&withBoth, 0, false));  // listener 0: no effect
    EXPECT_FALSE(AppLogSettingsGetNonVerbose(&withBoth, 0));
    RuxLogDo_(RUX_LOG_INFO, app_, "a.cpp", 1, "Fn", "short form");
    RuxLogDo_(RUX_LOG_INFO, app_, "a.cpp", 1, "Fn", "");
    EXPECT_TRUE(AppLogSettingsSetNonVerbose(&withBoth, 1, false));
    EXPECT_EQ(-1, AppLogSettingsGetSizeLimit(&withBoth));
    AppLogSettingsSetSizeLimit(&withBoth, 1 << 20);
    EXPECT_EQ(1 << 20, AppLogSettingsGetSizeLimit(&withBoth));
    char name[APP_FILE_LOG_LISTENER_NAME_SIZE];
    AppLogSettingsGetLogFileName(&withBoth, name, sizeof(name));
    char directory[APP_FILE_LOG_LISTENER_NAME_SIZE];
    AppLogSettingsGetLogDirectory(&withBoth, directory, sizeof(directory));
    EXPECT_EQ(dir_.Path(), directory);
    AppLogSettingsDestruct(&withBoth);
    EXPECT_EQ("short form\n### END ###", ReadAll(name));

    AppLogSettings none;
    ASSERT_NE(nullptr,
              AppLogSettingsConstruct(&none, false, nullptr, nullptr, 0, RuxAllocatorGetDefault()));
    EXPECT_TRUE(AppLogSettingsSetLevels(&none, 0, "loud@App"));  // absent listeners
    EXPECT_TRUE(AppLogSettingsSetLevels(&none, 1, "loud@App"));
    AppLogSettingsGetLogFileName(&none, name, sizeof(name));
    EXPECT_STREQ("", name);
    EXPECT_EQ(0, AppLogSettingsGetSizeLimit(&none));
    AppLogSettingsDestruct(&none);
}

TEST_F(AppLogSettingsTest, DestructionEndsTheFileAndRemovesTheListeners)
{
    NabroClientSetMaxLogFiles(10);
    AppLogSettings settings;
    ASSERT_NE(nullptr, AppLogSettingsConstruct(&settings, false, dir_.Path().c_str(), "Nd_", -1,
                                               RuxAllocatorGetDefault()));
    ASSERT_TRUE(AppLogSettingsSetLevels(&settings, 1, "info@App"));
    RuxLogDo_(RUX_LOG_WARNING, app_, "a.cpp", 9, "Fn", "before");
    RuxLogDo_(RUX_LOG_DEBUG, app_, "a.cpp", 9, "Fn", "not selected");
    AppLogSettingsDestruct(&settings);
    RuxLogDo_(RUX_LOG_WARNING, app_, "a.cpp", 9, "Fn", "after");
    EXPECT_FALSE(RuxLogIsEnabled(RUX_LOG_WARNING, app_));  // no listener is left in the log
    const std::vector<std::string> files = LogFiles();
    ASSERT_EQ(1u, files.size());
    const std::string text = ReadAll(files[0]);
    EXPECT_NE(std::string::npos, text.find(" WARN  App           before ")) << text;
    EXPECT_EQ(std::string::npos, text.find("not selected"));
    EXPECT_EQ(std::string::npos, text.find("after"));
    EXPECT_EQ(text.size() - strlen("### END ###"), text.find("### END ###"));
    AppFileLogListenerSetMaxLogFiles(APP_FILE_LOG_LISTENER_DEFAULT_MAX_FILES);
}

// A stand-in of the SDK's log dialog that records what the settings ask of it.
struct DialogRecorder
{
    static inline int constructs = 0;
    static inline int shows = 0;
    static inline int destructs = 0;
    static inline bool fail = false;
    static inline std::string title;
    static inline RuxLogListener* listener = nullptr;
    static inline int dialog = 0;

    static void* Construct(const char* t, RuxLogListener* l, RuxAllocator*)
    {
        ++constructs;
        title = t;
        listener = l;
        return fail ? nullptr : &dialog;
    }
    static void Show(void* d)
    {
        EXPECT_EQ(&dialog, d);
        ++shows;
    }
    static void Destruct(void* d)
    {
        EXPECT_EQ(&dialog, d);
        ++destructs;
    }
};
const AppLogDialogOps kRecorderOps = {DialogRecorder::Construct, DialogRecorder::Show,
                                      DialogRecorder::Destruct};

TEST_F(AppLogSettingsTest, LogWindowMadeOnceShownOnEveryCall)
{
    AppLogSettingsSetDialogOps_(&kRecorderOps);
    AppLogSettings settings;
    ASSERT_NE(nullptr, AppLogSettingsConstruct(&settings, true, dir_.Path().c_str(), "Nd_", -1,
                                               RuxAllocatorGetDefault()));
    AppLogSettingsShowDialog(&settings, 0);  // the console listener has no window
    EXPECT_EQ(0, DialogRecorder::constructs);
    for (int i = 0; i < 3; ++i) AppLogSettingsShowDialog(&settings, 1);
    EXPECT_EQ(1, DialogRecorder::constructs);
    EXPECT_EQ(3, DialogRecorder::shows);
    EXPECT_EQ("Logging", DialogRecorder::title);
    EXPECT_EQ(settings.fileLogListener, DialogRecorder::listener);
    AppLogSettingsDestruct(&settings);
    EXPECT_EQ(1, DialogRecorder::destructs);

    // Without a file listener nothing is made.
    AppLogSettings consoleOnly;
    ASSERT_NE(nullptr, AppLogSettingsConstruct(&consoleOnly, true, nullptr, nullptr, 0,
                                               RuxAllocatorGetDefault()));
    AppLogSettingsShowDialog(&consoleOnly, 1);
    EXPECT_EQ(1, DialogRecorder::constructs);
    AppLogSettingsDestruct(&consoleOnly);

    // A window that cannot be made is logged, and the next call tries again.
    DialogRecorder::fail = true;
    LogCapture capture("error@App");
    AppLogSettings failing;
    ASSERT_NE(nullptr, AppLogSettingsConstruct(&failing, false, dir_.Path().c_str(), "Nd_", -1,
                                               RuxAllocatorGetDefault()));
    AppLogSettingsShowDialog(&failing, 1);
    AppLogSettingsShowDialog(&failing, 1);
    EXPECT_EQ(3, DialogRecorder::constructs);
    EXPECT_EQ(3, DialogRecorder::shows);
    EXPECT_EQ(2u, capture.Count(RUX_LOG_ERROR, "RuxLogDialogConstruct() returned error!"));
    AppLogSettingsDestruct(&failing);
    EXPECT_EQ(1, DialogRecorder::destructs);

    // No dialog operations registered: the same error.
    AppLogSettingsSetDialogOps_(nullptr);
    AppLogSettings unregistered;
    ASSERT_NE(nullptr, AppLogSettingsConstruct(&unregistered, false, dir_.Path().c_str(), "Nd_", -1,
                                               RuxAllocatorGetDefault()));
    AppLogSettingsShowDialog(&unregistered, 1);
    EXPECT_EQ(3u, capture.Count(RUX_LOG_ERROR, "RuxLogDialogConstruct() returned error!"));
    AppLogSettingsDestruct(&unregistered);
}

TEST_F(AppLogSettingsTest, ConstructionFailures)
{
    // A file listener that cannot open its file fails the whole settings, printed on the console.
    const std::string missing = dir_.Path() + "no/such/dir/";
    const std::string out = ChildStdout(
        [&]
        {
            NabroClientSetConsoleMode(1);
            AppLogSettings settings;
            if (AppLogSettingsConstruct(&settings, true, missing.c_str(), "Nd_", 10,
                                        RuxAllocatorGetDefault()) != nullptr)
                _exit(6);
        });
    EXPECT_NE(
        std::string::npos,
        out.find("AppLogSettingsConstruct(): AppFileLogListenerConstruct() returned error!\n"))
        << out;
    AppLogSettings settings;
    EXPECT_EQ(nullptr, AppLogSettingsConstruct(&settings, true, missing.c_str(), "Nd_", 10,
                                               RuxAllocatorGetDefault()));
    EXPECT_FALSE(RuxLogIsEnabled(RUX_LOG_FATAL, app_));
}
}  // namespace
