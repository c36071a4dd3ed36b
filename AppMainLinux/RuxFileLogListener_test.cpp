#include "RuxFileLogListener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "RuxOs.h"

namespace
{
// True when text starts with a local time stamp "YYYY-MM-DD hh:mm:ss.mmm".
bool StartsWithTimeStamp(const std::string& text)
{
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
    if (text.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
    {
        const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                        : text[i] == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

class FileLogListener : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        char pattern[] = "/tmp/RuxFileLogListenerXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        path = directory + "/log.txt";
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        rmdir(directory.c_str());
        RuxOsUninitialize();
    }

    std::string Contents() const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Builds a listener without the time header, so a record is its message and a line end.
    RuxFileLogListener* Open(int32_t limit)
    {
        if (!RuxFileLogListenerConstruct(&listener, path.c_str(), limit, RuxAllocatorGetDefault()))
            return nullptr;
        RuxLogListenerSetVerbose(RuxFileLogListenerGetLogListener(&listener), false);
        return &listener;
    }

    // One record of exactly length bytes (the line end included), made of the letter.
    void Write(char letter, size_t length)
    {
        const std::string message(length - 1, letter);
        RuxLogRecord record{RUX_LOG_INFO, 0, "", 0, "", message.c_str(), "[System thread]", 0};
        RuxFileLogListenerCallback(RuxFileLogListenerGetLogListener(&listener), &record);
    }

    std::string Line(char letter, size_t length) { return std::string(length - 1, letter) + "\n"; }

    std::string directory;
    std::string path;
    RuxFileLogListener listener;
};

TEST_F(FileLogListener, WrapsToTheStartAfterTheRecordThatPassedTheLimit)
{
    ASSERT_NE(Open(100), nullptr);
    Write('a', 40);
    Write('b', 40);
    Write('c', 40);  // position 120 passes 100: back to offset 0, nothing to blank
    EXPECT_EQ(listener.highWaterMark, 120);
    EXPECT_EQ(Contents(), Line('a', 40) + Line('b', 40) + Line('c', 40));
    Write('d', 40);  // overwrites the oldest record
    EXPECT_EQ(Contents(), Line('d', 40) + Line('b', 40) + Line('c', 40));

    // The next crossing ends at 110: positions 110 to 119 are blanked before going back to 0.
    Write('e', 70);
    EXPECT_EQ(listener.highWaterMark, 120);
    EXPECT_EQ(Contents(), Line('d', 40) + Line('e', 70) + std::string(10, ' '));
    Write('f', 5);
    RuxFileLogListenerDestruct(&listener);
    EXPECT_EQ(Contents(), Line('f', 5) + "### END ###" + Line('d', 40).substr(16) + Line('e', 70) +
                              std::string(10, ' '));
}

TEST_F(FileLogListener, PositionEqualToTheLimitDoesNotWrap)
{
    ASSERT_NE(Open(80), nullptr);
    Write('a', 40);
    Write('b', 40);
    Write('c', 10);
    EXPECT_EQ(Contents(), Line('a', 40) + Line('b', 40) + Line('c', 10));
    RuxFileLogListenerDestruct(&listener);
}

TEST_F(FileLogListener, NegativeLimitNeverWraps)
{
    ASSERT_NE(Open(-1), nullptr);
    for (char c = 'a'; c <= 'j'; ++c) Write(c, 100);
    RuxFileLogListenerDestruct(&listener);
    EXPECT_EQ(Contents().size(), 1000u + 11u);
}

TEST_F(FileLogListener, DestroyedBeforeAnyRecordLeavesOnlyTheEndMarker)
{
    {
        std::ofstream old(path);
        old << "an existing file is cut to length 0";
    }
    ASSERT_NE(Open(100), nullptr);
    RuxFileLogListenerDestruct(&listener);
    EXPECT_EQ(Contents(), "### END ###");
}

TEST_F(FileLogListener, UnwritablePathGivesNoListener)
{
    EXPECT_EQ(RuxFileLogListenerConstruct(&listener, (directory + "/missing/log.txt").c_str(), 100,
                                          RuxAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(listener.stream, nullptr);
}

TEST_F(FileLogListener, RecordsFromTheLogUseTheVerboseFormAndTheSelection)
{
    ASSERT_TRUE(
        RuxFileLogListenerConstruct(&listener, path.c_str(), 5000000, RuxAllocatorGetDefault()));
    RuxLogListener* base = RuxFileLogListenerGetLogListener(&listener);
    EXPECT_EQ(RuxLogListenerGetData(base), &listener);
    const RuxLogCategory category = RuxLogRegisterCategory("FileLogTest", "File log test");
    ASSERT_TRUE(
        RuxLogListenerSetLevelsAndCategoriesFromCStr(base, "fatal error warning info", false));
    ASSERT_TRUE(RuxLogAddListener(base));
    RuxLogDo_(RUX_LOG_DEBUG, category, "", 0, "", "not selected");
    RuxLogDo_(RUX_LOG_WARNING, category, "", 0, "", "plain record");
    RuxLogDo_(RUX_LOG_INFO, category, "SDK/Rux/Some/File", 12, "Function", "full record");
    ASSERT_TRUE(RuxLogRemoveListener(base));
    RuxFileLogListenerDestruct(&listener);

    const std::string text = Contents();
    const size_t second = text.find('\n') + 1;
    const size_t stampLength = 23;
    ASSERT_TRUE(StartsWithTimeStamp(text)) << text;
    EXPECT_EQ(text.substr(stampLength, second - stampLength),
              ": WARNING: FileLogTest: [System thread]: plain record\n");
    ASSERT_TRUE(StartsWithTimeStamp(text.substr(second))) << text;
    EXPECT_EQ(text.substr(second + stampLength),
              ": INFO: FileLogTest: [System thread]: SDK/Rux/Some/File:12: Function: full record\n"
              "### END ###");
}
}  // namespace
