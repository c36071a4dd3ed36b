// A box answered after its window went: the room-details and favourites windows that the
// controller discards (a sign-out, or the external state a direct call brings) while one of their
// modal boxes is open, over the real controller and the recording bridge. For each shape of box
// and each way its window goes: the box goes with the window, or its answer finds the window gone
// and does nothing; nothing is sent, and nothing freed is touched (the sanitizer build stops at a
// use after free). A room dropped while its question is open leaves the Yes without effect too.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "NDCallPromptTestSupport.h"
#include "NDContact.h"
#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDFavoritesTestSupport.h"
#include "NDFavoritesWindow.h"
#include "NDImageButton.h"
#include "NDMessageBox.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
#include "NDRequestResponseRoomWebcastUrlSetting.h"
#include "NDRequestTypes.h"
#include "NDRoomDetailsWindow.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"

namespace
{
// Generous: everything here happens at once on an idle machine.
constexpr int kWaitMs = 20000;

class BoxesHarness
{
public:
    BoxesHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; }))
    {
    }
    ~BoxesHarness()
    {
        NDTestDeleteLongLivedWindows(controller);
        for (NDRequestResponse* request : kept) delete request;
        for (NDRequestResponse* request : bridge->TakeRequests()) delete request;
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    BoxesHarness(const BoxesHarness&) = delete;
    BoxesHarness& operator=(const BoxesHarness&) = delete;

    // What reached the bridge since the last call, once everything sent before has arrived; the
    // harness frees it at its end unless it is delivered back. The favourites window's own
    // refreshes and update check, which come by its clock, are left out.
    std::vector<NDRequestResponse*> Sent()
    {
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
        std::vector<NDRequestResponse*> taken = bridge->TakeRequests();
        kept.insert(kept.end(), taken.begin(), taken.end());
        std::erase_if(taken,
                      [](const NDRequestResponse* request)
                      {
                          return request->GetRequestType() ==
                                     ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS ||
                                 request->GetRequestType() == ND_REQUEST_TYPE_SOFTWARE_UPDATE;
                      });
        return taken;
    }
    // Hands a message to the controller from the bridge's thread, as the bridge answers.
    void Deliver(NDRequestResponse* message)
    {
        std::erase(kept, message);
        bridge->RunOnBridgeThread([this, message] { emit bridge->SendPlugInResponse(message); });
        QCoreApplication::processEvents();
    }

    // The controller's room-details window for the room "e42", shown and filled with the links
    // (empty: none) and no PINs.
    NDRoomDetailsWindow* OpenRoomDetails(const QString& roomLink, const QString& webcastLink)
    {
        NDContact room = NDTestRoom(QStringLiteral("Blue Room"), QStringLiteral("e42"));
        controller->ShowRoomDetailsWindow(&room);
        EXPECT_TRUE(bridge->WaitForRequests(5, kWaitMs));
        for (NDRequestResponse* read : Sent())
        {
            if (auto* link = dynamic_cast<NDRequestResponseRoomUrlSetting*>(read))
                link->SetUrl(roomLink);
            if (auto* link = dynamic_cast<NDRequestResponseRoomWebcastUrlSetting*>(read))
                link->SetUrl(webcastLink);
            read->SetStatus(1);
            Deliver(read);
        }
        return controller->GetRoomDetailsWindow();
    }
    NDFavoritesWindow* OpenFavorites()
    {
        controller->ShowFavoritesWindow(nullptr, false);
        Sent();
        return controller->GetFavoritesWindow();
    }
    template <typename T>
    T* Child(const char* name) const
    {
        return controller->GetRoomDetailsWindow()->findChild<T*>(QString::fromLatin1(name));
    }

    NDTestEnglishCatalogue catalogue;
    NDTestFavoritesPictures pictures;
    int liveBefore;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
    std::vector<NDRequestResponse*> kept;
};

// Acts on the next visible modal box from the loop its exec() runs. Then, when asked to, watches
// the box's window from whatever loop runs: once the window is gone, a box still on the screen is
// answered Yes, as a user would answer it.
class BoxWatch
{
public:
    BoxWatch(QPointer<QWidget> window, std::function<void(NDMessageBox*)> act)
        : window(std::move(window)), act(std::move(act))
    {
        QObject::connect(&opening, &QTimer::timeout, [this] { OnOpening(); });
        QObject::connect(&going, &QTimer::timeout, [this] { OnGoing(); });
        opening.start(5);
    }
    BoxWatch(const BoxWatch&) = delete;
    BoxWatch& operator=(const BoxWatch&) = delete;

    // Answers a box that outlives its window.
    void WatchTheWindowGo() { going.start(5); }
    bool Settled() const { return acted && !going.isActive(); }

    QString text = QStringLiteral("<no box>");
    bool acted = false;
    bool outlived = false;

private:
    void OnOpening()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible())
            return;
        opening.stop();
        box = qobject_cast<NDMessageBox*>(modal);
        if (auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
            text = label->text();
        acted = true;
        act(box);
    }
    void OnGoing()
    {
        if (window)
            return;
        going.stop();
        if (!box || !box->isVisible())
            return;
        outlived = true;
        box->OnClickYes();
    }

    QPointer<QWidget> window;
    std::function<void(NDMessageBox*)> act;
    QPointer<NDMessageBox> box;
    QTimer opening;
    QTimer going;
};

// How the box's window goes while the box is open.
enum class Going
{
    // The controller discards its signed-in windows; the user answers whatever box is left.
    Discarded,
    // The user's Yes and the window's deferred deletion come in the same turn of the box's loop.
    AnsweredAsItGoes,
    // Another room is selected: the window closes and drops its room, then the user says Yes.
    RoomDropped,
};

struct BoxShape
{
    const char* name;
    const char* text;
    bool roomDetails;  // else the favourites window's
    bool question;
    // Makes the window and returns it; open() then opens the box as the user or the portal does.
    std::function<QWidget*(BoxesHarness&)> prepare;
    std::function<void(BoxesHarness&, QWidget*)> open;
};

const char kRemoveQuestion[] =
    "Are you sure you want to remove this link?  Contacts who had the previous link will no "
    "longer be able to access the room.";
const char kCreateLinkQuestion[] =
    "Your room does not have a link setup.Would you like one created?";

std::vector<BoxShape> BoxShapes()
{
    const auto withLinks = [](BoxesHarness& h) -> QWidget*
    {
        return h.OpenRoomDetails(QStringLiteral("https://p.example/r"),
                                 QStringLiteral("https://p.example/w"));
    };
    return {
        {"remove the room link", kRemoveQuestion, true, true, withLinks,
         [](BoxesHarness& h, QWidget*)
         { h.Child<NDImageButton>("RemoveRoomLinkButton")->click(); }},
        {"remove the webcast link", kRemoveQuestion, true, true, withLinks,
         [](BoxesHarness& h, QWidget*)
         { h.Child<NDImageButton>("RemoveWebcastLinkButton")->click(); }},
        {"e-mail invitation for a room without a link", kCreateLinkQuestion, true, true,
         [](BoxesHarness& h) -> QWidget* { return h.OpenRoomDetails(QString(), QString()); },
         [](BoxesHarness&, QWidget* window)
         { static_cast<NDRoomDetailsWindow*>(window)->OnEmailInvite(); }},
        {"a PIN the portal refused", "Invalid PIN", true, false, withLinks,
         [](BoxesHarness& h, QWidget*)
         {
             QLineEdit* pin = h.Child<QLineEdit>("EditRoomDetailsRoomPin");
             pin->setFocus();
             QTest::keyClicks(pin, QStringLiteral("4321"));
             h.Child<NDImageButton>("SaveButton")->click();
             NDRequestResponse* set = nullptr;
             for (NDRequestResponse* request : h.Sent())
                 if (auto* p = dynamic_cast<NDRequestResponseRoomPinSetting*>(request);
                     p != nullptr && p->GetOperation() == 0)
                     set = p;
             ASSERT_NE(nullptr, set);
             set->SetStatus(2);
             set->SetErrorCode(12);
             // The bridge's word that the portal refused the value itself, not that it failed.
             static_cast<NDRequestResponseRoomPinSetting*>(set)->SetValueRefused(true);
             h.Deliver(set);
         }},
        {"favourites: e-mail invitation for a room without a link", kCreateLinkQuestion, false,
         true, [](BoxesHarness& h) -> QWidget* { return h.OpenFavorites(); },
         [](BoxesHarness& h, QWidget*)
         {
             auto* answer = new NDRequestResponseInviteContent(1);
             answer->SetReplyKind(1);
             h.Deliver(answer);
         }},
    };
}

TEST(NDControllerWindowBoxes, ABoxWhoseWindowGoesActsOnNothing)
{
    for (const BoxShape& shape : BoxShapes())
    {
        for (Going going : {Going::Discarded, Going::AnsweredAsItGoes, Going::RoomDropped})
        {
            if (going == Going::RoomDropped && !(shape.roomDetails && shape.question))
                continue;
            SCOPED_TRACE(std::string(shape.name) + ", way " + std::to_string(int(going)));
            BoxesHarness h;
            QPointer<QWidget> window = shape.prepare(h);
            ASSERT_FALSE(window.isNull());
            ASSERT_TRUE(h.Sent().empty());
            BoxWatch watch(window,
                           [&](NDMessageBox* box)
                           {
                               ASSERT_NE(nullptr, box);
                               if (going == Going::RoomDropped)
                               {
                                   NDContact other = NDTestRoom(QStringLiteral("Red Room"),
                                                                QStringLiteral("e43"));
                                   emit h.controller->RefreshContact(&other);
                                   box->OnClickYes();
                                   return;
                               }
                               if (going == Going::AnsweredAsItGoes)
                                   box->OnClickYes();
                               h.controller->DiscardContactWindows();
                               if (going == Going::AnsweredAsItGoes)
                                   delete window.data();
                               watch.WatchTheWindowGo();
                           });
            shape.open(h, window);
            ASSERT_TRUE(NDTestWaitUntil([&] { return watch.Settled(); }, kWaitMs));
            EXPECT_EQ(shape.text, watch.text.toStdString());
            EXPECT_FALSE(watch.outlived) << "the box stayed open after its window went";
            EXPECT_EQ(nullptr, QApplication::activeModalWidget());
            // The answer reached nothing: no request, and no read of a window that is gone.
            EXPECT_TRUE(h.Sent().empty());
            if (going == Going::RoomDropped)
            {
                ASSERT_FALSE(window.isNull());
                EXPECT_FALSE(window->isVisible());
                EXPECT_TRUE(static_cast<NDRoomDetailsWindow*>(window.data())->GetRoom().isNull());
            }
            else
            {
                EXPECT_TRUE(window.isNull());
                EXPECT_EQ(nullptr, h.controller->GetRoomDetailsWindow());
                EXPECT_EQ(nullptr, h.controller->GetFavoritesWindow());
            }
        }
    }
}

// The same boxes answered while their window stays: Yes still does what it did.
TEST(NDControllerWindowBoxes, ABoxWhoseWindowStaysStillActs)
{
    struct Row
    {
        const char* shape;
        std::vector<int> sent;  // the request types Yes (or OK) leads to
    };
    const std::vector<Row> rows = {
        {"remove the room link", {ND_REQUEST_TYPE_ROOM_URL_SETTING}},
        {"remove the webcast link", {ND_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING}},
        {"e-mail invitation for a room without a link", {ND_REQUEST_TYPE_INVITE_CONTENT}},
        // Saved and closed: the room was dropped, so the refresh after the box reads nothing.
        {"a PIN the portal refused", {}},
        {"favourites: e-mail invitation for a room without a link",
         {ND_REQUEST_TYPE_INVITE_CONTENT}},
    };
    const std::vector<BoxShape> shapes = BoxShapes();
    ASSERT_EQ(shapes.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const BoxShape& shape = shapes[i];
        ASSERT_EQ(std::string(rows[i].shape), shape.name);
        SCOPED_TRACE(shape.name);
        BoxesHarness h;
        QPointer<QWidget> window = shape.prepare(h);
        ASSERT_FALSE(window.isNull());
        ASSERT_TRUE(h.Sent().empty());
        BoxWatch watch(window, [](NDMessageBox* box) { box->OnClickYes(); });
        shape.open(h, window);
        ASSERT_TRUE(NDTestWaitUntil([&] { return watch.Settled(); }, kWaitMs));
        EXPECT_EQ(shape.text, watch.text.toStdString());
        std::vector<int> types;
        for (NDRequestResponse* request : h.Sent()) types.push_back(request->GetRequestType());
        EXPECT_EQ(rows[i].sent, types);
        EXPECT_FALSE(window.isNull());
    }
}
}  // namespace
