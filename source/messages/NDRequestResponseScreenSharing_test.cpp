// Screen-sharing messages: screen names, the program's own windows, presentation applications
// with multi-share on and off, the copy with fresh base fields, the screens' log line and the
// floating window's 64-bit id.

#include <gtest/gtest.h>

#include "NDMessageTestSupport.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestResponseShareFloatingEvent.h"
#include "NDTestSupport.h"

namespace
{
class NDSharingMessagesTest : public NDMessageTest
{
};

QStringList Names(const NDRequestResponseScreenSharingAction& action)
{
    QStringList names;
    for (const NDSharedApplication& application :
         const_cast<NDRequestResponseScreenSharingAction&>(action).GetApplications())
        names << application.GetName();
    return names;
}

TEST_F(NDSharingMessagesTest, ScreensAndApplicationValues)
{
    EXPECT_EQ(QStringLiteral("Screen1"), NDSharedScreen("", 1920, 1080, 0, 0, 1, 1920, 1080).name);
    EXPECT_EQ(QStringLiteral("Screen2"),
              NDSharedScreen("", 1280, 1024, 1920, 0, 2, 1280, 1024).name);
    EXPECT_EQ(QStringLiteral("Left"), NDSharedScreen("Left", 1, 1, 0, 0, 3, 1, 1).name);
    const NDSharedScreen none;
    EXPECT_EQ(QStringLiteral("desktop empty"), none.name);
    EXPECT_EQ(0, none.id);
    EXPECT_EQ(QPoint(0, 0), none.topLeft);

    EXPECT_EQ(QStringLiteral("Editor-notes.txt"),
              NDSharedApplication("Editor", "notes.txt", 7).GetName());
    EXPECT_EQ(QStringLiteral("Editor"), NDSharedApplication("Editor", "", 7).GetName());
    EXPECT_EQ(QStringLiteral("applicationName"), NDSharedApplication().GetName());

    const struct
    {
        const char* name;
        bool own;
    } windows[] = {{"NabroDesktop-Call", true}, {"nabrodesktop-x", true},
                   {"NABRODESKTOP-", true},     {"x-NabroDesktop-", false},
                   {"NabroDesktop", false},     {"NabroDesktopX-y", false}};
    for (const auto& w : windows)
    {
        NDSharedApplication application;
        application.SetName(QString::fromLatin1(w.name));
        EXPECT_EQ(w.own, NDIsOwnApplicationWindow(application)) << w.name;
    }
}

TEST_F(NDSharingMessagesTest, PresentationApplicationsAreListedOnceWithMultiShare)
{
    const QVector<NDSharedApplication> windows = {
        NDSharedApplication("Keynote", "Slides A", 11),
        NDSharedApplication("Editor", "notes", 12),
        NDSharedApplication("Keynote", "Slides B", 13),
        NDSharedApplication("Microsoft PowerPoint", "Deck", 14),
        NDSharedApplication("NabroDesktop", "Call", 15),
        NDSharedApplication("keynote", "lower case", 16),
        NDSharedApplication(" Keynote ", "", 17),
    };
    NDRequestResponseScreenSharingAction on;
    on.AddApplications(windows, true);
    EXPECT_EQ(
        (QStringList{"Keynote", "Editor-notes", "Microsoft PowerPoint", "keynote-lower case"}),
        Names(on));
    EXPECT_EQ(11, on.GetApplications()[0].GetId());
    EXPECT_EQ(14, on.GetApplications()[2].GetId());

    NDRequestResponseScreenSharingAction off;
    off.AddApplications(windows, false);
    EXPECT_EQ((QStringList{"Keynote-Slides A", "Editor-notes", "Keynote-Slides B",
                           "Microsoft PowerPoint-Deck", "keynote-lower case", " Keynote "}),
              Names(off));
    EXPECT_EQ(6, off.GetApplicationCount());

    NDPresentationApps apps(true);
    EXPECT_TRUE(apps.IsPresentationWindow(QStringLiteral("  Keynote  -x")));
    EXPECT_FALSE(apps.IsPresentationWindow(QStringLiteral("KeynoteX-x")));
    EXPECT_FALSE(NDPresentationApps(false).IsPresentationWindow(QStringLiteral("Keynote-x")));
}

TEST_F(NDSharingMessagesTest, CopyStartsWithFreshBaseFieldsAndEveryOwnField)
{
    NDRequestResponseScreenSharingAction original;
    original.SetAction(ND_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS);
    original.SetOrigin(2);
    original.SetParticipantUri(QStringLiteral("scip:a@example"));
    original.SetShareName(QStringLiteral("Alice"));
    original.SetWindowHandle(0x3a00007u);
    original.SetSingleScreenMode(true);
    original.SetShareScreen(true);
    original.GetApplications().push_back(NDSharedApplication("Editor", "x", 5));
    original.GetScreens().push_back(NDSharedScreen("", 800, 600, 0, 0, 1, 800, 600));
    original.SetFailed(3);
    original.SetDetailCode(9);

    NDRequestResponseScreenSharingAction copy(&original);
    EXPECT_GT(copy.GetRequestId(), original.GetRequestId());
    EXPECT_EQ(0, copy.GetStatus());
    EXPECT_EQ(0, copy.GetErrorCode());
    EXPECT_EQ(0, copy.GetDetailCode());
    EXPECT_GE(original.GetCreationTime().msecsTo(copy.GetCreationTime()), 0);
    EXPECT_EQ(ND_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS, copy.GetAction());
    EXPECT_EQ(2, copy.GetOrigin());
    EXPECT_EQ(QStringLiteral("scip:a@example"), copy.GetParticipantUri());
    EXPECT_EQ(QStringLiteral("Alice"), copy.GetShareName());
    EXPECT_EQ(0x3a00007u, copy.GetWindowHandle());
    EXPECT_TRUE(copy.IsSingleScreenMode());
    EXPECT_TRUE(copy.IsShareScreen());
    ASSERT_EQ(1, copy.GetApplicationCount());
    EXPECT_EQ(QStringLiteral("Editor-x"), copy.GetApplications()[0].GetName());
    ASSERT_EQ(1, copy.GetScreens().size());
    EXPECT_EQ(QStringLiteral("Screen1"), copy.GetScreens()[0].name);

    NDRequestResponseScreenSharingAction fresh;
    EXPECT_EQ(0, fresh.GetOrigin());
    EXPECT_FALSE(fresh.IsShareScreen());
    EXPECT_FALSE(fresh.IsSingleScreenMode());
    EXPECT_EQ(0, fresh.GetApplicationCount());
}

TEST_F(NDSharingMessagesTest, DebugLogsTheScreensInOrder)
{
    NDRequestResponseScreenSharingAction action;
    action.GetScreens().push_back(NDSharedScreen("", 3840, 2160, 0, 0, 1, 1920, 1080));
    action.GetScreens().push_back(NDSharedScreen("Side", 1280, 1024, 1920, -20, 2, 1280, 1024));
    NDTestLogCapture capture;
    action.Debug();
    std::vector<std::string> lines;
    for (const auto& record : capture.Records("AppGui"))
    {
        EXPECT_EQ(uint32_t{RUX_LOG_INFO}, record.level);
        lines.push_back(record.message.substr(0, record.message.find('\t')));
    }
    EXPECT_EQ(
        (std::vector<std::string>{
            ".....List of Desktops.......", "Number of screens 2 ",
            "...name (Screen1), resolution=(3840,2160) logical=(1920, 1080) topLeft=(0,0), id=1",
            "...name (Side), resolution=(1280,1024) logical=(1280, 1024) topLeft=(1920,-20), "
            "id=2"}),
        lines);
}

TEST_F(NDSharingMessagesTest, FloatingWindowIdKeepsAll64Bits)
{
    NDRequestResponseShareFloatingEvent event;
    const quint64 id = (quint64{1} << 40) + 0x1234;
    event.SetWindowId(id);
    EXPECT_EQ(id, event.GetWindowId());
    EXPECT_EQ(ND_REQUEST_TYPE_SHARE_FLOATING_EVENT, event.GetRequestType());
}
}  // namespace
