#pragma once
// Shared by the favourite popover's suites: the program's application object over the recording
// bridge, signed in as "me-1" (contacts tell the signed-in user through the application's
// controller, so these suites run in processes of their own that build it), the favourites
// window that the controller makes with its list filled by the test, the English catalogue,
// flat pictures served under the popover's resource paths, and contacts of each kind.

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

#include "NDApplication.h"
#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDController.h"
#include "NDFavoritesListViewContext.h"
#include "NDFavoritesWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"
#include "NDToolbarTestSupport.h"

namespace NDPopoverTest
{
// The flat colours of the served pictures: a grab tells which one was drawn where.
inline const QColor kFill(240, 236, 224);
inline const QColor kDivider(48, 80, 160);
inline const QColor kLeftArrow(224, 0, 0);
inline const QColor kRightArrow(0, 224, 0);
inline const QColor kGreen(0, 176, 80);
inline const QColor kGreenDisabled(144, 144, 144);
inline const QColor kLockBadge(96, 48, 0);
inline const QColor kFullBadge(160, 32, 160);
inline const QColor kPinBadge(0, 96, 48);
inline const QColor kMore(200, 0, 200);
inline const QColor kMail(0, 200, 200);
inline const QColor kLockOn(200, 100, 0);
inline const QColor kLockOff(100, 200, 0);
inline const QColor kMemberIcon(16, 160, 16);
inline const QColor kOfflineIcon(128, 128, 128);
inline const QColor kRoomIcon(32, 160, 160);

inline void ServePictures(NDImageResourceManager& cache)
{
    const QString fav4 = QStringLiteral(":/images/FavoritesWindow-4-2014/");
    const QString fav = QStringLiteral(":/images/FavoritesWindow/");
    NDTestServePicture(cache, fav + QStringLiteral("popover_fill.png"), {40, 40}, kFill);
    NDTestServePicture(cache, fav + QStringLiteral("popover_divider.png"), {4, 4}, kDivider);
    NDTestServePicture(cache, fav4 + QStringLiteral("popover_left_arrow.png"), {13, 23},
                       kLeftArrow);
    NDTestServePicture(cache, fav4 + QStringLiteral("popover_right_arrow.png"), {13, 23},
                       kRightArrow);
    NDTestServePicture(cache, fav4 + QStringLiteral("btn_green.png"), {40, 20}, kGreen);
    NDTestServePicture(cache, fav4 + QStringLiteral("btn_green_disabled.png"), {40, 20},
                       kGreenDisabled);
    NDTestServePicture(cache, fav4 + QStringLiteral("list_room_lock.png"), {29, 29}, kLockBadge);
    NDTestServePicture(cache, fav4 + QStringLiteral("list_room_full.png"), {29, 29}, kFullBadge);
    NDTestServePicture(cache, fav4 + QStringLiteral("list_room_pin.png"), {29, 29}, kPinBadge);
    NDTestServePicture(cache, fav4 + QStringLiteral("btn_more.png"), {62, 34}, kMore);
    NDTestServePicture(cache, fav4 + QStringLiteral("btn_mail.png"), {62, 34}, kMail);
    NDTestServePicture(cache, fav4 + QStringLiteral("btn_lock_on.png"), {62, 34}, kLockOn);
    NDTestServePicture(cache, fav4 + QStringLiteral("btn_lock_off.png"), {62, 34}, kLockOff);
    NDTestServePicture(cache, fav4 + QStringLiteral("detail_contact_available.png"), {62, 62},
                       kMemberIcon);
    NDTestServePicture(cache, fav4 + QStringLiteral("detail_contact_offline.png"), {62, 62},
                       kOfflineIcon);
    NDTestServePicture(cache, fav4 + QStringLiteral("detail_room_empty.png"), {62, 62}, kRoomIcon);
}

// An available member of the portal.
inline NDContact Member(const char* id, const char* name)
{
    NDContact contact;
    contact.SetEntityType(ND_ENTITY_TYPE_MEMBER);
    contact.SetEntityID(QString::fromLatin1(id));
    contact.SetDisplayName(QString::fromUtf8(name));
    contact.SetMemberStatus(1);
    contact.SetMemberMode(1);
    contact.UpdateStatusPresentation();
    return contact;
}

// An empty room of the owner.
inline NDContact Room(const char* id, const char* owner, const char* name)
{
    NDContact contact;
    contact.SetEntityType(ND_ENTITY_TYPE_ROOM);
    contact.SetEntityID(QString::fromLatin1(id));
    contact.SetOwnerID(QString::fromLatin1(owner));
    contact.SetDisplayName(QString::fromUtf8(name));
    contact.SetRoomStatus(1);
    contact.UpdateStatusPresentation();
    return contact;
}

inline NDContact OfType(int type, const char* id, const char* name)
{
    NDContact contact;
    contact.SetEntityType(type);
    contact.SetEntityID(QString::fromLatin1(id));
    contact.SetDisplayName(QString::fromUtf8(name));
    contact.UpdateStatusPresentation();
    return contact;
}

// The application object for the whole suite.
class SignedInApplication
{
public:
    static void Start()
    {
        ASSERT_EQ(QCoreApplication::instance(), nullptr) << "run through ctest";
        static int argc = 1;
        static char name[] = "NDDesktop_test";
        static char* argv[] = {name, nullptr};
        application = NDApplication::Instance(argc, argv);
        application->SetBridgeFactory([] { return new NDRecordingBridge; });
        application->SetCustomizationStarter([](NDCustomizationManager&) { return false; });
        ASSERT_TRUE(application->Setup());
        NDController* controller = application->GetController();
        auto* recording = Bridge();
        ASSERT_NE(recording, nullptr);
        NDTestLogCapture capture;
        recording->RunOnBridgeThread(
            [recording] { emit recording->RetainLoggedEntityID(QStringLiteral("me-1")); });
        ASSERT_TRUE(NDTestWaitUntil(
            [&] { return controller->GetLoggedEntityID() == QStringLiteral("me-1"); }, 20000));
        // A new id makes the controller try its first contacts again; what it sends is freed.
        ASSERT_TRUE(NDTestWaitUntil(
            [&]
            {
                for (const NDTestLogRecord& record : capture.Records())
                    if (record.message.find("OnReattemptFirstContacts") != std::string::npos)
                        return true;
                return false;
            },
            20000));
        DropRequests();
    }

    static void Stop()
    {
        // The controller deletes the favourites window it made.
        delete application;
        application = nullptr;
    }

    static NDController* Controller() { return application->GetController(); }
    static NDRecordingBridge* Bridge()
    {
        return qobject_cast<NDRecordingBridge*>(Controller()->GetClientBridge());
    }
    static void DropRequests()
    {
        QCoreApplication::processEvents();
        for (NDRequestResponse* request : Bridge()->TakeRequests()) delete request;
    }

    // Signed in and idle, with the favourites window made by the controller and its list
    // holding the given contacts.
    static NDFavoritesWindow* FavoritesWindow(const std::vector<NDContact>& favourites)
    {
        NDController* controller = Controller();
        controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        if (controller->GetFavoritesWindow() == nullptr)
            controller->ShowFavoritesWindow(nullptr, false);
        NDFavoritesWindow* window = controller->GetFavoritesWindow();
        if (window == nullptr)
            return nullptr;
        NDContactsModel* model = window->GetContactsModel();
        model->Clear();
        for (NDContact contact : favourites)
        {
            contact.SetFavorite(1);
            model->AddContact(&contact);
        }
        window->GetListContext()->RefreshView(false);
        DropRequests();
        return window;
    }

    static inline NDApplication* application = nullptr;
};

// Per test: the English catalogue, the served pictures and a check that no message is left.
class Fixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
        QCoreApplication::installTranslator(&english);
        ServePictures(cache.manager);
        liveAtStart = NDRequestResponseLiveCount();
    }
    void TearDown() override
    {
        // A request the test set off may reach the bridge only a few event-loop turns later
        // (posted on, or behind a zero timer): it is dropped once it arrives, and a message that
        // never goes is still reported.
        (void)QTest::qWaitFor(
            [&]
            {
                SignedInApplication::DropRequests();
                return NDRequestResponseLiveCount() == liveAtStart;
            },
            20000);
        QCoreApplication::removeTranslator(&english);
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount());
    }

    QTranslator english;
    NDTestImageCache cache;
    int liveAtStart = 0;
};
}  // namespace NDPopoverTest
