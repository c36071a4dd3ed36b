// The configuration window's construction, the page requests of every show, the routing of the
// answers, the end of a load (counted per show) and the marking of the device lists; offscreen,
// with no controller or with the real controller over the recording bridge.

#include "NDConfigurationWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QResource>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTranslator>
#include <memory>
#include <set>
#include <vector>

#include "NDConfigurationTestSupport.h"
#include "NDContainers.h"
#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDRequestResponseEchoCancellation.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponsePortalPassword.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"
#include "ui_NDConfigurationWindow.h"

namespace
{
// A window without a controller, its requests caught as they leave, every message gone at the
// end.
class NDConfigurationWindowTest : public ::testing::Test
{
protected:
    // The live count is taken before anything is made, so TearDown can tell whether this test left
    // a request behind. The translator goes in before the window is built because the tests
    // compare the English captions the constructor sets.
    void SetUp() override
    {
        liveBefore = NDRequestResponseLiveCount();
        ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
        QCoreApplication::installTranslator(&english);
        window = std::make_unique<NDConfigurationWindow>(nullptr, nullptr);
        form = window->GetForm();
        connect();
    }
    void TearDown() override
    {
        // Requests still in the list belong to the test and are deleted here. Those a test took
        // out with TakeSent must have been deleted by it or handed to OnResponse, otherwise the
        // live count below differs.
        for (NDRequestResponse* request : sent) delete request;
        window.reset();
        QCoreApplication::removeTranslator(&english);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    // Has to be called again whenever a test replaces the window, since the connection ends with
    // the old sender. The lambda stores the pointer and so makes the test the owner of the
    // request.
    void connect()
    {
        QObject::connect(window.get(), &NDConfigurationWindow::SendRequest,
                         [this](NDRequestResponse* request) { sent.push_back(request); });
    }
    // The configuration requests sent so far, taken over from the list.
    std::vector<NDRequestResponseGetOrUpdateConfiguration*> TakeSent()
    {
        std::vector<NDRequestResponseGetOrUpdateConfiguration*> taken;
        for (NDRequestResponse* request : sent)
        {
            // The cast below relies on this type. A test that expects another kind of request,
            // such as echo cancellation, reads the sent list directly.
            EXPECT_EQ(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, request->GetRequestType());
            taken.push_back(static_cast<NDRequestResponseGetOrUpdateConfiguration*>(request));
        }
        // The caller owns the requests from here on. Leaving them in the list would make TearDown
        // delete them a second time.
        sent.clear();
        return taken;
    }
    // A show's five requests, by kind.
    std::vector<NDRequestResponseGetOrUpdateConfiguration*> Show()
    {
        // Showing a window that is already visible brings no new show event, so it is hidden first
        // and every call counts as a fresh show.
        window->hide();
        window->show();
        // The requests come in the order of their kinds, so tests use the kind as the index:
        // requests[2] is the devices request. The caller must answer or delete all five.
        auto requests = TakeSent();
        EXPECT_EQ(5u, requests.size());
        return requests;
    }
    // The request comes back answered.
    void Answer(NDRequestResponseGetOrUpdateConfiguration* request)
    {
        // A request leaves the window with status 0; 1 marks it as answered.
        request->SetStatus(1);
        // OnResponse takes ownership and deletes the request. The QPointer turns null when that
        // happens, which is how the deletion is seen without touching the freed object.
        QPointer<NDRequestResponse> watch(request);
        window->OnResponse(request);
        EXPECT_TRUE(watch.isNull());
    }
    // Stands in for a user's edit by enabling the three buttons. The end of a load disables them
    // again, so whether they are still enabled tells a test if the load has ended.
    void Edited()
    {
        for (QWidget* button : {(QWidget*)form->ConfigApplyButton, (QWidget*)form->ConfigSaveButton,
                                (QWidget*)form->UndoButton})
            button->setEnabled(true);
    }
    bool AnyButtonEnabled() const
    {
        return form->ConfigApplyButton->isEnabled() || form->ConfigSaveButton->isEnabled() ||
               form->UndoButton->isEnabled();
    }

    int liveBefore = 0;
    QTranslator english;
    std::unique_ptr<NDConfigurationWindow> window;
    // Belongs to the window and dangles once the window is replaced, so it is fetched again after
    // every reset.
    Ui::NDConfigurationWindow* form = nullptr;
    // Owned by the test until TakeSent moves the requests out or TearDown deletes them.
    std::vector<NDRequestResponse*> sent;
};

// Makes an answer that no show asked for. The window deletes it like any other, but it is not one
// of the requests a load is waiting for.
NDRequestResponseGetOrUpdateConfiguration* ConfigurationAnswer(int kind)
{
    auto* answer = new NDRequestResponseGetOrUpdateConfiguration();
    answer->SetGoucRequestType(kind);
    answer->SetStatus(1);
    return answer;
}

}  // namespace

// Checks what the constructor alone sets up. The window is never shown here, so no page data has
// been asked for or filled in.
TEST_F(NDConfigurationWindowTest, ConstructionCompletesTheForm)
{
    // The Status tile and page.
    EXPECT_EQ(0, window->GetSectionRow());
    EXPECT_EQ(0, window->GetSectionPage());
    ASSERT_EQ(6, form->SectionsList->count());
    // The blank at the end is part of the translated caption.
    EXPECT_EQ("Status ", form->SectionsList->item(0)->text().toStdString());
    EXPECT_EQ(QListView::ListMode, form->SectionsList->viewMode());
    EXPECT_EQ(QAbstractItemView::SingleSelection, form->SectionsList->selectionMode());
    EXPECT_EQ(QAbstractItemView::ScrollPerPixel, form->SectionsList->verticalScrollMode());
    EXPECT_NE(nullptr, form->SectionsList->itemDelegate());
    // A list does not own the delegate set on it, and this one has no parent either, so its
    // lifetime is up to whoever made it.
    EXPECT_EQ(nullptr, form->SectionsList->itemDelegate()->parent());

    const char* languages[] = {"English", "Deutsch",  "Español",   "Français", "Italiano",
                               "日本語",  "한국어",   "Português", "简体中文", "Polski",
                               "Suomi",   "繁體中文", "ไทย",       "Русский",  "Türkçe",
                               "Norsk",   "Svenska",  "Dutch"};
    ASSERT_EQ(18, form->CurrentLanguageList->count());
    for (int row = 0; row < 18; ++row)
        EXPECT_EQ(QString::fromUtf8(languages[row]), form->CurrentLanguageList->item(row)->text());

    EXPECT_EQ("Always use NabroProxy", form->AlwaysUseNabroProxy->text());
    EXPECT_EQ("Start NabroDesktop on login", form->AutoStartCheckbox->text());
    EXPECT_EQ("Your personal Nabro room information will be used for each meeting invitation",
              form->label_UseMyRoom->text());
    EXPECT_EQ("NabroPortal:", form->NetworkBox->title());
    EXPECT_EQ("NabroProxy:", form->NabroProxyBox->title());

    QAbstractItemView* ringing = form->RingingDeviceDropDown->view();
    ASSERT_NE(nullptr, ringing);
    EXPECT_EQ("RingingDevice", ringing->objectName());
    EXPECT_NE(nullptr, qobject_cast<QListView*>(ringing));

    EXPECT_EQ(
        QStringLiteral("background-image: url(%1)").arg(*NDCustomizationManager::GetImagePath(4)),
        form->AboutLogo80x80->styleSheet());
    // isHidden is used because the window has not been shown: isVisible would be false for every
    // child, while isHidden is true only for those hidden explicitly.
    EXPECT_TRUE(form->KioskModeCheckbox->isHidden());
    EXPECT_TRUE(form->KioskModeCheckbox_2->isHidden());
    EXPECT_FALSE(form->pushButtonRestartSpeaker->isHidden());
    for (QWidget* button : {(QWidget*)form->ConfigApplyButton, (QWidget*)form->ConfigSaveButton,
                            (QWidget*)form->UndoButton})
    {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(Qt::ArrowCursor, button->cursor().shape());
    }
    EXPECT_TRUE(form->ConfigCancelButton->isEnabled());
    for (QWidget* list :
         {(QWidget*)form->PlaybackDeviceList, (QWidget*)form->RecordDeviceList,
          (QWidget*)form->CameraDeviceList, (QWidget*)form->CameraDeviceList_2,
          (QWidget*)form->CurrentLanguageList, (QWidget*)form->OverrideInputDevicesList,
          (QWidget*)form->OverrideOutputDevicesList, (QWidget*)form->SectionsList})
        EXPECT_FALSE(list->testAttribute(Qt::WA_MacShowFocusRect));

    // The overlay over the DevicesMac page, taking the page's geometry.
    QWidget* effect = window->GetEffectWidget();
    ASSERT_NE(nullptr, effect);
    EXPECT_EQ(form->DevicesMac, effect->parentWidget());
    // The overlay is a child of the page it covers, so it moves and hides with that page.
    EXPECT_EQ(form->DevicesMac->geometry(), effect->geometry());
    // At first the overlay keeps mouse clicks from the page below it. In the routing test, the
    // answer of kind 9 is the one that lets them through.
    EXPECT_FALSE(effect->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Title bar with close and minimise, no maximise.
    const Qt::WindowFlags flags = window->windowFlags();
    // The mask separates the window type from the hint bits that share the same flags value; the
    // hints are then checked one by one.
    EXPECT_EQ(Qt::Window, flags & Qt::WindowType_Mask);
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(QSize(920, 570), window->size());
    EXPECT_EQ("Configuration and Status", window->windowTitle());

    // Without a controller: portal state 0, so no conference status.
    EXPECT_FALSE(form->ShowConferenceStatusButton->isEnabled());
    // The cursor goes with the enabled state: an I-beam while the button is disabled, a pointing
    // hand once it is enabled.
    EXPECT_EQ(Qt::IBeamCursor, form->ShowConferenceStatusButton->cursor().shape());
    // Construction asks for nothing.
    EXPECT_TRUE(sent.empty());
}

TEST_F(NDConfigurationWindowTest, ValidateCertificateShownOnlyForTheSettingOne)
{
    // The setting counts as a number: the text "1" shows the button just like the number 1, while
    // "abc", 0 and a missing entry hide it.
    const struct
    {
        const char* name;
        QVariant value;  // invalid: absent
        bool visible;
    } cases[] = {
        {"1", QVariant(1), true},      {"text 1", QVariant(QStringLiteral("1")), true},
        {"0", QVariant(0), false},     {"abc", QVariant(QStringLiteral("abc")), false},
        {"absent", QVariant(), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.value.isValid())
            NDSettingsWrite("general", "ShowValidateCertificate", c.value);
        else
            NDSettings()->remove("general/ShowValidateCertificate");
        // The setting takes effect when a window is constructed, so each row stores its value
        // first and then builds a window of its own.
        NDConfigurationWindow made(nullptr, nullptr);
        EXPECT_EQ(!c.visible, made.GetForm()->ValidateServerCertificate->isHidden());
    }
    // The settings outlive this test, so the entry is removed to keep later windows from seeing
    // the last row's value.
    NDSettings()->remove("general/ShowValidateCertificate");
}

TEST(NDConfigurationWindowController, ConferenceStatusButtonByPortalAndActionState)
{
    // Both states have to fit. Action states 1 and 5 enable the button when the portal state is
    // plain logged in, but not when it is the secure one.
    const struct
    {
        NDControllerPortalState portal;
        int action;
        bool enabled;
    } cases[] = {
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, 1, true},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, 3, true},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, 5, true},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, 7, true},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, 10, true},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, 0, false},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, 2, false},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, 1, false},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, 5, false},
    };
    // One controller serves all rows. Each row overwrites both states before it builds its window,
    // because the button is checked straight after construction.
    NDConfigurationTestController h;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.portal) + " " + std::to_string(c.action));
        h.controller->SetPortalState(c.portal);
        h.controller->SetActionState(NDControllerActionState(c.action));
        NDConfigurationWindow made(nullptr, h.controller);
        QPushButton* button = made.GetForm()->ShowConferenceStatusButton;
        EXPECT_EQ(c.enabled, button->isEnabled());
        EXPECT_EQ(c.enabled ? Qt::PointingHandCursor : Qt::IBeamCursor, button->cursor().shape());
    }
    h.controller->SetActionState(NDControllerActionState(0));
    h.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_NONE);
}

TEST_F(NDConfigurationWindowTest, EveryShowAsksForTheFivePagesInOrder)
{
    NDTestLogCapture capture;
    // Collects the ids of all three shows. An insert that reports a duplicate fails the test, so
    // the 15 requests must have 15 different ids.
    std::set<int> ids;
    for (int show = 0; show < 3; ++show)
    {
        SCOPED_TRACE(show);
        auto requests = Show();
        ASSERT_EQ(5u, requests.size());
        for (int kind = 0; kind < 5; ++kind)
        {
            EXPECT_EQ(kind, requests[kind]->GetGoucRequestType());
            EXPECT_EQ(nullptr, requests[kind]->GetRequester());
            // The window only sends the request. It is marked as dequeued later, when the
            // controller passes it on, as the test with the bridge shows.
            EXPECT_FALSE(requests[kind]->IsDequeued());
            EXPECT_EQ(0, requests[kind]->GetStatus());
            EXPECT_TRUE(ids.insert(requests[kind]->GetRequestId()).second);
        }
        for (auto* request : requests) delete request;
    }
    // The About section asks for nothing.
    window->ShowAboutSection();
    // Page 5 has no request of its own: the five kinds of a show are 0 to 4.
    window->OnSectionChanged(5);
    EXPECT_TRUE(sent.empty());

    // Each request logs before it is made and before it is sent.
    std::vector<std::string> logged;
    // The text of a message ends at its first tab, and what follows is cut off. Without a tab,
    // find returns npos and substr keeps the whole message.
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        if (record.level == ND_LOG_DEBUG && record.message.rfind("Requesting ", 0) == 0)
            logged.push_back(record.message.substr(0, record.message.find('\t')));
    const std::vector<std::string> once = {
        "Requesting Status Page Data",  "Requesting Config for Status",
        "Requesting Network Page Data", "Requesting Config for Network",
        "Requesting Devices Page Data", "Requesting Config for Devices",
        "Requesting Video Page Data",   "Requesting Config for Video",
        "Requesting Options Page Data", "Requesting Config for Options"};
    // Two lines for each of five pages make 10 per show, and three shows make 30. The order is
    // compared for the first show.
    ASSERT_EQ(30u, logged.size());
    EXPECT_EQ(once, std::vector<std::string>(logged.begin(), logged.begin() + 10));
}

// Runs the same five requests through the real controller, whose queue holds each one back until
// the one before it has been answered.
TEST(NDConfigurationWindowController, TheFiveReachTheBridgeOneAtATime)
{
    NDConfigurationTestController h;
    h.controller->ShowConfigurationWindow();
    NDConfigurationWindow* window = h.controller->GetConfigurationWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_TRUE(window->isVisible());
    // Enabled by hand as the marker of a running load. It has to stay enabled through all five
    // rounds and go off with the last answer.
    NDSetEnabledWithCursor(window->GetForm()->UndoButton, true);
    for (int kind = 0; kind < 5; ++kind)
    {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(h.WaitForReads(1));
        const auto reads = h.Reads();
        // Only one at a time: the next waits in the settings queue.
        ASSERT_EQ(1u, reads.size());
        EXPECT_EQ(kind, reads.front()->GetGoucRequestType());
        EXPECT_TRUE(reads.front()->IsDequeued());
        // Checked before this round's answer is given. In the last round three page answers are
        // already in, and the load must still be open.
        EXPECT_TRUE(window->GetForm()->UndoButton->isEnabled());
        // Answering the pending read releases the next one from the queue, which the following
        // round waits for.
        h.AnswerAll();
    }
    // The four page answers ended the load.
    EXPECT_FALSE(window->GetForm()->UndoButton->isEnabled());
    // The end of a load also marks the device lists. A list with no current row gets the suffix
    // "Bad".
    EXPECT_EQ("RecordDeviceListBad", window->GetForm()->RecordDeviceList->objectName());
    // Gives a sixth request time to arrive, so that the empty result below means something.
    QTest::qWait(50);
    EXPECT_TRUE(h.Reads().empty());
}

TEST_F(NDConfigurationWindowTest, RoutingOfEveryAnswer)
{
    NDTestLogCapture capture;
    // A null answer must be logged and otherwise ignored, without a crash.
    window->OnResponse(nullptr);
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR, "NULL response received"));

    // For each answer: whether it counts towards the end of the load, how many new devices
    // requests it causes, and whether the overlay lets the mouse through afterwards. Kinds 5, 6
    // and 7 each cause one devices request; the counted kinds are 1 to 4.
    const struct
    {
        const char* name;
        int type;
        int kind;
        bool counted;
        int devicesRequests;
        bool passesMouse;
    } cases[] = {
        {"status", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 0, false, 0, false},
        {"network", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 1, true, 0, false},
        {"devices", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 2, true, 0, false},
        {"video", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 3, true, 0, false},
        {"options", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 4, true, 0, false},
        {"devices changed", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 5, false, 1, false},
        {"select devices", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 6, false, 1, false},
        {"selection changed", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 7, false, 1, false},
        {"system device", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 8, false, 0, false},
        {"set", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 9, false, 0, true},
        {"one field", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 10, false, 0, false},
        {"unknown kind", ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 42, false, 0, false},
        {"echo cancellation", ND_REQUEST_TYPE_ECHO_CANCELLATION, 0, false, 0, false},
        {"portal password", ND_REQUEST_TYPE_PORTAL_PASSWORD, 0, false, 0, false},
        {"log control", ND_REQUEST_TYPE_LOG_CONTROL, 0, false, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh load for each row; the answer is the one the show asked for when its kind is a
        // page's.
        window.reset(new NDConfigurationWindow(nullptr, nullptr));
        // The old form went away with the old window, so both the pointer and the signal
        // connection have to be renewed before the show.
        form = window->GetForm();
        connect();
        auto requests = Show();
        NDRequestResponse* answer = nullptr;
        if (c.type == ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION)
        {
            if (c.kind >= 0 && c.kind <= 4)
            {
                // A page answer counts when it is the very request this show sent, so a newly made
                // one of the same kind would not do here.
                answer = requests[c.kind];
                // OnResponse will delete this request. With the slot set to null, the clean-up
                // loop at the end of the row does nothing for it.
                requests[c.kind] = nullptr;
            }
            else
            {
                answer = ConfigurationAnswer(c.kind);
            }
        }
        else if (c.type == ND_REQUEST_TYPE_ECHO_CANCELLATION)
            answer = new NDRequestResponseEchoCancellation();
        else if (c.type == ND_REQUEST_TYPE_PORTAL_PASSWORD)
            answer = new NDRequestResponsePortalPassword();
        else
            answer = new NDRequestResponseLogControl(1);
        ASSERT_EQ(c.type, answer->GetRequestType());
        answer->SetStatus(1);
        QPointer<NDRequestResponse> watch(answer);
        window->OnResponse(answer);
        // Every answer is deleted, including the unknown kind 42 and the types that are not
        // configuration requests.
        EXPECT_TRUE(watch.isNull());
        // One answer never completes the four a load needs, so the count is still there to be read
        // and has not been set back to 0.
        EXPECT_EQ(c.counted ? 1 : 0, window->GetPageAnswerCount());
        const auto asked = TakeSent();
        ASSERT_EQ(size_t(c.devicesRequests), asked.size());
        for (auto* request : asked)
        {
            // A change in the devices is not applied from the answer itself: the window asks for
            // the devices page again and takes the data from that reply.
            EXPECT_EQ(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES, request->GetGoucRequestType());
            EXPECT_NE(answer, request);
            delete request;
        }
        EXPECT_EQ(c.passesMouse,
                  window->GetEffectWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));
        for (auto* request : requests) delete request;
    }
}

TEST_F(NDConfigurationWindowTest, TheFourPageAnswersOfAShowEndTheLoad)
{
    // The count goes 1 for network, still 1 after status, 2 for devices and 3 for video. The
    // options answer is the fourth: it ends the load and sets the count back to 0.
    auto requests = Show();
    Edited();
    Answer(requests[1]);
    Answer(requests[0]);  // the status answer does not count
    Answer(requests[2]);
    Answer(requests[3]);
    EXPECT_EQ(3, window->GetPageAnswerCount());
    EXPECT_TRUE(AnyButtonEnabled());
    // Still the plain name, because the lists are marked when the load ends and not as each answer
    // arrives.
    EXPECT_EQ("RecordDeviceList", form->RecordDeviceList->objectName());
    Answer(requests[4]);
    EXPECT_FALSE(AnyButtonEnabled());
    EXPECT_EQ(0, window->GetPageAnswerCount());
    EXPECT_EQ("RecordDeviceListBad", form->RecordDeviceList->objectName());
    EXPECT_EQ("CameraDeviceListBad", form->CameraDeviceList->objectName());
    EXPECT_EQ("PlaybackDeviceListBad", form->PlaybackDeviceList->objectName());
}

TEST_F(NDConfigurationWindowTest, ARefreshInTheMiddleOfALoadIsNotCounted)
{
    // The refresh sends a request of kind 2, the same kind as requests[2], which is still open.
    // This shows that answers are matched by request and not by kind.
    auto requests = Show();
    Answer(requests[0]);
    Answer(requests[1]);
    Answer(requests[3]);
    // The devices list changes while the load runs: the refresh's devices answer is no page
    // answer of the load, and the user's edit stays editable.
    window->OnResponse(ConfigurationAnswer(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES));
    auto refresh = TakeSent();
    ASSERT_EQ(1u, refresh.size());
    Edited();
    Answer(refresh.front());
    // Network and video make 2. Had the refresh counted, this would be 3, and the load would end
    // one real answer too early.
    EXPECT_EQ(2, window->GetPageAnswerCount());
    EXPECT_TRUE(AnyButtonEnabled());
    // So is a refresh after the load.
    Answer(requests[2]);
    Answer(requests[4]);
    EXPECT_FALSE(AnyButtonEnabled());
    window->OnResponse(ConfigurationAnswer(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES));
    refresh = TakeSent();
    ASSERT_EQ(1u, refresh.size());
    Edited();
    Answer(refresh.front());
    // The load is over and the count is back at 0. A refresh now neither starts a new count nor
    // disables the buttons of an edit in progress.
    EXPECT_EQ(0, window->GetPageAnswerCount());
    EXPECT_TRUE(AnyButtonEnabled());
}

TEST_F(NDConfigurationWindowTest, ANewShowNeedsItsOwnFourAnswers)
{
    auto first = Show();
    Answer(first[1]);
    Answer(first[2]);
    EXPECT_EQ(2, window->GetPageAnswerCount());
    // The window is shown again before the first load ended.
    auto second = Show();
    // A new show drops what the previous one had counted, so the two answers above no longer help
    // to end a load.
    EXPECT_EQ(0, window->GetPageAnswerCount());
    Edited();
    Answer(second[1]);
    Answer(second[2]);
    EXPECT_TRUE(AnyButtonEnabled());
    // The first show's late answers are not the second's.
    Answer(first[3]);
    Answer(first[4]);
    // Two answers of the second show are in. Counting the two late ones would make four and end
    // the load while its video and options data are still on the way.
    EXPECT_EQ(2, window->GetPageAnswerCount());
    EXPECT_TRUE(AnyButtonEnabled());
    Answer(second[3]);
    EXPECT_TRUE(AnyButtonEnabled());
    Answer(second[4]);
    EXPECT_FALSE(AnyButtonEnabled());
    // Neither status request was answered, so no OnResponse call has deleted them, and TearDown's
    // live count would notice.
    delete first[0];
    delete second[0];
}

TEST_F(NDConfigurationWindowTest, DeviceListsMarkedByTheirStateAndStyledAtOnce)
{
    // This fixture does not load the program's resources by itself, and the style sheet is read
    // from them.
    ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
    QFile sheet(QStringLiteral(":/qss/default.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    // Set for the whole application and before the window is made, so the window gets its styles
    // during construction.
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // The window made again under the style sheet, as the program makes it.
    window.reset(new NDConfigurationWindow(nullptr, nullptr));
    form = window->GetForm();
    connect();

    // A missing current row decides first and gives "Bad" with or without kiosk mode. Kiosk mode
    // matters only when a row is current.
    const struct
    {
        bool current;
        bool kiosk;
        const char* suffix;
        int border;  // pixels
    } cases[] = {
        {false, false, "Bad", 2},
        {false, true, "Bad", 2},
        {true, true, "Kiosk", 3},
        {true, false, "", 1},  // no border of its own: the style's one-pixel frame
    };
    QListWidget* lists[] = {form->RecordDeviceList, form->CameraDeviceList,
                            form->PlaybackDeviceList};
    const char* names[] = {"RecordDeviceList", "CameraDeviceList", "PlaybackDeviceList"};
    for (QListWidget* list : lists) list->addItem(QStringLiteral("A device"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.suffix) + (c.current ? " current" : "") +
                     (c.kiosk ? " kiosk" : ""));
        for (QListWidget* list : lists) list->setCurrentRow(c.current ? 0 : -1);
        form->KioskModeCheckbox->setChecked(c.kiosk);
        // Called directly so that each row is marked from its final state, whichever of the
        // changes above has already caused a marking.
        window->OnMarkWhereDeviceSelectionIsRequired();
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(std::string(names[i]) + c.suffix, lists[i]->objectName().toStdString());
            // The rule of the new name holds without another event: its border within the
            // frame, with the 5 pixels of padding every device list rule has.
            EXPECT_EQ(c.border + 5, lists[i]->frameWidth());
        }
    }
    // A click on the kiosk box marks again.
    for (QListWidget* list : lists) list->setCurrentRow(0);
    // Starts from an unchecked box with a current row in every list, so the click below switches
    // kiosk mode on and the name must become "Kiosk".
    form->KioskModeCheckbox->setChecked(false);
    window->OnMarkWhereDeviceSelectionIsRequired();
    form->KioskModeCheckbox->show();
    form->KioskModeCheckbox->click();
    EXPECT_EQ("RecordDeviceListKiosk", form->RecordDeviceList->objectName());
    // Losing the current row marks again.
    form->RecordDeviceList->setCurrentRow(-1);
    // Kiosk mode is still on here, so this also shows that a missing row outranks it.
    EXPECT_EQ("RecordDeviceListBad", form->RecordDeviceList->objectName());

    // The window goes first, then the application's style sheet, then the resources the sheet came
    // from. The sheet would otherwise stay in force for later tests. TearDown's own reset then
    // finds no window, which is harmless.
    window.reset();
    qApp->setStyleSheet(QString());
    QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
}

TEST_F(NDConfigurationWindowTest, SectionsButtonsAndSmallSlots)
{
    // Selecting a row in the side bar switches the page. The two Show calls below work the other
    // way too: row and page must both follow.
    form->SectionsList->setCurrentRow(3);
    EXPECT_EQ(3, window->GetSectionPage());
    window->ShowAboutSection();
    EXPECT_EQ(5, window->GetSectionRow());
    EXPECT_EQ(5, window->GetSectionPage());
    window->ShowDevicesSection();
    EXPECT_EQ(2, window->GetSectionRow());
    EXPECT_EQ(2, window->GetSectionPage());

    QSignalSpy updates(window.get(), &NDConfigurationWindow::CheckForUpdates);
    form->CheckForUpdatesButton->click();
    ASSERT_EQ(1, updates.count());
    // The signal carries one argument, and a click on the button sends it as true.
    EXPECT_TRUE(updates.front().front().toBool());

    NDTestLogCapture capture;
    window->OnUpdateTimerTick();
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "Reached OnUpdateTimerTick"));
    auto status = TakeSent();
    // The window has not been shown in this test, so the tick's single status request is the only
    // one in the list.
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ(0, status.front()->GetGoucRequestType());
    delete status.front();

    // A click on a microphone asks for the echo recommendation of the selected pair.
    form->RecordDeviceList->addItem("microphone 0");
    form->RecordDeviceList->addItem("microphone 1");
    form->RecordDeviceList->setCurrentRow(1);
    form->PlaybackDeviceList->addItem("speaker 0");
    form->PlaybackDeviceList->setCurrentRow(0);
    // Emitted by hand in place of a mouse click. Setting the current row above does not send a
    // request by itself.
    emit form->RecordDeviceList->itemClicked(form->RecordDeviceList->item(1));
    // A click in the camera list, even with a null item, must add no echo request, which is why
    // the count below is still 1.
    emit form->CameraDeviceList->itemClicked(nullptr);
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(ND_REQUEST_TYPE_ECHO_CANCELLATION, sent.front()->GetRequestType());
    auto* echo = static_cast<NDRequestResponseEchoCancellation*>(sent.front());
    // The request carries the current rows of the two lists: microphone 1 and speaker 0.
    EXPECT_EQ(1u, echo->GetMicrophoneIndex());
    EXPECT_EQ(0, echo->GetSpeakerIndex());

    // Cancel only hides the window.
    window->show();
    form->ConfigCancelButton->click();
    EXPECT_FALSE(window->isVisible());
}
