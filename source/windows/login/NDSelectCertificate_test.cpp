// The client-certificate selection dialog over a test certificate service: what it lists and
// preselects, what Continue writes into the sign-in and the settings, the selection's effect on
// Continue, and the confirmed sign-in's road through the controller to the bridge.

#include "NDSelectCertificate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "NDCallPromptTestSupport.h"
#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDPlatformServices.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDTestSupport.h"

namespace
{
class ListingCertificateService : public NDCertificateService
{
public:
    explicit ListingCertificateService(QStringList texts) : texts(std::move(texts)) {}
    int VerifyFileSignature(const QString&) override { return 1; }
    QStringList GetCertificates() override { return texts; }

private:
    QStringList texts;
};

// While it lives, the program's certificate service lists these texts (or, with a null list,
// there is no service at all).
class CertificateServiceScope
{
public:
    explicit CertificateServiceScope(const QStringList* texts)
    {
        if (texts == nullptr)
            NDSetCertificateServiceFactory([] { return QSharedPointer<NDCertificateService>(); });
        else
            NDSetCertificateServiceFactory(
                [list = *texts] {
                    return QSharedPointer<NDCertificateService>(
                        new ListingCertificateService(list));
                });
    }
    ~CertificateServiceScope() { NDSetCertificateServiceFactory(nullptr); }
    CertificateServiceScope(const CertificateServiceScope&) = delete;
    CertificateServiceScope& operator=(const CertificateServiceScope&) = delete;
};

NDRequestResponseLogin* HeldCertificateLogin()
{
    auto* login = new NDRequestResponseLogin(QStringLiteral("u"), QStringLiteral("p"),
                                             QStringLiteral("https://p.example"), false, false);
    login->SetCacLogin(true);
    return login;
}

std::vector<std::string> CertificateEntries(const QListWidget* list)
{
    std::vector<std::string> names;
    for (int row = 0; row < list->count(); ++row)
        names.push_back(list->item(row)->text().toStdString());
    return names;
}

class NDCertificateSelection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(english.Loaded());
        NDSettings()->clear();
        liveBefore = NDRequestResponseLiveCount();
    }
    void TearDown() override
    {
        NDSettings()->clear();
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }

    NDTestEnglishCatalogue english;
    int liveBefore = 0;
};
}  // namespace

TEST_F(NDCertificateSelection, ListPreselectionAndSerial)
{
    const QStringList abc = {"A\n1", "B\n2", "C\n3"};
    const QStringList twoB = {"B\n1", "A\n5", "B\n2"};
    const QStringList nameOnly = {"Only a name"};
    const QStringList none;
    const struct
    {
        const char* name;
        const QStringList* texts;  // null: no service
        const char* stored;        // general/LastCertificate, null for absent
        std::vector<std::string> entries;
        int current;
        const char* serial;
        bool enabled;
    } rows[] = {
        {"stored B", &abc, "B", {"A", "B", "C"}, 1, "2", true},
        {"nothing stored", &abc, nullptr, {"A", "B", "C"}, 0, "1", true},
        {"stored name unknown", &abc, "Z", {"A", "B", "C"}, 0, "1", true},
        {"two entries named B", &twoB, "B", {"B", "A", "B"}, 2, "2", true},
        {"no second line", &nameOnly, nullptr, {"Only a name"}, 0, "", true},
        {"empty list", &none, "B", {}, -1, "", false},
        {"no service", nullptr, "B", {}, -1, "", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        NDSettings()->clear();
        if (row.stored != nullptr)
            NDSettingsWrite(QStringLiteral("general"), QStringLiteral("LastCertificate"),
                            QString::fromLatin1(row.stored));
        CertificateServiceScope service(row.texts);
        QPointer<NDRequestResponseLogin> login = HeldCertificateLogin();
        NDSelectCertificate dialog(nullptr, nullptr, login);
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("listCertificates"));
        auto* serial = dialog.findChild<QLabel*>(QStringLiteral("label_CertificateSerial"));
        auto* proceed = dialog.findChild<QPushButton*>(QStringLiteral("CertificateContinueButton"));
        ASSERT_NE(nullptr, list);
        ASSERT_NE(nullptr, serial);
        ASSERT_NE(nullptr, proceed);
        EXPECT_EQ(row.entries, CertificateEntries(list));
        EXPECT_EQ(row.current, list->currentRow());
        EXPECT_EQ(row.serial, serial->text().toStdString());
        EXPECT_EQ(row.enabled, proceed->isEnabled());
        EXPECT_EQ("Log in", proceed->text().toStdString());
        // Continue without an entry sends nothing; the unconfirmed sign-in goes with the dialog.
        QSignalSpy sent(&dialog, &NDSelectCertificate::SendRequest);
        if (!row.enabled)
        {
            dialog.OnContinue();
            EXPECT_EQ(0, sent.count());
            EXPECT_FALSE(login->IsCacLoginConfirmed());
        }
    }
}

TEST_F(NDCertificateSelection, SelectionDrivesContinue)
{
    const QStringList abc = {"A\n1", "B\n2", "C\n3"};
    CertificateServiceScope service(&abc);
    NDSelectCertificate dialog(nullptr, nullptr, HeldCertificateLogin());
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("listCertificates"));
    auto* serial = dialog.findChild<QLabel*>(QStringLiteral("label_CertificateSerial"));
    auto* proceed = dialog.findChild<QPushButton*>(QStringLiteral("CertificateContinueButton"));
    ASSERT_TRUE(proceed->isEnabled());
    list->clearSelection();
    EXPECT_FALSE(proceed->isEnabled());
    EXPECT_TRUE(serial->text().isEmpty());
    list->setCurrentRow(2);
    EXPECT_TRUE(proceed->isEnabled());
    EXPECT_EQ("3", serial->text().toStdString());
}

TEST_F(NDCertificateSelection, ContinueConfirmsTheSignInThroughTheController)
{
    const QStringList abc = {"A\n1", "B\n2", "C\n3"};
    CertificateServiceScope service(&abc);
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("LastCertificate"),
                    QStringLiteral("B"));
    NDRecordingBridge* bridge = nullptr;
    auto* controller =
        new NDController(nullptr, [&bridge] { return bridge = new NDRecordingBridge; });
    QPointer<NDRequestResponseLogin> login = HeldCertificateLogin();
    controller->OnRequest(login);
    QPointer<NDSelectCertificate> dialog = controller->GetSelectCertificateWindow().data();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    QSignalSpy sent(dialog.data(), &NDSelectCertificate::SendRequest);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CertificateContinueButton")),
                      Qt::LeftButton);
    ASSERT_EQ(1, sent.count());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(nullptr, dialog->GetLoginRequest());
    // The name, not the serial number, is what is remembered.
    EXPECT_EQ("B", NDSettingsRead(QStringLiteral("general"), QStringLiteral("LastCertificate"))
                       .toString()
                       .toStdString());
    QCoreApplication::processEvents();
    bridge->RunOnBridgeThread([] {});
    std::vector<NDRequestResponse*> arrived = bridge->TakeRequests();
    NDRequestResponseLogin* confirmed = nullptr;
    for (NDRequestResponse* request : arrived)
        if (request->GetRequestType() == ND_REQUEST_TYPE_LOGIN)
            confirmed = static_cast<NDRequestResponseLogin*>(request);
    ASSERT_EQ(login.data(), confirmed);
    EXPECT_TRUE(confirmed->IsCacLoginConfirmed());
    EXPECT_EQ("B", confirmed->GetCacCertificate().toStdString());
    EXPECT_EQ(1, confirmed->GetCacCertificateIndex());
    for (NDRequestResponse* request : arrived) delete request;
    NDTestDeleteLongLivedWindows(controller);
    delete controller;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}
