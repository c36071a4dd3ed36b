// The desktop program's two log entries: records arrive unchanged under their own categories with
// the caller's file, line and function, the categories come into being on the first call (before
// any initialisation of the library) and again after the log was built anew, and a level the SDK
// log does not know is dropped instead of stopping the program.

#include "AppGuiLog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxOs.h"

namespace
{
struct Record
{
    uint32_t level;
    std::string category;
    std::string file;
    int32_t line;
    std::string function;
    std::string message;
};

class Capture
{
public:
    Capture()
    {
        RuxLogListenerConstruct(&listener_, &Capture::Callback, this, RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "all", false);
        RuxLogAddListener(&listener_);
    }
    ~Capture()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    std::vector<Record> Records()
    {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record)
    {
        auto* self = static_cast<Capture*>(RuxLogListenerGetData(listener));
        const char* category = RuxLogGetCategoryName(record->category);
        std::lock_guard lock(self->mutex_);
        self->records_.push_back({record->level, category ? category : "", record->file,
                                  record->line, record->function, record->message});
    }
    RuxLogListener listener_;
    std::mutex mutex_;
    std::vector<Record> records_;
};

class AppGuiLogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
    void TearDown() override { RuxOsUninitialize(); }
};

TEST_F(AppGuiLogTest, RecordsArriveUnchangedUnderTheirCategories)
{
    ASSERT_EQ(-1, RuxLogGetCategoryByName("AppGui"));
    Capture capture;
    NabroClientLogGui(3, "source/NDApplication.cpp", 120, "bool NDApplication::Setup()",
                      "100%s done %d\t[NabroDesktop-UI]");
    NabroClientLogGuiUser(4, "source/NDLoginWindow.cpp", 7, "void NDLoginWindow::OnLogin()",
                          "clicked");
    NabroClientLogGui(0, "a.cpp", 1, "void f()", "");

    const std::vector<Record> records = capture.Records();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(3u, records[0].level);
    EXPECT_EQ("AppGui", records[0].category);
    EXPECT_EQ("source/NDApplication.cpp", records[0].file);
    EXPECT_EQ(120, records[0].line);
    EXPECT_EQ("bool NDApplication::Setup()", records[0].function);
    EXPECT_EQ("100%s done %d\t[NabroDesktop-UI]", records[0].message);
    EXPECT_EQ(4u, records[1].level);
    EXPECT_EQ("AppGuiUser", records[1].category);
    EXPECT_EQ("void NDLoginWindow::OnLogin()", records[1].function);
    EXPECT_EQ("clicked", records[1].message);
    EXPECT_EQ(0u, records[2].level);
    EXPECT_EQ("", records[2].message);

    EXPECT_STREQ("Application GUI",
                 RuxLogGetCategoryDescription(RuxLogGetCategoryByName("AppGui")));
    EXPECT_STREQ("Application Gui User Actions",
                 RuxLogGetCategoryDescription(RuxLogGetCategoryByName("AppGuiUser")));
}

TEST_F(AppGuiLogTest, LaterRegistrationAndRebuiltLogKeepTheCategory)
{
    {
        Capture capture;
        NabroClientLogGui(3, "a.cpp", 1, "void f()", "first");
        // The library's own initialisation registers the same names later: same ids.
        const RuxLogCategory id = RuxLogGetCategoryByName("AppGui");
        EXPECT_EQ(id, RuxLogRegisterCategory("AppGui", "Application GUI"));
        ASSERT_EQ(1u, capture.Records().size());
    }
    // A log built anew hands out ids again; another module takes the first free ones.
    RuxOsUninitialize();
    ASSERT_TRUE(RuxOsInitialize());
    const RuxLogCategory other = RuxLogRegisterCategory("Other", "taken first");
    Capture capture;
    NabroClientLogGui(2, "a.cpp", 2, "void f()", "after rebuild");
    NabroClientLogGuiUser(2, "a.cpp", 3, "void f()", "user after rebuild");
    const std::vector<Record> records = capture.Records();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("AppGui", records[0].category);
    EXPECT_EQ("AppGuiUser", records[1].category);
    EXPECT_NE(other, RuxLogGetCategoryByName("AppGui"));
}

TEST_F(AppGuiLogTest, UnknownLevelsAreDroppedAndAnUninitialisedLogTakesNothing)
{
    {
        Capture capture;
        NabroClientLogGui(8, "a.cpp", 1, "void f()", "leave");
        NabroClientLogGui(9, "a.cpp", 1, "void f()", "nine");
        NabroClientLogGuiUser(-1, "a.cpp", 1, "void f()", "negative");
        const std::vector<Record> records = capture.Records();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(8u, records[0].level);
    }
    RuxOsUninitialize();
    NabroClientLogGui(3, "a.cpp", 1, "void f()", "no log");  // must neither crash nor register
    ASSERT_TRUE(RuxOsInitialize());
    EXPECT_EQ(-1, RuxLogGetCategoryByName("AppGui"));
}
}  // namespace
