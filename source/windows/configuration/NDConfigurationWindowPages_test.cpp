// The configuration window's pages filled from answers, change detection, the update request of
// Apply and Save, Undo, the recommended-device question, the echo recommendation, the hidden hot
// keys, the diagnostics report and the device actions; offscreen, the window without a
// controller (its states set through the base's slots) or with the real controller over the
// recording bridge.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "NDConfigurationTestSupport.h"
#include "NDConfigurationWindow.h"
#include "NDConfigurationWindowSectionList.h"
#include "NDContainers.h"
#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDDirectClientRequests.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDRequestResponseDeviceSetup.h"
#include "NDRequestResponseEchoCancellation.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponsePortalPassword.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestTypes.h"
#include "NDScriptedClientLibrary.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"
#include "ui_NDConfigurationWindow.h"

// The page operations the window keeps to itself.
class NDConfigurationWindowProbe
{
public:
    explicit NDConfigurationWindowProbe(NDConfigurationWindow* window) : window(window) {}
    void SyncMeetingRoomType() { window->SyncMeetingRoomType(); }
    void SaveMeetingRoomType() { window->SaveMeetingRoomType(); }
    void SyncAboutPage() { window->SyncAboutPage(); }
    bool AreSettingsValid() { return window->AreSettingsValid(); }
    void SetSystemAutostartEntry(const QString& path)
    {
        window->runAtStartupManager.SetSystemEntry(path);
    }

private:
    NDConfigurationWindow* window;
};

namespace
{
using Fill = std::function<void(NDRequestResponseGetOrUpdateConfiguration*)>;

NDDeviceListEntry PagesDevice(const char* name, bool recommended = false)
{
    NDDeviceListEntry entry(QString::fromUtf8(name), QString::fromUtf8(name));
    entry.SetRecommended(recommended);
    return entry;
}

// A window without a controller; its requests caught as they leave and freed at the end, with
// every message gone by then.
class NDConfigurationPagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        liveBefore = NDRequestResponseLiveCount();
        ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
        QCoreApplication::installTranslator(&english);
        Make();
    }
    void TearDown() override
    {
        Clear();
        window.reset();
        QCoreApplication::removeTranslator(&english);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    void Make()
    {
        Clear();
        window.reset();
        window = std::make_unique<NDConfigurationWindow>(nullptr, nullptr);
        window->SeedRandomMarker(210);
        form = window->GetForm();
        QObject::connect(window.get(), &NDConfigurationWindow::SendRequest,
                         [this](NDRequestResponse* request) { sent.push_back(request); });
    }
    void Clear()
    {
        for (NDRequestResponse* request : sent) delete request;
        sent.clear();
    }
    // The configuration requests sent so far of that kind (all kinds for -1), still owned here.
    std::vector<NDRequestResponseGetOrUpdateConfiguration*> Sent(int kind = -1) const
    {
        std::vector<NDRequestResponseGetOrUpdateConfiguration*> found;
        for (NDRequestResponse* request : sent)
        {
            if (request->GetRequestType() != ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION)
                continue;
            auto* configuration = static_cast<NDRequestResponseGetOrUpdateConfiguration*>(request);
            if (kind < 0 || configuration->GetGoucRequestType() == kind)
                found.push_back(configuration);
        }
        return found;
    }
    size_t SentOfType(int type) const
    {
        size_t count = 0;
        for (NDRequestResponse* request : sent) count += request->GetRequestType() == type;
        return count;
    }
    void States(int portal, int action)
    {
        window->OnPortalStateChanged(NDControllerPortalState(portal));
        window->OnActionStateChanged(NDControllerActionState(action));
        Clear();
    }
    // An answer of that kind, filled by the test, handed to the window; it must be freed.
    void Answer(int kind, const Fill& fill, int status = 1)
    {
        auto* answer = new NDRequestResponseGetOrUpdateConfiguration();
        answer->SetGoucRequestType(kind);
        if (fill)
            fill(answer);
        answer->SetStatus(status);
        QPointer<NDRequestResponse> watch(answer);
        window->OnResponse(answer);
        EXPECT_TRUE(watch.isNull());
    }
    // A show whose four page answers come back filled, ending the load.
    void Load(const Fill& network = {}, const Fill& devices = {}, const Fill& video = {},
              const Fill& options = {})
    {
        window->hide();
        window->show();
        auto requests = Sent();
        ASSERT_EQ(5u, requests.size());
        const Fill fills[] = {{}, network, devices, video, options};
        for (int kind = 1; kind < 5; ++kind)
        {
            if (fills[kind])
                fills[kind](requests[kind]);
            requests[kind]->SetStatus(1);
        }
        sent.clear();
        delete requests[0];
        for (int kind = 1; kind < 5; ++kind) window->OnResponse(requests[kind]);
        EXPECT_EQ(0, window->GetPageAnswerCount());
        EXPECT_FALSE(Changed());
    }
    bool Changed() const
    {
        return form->ConfigApplyButton->isEnabled() || form->ConfigSaveButton->isEnabled() ||
               form->UndoButton->isEnabled();
    }
    NDRequestResponseGetOrUpdateConfiguration* TheUpdate() const
    {
        const auto updates = Sent(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET);
        EXPECT_EQ(1u, updates.size());
        return updates.empty() ? nullptr : updates.front();
    }

    int liveBefore = 0;
    QTranslator english;
    std::unique_ptr<NDConfigurationWindow> window;
    Ui::NDConfigurationWindow* form = nullptr;
    std::vector<NDRequestResponse*> sent;
};

// The user's clicks and typing, as Qt reports them.
void TypeInto(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    emit edit->textEdited(text);
}

}  // namespace

TEST_F(NDConfigurationPagesTest, StatusPageByPortalActionAndAnswer)
{
    const struct
    {
        const char* name;
        int portal;
        int action;
        Fill fill;
        const char* user;        // null: the label keeps its earlier text
        const char* conference;  // the conference label
        bool statusButton;
        const char* secure;  // null: unchanged
    } cases[] = {
        {"not logged in", 0, 0, {}, "Not logged in", "Not in conference", false, ""},
        {"logged in as alice", 5, 0,
         [](auto* a)
         {
             a->SetStatusCurrentUserInfo("alice");
             a->SetStatusCurrentSecureConnectionState(1);
         },
         "Username:<strong>alice</strong>", "Not in conference", false, "Using secure connection"},
        {"empty user info keeps the label", 6, 0,
         [](auto* a) { a->SetStatusCurrentSecureConnectionState(2); }, nullptr, "Not in conference",
         false, "Using secure connection. No server validation."},
        {"secure state 3 keeps the label", 5, 0,
         [](auto* a) { a->SetStatusCurrentSecureConnectionState(3); }, nullptr, "Not in conference",
         false, nullptr},
        {"secure state 0", 5, 0, [](auto* a) { a->SetStatusCurrentSecureConnectionState(0); },
         nullptr, "Not in conference", false, ""},
        {"in a call of type 0", 5, 5, {}, nullptr, "Not in conference", true, ""},
        {"a direct call out", 5, 5,
         [](auto* a)
         {
             a->SetStatusCurrentConferenceType(2);
             a->SetStatusCurrentConferenceTitle("T");
             a->SetStatusCurrentConferenceNabroRouter("R");
             a->SetStatusCurrentConferenceHDResolution(2.5f);
         },
         nullptr,
         "In Conference: <strong>Call to <strong> T </strong></strong>,"
         " Using NabroRouter: <strong>R</strong>, Received video load: <strong>2.5</strong> (1 = "
         "one 1280 x 720 picture)",
         true, ""},
        {"a conference, texts from outside escaped", 5, 7,
         [](auto* a)
         {
             a->SetStatusCurrentUserInfo("<b>bob</b>");
             a->SetStatusCurrentConferenceType(1);
             a->SetStatusCurrentConferenceTitle("<i>Room</i> & co");
             a->SetStatusCurrentConferenceNabroRouter("<img src=x>");
             a->SetStatusCurrentConferenceHDResolution(1080.0f);
         },
         "Username:<strong>&lt;b&gt;bob&lt;/b&gt;</strong>",
         "In Conference: <strong>&lt;i&gt;Room&lt;/i&gt; &amp; co</strong>, Using NabroRouter: "
         "<strong>&lt;img src=x&gt;</strong>, Received video load: <strong>1080</strong> (1 = one "
         "1280 x 720 picture)",
         true, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        form->CurrentUserInfoLabel->setText("before");
        form->UsingSecureConnectionLabel->setText("before");
        States(c.portal, c.action);
        Answer(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS, c.fill);
        EXPECT_EQ(c.user ? QString::fromUtf8(c.user) : QStringLiteral("before"),
                  form->CurrentUserInfoLabel->text());
        EXPECT_EQ(QString::fromUtf8(c.conference), form->CurrentConferenceInfoLabel->text());
        EXPECT_EQ(c.statusButton, form->ShowConferenceStatusButton->isEnabled());
        EXPECT_EQ(c.statusButton ? Qt::PointingHandCursor : Qt::IBeamCursor,
                  form->ShowConferenceStatusButton->cursor().shape());
        EXPECT_EQ(c.secure ? QString::fromUtf8(c.secure) : QStringLiteral("before"),
                  form->UsingSecureConnectionLabel->text());
    }
    // The proxy lines follow their flags.
    const struct
    {
        bool nabro, web;
    } flags[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& f : flags)
    {
        Answer(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS,
               [&](auto* a)
               {
                   a->SetStatusCurrentUsingNabroProxy(f.nabro);
                   a->SetStatusCurrentUsingWebProxy(f.web);
               });
        EXPECT_EQ(f.nabro ? "Using NabroProxy" : "", form->UsingNabroProxyLabel->text());
        EXPECT_EQ(f.web ? "Using Web Proxy" : "", form->UsingWebProxyLabel->text());
    }
    // A failed read leaves the page as it was.
    form->CurrentConferenceInfoLabel->setText("kept");
    Answer(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS, {}, 2);
    EXPECT_EQ("kept", form->CurrentConferenceInfoLabel->text());
    States(0, 0);
}

TEST_F(NDConfigurationPagesTest, HDRefreshIsOneTimerAtATime)
{
    EXPECT_EQ(5000, window->GetHDRefreshInterval());
    window->SetHDRefreshInterval(100);
    window->show();
    States(5, 5);
    const auto hd = [](float value)
    {
        return [value](auto* a)
        {
            a->SetStatusCurrentConferenceType(1);
            a->SetStatusCurrentConferenceHDResolution(value);
        };
    };
    {
        NDTestLogCapture capture;
        Answer(0, hd(0.0f));
        EXPECT_TRUE(window->IsHDRefreshPending());
        EXPECT_TRUE(
            NDTestLoggedStart(capture, ND_LOG_INFO,
                              "HD Resolution information not yet availble. Asking for a refresh."));
        EXPECT_TRUE(Sent().empty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent().empty(); }, 20000));
        ASSERT_EQ(1u, Sent(0).size());
        Clear();
    }
    // NaN is no missing figure.
    Answer(0, hd(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(window->IsHDRefreshPending());
    // Three answers still lacking it: one pending refresh, one request.
    for (int i = 0; i < 3; ++i) Answer(0, hd(0.0f));
    EXPECT_TRUE(window->IsHDRefreshPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsHDRefreshPending(); }, 20000));
    QTest::qWait(300);
    EXPECT_EQ(1u, Sent(0).size());
    Clear();
    // Hiding the window stops it, and so does leaving the call.
    Answer(0, hd(0.0f));
    window->hide();
    EXPECT_FALSE(window->IsHDRefreshPending());
    window->show();
    Clear();
    Answer(0, hd(0.0f));
    window->OnActionStateChanged(NDControllerActionState(0));
    EXPECT_FALSE(window->IsHDRefreshPending());
    Clear();
    QTest::qWait(300);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(NDConfigurationPagesTest, NetworkPageRowsProxyChoicesAndPassword)
{
    States(5, 0);
    Answer(1,
           [](auto* a)
           {
               a->SetNetworkHomeServerAndPort("portal.test:443");
               a->SetNetworkMediaPortRangeFrom(50000);
               a->SetNetworkMediaPortRangeTo(50100);
               a->SetNetworkValidateServerCertificate(true);
               a->SetNetworkAlwaysUseNabroProxy(true);
               a->SetNetworkUseSettingsFromOS(false);
               a->SetNetworkWebProxyUsername("user");
               a->SetNetworkWebProxyPassword("secret");
               a->SetNetworkProxyserverAddress("proxy.test");
               a->SetNetworkProxyServerPort(3128);
               a->SetNetworkAutomaticConfigurationScript("http://wpad.test/p.pac");
               a->SetNetworkAutomaticallyDetectSettings(true);
               a->SetNetworkUseAutomaticConfigurationScript(false);
               a->SetNetworkUseProxyServer(true);
           });
    EXPECT_EQ("portal.test:443", form->HomeServerEdit->text());
    EXPECT_EQ("50000", form->MediaPortFromEdit->text());
    EXPECT_EQ("50100", form->MediaPortToEdit->text());
    EXPECT_TRUE(form->ValidateServerCertificate->isChecked());
    EXPECT_TRUE(form->AlwaysUseNabroProxy->isChecked());
    EXPECT_TRUE(form->UseLocalProxySettings->isChecked());
    EXPECT_FALSE(form->UseProxySettingsFromOS->isChecked());
    EXPECT_EQ("user", form->WebProxyUsernameEdit->text());
    EXPECT_EQ("proxy.test", form->ProxyServerAddressEdit->text());
    EXPECT_EQ("3128", form->ProxyServerPortEdit->text());
    EXPECT_EQ("http://wpad.test/p.pac", form->WPADURLEdit->text());
    EXPECT_TRUE(form->AutomaticallyDetectSettingsBox->isChecked());
    EXPECT_FALSE(form->UseAutoConfigScriptBox->isChecked());
    EXPECT_TRUE(form->UseProxyServerBox->isChecked());
    // The field shows the password and one to three blanks; the password itself is kept whole.
    const QString shown = form->WebProxyPasswordEdit->text();
    EXPECT_TRUE(QRegularExpression("^secret {1,3}$").match(shown).hasMatch())
        << shown.toStdString();
    EXPECT_EQ("secret", window->GetWebProxyPassword());
    // Local settings: the boxes enabled, each field following its box.
    EXPECT_TRUE(form->AutomaticallyDetectSettingsBox->isEnabled());
    EXPECT_TRUE(form->UseAutoConfigScriptBox->isEnabled());
    EXPECT_TRUE(form->UseProxyServerBox->isEnabled());
    EXPECT_FALSE(form->WPADURLEdit->isEnabled());
    for (QWidget* field :
         {(QWidget*)form->ProxyServerAddressEdit, (QWidget*)form->ProxyServerPortEdit,
          (QWidget*)form->ProxyServerAddressLabel, (QWidget*)form->ProxyServerPortLabel})
        EXPECT_TRUE(field->isEnabled());

    // The user chooses the system's settings: all eight dark; local again: back as the boxes say.
    QWidget* eight[] = {
        form->AutomaticallyDetectSettingsBox, form->UseAutoConfigScriptBox, form->UseProxyServerBox,
        form->ProxyServerAddressEdit,         form->ProxyServerPortEdit,    form->WPADURLEdit,
        form->ProxyServerAddressLabel,        form->ProxyServerPortLabel};
    form->UseProxySettingsFromOS->click();
    for (QWidget* widget : eight)
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    form->UseAutoConfigScriptBox->setChecked(true);
    form->UseProxyServerBox->setChecked(false);
    form->UseLocalProxySettings->click();
    EXPECT_TRUE(form->WPADURLEdit->isEnabled());
    EXPECT_FALSE(form->ProxyServerAddressEdit->isEnabled());
    EXPECT_FALSE(form->ProxyServerPortLabel->isEnabled());
    EXPECT_TRUE(form->UseProxyServerBox->isEnabled());
    Clear();

    // Not logged in: "Offline"; every network answer gives a new marker.
    States(0, 0);
    const QString marker = window->GetPasswordChangeMarker();
    EXPECT_EQ(20, marker.size());
    Answer(1, [](auto* a) { a->SetNetworkHomeServerAndPort("portal.test:443"); });
    EXPECT_EQ("Offline", form->HomeServerEdit->text());
    EXPECT_NE(marker, window->GetPasswordChangeMarker());
    EXPECT_EQ("", form->WebProxyPasswordEdit->text());
    // A failed read changes nothing.
    form->MediaPortFromEdit->setText("4242");
    Answer(1, {}, 2);
    EXPECT_EQ("4242", form->MediaPortFromEdit->text());
}

TEST_F(NDConfigurationPagesTest, PaddingAndMarkers)
{
    EXPECT_EQ("", window->PadWebProxyPassword(""));
    for (int i = 0; i < 200; ++i)
    {
        const QString padded = window->PadWebProxyPassword("abcdef");
        ASSERT_TRUE(QRegularExpression("^abcdef {1,3}$").match(padded).hasMatch())
            << padded.toStdString();
    }
    // Edits into a padded field as the Part's rule reads them.
    EXPECT_EQ("abcd   ", window->PadWebProxyPassword("abc  d"));
    EXPECT_EQ("ab   ", window->PadWebProxyPassword("abc "));
    bool sawA = false, sawY = false;
    for (int i = 0; i < 10000; ++i)
    {
        const QString marker = window->MakeRandomMarker(20);
        ASSERT_EQ(20, marker.size());
        ASSERT_FALSE(marker.contains(u'Z'));
        for (QChar c : marker) ASSERT_TRUE(c >= u'A' && c <= u'Y');
        sawA = sawA || marker.contains(u'A');
        sawY = sawY || marker.contains(u'Y');
    }
    EXPECT_TRUE(sawA && sawY);
    // The same seed, the same markers.
    window->SeedRandomMarker(7);
    const QString first = window->MakeRandomMarker(20);
    window->SeedRandomMarker(7);
    EXPECT_EQ(first, window->MakeRandomMarker(20));
}

TEST_F(NDConfigurationPagesTest, DevicesVideoAndOptionsPages)
{
    Answer(2,
           [](auto* a)
           {
               a->SetDevicesMicrophones({PagesDevice("Mic A", true), PagesDevice("Mic B")});
               a->SetDevicesSpeakers({PagesDevice("Speaker")});
               a->SetDevicesCameras({PagesDevice("Cam")});
               a->SetDevicesSelectedMicrophone(1);
               a->SetDevicesSelectedSpeaker(0);
               a->SetDevicesSelectedCamera(0);
               a->SetDeviceSelectionMode(2);
               a->SetDevicesEchoCancellation(true);
               a->SetDevicesAutoAdjustMicrophoneLevel(true);
           });
    QListWidget* mics = form->RecordDeviceList;
    ASSERT_EQ(2, mics->count());
    EXPECT_EQ("Mic A (Preferred)", mics->item(0)->text());
    EXPECT_FALSE(mics->item(0)->icon().isNull());
    EXPECT_TRUE(mics->item(0)->data(Qt::UserRole).toBool());
    EXPECT_EQ("Mic B", mics->item(1)->text());
    EXPECT_TRUE(mics->item(1)->icon().isNull());
    EXPECT_FALSE(mics->item(1)->data(Qt::UserRole).toBool());
    EXPECT_EQ(1, mics->currentRow());
    EXPECT_TRUE(form->KioskModeCheckbox->isChecked());
    EXPECT_TRUE(form->KioskModeCheckbox->isEnabled());
    EXPECT_TRUE(form->EchoCancellationCheckbox->isChecked());
    EXPECT_TRUE(form->AutoAdjustMicLevelCheckbox->isChecked());
    // A camera list without selection disables the kiosk box.
    Answer(2,
           [](auto* a)
           {
               a->SetDevicesMicrophones({PagesDevice("Mic A")});
               a->SetDevicesCameras({PagesDevice("Cam")});
               a->SetDevicesSelectedCamera(-1);
               a->SetDeviceSelectionMode(0);
           });
    EXPECT_FALSE(form->KioskModeCheckbox->isChecked());
    EXPECT_FALSE(form->KioskModeCheckbox->isEnabled());
    EXPECT_EQ(-1, form->CameraDeviceList->currentRow());

    // Video: no resolution at all.
    Answer(3, [](auto* a) { a->SetVideoBestQuality(true); });
    EXPECT_TRUE(form->BestQuality->isChecked());
    EXPECT_FALSE(form->Advanced->isChecked());
    EXPECT_TRUE(form->Advanced360P30->isChecked());
    for (QWidget* button : {(QWidget*)form->Advanced360P30, (QWidget*)form->Advanced450P30,
                            (QWidget*)form->Advanced720P15, (QWidget*)form->Advanced720P30,
                            (QWidget*)form->Advanced1080P30})
        EXPECT_FALSE(button->isEnabled());
    Answer(3, [](auto* a) { a->SetVideo720p30(true); });
    EXPECT_TRUE(form->Advanced->isChecked());
    EXPECT_TRUE(form->Advanced720P30->isChecked());
    EXPECT_TRUE(form->Advanced1080P30->isEnabled());

    // Options: the stored language, the ringing device.
    const struct
    {
        const char* stored;  // null: absent
        int before;
        int row;
    } languages[] = {{"DE", 0, 1}, {"pl", 4, 4}, {nullptr, 4, 0}, {"", 3, 0}, {"zh_TW", 0, 11}};
    for (const auto& l : languages)
    {
        SCOPED_TRACE(l.stored ? l.stored : "absent");
        if (l.stored)
            NDSettingsWrite("general", "language", QString::fromUtf8(l.stored));
        else
            NDSettings()->remove("general/language");
        form->CurrentLanguageList->setCurrentRow(l.before);
        Answer(4, {});
        EXPECT_EQ(l.row, form->CurrentLanguageList->currentRow());
    }
    NDSettings()->remove("general/language");
    const struct
    {
        const char* name;
        int index;
    } ringing[] = {{"SPEAKER two", 2}, {"unknown", 0}, {"", 0}, {"Speaker one", 1}};
    for (const auto& r : ringing)
    {
        SCOPED_TRACE(r.name);
        Answer(4,
               [&](auto* a)
               {
                   a->SetRingDevices({PagesDevice("Speaker one"), PagesDevice("Speaker Two")});
                   a->SetOptionsRingingDeviceName(r.name);
                   a->SetOptionsAutoAnswerEnabled(true);
                   a->SetOptionsShowParticipantName(true);
               });
        ASSERT_EQ(3, form->RingingDeviceDropDown->count());
        EXPECT_EQ("Default System Device", form->RingingDeviceDropDown->itemText(0));
        EXPECT_EQ(r.index, form->RingingDeviceDropDown->currentIndex());
        EXPECT_TRUE(form->AutoAnswerCallsCheckbox->isChecked());
        EXPECT_TRUE(form->ShowParticipantNameCheckbox->isChecked());
        EXPECT_FALSE(form->PlayToneCheckbox->isChecked());
    }
}

TEST_F(NDConfigurationPagesTest, MeetingRoomTypeByLoginFlagAndSetting)
{
    NDConfigurationWindowProbe probe(window.get());
    const struct
    {
        const char* name;
        int portal;
        bool scheduledRooms;
        QVariant stored;  // invalid: absent
        bool groupShown;
        bool personal, scheduled, pin;
        bool pinCheckable;
        bool personalEnabled;
    } cases[] = {
        {"type 1", 5, true, 1, true, false, true, true, true, true},
        {"type 2", 6, true, 2, true, true, false, false, false, true},
        {"type 0", 5, true, 0, true, false, true, false, true, true},
        {"absent", 5, true, QVariant(), true, false, true, false, true, true},
        {"no scheduled rooms", 5, false, 1, false, true, false, false, false, false},
        {"not logged in", 0, true, 1, false, false, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NDCustomizationManager::SetScheduledRoomEnabledForPortal(c.scheduledRooms);
        if (c.stored.isValid())
            NDSettings()->setValue("MeetingRoomType", c.stored);
        else
            NDSettings()->remove("MeetingRoomType");
        States(c.portal, 0);
        probe.SyncMeetingRoomType();
        EXPECT_EQ(c.groupShown, !form->groupBoxScheduledRoom->isHidden());
        EXPECT_EQ(c.personal, form->selectPersonalRoom->isChecked());
        EXPECT_EQ(c.scheduled, form->selectScheduledRoom->isChecked());
        EXPECT_EQ(c.pin, form->selectScheduledRoomWithPin->isChecked());
        EXPECT_EQ(c.pinCheckable, form->selectScheduledRoomWithPin->isCheckable());
        EXPECT_EQ(c.personalEnabled, form->selectPersonalRoom->isEnabled());
    }
    // Saving writes the key without a group, as another reader of the file sees it.
    NDCustomizationManager::SetScheduledRoomEnabledForPortal(true);
    States(5, 0);
    const struct
    {
        int shown;
        const char* written;
    } saves[] = {{0, "0"}, {1, "1"}, {2, "2"}};
    for (const auto& s : saves)
    {
        SCOPED_TRACE(s.shown);
        NDSettings()->setValue("MeetingRoomType", s.shown);
        probe.SyncMeetingRoomType();
        NDSettings()->remove("MeetingRoomType");
        probe.SaveMeetingRoomType();
        EXPECT_EQ(s.written, NDTestConfigParserRead("General", "MeetingRoomType"));
    }
    // A click on the personal room takes the PIN choice away; the scheduled room gives it back.
    form->selectPersonalRoom->click();
    EXPECT_FALSE(form->selectScheduledRoomWithPin->isCheckable());
    form->selectScheduledRoom->click();
    EXPECT_TRUE(form->selectScheduledRoomWithPin->isCheckable());
    NDCustomizationManager::SetScheduledRoomEnabledForPortal(false);
    NDSettings()->remove("MeetingRoomType");
    States(0, 0);
}

TEST(NDConfigurationWindowPagesController, AboutPageAndCheckForUpdates)
{
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    QCoreApplication::installTranslator(&english);
    NDConfigurationTestController h;
    NDConfigurationWindow window(nullptr, h.controller);
    // Each portal state asks for the status page.
    std::vector<std::unique_ptr<NDRequestResponse>> sent;
    QObject::connect(&window, &NDConfigurationWindow::SendRequest,
                     [&](NDRequestResponse* request) { sent.emplace_back(request); });
    NDConfigurationWindowProbe probe(&window);
    Ui::NDConfigurationWindow* form = window.GetForm();
    probe.SyncAboutPage();
    EXPECT_EQ("3.6.3 (017)", form->BuildNumberLabel->text());
    // The day of this build: the test program was linked after it, on that day or the next.
    const QString built = form->DateBuilt->text();
    ASSERT_TRUE(built.startsWith(QLatin1String("built on "))) << built.toStdString();
    const QDate day = QDate::fromString(built.mid(9), QStringLiteral("MM/dd/yyyy"));
    ASSERT_TRUE(day.isValid()) << built.toStdString();
    const QDate linked =
        QFileInfo(QCoreApplication::applicationFilePath()).lastModified().toUTC().date();
    EXPECT_LE(day, linked) << built.toStdString();
    EXPECT_GE(day, linked.addDays(-1)) << built.toStdString();
    EXPECT_EQ(QString::fromUtf8("NabroDesktop\u2122"), form->NabroDesktopProductLabel->text());
    EXPECT_EQ(Qt::RichText, form->lblAboutText->textFormat());
    EXPECT_EQ(Qt::TextBrowserInteraction, form->lblAboutText->textInteractionFlags());
    EXPECT_TRUE(form->lblAboutText->openExternalLinks());
    EXPECT_EQ(10, form->lblAboutText->font().pixelSize());
    EXPECT_TRUE(form->lblAboutText->text().contains("Learn more at: <a href="));
    EXPECT_TRUE(form->lblAboutText->text().contains("<br><br>"));
    for (int state = 0; state <= 14; ++state)
    {
        SCOPED_TRACE(state);
        h.controller->SetPortalState(NDControllerPortalState(state));
        probe.SyncAboutPage();
        const bool active = (state >= 5 && state <= 8) || (state >= 11 && state <= 14);
        EXPECT_EQ(active, form->CheckForUpdatesButton->isEnabled());
        EXPECT_EQ(active ? Qt::PointingHandCursor : Qt::IBeamCursor,
                  form->CheckForUpdatesButton->cursor().shape());
        EXPECT_FALSE(form->CheckForUpdatesButton->isHidden());
    }
    QSignalSpy updates(&window, &NDConfigurationWindow::CheckForUpdates);
    form->CheckForUpdatesButton->click();
    ASSERT_EQ(1, updates.count());
    EXPECT_TRUE(updates.front().front().toBool());
    NDSettingsWrite("general", "Enable Check For Upgrades", 0);
    probe.SyncAboutPage();
    EXPECT_TRUE(form->CheckForUpdatesButton->isHidden());
    NDSettings()->remove("general/Enable Check For Upgrades");
    h.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_NONE);
    QCoreApplication::removeTranslator(&english);
}

TEST(NDConfigurationWindowPagesController, TheProductLineShowsItsWholeTextAboveTheVersion)
{
    // The name alone, a label of a tools/try run after it, and the longest label taken (80
    // characters, in words of the widest letter).
    const QString labels[] = {
        QString(), QStringLiteral("alice: test picture as camera, 440 Hz test tone as microphone"),
        QStringLiteral("wwwwwwww ").repeated(9).left(80)};
    NDConfigurationTestController h;
    NDConfigurationWindow window(nullptr, h.controller);
    NDConfigurationWindowProbe probe(&window);
    Ui::NDConfigurationWindow* form = window.GetForm();
    QLabel* product = form->NabroDesktopProductLabel;
    const QRect place = product->geometry();
    for (int round = 0; round < 2; ++round)
        for (const QString& label : labels)
        {
            SCOPED_TRACE(label.toStdString());
            if (label.isEmpty())
                qunsetenv("NABRODESKTOP_TITLE_LABEL");
            else
                qputenv("NABRODESKTOP_TITLE_LABEL", label.toUtf8());
            probe.SyncAboutPage();
            ASSERT_TRUE(product->text().contains(label));
            // The text as the label lays it out lies within the label, in full.
            const QRect inside = product->contentsRect();
            const QRect text = QFontMetrics(product->font())
                                   .boundingRect(inside,
                                                 int(product->alignment()) |
                                                     (product->wordWrap() ? Qt::TextWordWrap : 0),
                                                 product->text());
            EXPECT_TRUE(inside.contains(text)) << text.width() << "x" << text.height() << " in "
                                               << inside.width() << "x" << inside.height();
            // Within the page, on the form's column and bottom edge, above the version.
            EXPECT_GE(product->y(), 0);
            EXPECT_EQ(place.x(), product->x());
            EXPECT_EQ(place.width(), product->width());
            EXPECT_EQ(place.bottom(), product->geometry().bottom());
            EXPECT_LT(product->geometry().bottom(), form->BuildNumberLabel->y());
            if (label.isEmpty())
            {
                EXPECT_EQ(place, product->geometry());
            }
        }
    qunsetenv("NABRODESKTOP_TITLE_LABEL");
}

TEST_F(NDConfigurationPagesTest, HooksAskForTheStatusPageAndRefill)
{
    window->OnPortalStateChanged(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(1u, Sent(0).size());
    EXPECT_EQ("3.6.3 (017)", form->BuildNumberLabel->text());
    Clear();
    window->OnActionStateChanged(NDControllerActionState(5));
    ASSERT_EQ(1u, Sent(0).size());
    EXPECT_EQ(1u, sent.size());
    Clear();
    States(0, 0);

    // A language change: the German test catalogue.
    Answer(4, [](auto* a) { a->SetRingDevices({PagesDevice("Speaker one")}); });
    window->ShowDevicesSection();
    form->BuildNumberLabel->clear();
    QTranslator german;
    ASSERT_TRUE(german.load(NDTestPath(ND_TEST_CONFIGURATION_WINDOW_DE_QM)));
    QCoreApplication::installTranslator(&german);
    window->OnLanguageChanged(NDLanguage(2));
    EXPECT_EQ("Konfiguration und Status", window->windowTitle());
    EXPECT_EQ(1u, Sent(0).size());
    EXPECT_EQ(1u, sent.size());
    EXPECT_EQ("3.6.3 (017)", form->BuildNumberLabel->text());
    EXPECT_EQ(QString::fromUtf8("Standard-Systemgerät"), form->RingingDeviceDropDown->itemText(0));
    EXPECT_EQ("Speaker one", form->RingingDeviceDropDown->itemText(1));
    ASSERT_EQ(6, form->SectionsList->count());
    EXPECT_TRUE(form->SectionsList->item(0)->text().startsWith("Status (de)"));
    // The tile of the page shown stays selected.
    EXPECT_EQ(2, window->GetSectionRow());
    EXPECT_EQ(2, window->GetSectionPage());
    QCoreApplication::removeTranslator(&german);
    Clear();

    // A failed portal-password change shows its box, and the answer is freed.
    NDTestLogCapture capture;
    auto* password = new NDRequestResponsePortalPassword();
    password->SetErrorCode(3);
    QPointer<NDRequestResponse> watch(password);
    QString boxText;
    NDTestOnNextModal(
        [&](QWidget* modal)
        {
            boxText = modal->findChild<QLabel*>(QStringLiteral("MessageText")) != nullptr
                          ? modal->findChild<QLabel*>(QStringLiteral("MessageText"))->text()
                          : QString();
            if (boxText.isEmpty())
                for (QLabel* label : modal->findChildren<QLabel*>())
                    if (label->text() == "Error changing password")
                        boxText = label->text();
            static_cast<QDialog*>(modal)->accept();
        });
    window->OnResponse(password);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ("Error changing password", boxText);
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "Received data for changed password"));
    // No error: no box.
    auto* fine = new NDRequestResponsePortalPassword();
    watch = fine;
    window->OnResponse(fine);
    EXPECT_TRUE(watch.isNull());
}

TEST_F(NDConfigurationPagesTest, ChangeDetectionAndValidation)
{
    Load(
        [](auto* a)
        {
            a->SetNetworkMediaPortRangeFrom(50000);
            a->SetNetworkMediaPortRangeTo(50100);
        });
    // Changed and changed back.
    NDTestLogCapture capture;
    form->AutoAnswerCallsCheckbox->click();
    EXPECT_TRUE(form->ConfigApplyButton->isEnabled());
    EXPECT_TRUE(form->ConfigSaveButton->isEnabled());
    EXPECT_TRUE(form->UndoButton->isEnabled());
    EXPECT_EQ(Qt::PointingHandCursor, form->UndoButton->cursor().shape());
    form->AutoAnswerCallsCheckbox->click();
    EXPECT_FALSE(Changed());
    EXPECT_TRUE(
        NDTestLoggedStart(capture, ND_LOG_DEBUG, "Strings matched. ResteChanged being called"));

    const struct
    {
        const char* from;
        const char* to;
        bool valid;
    } ports[] = {
        {"1024", "2000", false},   {"1025", "1031", true},   {"1025", "1030", false},
        {"", "5", false},          {"", "6", true},          {"70000", "70010", false},
        {"65530", "65536", false}, {"65529", "65535", true}, {" 2000 ", " 2006 ", true},
    };
    for (const auto& p : ports)
    {
        SCOPED_TRACE(std::string(p.from) + "-" + p.to);
        TypeInto(form->MediaPortFromEdit, p.from);
        TypeInto(form->MediaPortToEdit, p.to);
        EXPECT_EQ(p.valid, form->ConfigApplyButton->isEnabled());
        EXPECT_EQ(p.valid, form->ConfigSaveButton->isEnabled());
        EXPECT_TRUE(form->UndoButton->isEnabled());
    }
    TypeInto(form->MediaPortFromEdit, "50000");
    TypeInto(form->MediaPortToEdit, "50100");
    EXPECT_FALSE(Changed());

    // The proxy server needs an address and a port of 1 to 65535.
    form->UseLocalProxySettings->click();
    TypeInto(form->ProxyServerAddressEdit, "proxy.test");
    form->UseProxyServerBox->click();
    const struct
    {
        const char* port;
        bool valid;
    } proxyPorts[] = {{"", false}, {"0", false}, {"70000", false}, {"8080", true}, {"65535", true}};
    for (const auto& p : proxyPorts)
    {
        SCOPED_TRACE(p.port);
        TypeInto(form->ProxyServerPortEdit, p.port);
        EXPECT_EQ(p.valid, form->ConfigApplyButton->isEnabled());
        EXPECT_EQ(p.valid, form->ConfigSaveButton->isEnabled());
        EXPECT_TRUE(form->UndoButton->isEnabled());
    }
    TypeInto(form->ProxyServerPortEdit, "");
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG,
                                  "Current settings are invalid. Therefore we are disabling save"));
    // A script box without an address is invalid too.
    TypeInto(form->ProxyServerPortEdit, "8080");
    form->UseAutoConfigScriptBox->click();
    EXPECT_FALSE(form->ConfigApplyButton->isEnabled());
    TypeInto(form->WPADURLEdit, "http://wpad.test/p.pac");
    EXPECT_TRUE(form->ConfigApplyButton->isEnabled());

    // Long addresses are not cut.
    const QString base(100, u'a');
    form->ProxyServerAddressEdit->setText(base + "1");
    const QString first = window->GetConfigurationHashKey();
    form->ProxyServerAddressEdit->setText(base + "2");
    EXPECT_NE(first, window->GetConfigurationHashKey());

    // The log line hides the user information of both addresses; the key keeps it.
    NDTestLogCapture hashes;
    form->ProxyServerAddressEdit->setText("http://bob:hunter2@proxy.test:3128");
    form->WPADURLEdit->setText("https://carol:s3cret@wpad.test/p.pac");
    const QString key = window->GetConfigurationHashKey();
    EXPECT_TRUE(key.contains("hunter2"));
    bool logged = false;
    for (const NDTestLogRecord& record : hashes.Records("AppGui"))
    {
        if (record.message.rfind("Config Hash: ", 0) != 0)
            continue;
        logged = true;
        EXPECT_EQ(std::string::npos, record.message.find("hunter2"));
        EXPECT_EQ(std::string::npos, record.message.find("s3cret"));
        EXPECT_EQ(std::string::npos, record.message.find("bob"));
        EXPECT_NE(std::string::npos, record.message.find("http://***proxy.test:3128"));
        EXPECT_NE(std::string::npos, record.message.find("https://***wpad.test/p.pac"));
        EXPECT_EQ(ND_LOG_DEBUG, int(record.level));
    }
    EXPECT_TRUE(logged);
}

TEST_F(NDConfigurationPagesTest, TheUpdateRequestCarriesTheControls)
{
    NDSettingsWrite("general", "language", QStringLiteral("en"));
    Load(
        [](auto* a)
        {
            a->SetNetworkMediaPortRangeFrom(50000);
            a->SetNetworkMediaPortRangeTo(50100);
            a->SetNetworkWebProxyPassword("<ND-unchanged-password-mark>");
            a->SetNetworkUseSettingsFromOS(true);
        },
        [](auto* a)
        {
            a->SetDevicesMicrophones({PagesDevice("Mic A"), PagesDevice("Mic B")});
            a->SetDevicesSpeakers({PagesDevice("Speaker")});
            a->SetDevicesCameras({PagesDevice("Cam 1"), PagesDevice("Cam 2")});
            a->SetDevicesSelectedMicrophone(1);
            a->SetDevicesSelectedSpeaker(0);
            a->SetDevicesSelectedCamera(1);
            a->SetDeviceSelectionMode(2);
        },
        [](auto* a)
        {
            a->SetVideoBestResolution(true);
            a->SetVideo720p30(false);
        },
        [](auto* a)
        {
            a->SetOptionsAlwaysDisplayToolbar(true);
            a->SetOptionsPlayToneForParticipants(true);
            a->SetRingDevices({PagesDevice("Speaker")});
            a->SetOptionsRingingDeviceName("");
        });
    // An untouched password field sends the mark back, so the stored password stays.
    form->AutoAnswerCallsCheckbox->click();
    form->Advanced720P30->setChecked(true);
    form->Advanced720P30->setEnabled(true);
    form->AutoStartCheckbox->setChecked(true);
    QSignalSpy languages(window.get(), &NDConfigurationWindow::LanguageChanged);
    form->ConfigApplyButton->click();
    auto* update = TheUpdate();
    ASSERT_NE(nullptr, update);
    EXPECT_EQ(nullptr, update->GetRequester());
    EXPECT_EQ(50000, update->GetNetworkMediaPortRangeFrom());
    EXPECT_EQ(50100, update->GetNetworkMediaPortRangeTo());
    EXPECT_EQ("<ND-unchanged-password-mark>", update->GetNetworkWebProxyPassword());
    EXPECT_TRUE(update->GetNetworkUseSettingsFromOS());
    EXPECT_EQ(1, update->GetDevicesSelectedMicrophone());
    EXPECT_EQ(0, update->GetDevicesSelectedSpeaker());
    EXPECT_EQ(1, update->GetDevicesSelectedCamera());
    EXPECT_EQ(2, update->GetDeviceSelectionMode());
    // Advanced unchecked: the five resolutions false, whatever their boxes show.
    EXPECT_FALSE(form->Advanced->isChecked());
    EXPECT_FALSE(update->GetVideo360p30() || update->GetVideo450p30() || update->GetVideo720p15() ||
                 update->GetVideo720p30() || update->GetVideo1080p30());
    EXPECT_TRUE(update->GetVideoBestResolution());
    EXPECT_FALSE(update->GetVideoBestQuality());
    EXPECT_EQ("", update->GetOptionsRingingDeviceName());
    EXPECT_TRUE(update->GetOptionsAutoAnswerEnabled());
    EXPECT_TRUE(update->GetOptionsPlayToneForParticipants());
    // The option without a control keeps what the client had.
    EXPECT_TRUE(update->GetOptionsAlwaysDisplayToolbar());
    // Without a controller no language is current, so even English's row asks for a change.
    ASSERT_EQ(1, languages.count());
    EXPECT_EQ(1, languages.front().front().toInt());
    // Apply then asks for the options page once, and the three buttons are dark at once.
    EXPECT_EQ(1u, Sent(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS).size());
    EXPECT_EQ(2u, sent.size());
    EXPECT_FALSE(Changed());
    Clear();

    // A typed password is sent exactly as typed, blanks included; the ringing device by name;
    // Advanced with its resolution.
    QFocusEvent focusIn(QEvent::FocusIn);
    QCoreApplication::sendEvent(form->WebProxyPasswordEdit, &focusIn);
    // The mark is nothing to edit.
    EXPECT_EQ("", form->WebProxyPasswordEdit->text());
    TypeInto(form->WebProxyPasswordEdit, " pa ss ");
    form->Advanced->click();
    form->Advanced720P15->click();
    form->RingingDeviceDropDown->setCurrentIndex(1);
    form->KioskModeCheckbox->click();
    form->ConfigSaveButton->click();
    update = TheUpdate();
    ASSERT_NE(nullptr, update);
    EXPECT_EQ(" pa ss ", update->GetNetworkWebProxyPassword());
    EXPECT_TRUE(update->GetVideo720p15());
    EXPECT_FALSE(update->GetVideo360p30());
    EXPECT_EQ("Speaker", update->GetOptionsRingingDeviceName());
    EXPECT_EQ(0, update->GetDeviceSelectionMode());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(1u, Sent(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS).size());
    Clear();
    NDSettings()->remove("general/language");
}

TEST(NDConfigurationWindowPagesController, LanguageOfTheRowAndAutostart)
{
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    QCoreApplication::installTranslator(&english);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    // A desktop session without XDG_CONFIG_HOME: the configuration folder is the home's.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_HOME");
    const QString home = folder.filePath("home");
    // A home as a desktop session leaves it; the manager makes only the autostart folder.
    ASSERT_TRUE(QDir().mkpath(home + "/.config"));
    qputenv("HOME", QFile::encodeName(home));
    const QString systemEntry = folder.filePath("NabroDesktop.desktop");
    {
        QFile entry(systemEntry);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=NabroDesktop\nExec=NabroDesktop\n");
    }
    const QString userEntry = home + "/.config/autostart/NabroDesktop.desktop";
    {
        NDConfigurationTestController h;
        h.controller->OnLanguageChanged(NDLanguage(1));
        NDConfigurationWindow window(nullptr, h.controller);
        NDConfigurationWindowProbe(&window).SetSystemAutostartEntry(systemEntry);
        std::vector<NDRequestResponse*> sent;
        QObject::connect(&window, &NDConfigurationWindow::SendRequest,
                         [&](NDRequestResponse* request) { sent.push_back(request); });
        QSignalSpy languages(&window, &NDConfigurationWindow::LanguageChanged);
        Ui::NDConfigurationWindow* form = window.GetForm();
        const struct
        {
            int row;
            int emitted;  // -1: none
            bool autostart;
        } cases[] = {{0, -1, false}, {3, 4, true}, {0, -1, true}, {17, 18, false}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.row);
            languages.clear();
            form->CurrentLanguageList->setCurrentRow(c.row);
            form->AutoStartCheckbox->setChecked(c.autostart);
            window.OnApplyClicked();
            if (c.emitted < 0)
            {
                EXPECT_EQ(0, languages.count());
            }
            else
            {
                ASSERT_EQ(1, languages.count());
                EXPECT_EQ(c.emitted, languages.front().front().toInt());
            }
            EXPECT_EQ(!c.autostart, QFile::exists(userEntry));
            if (!c.autostart)
            {
                QProcess validate;
                validate.start("desktop-file-validate", {userEntry});
                ASSERT_TRUE(validate.waitForFinished(20000)) << "desktop-file-validate missing";
                EXPECT_EQ(0, validate.exitCode()) << validate.readAll().toStdString();
            }
        }
        for (NDRequestResponse* request : sent) delete request;
    }
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    QCoreApplication::removeTranslator(&english);
}

TEST_F(NDConfigurationPagesTest, UndoAsksAgainAndGoesDarkAtOnce)
{
    Load();
    form->PlayToneCheckbox->click();
    ASSERT_TRUE(Changed());
    form->UndoButton->click();
    EXPECT_FALSE(Changed());
    const auto requests = Sent();
    ASSERT_EQ(5u, requests.size());
    for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(kind, requests[kind]->GetGoucRequestType());
    // The reloaded answers end the load again with the controls they bring.
    sent.clear();
    for (int kind = 1; kind < 5; ++kind)
    {
        requests[kind]->SetStatus(1);
        window->OnResponse(requests[kind]);
    }
    delete requests[0];
    EXPECT_FALSE(form->PlayToneCheckbox->isChecked());
    EXPECT_FALSE(Changed());
}

TEST_F(NDConfigurationPagesTest, FailedAnswersAreNotApplied)
{
    Load(
        [](auto* a)
        {
            a->SetNetworkMediaPortRangeFrom(50000);
            a->SetNetworkMediaPortRangeTo(50100);
            a->SetNetworkValidateServerCertificate(true);
        });
    // A failed read of the next show keeps the page and does not end the load.
    window->hide();
    window->show();
    auto requests = Sent();
    ASSERT_EQ(5u, requests.size());
    sent.clear();
    requests[1]->SetStatus(2);
    window->OnResponse(requests[1]);
    EXPECT_EQ("50000", form->MediaPortFromEdit->text());
    EXPECT_TRUE(form->ValidateServerCertificate->isChecked());
    EXPECT_EQ(0, window->GetPageAnswerCount());
    // The user's edit of that page survives the other three answers: the load is not complete,
    // so they do not become the saved state.
    TypeInto(form->MediaPortFromEdit, "4242");
    for (int kind = 2; kind < 5; ++kind)
    {
        requests[kind]->SetStatus(1);
        window->OnResponse(requests[kind]);
    }
    EXPECT_EQ("4242", form->MediaPortFromEdit->text());
    EXPECT_TRUE(form->UndoButton->isEnabled());
    delete requests[0];

    // A failed save says so.
    QString boxText;
    NDTestOnNextModal(
        [&](QWidget* modal)
        {
            for (QLabel* label : modal->findChildren<QLabel*>())
                if (label->text().contains("Error"))
                    boxText = label->text();
            static_cast<QDialog*>(modal)->accept();
        });
    Answer(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET, {}, 2);
    EXPECT_EQ("Error saving settings", boxText);
    EXPECT_TRUE(window->GetEffectWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(NDConfigurationPagesTest, RecommendedDevicesAskBeforeSending)
{
    const Fill devices = [](auto* a)
    {
        a->SetDevicesMicrophones({PagesDevice("Mic A", true), PagesDevice("Mic B")});
        a->SetDevicesSpeakers({PagesDevice("Speaker")});
        a->SetDevicesCameras({PagesDevice("Cam")});
        a->SetDevicesSelectedMicrophone(1);
    };
    const QString question =
        "Mic A is a recommended audio device. You selected a different microphone or speaker. "
        "Would you like to change your selection?";
    const QString notice =
        "Mic A is a recommended audio device. You selected a different microphone or speaker.";
    const auto answerBox = [](bool yes, std::vector<QString>& texts)
    {
        NDTestOnNextModal(
            [yes, &texts](QWidget* modal)
            {
                QStringList labels;
                for (QLabel* label : modal->findChildren<QLabel*>())
                    if (label->text().contains("recommended"))
                        texts.push_back(label->text());
                auto* box = static_cast<NDMessageBox*>(modal);
                if (yes)
                    box->OnClickYes();
                else
                    box->OnClickNo();
            });
    };
    // No: nothing sent.
    Load([](auto* a) { a->SetNetworkMediaPortRangeTo(6); }, devices);
    form->PlayToneCheckbox->click();
    std::vector<QString> texts;
    answerBox(false, texts);
    form->ConfigApplyButton->click();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(question, texts[0]);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(Changed());
    // Yes: the notice, then the update.
    texts.clear();
    answerBox(true, texts);
    bool noticeShown = false;
    QTimer::singleShot(0,
                       [&]
                       {
                           answerBox(true, texts);
                           noticeShown = true;
                       });
    form->ConfigApplyButton->click();
    EXPECT_TRUE(noticeShown);
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(question, texts[0]);
    EXPECT_EQ(notice, texts[1]);
    EXPECT_NE(nullptr, TheUpdate());
    Clear();
    // Save with Yes: no notice, sent and hidden.
    form->PlayToneCheckbox->click();
    texts.clear();
    answerBox(true, texts);
    form->ConfigSaveButton->click();
    EXPECT_EQ(1u, texts.size());
    EXPECT_NE(nullptr, TheUpdate());
    EXPECT_FALSE(window->isVisible());
    Clear();

    // The suffix goes in the language it was added in.
    QTranslator german;
    ASSERT_TRUE(german.load(NDTestPath(ND_TEST_CONFIGURATION_WINDOW_DE_QM)));
    QCoreApplication::installTranslator(&german);
    Load([](auto* a) { a->SetNetworkMediaPortRangeTo(6); }, devices);
    EXPECT_EQ(QString::fromUtf8("Mic A (Empfohlen)"), form->RecordDeviceList->item(0)->text());
    form->PlayToneCheckbox->click();
    texts.clear();
    NDTestOnNextModal(
        [&](QWidget* modal)
        {
            for (QLabel* label : modal->findChildren<QLabel*>())
                if (label->text().contains("Mic A"))
                    texts.push_back(label->text());
            static_cast<NDMessageBox*>(modal)->OnClickNo();
        });
    form->ConfigApplyButton->click();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(QString::fromUtf8("Mic A ist ein empfohlenes Audiogerät. Auswahl ändern?"), texts[0]);
    QCoreApplication::removeTranslator(&german);
}

TEST_F(NDConfigurationPagesTest, EchoRecommendationOfTheClickedPair)
{
    Load({},
         [](auto* a)
         {
             a->SetDevicesMicrophones({PagesDevice("Mic A"), PagesDevice("Mic B")});
             a->SetDevicesSpeakers({PagesDevice("Speaker A"), PagesDevice("Speaker B")});
             a->SetDevicesSelectedMicrophone(0);
             a->SetDevicesSelectedSpeaker(1);
             a->SetDevicesEchoCancellation(true);
         });
    form->RecordDeviceList->setCurrentRow(1);
    emit form->RecordDeviceList->itemClicked(form->RecordDeviceList->item(1));
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(ND_REQUEST_TYPE_ECHO_CANCELLATION, sent.front()->GetRequestType());
    auto* echo = static_cast<NDRequestResponseEchoCancellation*>(sent.front());
    EXPECT_EQ(1u, echo->GetMicrophoneIndex());
    EXPECT_EQ(1, echo->GetSpeakerIndex());
    sent.clear();

    // A failed answer changes nothing and is freed.
    form->EchoCancellationCheckbox->setEnabled(false);
    form->AutoAdjustMicLevelCheckbox->setChecked(false);
    echo->SetStatus(2);
    QPointer<NDRequestResponse> watch(echo);
    window->OnResponse(echo);
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(form->EchoCancellationCheckbox->isChecked());
    EXPECT_FALSE(form->EchoCancellationCheckbox->isEnabled());
    EXPECT_FALSE(form->AutoAdjustMicLevelCheckbox->isChecked());

    // Status 1 and false: unchecked, enabled, automatic gain on, then judged.
    auto* answer = new NDRequestResponseEchoCancellation();
    answer->SetStatus(1);
    answer->SetAecEnabled(false);
    watch = answer;
    window->OnResponse(answer);
    EXPECT_TRUE(watch.isNull());
    EXPECT_FALSE(form->EchoCancellationCheckbox->isChecked());
    EXPECT_TRUE(form->EchoCancellationCheckbox->isEnabled());
    EXPECT_TRUE(form->AutoAdjustMicLevelCheckbox->isChecked());
    EXPECT_TRUE(form->UndoButton->isEnabled());
}

TEST_F(NDConfigurationPagesTest, HotKeysFromKeyEvents)
{
    NDScriptedClientLibrary library;
    window->SetAudioDebugSender([&library] { NDSendAudioDebugRequest(library.Api()); });
    EXPECT_EQ(3000, window->GetHotKeyWindow());
    QSignalSpy logging(window.get(), &NDConfigurationWindow::SigLogging);
    const struct
    {
        const char* name;
        std::vector<std::pair<bool, Qt::Key>> keys;  // (press, key); releases otherwise
        int operation;                               // -1: none
        const char* text;
    } cases[] = {
        {"D", {{false, Qt::Key_Control}, {false, Qt::Key_D}}, 0, "Making Log filter active"},
        {"L", {{false, Qt::Key_Control}, {false, Qt::Key_L}}, 1, "Making Log Window"},
        {"U", {{false, Qt::Key_Control}, {false, Qt::Key_U}}, 2, "dev setting"},
        {"M", {{false, Qt::Key_Control}, {false, Qt::Key_M}}, 3, "missed calls"},
        {"X ends it",
         {{false, Qt::Key_Control}, {false, Qt::Key_X}, {false, Qt::Key_D}},
         -1,
         nullptr},
        {"D alone", {{false, Qt::Key_D}}, -1, nullptr},
        {"Control held",
         {{true, Qt::Key_Control}, {true, Qt::Key_D}, {false, Qt::Key_D}},
         -1,
         nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        logging.clear();
        NDTestLogCapture capture;
        for (const auto& [press, key] : c.keys)
        {
            const Qt::KeyboardModifiers modifiers =
                key == Qt::Key_Control || !press ? Qt::NoModifier : Qt::ControlModifier;
            if (press)
                QTest::keyPress(window.get(), key, modifiers);
            else
                QTest::keyRelease(window.get(), key, modifiers);
        }
        if (c.operation < 0)
        {
            EXPECT_EQ(0, logging.count());
        }
        else
        {
            ASSERT_EQ(1, logging.count());
            EXPECT_EQ(c.operation, logging.front().front().toInt());
            EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, c.text));
        }
        // Whatever came before, the next key starts afresh.
        QTest::keyRelease(window.get(), Qt::Key_X);
    }
    // After the held Control goes up, a D within the window counts.
    QTest::keyRelease(window.get(), Qt::Key_Control);
    QTest::keyRelease(window.get(), Qt::Key_D);
    EXPECT_EQ(1, logging.count());

    // A: one private request into the library, in a call or not.
    for (int action : {0, 5})
    {
        SCOPED_TRACE(action);
        library.ClearCalls();
        window->OnActionStateChanged(NDControllerActionState(action));
        Clear();
        QTest::keyRelease(window.get(), Qt::Key_Control);
        QTest::keyRelease(window.get(), Qt::Key_A);
        const auto calls = library.Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ("SendRequest", calls[0].function);
        EXPECT_EQ(199999u, calls[0].number);
        EXPECT_EQ(301800u, calls[0].privateNumber);
        ASSERT_EQ(32, calls[0].record.size());
        NabroClientPrivateRequestEnvelope record{};
        memcpy(&record, calls[0].record.constData(), sizeof(record));
        EXPECT_EQ(nullptr, record.data);
        EXPECT_EQ(0u, record.dataSize);
        EXPECT_EQ(0u, record.index);
    }
    window->OnActionStateChanged(NDControllerActionState(0));
    Clear();

    // After the window's end: the expiry line, and D does nothing.
    window->SetHotKeyWindow(50);
    logging.clear();
    NDTestLogCapture capture;
    QTest::keyRelease(window.get(), Qt::Key_Control);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return NDTestLoggedStart(capture, ND_LOG_DEBUG, "Expired Log filter active"); },
        20000));
    QTest::keyRelease(window.get(), Qt::Key_D);
    EXPECT_EQ(0, logging.count());
}

TEST_F(NDConfigurationPagesTest, DiagnosticsReportAndDeviceButtons)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    const QString home = folder.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home + "/Desktop"));
    qputenv("HOME", QFile::encodeName(home));
    const QString script = folder.filePath("collect.sh");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho report > \"$PWD/diagnostics.tar.gz\"\n");
    }
    ASSERT_TRUE(
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    window->SetDiagnosticsScript(script);

    QString boxText;
    bool disabledWhileShown = false;
    NDTestOnNextModal(
        [&](QWidget* modal)
        {
            disabledWhileShown = !form->GenerateDiagnosticsReportButton->isEnabled();
            for (QLabel* label : modal->findChildren<QLabel*>())
                if (label->text().contains("Diagnostics"))
                    boxText = label->text();
            static_cast<QDialog*>(modal)->accept();
        });
    form->GenerateDiagnosticsReportButton->click();
    EXPECT_FALSE(form->GenerateDiagnosticsReportButton->isEnabled());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form->GenerateDiagnosticsReportButton->isEnabled(); }, 20000));
    EXPECT_TRUE(disabledWhileShown);
    EXPECT_TRUE(boxText.startsWith("Diagnostics report (")) << boxText.toStdString();
    EXPECT_TRUE(boxText.endsWith(") has been generated and placed on your desktop"));
    EXPECT_TRUE(QFile::exists(home + "/Desktop/diagnostics.tar.gz"));
    qputenv("HOME", savedHome);

    // The conference status button, the camera set-up by name and the speaker restart.
    QSignalSpy statistics(window.get(), &NDConfigurationWindow::ShowStatistics);
    form->ShowConferenceStatusButton->setEnabled(true);
    form->ShowConferenceStatusButton->click();
    EXPECT_EQ(1, statistics.count());
    NDTestLogCapture capture;
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnCameraSetupButton"));
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "Requesting Camera configuration"));
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(ND_REQUEST_TYPE_DEVICE_SETUP, sent[0]->GetRequestType());
    EXPECT_EQ(0, static_cast<NDRequestResponseDeviceSetup*>(sent[0])->GetDevice());
    Clear();
    form->pushButtonRestartSpeaker->click();
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE, sent[0]->GetRequestType());
    EXPECT_EQ(ND_VOLUME_OR_MUTE_RESTART_SPEAKER_MANAGER,
              static_cast<NDRequestResponseSetVolumeOrMute*>(sent[0])->GetDeviceType());
    Clear();
    // The camera button itself stays dark and unconnected.
    EXPECT_FALSE(form->CameraSetupButton->isEnabled());

    // A refresh of a hidden window asks for the devices page; its answer refills the lists.
    window->hide();
    window->OnRefreshDevices();
    auto devices = Sent(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES);
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ(1u, sent.size());
    sent.clear();
    devices[0]->SetDevicesMicrophones({PagesDevice("New mic")});
    devices[0]->SetStatus(1);
    window->OnResponse(devices[0]);
    ASSERT_EQ(1, form->RecordDeviceList->count());
    EXPECT_EQ("New mic", form->RecordDeviceList->item(0)->text());
}

TEST(NDConfigurationWindowPagesController, RequestsThroughTheControllerAreFreed)
{
    // The real controller routes the window's device requests to the bridge, which frees them;
    // every message is gone when the harness is.
    NDConfigurationTestController h;
    h.controller->ShowConfigurationWindow();
    NDConfigurationWindow* window = h.controller->GetConfigurationWindow();
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(h.AnswerReads(5));
    QMetaObject::invokeMethod(window, "OnCameraSetupButton");
    window->GetForm()->pushButtonRestartSpeaker->click();
    ASSERT_TRUE(h.bridge->WaitForRequests(2, 20000));
    const auto requests = h.bridge->Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(ND_REQUEST_TYPE_DEVICE_SETUP, requests[0].request->GetRequestType());
    EXPECT_EQ(ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE, requests[1].request->GetRequestType());
    // Control then L: the controller sends one log-control request of kind 1.
    QTest::keyRelease(window, Qt::Key_Control);
    QTest::keyRelease(window, Qt::Key_L);
    ASSERT_TRUE(h.bridge->WaitForRequests(3, 20000));
    const auto all = h.bridge->Requests();
    ASSERT_EQ(3u, all.size());
    ASSERT_EQ(ND_REQUEST_TYPE_LOG_CONTROL, all[2].request->GetRequestType());
    for (NDRequestResponse* request : h.bridge->TakeRequests()) delete request;
    window->hide();
}

TEST_F(NDConfigurationPagesTest, PasswordFieldEditsThePasswordItself)
{
    Load(
        [](auto* a)
        {
            a->SetNetworkMediaPortRangeTo(6);
            a->SetNetworkWebProxyPassword("abc");
        });
    form->SectionsList->setCurrentRow(1);
    // Shown again, the window is made the active one as a click on it would.
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            window->activateWindow();
            return QApplication::activeWindow() == window.get();
        },
        20000));
    QLineEdit* field = form->WebProxyPasswordEdit;
    EXPECT_TRUE(QRegularExpression("^abc {1,3}$").match(field->text()).hasMatch());
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 20000));
    // Focused, the field holds the password itself: an edit in the middle stays where it is.
    EXPECT_EQ("abc", field->text());
    const QString marker = window->GetPasswordChangeMarker();
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, "d");
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClicks(field, " x");
    EXPECT_EQ(" xabcd", field->text());
    EXPECT_NE(marker, window->GetPasswordChangeMarker());
    EXPECT_TRUE(form->ConfigSaveButton->isEnabled());
    // Return ends the edit but the user may type on.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(" xabcd", field->text());
    // A backspace there takes the "x" before the cursor.
    QTest::keyClick(field, Qt::Key_Backspace);
    // Leaving the field shows it padded again; the password is kept as typed.
    form->WebProxyUsernameEdit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !field->hasFocus(); }, 20000));
    EXPECT_TRUE(QRegularExpression("^abcd {2,3}$").match(field->text()).hasMatch())
        << field->text().toStdString();
    EXPECT_EQ(" abcd", window->GetWebProxyPassword().toStdString());
    form->ConfigApplyButton->click();
    auto* update = TheUpdate();
    ASSERT_NE(nullptr, update);
    EXPECT_EQ(" abcd", update->GetNetworkWebProxyPassword().toStdString());
    Clear();

    // A stored password the user only passes through stays as the bridge marked it (a window of
    // its own: the offscreen platform activates a window only on its first show).
    Make();
    field = form->WebProxyPasswordEdit;
    Load(
        [](auto* a)
        {
            a->SetNetworkMediaPortRangeTo(6);
            a->SetNetworkWebProxyPassword("<ND-unchanged-password-mark>");
        });
    form->SectionsList->setCurrentRow(1);
    // Shown again, the window is made the active one as a click on it would.
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            window->activateWindow();
            return QApplication::activeWindow() == window.get();
        },
        20000));
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 20000));
    EXPECT_EQ("", field->text());
    form->WebProxyUsernameEdit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !field->hasFocus(); }, 20000));
    EXPECT_FALSE(field->text().isEmpty());
    EXPECT_FALSE(Changed());
    form->PlayToneCheckbox->click();
    form->ConfigApplyButton->click();
    update = TheUpdate();
    ASSERT_NE(nullptr, update);
    EXPECT_EQ("<ND-unchanged-password-mark>", update->GetNetworkWebProxyPassword());
}

TEST_F(NDConfigurationPagesTest, SlotsInTheirMetaObjectOrder)
{
    const char* expected[] = {
        "OnSectionChanged(int)",
        "OnApplyClicked()",
        "OnSaveClicked()",
        "OnUndoClicked()",
        "OnResponse(NDRequestResponse*)",
        "OnUpdateTimerTick()",
        "OnVideoAdvancedToggled(bool)",
        "OnMarkWhereDeviceSelectionIsRequired()",
        "OnDiagnosticsComplete(QString)",
        "OnHotKeyForLogFilterExpired()",
        "OnRefreshDevices()",
        "RequestStatusUpdateIfHDInformationNotAvailableYet()",
        "OnWebProxyPasswordChanged()",
        "OnWebProxyPasswordEditingFinished()",
        "OnConferenceStatusButton()",
        "OnGenerateDiagnostics()",
        "OnCameraSetupButton()",
        "OnDeviceRestartSpeaker()",
        "OnProxyLocalToggled(bool)",
        "OnProxyOSToggled(bool)",
        "OnUseAutomaticConfigurationScriptToggled(bool)",
        "OnUseProxyServerToggled(bool)",
        "OnDataChanged()",
        "OnDeviceChanged()",
        "OnCheckForUpdates()",
        "EnablePinSettingForMeetingRoom()",
        "on_ManageOSDEvices_clicked()",
    };
    const QMetaObject* meta = window->metaObject();
    std::vector<std::string> found;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (meta->method(i).methodType() == QMetaMethod::Slot)
            found.push_back(meta->method(i).methodSignature().toStdString());
    EXPECT_EQ(std::vector<std::string>(std::begin(expected), std::end(expected)), found);
}

TEST(NDConfigurationWindowPagesController, EchoRecommendationThroughTheController)
{
    // The controller hands the click's request to the bridge and routes the answer back.
    NDConfigurationTestController h;
    h.controller->ShowConfigurationWindow();
    NDConfigurationWindow* window = h.controller->GetConfigurationWindow();
    ASSERT_NE(nullptr, window);
    for (int kind = 0; kind < 5; ++kind)
    {
        ASSERT_TRUE(h.WaitForReads(1));
        for (NDRequestResponse* request : h.bridge->TakeRequests())
        {
            auto* read = static_cast<NDRequestResponseGetOrUpdateConfiguration*>(request);
            if (read->GetGoucRequestType() == ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES)
            {
                read->SetDevicesMicrophones({PagesDevice("Mic A"), PagesDevice("Mic B")});
                read->SetDevicesSpeakers({PagesDevice("Speaker")});
                read->SetDevicesSelectedMicrophone(0);
                read->SetDevicesSelectedSpeaker(0);
                read->SetDevicesEchoCancellation(true);
            }
            read->SetStatus(1);
            h.controller->OnPlugInResponse(read);
        }
    }
    Ui::NDConfigurationWindow* form = window->GetForm();
    ASSERT_EQ(2, form->RecordDeviceList->count());
    ASSERT_TRUE(form->EchoCancellationCheckbox->isChecked());
    form->RecordDeviceList->setCurrentRow(1);
    emit form->RecordDeviceList->itemClicked(form->RecordDeviceList->item(1));
    ASSERT_TRUE(h.bridge->WaitForRequests(1, 20000));
    auto requests = h.bridge->TakeRequests();
    ASSERT_EQ(1u, requests.size());
    ASSERT_EQ(ND_REQUEST_TYPE_ECHO_CANCELLATION, requests[0]->GetRequestType());
    auto* echo = static_cast<NDRequestResponseEchoCancellation*>(requests[0]);
    EXPECT_EQ(1u, echo->GetMicrophoneIndex());
    EXPECT_EQ(0, echo->GetSpeakerIndex());
    // The client advises against it for this pair.
    echo->SetAecEnabled(false);
    echo->SetStatus(1);
    QPointer<NDRequestResponse> watch(echo);
    h.controller->OnPlugInResponse(echo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 20000));
    EXPECT_FALSE(form->EchoCancellationCheckbox->isChecked());
    EXPECT_TRUE(form->AutoAdjustMicLevelCheckbox->isChecked());
    // Echo cancellation was on in the saved state: the answer is a change.
    EXPECT_TRUE(form->UndoButton->isEnabled());
    window->hide();
}
