// The log settings window on the SDK's log dialog: made once over the file listener on the first
// request, shown on every request, closed and freed with the settings, and an allocation that
// fails at any step of the dialog's construction logged and retried.

#include "AppLogDialog.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QStandardItemModel>
#include <QWidget>
#include <string>

#include "AppSupportTestFiles.h"
#include "RuxDialogTesting.h"
#include "RuxLogCapture.h"
#include "RuxLogDialog.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"

namespace
{
class AppLogDialogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { application_ = RuxTestMakeApplication("offscreen").release(); }
    static void TearDownTestSuite()
    {
        delete application_;
        application_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        // The settings' category, registered before a capture can select it.
        ASSERT_NE(-1, RuxLogRegisterCategory("App", "Main Application"));
        AppLogDialogRegister();
        ASSERT_NE(nullptr, AppLogSettingsConstruct(&settings_, false, dir_.Path().c_str(), "Nd_",
                                                   -1, allocator_.get()));
    }
    void TearDown() override
    {
        AppLogSettingsDestruct(&settings_);
        RuxTestFlushDeletes();
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
        AppLogSettingsSetDialogOps_(nullptr);
        RuxOsUninitialize();
    }
    RuxLogDialog* Dialog() { return static_cast<RuxLogDialog*>(settings_.dialog); }

    static QApplication* application_;
    appsupport::TempDir dir_;
    RuxTestAllocator allocator_;
    AppLogSettings settings_;
};

QApplication* AppLogDialogTest::application_ = nullptr;

TEST_F(AppLogDialogTest, TheFileListenersWindowIsMadeOnceAndGoesWithTheSettings)
{
    EXPECT_EQ(AppLogDialogGetOps(), AppLogDialogGetOps());
    AppLogSettingsShowDialog(&settings_, 1);
    ASSERT_NE(nullptr, Dialog());
    EXPECT_EQ(settings_.fileLogListener, Dialog()->listener);
    EXPECT_STREQ("Logging", RuxStringCStr(&Dialog()->name));
    QWidget* window = Dialog()->window->window;
    ASSERT_NE(nullptr, window);
    EXPECT_STREQ("LogFrame", window->metaObject()->className());
    EXPECT_EQ(QRect(100, 100, 600, 450), window->geometry());
    auto* model = window->findChild<QStandardItemModel*>();
    ASSERT_NE(nullptr, model);
    EXPECT_EQ(static_cast<int>(RuxLogGetNumCategories()), model->rowCount());

    // Later requests show the same window; a closed one is made again by the next request.
    AppLogSettingsShowDialog(&settings_, 1);
    EXPECT_EQ(window, Dialog()->window->window);
    QPointer<QWidget> guard(window);
    window->close();
    RuxTestFlushDeletes();
    EXPECT_TRUE(guard.isNull());
    RuxLogDialog* dialog = Dialog();
    AppLogSettingsShowDialog(&settings_, 1);
    EXPECT_EQ(dialog, Dialog());
    ASSERT_NE(nullptr, Dialog()->window->window);
    guard = Dialog()->window->window;
    // The settings' destruction (TearDown) deletes the window and frees every block.
    AppLogSettingsDestruct(&settings_);
    RuxTestFlushDeletes();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(0u, allocator_.liveBlocks());
    ASSERT_NE(nullptr, AppLogSettingsConstruct(&settings_, false, dir_.Path().c_str(), "Nd_", -1,
                                               allocator_.get()));
}

TEST_F(AppLogDialogTest, AFailedAllocationIsLoggedAndTheNextRequestTriesAgain)
{
    LogCapture capture("error@App");
    const size_t before = allocator_.liveBlocks();
    // The dialog record, its name and its window record, in turn.
    for (long k = 1; k <= 3; ++k)
    {
        SCOPED_TRACE(k);
        allocator_.failOnce(k);
        AppLogSettingsShowDialog(&settings_, 1);
        EXPECT_EQ(nullptr, settings_.dialog);
        EXPECT_EQ(static_cast<size_t>(k),
                  capture.Count(RUX_LOG_ERROR, "RuxLogDialogConstruct() returned error!"));
        EXPECT_EQ(before, allocator_.liveBlocks());
    }
    AppLogSettingsShowDialog(&settings_, 1);
    ASSERT_NE(nullptr, Dialog());
    EXPECT_NE(nullptr, Dialog()->window->window);
    EXPECT_EQ(3u, capture.Count(RUX_LOG_ERROR, "RuxLogDialogConstruct() returned error!"));
}
}  // namespace
