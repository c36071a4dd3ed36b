// The value layer over a real config.xml: starting from missing, unreadable, empty and broken
// files, the path, failed writes, file modes, and the whole-file replacement under SIGKILL.

#include "AppConfigurationValue.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

// Reads in binary so that NUL bytes and line ends compare exactly. A file that cannot be opened
// gives an empty string.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Leaves out "." and "..", so a directory holding just the configuration compares equal to a list
// of one name. A directory that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str()))
    {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Gives each test a fresh directory and an allocator that counts its live blocks. dir_ ends with a
// slash because the value layer appends the file name directly to the directory text.
class AppConfigurationValueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "appconfig_XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir_ = pattern + "/";
        file_ = dir_ + "config.xml";
    }
    void TearDown() override
    {
        // The order matters: the database must give back its blocks before they are counted, and a
        // directory that a test made read-only must be writable again before its entries can be
        // removed.
        AppConfigurationUninitialize_();
        chmod(dir_.c_str(), 0700);
        std::system(("rm -rf '" + dir_ + "'").c_str());
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
    RuxAllocator* a() { return allocator_.get(); }
    bool Initialize(const std::string& directory)
    {
        // The key tables are passed as null and 0, since the value layer does not look at them.
        return AppConfigurationInitialize_(directory.c_str(), nullptr, 0, nullptr, 0, nullptr, 0,
                                           nullptr, 0, a());
    }
    bool SetString(const char* name, const char* text)
    {
        RuxString s;
        RuxStringConstructCStr(&s, text, a());
        const bool ok = AppConfigurationSetValue_(name, APP_CONFIGURATION_TYPE_STRING, &s, a());
        // Released before the caller looks at the answer, so a value that still reads back later
        // cannot depend on this local string.
        RuxStringDestruct(&s);
        return ok;
    }
    std::string QueryString(const char* name)
    {
        RuxString s;
        RuxStringConstructDefault(&s, a());
        const bool ok = AppConfigurationQueryValue_(name, APP_CONFIGURATION_TYPE_STRING, &s, a());
        // The marker tells a failed query from a value that is there but empty.
        std::string text = ok ? Str(&s) : "<absent>";
        RuxStringDestruct(&s);
        return text;
    }

    RuxTestAllocator allocator_;
    std::string dir_, file_;
};

// A file that cannot be read is moved aside as config.xml.bad, unchanged, and the database starts
// empty: the client starts with its defaults instead of not at all.
TEST_F(AppConfigurationValueTest, StartingFromTheFileOnDisk)
{
    struct Row
    {
        const char* what;
        int kind;  // 0 no file, 1 a directory in its place, 2 a file with the content
        std::string content;
        // False where a file is there but its content is rejected, which means an error in the log
        // and a move to config.xml.bad. A missing file and a directory in its place count as
        // readable here, as nothing is parsed or moved.
        bool readable;
        // True only for the directory: stat finds it, so it is no first start, but ReadFile cannot
        // read it.
        bool warns;
    };
    const Row rows[] = {
        // No file is a first start: said at INFO, no warning.
        {"no file", 0, "", true, false},
        {"unreadable", 1, "", true, true},
        {"empty", 2, "", true, false},
        {"cut", 2, R"(<settings><values version="2.0"><value name="A"><valu)", false, false},
        {"not XML", 2, "garbage", false, false},
        {"unknown element", 2, R"(<settings><values version="2.0"><x></x></values></settings>)",
         false, false},
        {"unknown attribute", 2, R"(<settings><values version="2.0" y="1"></values></settings>)",
         false, false},
        {"another root", 2, R"(<config></config>)", false, false},
        {"a run longer than the reader takes", 2,
         R"(<settings><values version="2.0"><value name="A"><valueItem>)" +
             std::string(10241, 'a') + "</valueItem></value></values></settings>",
         false, false},
        {"a NUL byte", 2,
         std::string(R"(<settings><values version="2.0"><value name="A"><valueItem>a)") + '\0' +
             "b</valueItem></value></values></settings>",
         false, false},
        {"good", 2,
         R"(<settings><values version="2.0"><value name="A"><valueItem>a</valueItem></value></values></settings>)",
         true, false},
    };
    const std::string bad = file_ + ".bad";
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Clears both names before each row, recursively because one row leaves a directory where
        // the file belongs.
        std::system(("rm -rf '" + file_ + "' '" + bad + "'").c_str());
        if (row.kind == 1)
        {
            ASSERT_EQ(0, mkdir(file_.c_str(), 0700));
        }
        if (row.kind == 2)
        {
            // The temporary stream is closed at the end of this statement, so its final write
            // cannot disturb the time stamp set next.
            std::ofstream(file_, std::ios::binary) << row.content;
            // An old time stamp, so that any rewrite would show.
            const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(0, utimensat(AT_FDCWD, file_.c_str(), times, 0));
        }
        // Created anew for each row, so the counts below cover just this row's initialisation.
        LogCapture log;
        EXPECT_TRUE(Initialize(dir_));
        EXPECT_EQ(
            row.warns ? 1u : 0u,
            log.Count(RUX_LOG_WARNING,
                      "ReadFile() returned error, possibly due to not existing, file = " + file_));
        EXPECT_EQ(
            row.kind == 0 ? 1u : 0u,
            log.Count(RUX_LOG_INFO, "No configuration file yet, a new one is made: " + file_));
        EXPECT_EQ(row.readable ? 0u : 1u,
                  log.Count(RUX_LOG_ERROR, "AppConfigurationXmlParse() returned error!"));
        EXPECT_EQ(row.readable ? 0u : 1u,
                  log.Count(RUX_LOG_ERROR, file_ + " cannot be read: moved to " + bad +
                                               ", the configuration starts from its defaults"));
        // Of the rows that are accepted, only the one with content holds a value for "A"; the
        // others must give an empty database.
        EXPECT_EQ(row.kind == 2 && row.readable && !row.content.empty() ? "a" : "<absent>",
                  QueryString("A"));
        if (row.kind == 2)
        {
            // The file is looked for where it should be by now: in its place when accepted, under
            // the .bad name when rejected. A rename keeps both the content and the modification
            // time, so the old stamp shows that the bytes were not written again.
            const std::string kept = row.readable ? file_ : bad;
            struct stat st;
            ASSERT_EQ(0, stat(kept.c_str(), &st));
            EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
            EXPECT_EQ(row.content, Slurp(kept));
            // A rejected file must also be gone from its old name, not merely copied.
            EXPECT_EQ(row.readable, access(file_.c_str(), F_OK) == 0);
        }
        AppConfigurationUninitialize_();
    }
    // An older config.xml.bad gives way to the newer one.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << "garbage 2";
    EXPECT_TRUE(Initialize(dir_));
    EXPECT_EQ("garbage 2", Slurp(bad));
    AppConfigurationUninitialize_();
}

TEST_F(AppConfigurationValueTest, PathIsTheDirectoryTextAndTheFileName)
{
    // Without a slash at the end, the last part of the directory text becomes the start of the
    // file name.
    ASSERT_TRUE(Initialize(dir_ + "prefix-"));
    EXPECT_EQ(dir_ + "prefix-config.xml", AppConfigurationGetPath_());
    ASSERT_TRUE(SetString("K", "v"));
    EXPECT_NE(std::string::npos, Slurp(dir_ + "prefix-config.xml").find("v"));
    AppConfigurationUninitialize_();

    // The directory text alone is longer than 4096 characters, so the cut falls inside it and
    // nothing of "config.xml" is left. The initialisation still succeeds, with an empty database.
    const std::string longDirectory = dir_ + std::string(5000, 'd') + "/";
    ASSERT_TRUE(Initialize(longDirectory));
    EXPECT_EQ((longDirectory + "config.xml").substr(0, 4096), AppConfigurationGetPath_());
}

// The file is replaced whole, mode 0600, with no temporary file left; values of every kind read
// back after a restart.
TEST_F(AppConfigurationValueTest, WritesReplaceTheFileWithMode0600)
{
    // Seeds a set of another version, to show that rewriting the whole file carries along sets the
    // store did not touch.
    std::ofstream(file_)
        << R"(<settings><values version="1.5"><value name="Old"><valueItem>o</valueItem></value></values></settings>)";
    // Starts from a wider mode, so the 0600 checked below has to come from the write and not from
    // the old file.
    ASSERT_EQ(0, chmod(file_.c_str(), 0644));
    ASSERT_TRUE(Initialize(dir_));
    ASSERT_TRUE(SetString("User ID", "me"));
    const uint32_t number = 42;
    const uint8_t flag = 1;
    // Forty bytes exceed the 32 of one text line, so the value is written as two lines, of 64 and
    // 16 digits, and reading it back has to cross the line feed.
    const uint8_t bytes[40] = {1, 2, 3};
    ASSERT_TRUE(AppConfigurationSetValue_("N", APP_CONFIGURATION_TYPE_UINT, &number, a()));
    ASSERT_TRUE(AppConfigurationSetValue_("F", APP_CONFIGURATION_TYPE_BOOL, &flag, a()));
    ASSERT_TRUE(
        AppConfigurationSetValueWithLength_("B", APP_CONFIGURATION_TYPE_BINARY, bytes, 40, a()));
    ASSERT_TRUE(
        AppConfigurationSetVersionedValue_("", "U", APP_CONFIGURATION_TYPE_UINT, &number, 0, a()));
    struct stat st;
    ASSERT_EQ(0, stat(file_.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(std::vector<std::string>{"config.xml"}, Entries(dir_));
    // From here on the values have to come from the file, since the database that took them is
    // destroyed.
    AppConfigurationUninitialize_();

    ASSERT_TRUE(Initialize(dir_));
    EXPECT_EQ("me", QueryString("User ID"));
    uint32_t n = 0;
    uint8_t f = 0;
    uint8_t b[64] = {};
    // The capacity of 64 goes in and the 40 bytes decoded come out.
    uint32_t length = sizeof b;
    EXPECT_TRUE(AppConfigurationQueryValue_("N", APP_CONFIGURATION_TYPE_UINT, &n, a()));
    EXPECT_EQ(42u, n);
    EXPECT_TRUE(AppConfigurationQueryValue_("F", APP_CONFIGURATION_TYPE_BOOL, &f, a()));
    EXPECT_EQ(1, f);
    EXPECT_TRUE(
        AppConfigurationQueryValueWithLength_("B", APP_CONFIGURATION_TYPE_BINARY, b, &length, a()));
    EXPECT_EQ(40u, length);
    EXPECT_TRUE(std::equal(bytes, bytes + 40, b));
    // Reset, so the 42 checked next cannot be left over from the query of "N".
    n = 0;
    EXPECT_TRUE(AppConfigurationQueryVersionedValue_("", "U", APP_CONFIGURATION_TYPE_UINT, &n,
                                                     nullptr, a()));
    EXPECT_EQ(42u, n);
    RuxString old;
    RuxStringConstructDefault(&old, a());
    EXPECT_TRUE(AppConfigurationQueryVersionedValue_("1.5", "Old", APP_CONFIGURATION_TYPE_STRING,
                                                     &old, nullptr, a()));
    EXPECT_EQ("o", Str(&old));
    RuxStringDestruct(&old);
    // The plain query looks in version 2.0 only, and "Old" exists in 1.5 alone.
    EXPECT_FALSE(AppConfigurationQueryValue_("Old", APP_CONFIGURATION_TYPE_STRING, &n, a()));
}

// A save into a directory the process may not write: false, the new value kept in memory, the old
// file as it was. Run as an unprivileged user, since root writes anywhere.
// A config.xml that is a symbolic link is written through to its target (also one that does not
// exist yet, or reached over two links); the link stays. A loop of links is not written.
TEST_F(AppConfigurationValueTest, ASymbolicLinkIsWrittenThrough)
{
    ASSERT_EQ(0, mkdir((dir_ + "real").c_str(), 0700));
    const std::string target = dir_ + "real/settings.xml";
    struct Row
    {
        const char* what;
        // The links are created in the order given, so the first may point at one that is made
        // only afterwards; symlink does not need its target to exist.
        std::vector<std::pair<std::string, std::string>> links;  // link, what it points at
        bool targetExists;
    };
    const Row rows[] = {
        {"relative link to a file", {{file_, "real/settings.xml"}}, true},
        {"absolute link to a file", {{file_, target}}, true},
        {"link to a file not there yet", {{file_, "real/settings.xml"}}, false},
        {"two links", {{file_, "middle.xml"}, {dir_ + "middle.xml", target}}, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Removes the links and the target of the previous row, so the row without a target really
        // starts without one.
        std::system(("rm -rf '" + file_ + "' '" + target + "' '" + dir_ + "middle.xml'").c_str());
        if (row.targetExists)
            std::ofstream(target, std::ios::binary) << "<settings></settings>";
        for (const auto& [link, to] : row.links) ASSERT_EQ(0, symlink(to.c_str(), link.c_str()));
        ASSERT_TRUE(Initialize(dir_));
        EXPECT_TRUE(SetString("A", "through"));
        AppConfigurationUninitialize_();
        struct stat st;
        // lstat describes the link itself where stat would follow it, so a link replaced by a
        // plain file would show here.
        ASSERT_EQ(0, lstat(file_.c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_NE(Slurp(target).find("<valueItem>through</valueItem>"), std::string::npos);
        // Starts again through the link, so reading has to follow it as writing did.
        ASSERT_TRUE(Initialize(dir_));
        EXPECT_EQ("through", QueryString("A"));
        AppConfigurationUninitialize_();
    }

    std::system(("rm -rf '" + file_ + "' '" + dir_ + "middle.xml'").c_str());
    // The two links point at each other, so following them reaches no file. That is not the
    // missing-file case, and the initialisation still succeeds with an empty database.
    ASSERT_EQ(0, symlink("middle.xml", file_.c_str()));
    ASSERT_EQ(0, symlink("config.xml", (dir_ + "middle.xml").c_str()));
    ASSERT_TRUE(Initialize(dir_));
    // Captured from here on, so the message counted below stems from the store and not from the
    // start.
    LogCapture log;
    EXPECT_FALSE(SetString("A", "loop"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, file_ + " is a symbolic link whose target cannot be "
                                                   "resolved: not written"));
    struct stat st;
    // The refused write must leave the link as it was, not put a regular file in its place.
    ASSERT_EQ(0, lstat(file_.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(AppConfigurationValueTest, FailedWriteKeepsTheValueAndTheOldFile)
{
    const std::string before =
        R"(<settings><values version="2.0"><value name="K"><valueItem>old</valueItem></value></values></settings>)";
    std::ofstream(file_) << before;
    // The child may run as another user and still has to read the old file.
    ASSERT_EQ(0, chmod(file_.c_str(), 0644));
    // Without write permission no entry can be created or replaced in the directory, while the
    // file in it stays reachable.
    ASSERT_EQ(0, chmod(dir_.c_str(), 0555));
    // The privileges are dropped in a child because that cannot be undone; the parent needs its
    // own for the later tests and the clean-up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. A child that is not root keeps its ids.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        // A failed expectation in the child would not reach the parent's results, so each check
        // has its own exit code, and 0 means that all of them held.
        int code = 0;
        {
            // The inner block ends the capture before _exit, which runs no destructors.
            LogCapture log;
            if (!Initialize(dir_))
                code = 11;
            else if (SetString("K", "new"))
                code = 12;
            else if (log.Count(RUX_LOG_ERROR, "WriteFile() returned error!") != 1)
                code = 13;
            else if (QueryString("K") != "new")
                code = 14;
            AppConfigurationUninitialize_();
        }
        // Leaves at once, so the child does not return into the test runner and go on with the
        // remaining tests.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // Checked by the parent after the child has gone: neither the content nor the list of entries
    // may have changed.
    EXPECT_EQ(before, Slurp(file_));
    EXPECT_EQ(std::vector<std::string>{"config.xml"}, Entries(dir_));
}

// A child saving a changing value is killed at a random moment: config.xml always parses and
// holds the value of the last finished save or of the one in flight.
TEST_F(AppConfigurationValueTest, KilledWhileSavingLeavesAWholeFile)
{
    constexpr uint32_t kSaves = 1000;
    // Runs in the child and does not return. A number is reported only after its save has
    // succeeded, so the reported numbers can lag behind the file by one save but cannot run ahead
    // of it.
    auto save = [&](int reportFd)
    {
        if (!Initialize(dir_))
            _exit(20);
        for (uint32_t i = 1; i <= kSaves; ++i)
        {
            if (!AppConfigurationSetValue_("Counter", APP_CONFIGURATION_TYPE_UINT, &i, a()))
                _exit(21);
            // The parent reads these numbers in units of the same size, so a short write counts as
            // a failure.
            if (write(reportFd, &i, sizeof i) != sizeof i)
                _exit(22);
        }
        AppConfigurationUninitialize_();
        _exit(0);
    };
    // Hands the read end of the pipe to the caller, who closes it through lastReported.
    auto start = [&](int* readFd)
    {
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        const pid_t child = fork();
        if (child == 0)
        {
            close(fds[0]);
            save(fds[1]);
        }
        // The parent must drop its copy of the write end; otherwise its reads would wait for ever
        // instead of ending when the child dies.
        close(fds[1]);
        *readFd = fds[0];
        return child;
    };
    // Reads to the end of the pipe, which comes once the child is gone, and answers the last
    // number, or 0 when none was left.
    auto lastReported = [](int fd)
    {
        uint32_t last = 0, i;
        while (read(fd, &i, sizeof i) == sizeof i) last = i;
        close(fd);
        return last;
    };
    // A damaged file does not fail the initialisation but gives an empty database; the query then
    // finds no "Counter", and that is how damage shows here. The layer is uninitialised either
    // way, so the next child starts clean.
    auto counter = [&](uint32_t* value)
    {
        const bool ok = Initialize(dir_) && AppConfigurationQueryValue_(
                                                "Counter", APP_CONFIGURATION_TYPE_UINT, value, a());
        AppConfigurationUninitialize_();
        return ok;
    };

    // A clean run: every save lands and no temporary file is left.
    int fd = -1;
    pid_t child = start(&fd);
    int status = 0;
    // Waiting before reading does not block the child: 1000 numbers of 4 bytes are 4000 bytes,
    // well within the 65536 a Linux pipe holds by default.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(kSaves, lastReported(fd));
    uint32_t value = 0;
    ASSERT_TRUE(counter(&value));
    EXPECT_EQ(kSaves, value);
    EXPECT_EQ(std::vector<std::string>{"config.xml"}, Entries(dir_));

    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        child = start(&fd);
        // Wait for the first save, then kill at a random moment of the run.
        uint32_t first = 0;
        // Blocks until this round's first save is done. Before that the file may still hold the
        // number of an earlier round, for example the 1000 of the clean run.
        ASSERT_EQ(static_cast<ssize_t>(sizeof first), read(fd, &first, sizeof first));
        usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
        // If the child has already finished, the signal changes nothing: it has not been waited
        // for yet, so its process id is still its own, and both the report and the file stand at
        // 1000.
        kill(child, SIGKILL);
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // The first number has already been taken out of the pipe, so lastReported gives 0 when no
        // other followed; the maximum covers that case.
        const uint32_t done = std::max(first, lastReported(fd));
        ASSERT_TRUE(counter(&value)) << Slurp(file_);
        // The kill can fall between the replacing of the file and the report of it. With 57 as the
        // last report the file holds 57, or 58 when the next save was just completed.
        EXPECT_TRUE(value == done || value == done + 1) << "done " << done << ", file " << value;
        // Leftovers of the killed save go, as a later start would not reuse them.
        for (const std::string& name : Entries(dir_))
        {
            if (name != "config.xml")
                std::remove((dir_ + name).c_str());
        }
    }
}
}  // namespace
