#include "RuxFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RuxLog.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"

namespace
{
class RuxFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_NE(RuxLogListenerConstruct(&listener, Capture, this, RuxAllocatorGetDefault()),
                  nullptr);
        ASSERT_TRUE(
            RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "=error@RuxFile", false));
        ASSERT_TRUE(RuxLogAddListener(&listener));
        char pattern[] = "/tmp/RuxFileTestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override
    {
        RuxLogRemoveListener(&listener);
        RuxLogListenerDestruct(&listener);
        RuxOsUninitialize();
        std::filesystem::remove_all(directory);
    }

    static void Capture(RuxLogListener* l, const RuxLogRecord* record)
    {
        static_cast<RuxFileTest*>(RuxLogListenerGetData(l))
            ->messages.push_back(RuxLogRecordGetMessage(record));
    }

    std::string Path(const char* name) const { return directory + "/" + name; }

    std::string Write(const char* name, const std::string& content) const
    {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    static std::string Contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    RuxLogListener listener{};
    std::vector<std::string> messages;
    std::string directory;
};

TEST_F(RuxFileTest, InvalidModeCodesFailWithoutTouchingTheFileSystem)
{
    const std::string path = Path("never");
    for (uint32_t mode : {0u, 4u, 5u, 8u, 12u, 13u, 16u, 0xFFFFFFFFu})
    {
        RuxFile file;
        EXPECT_EQ(RuxFileConstruct(&file, path.c_str(), mode), nullptr) << mode;
        EXPECT_EQ(file.stream, nullptr);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << mode;
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Error opening file " + path + ": Invalid argument");
}

TEST_F(RuxFileTest, ModesWriteAndAppend)
{
    const std::string path = Path("modes");
    RuxFile file;
    ASSERT_NE(RuxFileConstruct(&file, path.c_str(), RUX_FILE_MODE_Write), nullptr);
    EXPECT_EQ(RuxFileWrite(&file, "hello", 5), 5u);
    EXPECT_EQ(RuxFilePrintf(&file, " %d", 42), 3);
    EXPECT_TRUE(RuxFileFlush(&file));
    EXPECT_EQ(RuxFileWrite(&file, "!", 1), 1u);  // still open after a flush
    EXPECT_TRUE(RuxFileClose(&file));
    EXPECT_EQ(Contents(path), "hello 42!");

    // 14: write + append + binary ("ab") adds at the end.
    ASSERT_NE(RuxFileConstruct(&file, path.c_str(), 14), nullptr);
    EXPECT_EQ(RuxFileWrite(&file, "\x00\x01", 2), 2u);
    EXPECT_TRUE(RuxFileDestruct(&file));
    EXPECT_EQ(Contents(path), std::string("hello 42!\x00\x01", 11));

    // 3: "r+" reads and writes in place.
    ASSERT_NE(RuxFileConstruct(&file, path.c_str(), 3), nullptr);
    char buffer[5] = {};
    EXPECT_EQ(RuxFileRead(&file, buffer, 5), 5u);
    EXPECT_TRUE(RuxFileSetPosition(&file, 0));
    EXPECT_EQ(RuxFileWrite(&file, "J", 1), 1u);
    EXPECT_TRUE(RuxFileClose(&file));
    EXPECT_EQ(Contents(path).substr(0, 5), "Jello");
    EXPECT_TRUE(messages.empty());
}

TEST_F(RuxFileTest, ReadAtEndIsShortAndSilent)
{
    const std::string path = Write("data", "0123456789abcdef");
    RuxFile file;
    ASSERT_NE(RuxFileConstruct(&file, path.c_str(), RUX_FILE_MODE_Read | RUX_FILE_MODE_Binary),
              nullptr);
    EXPECT_EQ(RuxFileGetSize(&file), 16);
    ASSERT_TRUE(RuxFileSetPosition(&file, 12));
    EXPECT_EQ(RuxFileGetSize(&file), 16);
    EXPECT_EQ(RuxFileGetPosition(&file), 12);  // the size probe went back
    char buffer[10];
    EXPECT_FALSE(RuxFileIsEof(&file));
    EXPECT_EQ(RuxFileRead(&file, buffer, 10), 4u);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    EXPECT_TRUE(RuxFileIsEof(&file));
    EXPECT_TRUE(RuxFileClose(&file));
    EXPECT_TRUE(messages.empty());
}

TEST_F(RuxFileTest, ReadCStr)
{
    struct Row
    {
        const char* name;
        std::string input;
        size_t size;
        const char* delimiters;
        uint32_t flags;
        const char* want;  // null: the call answers null
        std::string rest;  // what the stream still holds afterwards
    };
    const Row rows[] = {
        {"cut to size, rest of the item lost", "abcdef\nxy", 4, "\n", 0, "abc", "xy"},
        {"delimiter kept when there is room", "abcdef\nxy", 8, "\n", RUX_FILE_READ_KEEP_DELIMITER,
         "abcdef\n", "xy"},
        {"delimiter dropped without room", "abcdef\nxy", 7, "\n", RUX_FILE_READ_KEEP_DELIMITER,
         "abcdef", "xy"},
        {"any byte of the set ends the item", "ab;cd,ef", 16, ",;", 0, "ab", "cd,ef"},
        {"a NUL byte is a delimiter", std::string("ab\0cd", 5), 16, "\n", 0, "ab", "cd"},
        {"empty item", "\nxy", 16, "\n", 0, "", "xy"},
        {"end of file before a delimiter", "abc", 16, "\n", 0, nullptr, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string path = Write("text", row.input);
        RuxFile file;
        ASSERT_NE(RuxFileConstruct(&file, path.c_str(), RUX_FILE_MODE_Read), nullptr);
        char buffer[16];
        char* result = RuxFileReadCStr(&file, buffer, row.size, row.delimiters, row.flags);
        if (row.want)
        {
            ASSERT_EQ(result, buffer);
            EXPECT_STREQ(buffer, row.want);
        }
        else
        {
            EXPECT_EQ(result, nullptr);
        }
        char rest[16];
        const size_t n = RuxFileRead(&file, rest, sizeof rest);
        EXPECT_EQ(std::string(rest, n), row.rest);
        RuxFileClose(&file);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(RuxFileTest, MisuseFailsAndIsLogged)
{
    const std::string path = Write("data", "0123456789");
    RuxFile file;
    ASSERT_NE(RuxFileConstruct(&file, path.c_str(), RUX_FILE_MODE_Read), nullptr);
    char buffer[8];
    EXPECT_EQ(RuxFileReadCStr(&file, buffer, 0, "\n", 0), nullptr);
    EXPECT_FALSE(RuxFileSetPosition(&file, -1));
    EXPECT_EQ(RuxFileGetPosition(&file), 0);                             // not moved
    EXPECT_FALSE(RuxFileOpen(&file, path.c_str(), RUX_FILE_MODE_Read));  // already open
    EXPECT_TRUE(RuxFileClose(&file));
    const size_t before = messages.size();
    EXPECT_FALSE(RuxFileClose(&file));  // second close: false, silent
    EXPECT_EQ(messages.size(), before);

    EXPECT_EQ(RuxFileRead(&file, buffer, 1), 0u);
    EXPECT_EQ(RuxFileReadCStr(&file, buffer, sizeof buffer, "\n", 0), nullptr);
    EXPECT_EQ(RuxFileWrite(&file, "x", 1), 0u);
    EXPECT_EQ(RuxFilePrintf(&file, "x"), 0);
    EXPECT_EQ(RuxFileGetPosition(&file), -1);
    EXPECT_FALSE(RuxFileSetPosition(&file, 0));
    EXPECT_EQ(RuxFileGetSize(&file), 0);
    EXPECT_FALSE(RuxFileIsEof(&file));
    EXPECT_FALSE(RuxFileFlush(&file));

    char self[32];
    std::snprintf(self, sizeof self, "%p", static_cast<void*>(&file));
    const std::string p = self;
    const std::vector<std::string> want = {
        "A string of size 0 is invalid",
        "Attempt to set position of file " + p + " to invalid pos -1",
        "Attempt to read from closed file " + p,
        "Attempt to read from closed file " + p,
        "Attempt to write to closed file " + p,
        "Attempt to write to closed file " + p,
        "Attempt to get position of closed file " + p,
        "Attempt to set position of closed file " + p,
    };
    EXPECT_EQ(messages, want);

    messages.clear();
    const std::string missing = Path("missing");
    EXPECT_EQ(RuxFileConstruct(&file, missing.c_str(), RUX_FILE_MODE_Read), nullptr);
    EXPECT_EQ(messages, std::vector<std::string>{"Error opening file " + missing +
                                                 ": No such file or directory"});
}

TEST_F(RuxFileTest, StreamErrorsCarryTheSystemText)
{
    // Reading a directory opens fine but every read fails with EISDIR.
    RuxFile file;
    ASSERT_NE(RuxFileConstruct(&file, directory.c_str(), RUX_FILE_MODE_Read), nullptr);
    char buffer[4];
    EXPECT_EQ(RuxFileRead(&file, buffer, sizeof buffer), 0u);
    RuxFileClose(&file);
    char self[32];
    std::snprintf(self, sizeof self, "%p", static_cast<void*>(&file));
    EXPECT_EQ(messages, std::vector<std::string>{std::string("Error reading from file ") + self +
                                                 ": Is a directory"});
}

TEST_F(RuxFileTest, StandardStreams)
{
    EXPECT_EQ(RuxFileGetStdin()->stream, stdin);
    EXPECT_EQ(RuxFileGetStdout()->stream, stdout);
    EXPECT_EQ(RuxFileGetStderr()->stream, stderr);
    EXPECT_TRUE(RuxFileFlush(RuxFileGetStdout()));
}
}  // namespace
