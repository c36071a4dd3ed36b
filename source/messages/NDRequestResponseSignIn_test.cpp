// Sign-in and portal messages: the login's trimmed texts, defaults, copy and shared banner, the
// banner read from the client's record, the login's guarded fields across two threads, the
// portal-history parser and printout, the portal-type construction log, and the connectivity
// values. No password reaches the log at any step.

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "NDLog.h"
#include "NDMessageTestSupport.h"
#include "NDRequestResponseBackendConnectivityStatusChange.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseLoginWelcomeBanner.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePortalType.h"
#include "NDTestSupport.h"

namespace
{
const char kPassword[] = "S3cret-Pa55word";

class NDSignInMessagesTest : public NDMessageTest
{
};

// A record laid out field by field as the client library writes it: texts NUL-terminated in
// their slots, the numbers as native 32-bit words.
class RecordWriter
{
public:
    explicit RecordWriter(std::size_t size) : bytes(size, std::byte{0}) {}
    void Text(std::size_t offset, const QByteArray& text)
    {
        std::memcpy(bytes.data() + offset, text.constData(), static_cast<std::size_t>(text.size()));
    }
    void Word(std::size_t offset, quint32 value)
    {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }
    std::span<const std::byte> Span() const { return bytes; }

    std::vector<std::byte> bytes;
};

// The banner record: 2048 + 2048 + 64 bytes of texts, count, status, five attempts of 3 x 64.
RecordWriter BannerRecord(quint32 count)
{
    RecordWriter record(5128);
    record.Text(0, QString::fromUtf8("Authorised use only – «ok»").toUtf8());
    record.Text(2048, QString::fromUtf8("Willkommen, Jürgen").toUtf8());
    record.Text(4096, "2027-01-31");
    record.Word(4160, count);
    record.Word(4164, 0);
    for (quint32 i = 0; i < 5; ++i)
    {
        const std::size_t base = 4168 + i * 192;
        record.Text(base, "Result" + QByteArray::number(i));
        record.Text(base + 64, "10.0.0." + QByteArray::number(i));
        record.Text(base + 128, "2026-12-2" + QByteArray::number(i) + "T10:00:00.000+01:00");
    }
    return record;
}

bool LogHas(const NDTestLogCapture& log, const std::string& text)
{
    for (const auto& record : log.Records())
        if (record.message.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(NDSignInMessagesTest, LoginTrimsDefaultsAndCopiesWithTheSameBanner)
{
    NDTestLogCapture log;
    {
        NDRequestResponseLogin login(" \tuser1 \t", kPassword, "\t portal.example \t", true, false);
        EXPECT_EQ(ND_REQUEST_TYPE_LOGIN, login.GetRequestType());
        EXPECT_EQ("user1", login.GetUserName());
        EXPECT_EQ("portal.example", login.GetPortal());
        EXPECT_EQ(kPassword, login.GetPassword());
        EXPECT_EQ(3, login.GetSignInSource());
        EXPECT_EQ(0, login.GetResponseKind());
        EXPECT_TRUE(login.IsPortalHistoryRefresh());
        EXPECT_FALSE(login.IsAutoLogin());
        for (bool flag :
             {login.IsSecureConnection(), login.IsExternalLogin(), login.GetShowLoginOption(),
              login.IsLoginDespiteServerIdentityNotVerified(), login.IsGuestLogin(),
              login.IsInternalLogin(), login.IsBannerAcknowledged(), login.IsLoginBannerShown(),
              login.IsWelcomeBannerShown(), login.IsCacLogin(), login.IsCacLoginConfirmed()})
            EXPECT_FALSE(flag);
        EXPECT_TRUE(login.GetTenant().isEmpty());
        EXPECT_TRUE(login.GetDisplayName().isEmpty());
        EXPECT_EQ(0, login.GetCacCertificateIndex());
        const auto banner = login.GetLoginWelcomeBanner();
        ASSERT_FALSE(banner.isNull());
        EXPECT_TRUE(banner->GetLoginBannerText().isEmpty());
        EXPECT_TRUE(banner->GetWelcomeBannerText().isEmpty());
        EXPECT_TRUE(banner->GetLoginAttempts().isEmpty());

        NDRequestResponseLogin other("a", "b", "c", false, true);
        EXPECT_FALSE(other.IsPortalHistoryRefresh());
        EXPECT_TRUE(other.IsAutoLogin());

        login.SetStatus(1);
        login.SetErrorCode(6);
        login.SetTenant("tenant1");
        login.SetDisplayName("User One");
        login.SetSignInSource(2);
        login.SetResponseKind(2);
        login.SetGuestLogin(true);
        login.SetPortalService("svc");
        login.SetCacCertificate("cert");
        login.SetCacCertificateIndex(4);
        login.SetBannerAcknowledged(true);
        NDRequestResponseLogin copy(login);
        EXPECT_NE(login.GetRequestId(), copy.GetRequestId());
        EXPECT_EQ(0, copy.GetStatus());
        EXPECT_EQ(0, copy.GetErrorCode());
        EXPECT_EQ(login.GetLoginWelcomeBanner().data(), copy.GetLoginWelcomeBanner().data());
        // The copy stores the trimmed texts: setting nothing, the getters agree untrimmed.
        EXPECT_EQ("user1", copy.GetUserName());
        EXPECT_EQ("portal.example", copy.GetPortal());
        EXPECT_EQ("tenant1", copy.GetTenant());
        EXPECT_EQ("User One", copy.GetDisplayName());
        EXPECT_EQ(2, copy.GetSignInSource());
        EXPECT_EQ(2, copy.GetResponseKind());
        EXPECT_TRUE(copy.IsGuestLogin());
        EXPECT_TRUE(copy.IsBannerAcknowledged());
        EXPECT_TRUE(copy.IsPortalHistoryRefresh());
        EXPECT_EQ("svc", copy.GetPortalService());
        EXPECT_EQ("cert", copy.GetCacCertificate());
        EXPECT_EQ(4, copy.GetCacCertificateIndex());

        QSharedPointer<NDRequestResponseLoginWelcomeBanner> replaced(
            new NDRequestResponseLoginWelcomeBanner(BannerRecord(2).Span()));
        copy.SetLoginWelcomeBanner(replaced);
        login.SetStatus(2);
        EXPECT_EQ(replaced.data(), copy.GetLoginWelcomeBanner().data());
        EXPECT_NE(replaced.data(), login.GetLoginWelcomeBanner().data());
    }
    EXPECT_FALSE(LogHas(log, kPassword));
}

TEST_F(NDSignInMessagesTest, BannerFromTheClientRecord)
{
    RecordWriter record = BannerRecord(3);
    NDRequestResponseLoginWelcomeBanner banner(record.Span());
    EXPECT_EQ(QString::fromUtf8("Authorised use only – «ok»"), banner.GetLoginBannerText());
    EXPECT_EQ(QString::fromUtf8("Willkommen, Jürgen"), banner.GetWelcomeBannerText());
    EXPECT_EQ("2027-01-31", banner.GetPasswordExpiryDate());
    ASSERT_EQ(3, banner.GetLoginAttempts().size());
    for (int i = 0; i < 3; ++i)
    {
        const auto& attempt = banner.GetLoginAttempts()[i];
        EXPECT_EQ(QString("Result%1").arg(i), attempt->GetResult());
        EXPECT_EQ(QString("10.0.0.%1").arg(i), attempt->GetSourceIPAddress());
        EXPECT_EQ(QString("2026-12-2%1T10:00:00.000+01:00").arg(i), attempt->GetAttemptTime());
    }
    // Emptied first: the same record again gives the same three.
    banner.SetLoginAttempts(record.Span());
    ASSERT_EQ(3, banner.GetLoginAttempts().size());
    EXPECT_EQ("Result2", banner.GetLoginAttempts()[2]->GetResult());

    // A count above five reads five; a text filling its whole slot is cut to 63 characters.
    RecordWriter full = BannerRecord(9);
    full.Text(4168, QByteArray(64, 'r'));
    banner.SetLoginAttempts(full.Span());
    ASSERT_EQ(5, banner.GetLoginAttempts().size());
    EXPECT_EQ(QString(63, 'r'), banner.GetLoginAttempts()[0]->GetResult());
    EXPECT_EQ("10.0.0.0", banner.GetLoginAttempts()[0]->GetSourceIPAddress());

    NDRequestResponseLoginWelcomeBanner none(BannerRecord(0).Span());
    EXPECT_TRUE(none.GetLoginAttempts().isEmpty());
    EXPECT_FALSE(none.GetLoginBannerText().isEmpty());

    RecordWriter noBanner = BannerRecord(1);
    noBanner.Word(4164, 1001);
    EXPECT_EQ(NDRequestResponseLoginWelcomeBanner::kStatusNoBanner,
              NDRequestResponseLoginWelcomeBanner::RecordStatus(noBanner.Span()));
    // A record of the wrong size reads nothing.
    RecordWriter shortRecord(100);
    NDRequestResponseLoginWelcomeBanner empty(shortRecord.Span());
    EXPECT_TRUE(empty.GetLoginBannerText().isEmpty());
    EXPECT_TRUE(empty.GetLoginAttempts().isEmpty());
}

// The bridge thread completes the answer while the GUI thread reads it; under TSan a field
// touched without the lock is reported.
TEST_F(NDSignInMessagesTest, GuardedLoginFieldsAcrossTwoThreads)
{
    NDRequestResponseLogin login("u", kPassword, "p", true, false);
    std::vector<QSharedPointer<NDRequestResponseLoginWelcomeBanner>> banners;
    for (int i = 0; i < 4; ++i) banners.emplace_back(new NDRequestResponseLoginWelcomeBanner);
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                login.SetLoginWelcomeBanner(banners[i % 4]);
                login.SetTenant(QString("tenant%1").arg(i % 4));
                login.SetDisplayName(QString("name%1").arg(i % 4));
                login.SetBannerAcknowledged(i % 2 == 0);
            }
            done = true;
        });
    int reads = 0;
    bool seenOnlyKnown = true;
    while (!done || reads < 100)
    {
        const auto banner = login.GetLoginWelcomeBanner();
        bool known = false;
        for (const auto& b : banners) known = known || b == banner;
        seenOnlyKnown = seenOnlyKnown && (known || banner->GetLoginAttempts().isEmpty());
        const QString tenant = login.GetTenant();
        seenOnlyKnown = seenOnlyKnown && (tenant.isEmpty() || tenant.startsWith("tenant"));
        const QString name = login.GetDisplayName();
        seenOnlyKnown = seenOnlyKnown && (name.isEmpty() || name.startsWith("name"));
        (void)login.IsBannerAcknowledged();
        ++reads;
    }
    writer.join();
    EXPECT_TRUE(seenOnlyKnown);
    EXPECT_EQ(banners[3].data(), login.GetLoginWelcomeBanner().data());
    EXPECT_EQ("tenant3", login.GetTenant());
    EXPECT_FALSE(login.IsBannerAcknowledged());
}

// The history record: five slots of 392 bytes, then the count of used slots.
RecordWriter HistoryRecord(const std::vector<QByteArray>& entries, quint32 count)
{
    RecordWriter record(1964);
    for (std::size_t i = 0; i < entries.size(); ++i) record.Text(i * 392, entries[i]);
    record.Word(1960, count);
    return record;
}

TEST_F(NDSignInMessagesTest, PortalHistoryEntries)
{
    const struct
    {
        const char* entry;
        bool kept;
        const char* portal;
        const char* user;
    } cases[] = {
        {"portal=portal1&un=user1", true, "portal1", "user1"},
        {"un=user1&portal=portal1", true, "portal1", "user1"},
        {"portal=portal1", false, "", ""},
        {"portal=&un=user1", false, "", ""},
        {"Portal=portal1&un=user1", false, "", ""},
        {"portal=portal1&un", true, "portal1", ""},
        {"portal=a=b&un=c", true, "a", "c"},
        {"portal=a&portal=b&un=c", true, "b", "c"},
        {"&&", false, "", ""},
        {"portal=p%1&un=%2x", true, "p%1", "%2x"},
    };
    for (const auto& c : cases)
    {
        NDTestLogCapture log;
        NDRequestResponsePortalHistory history;
        history.ParseClientHistory(HistoryRecord({c.entry}, 1).Span());
        ASSERT_EQ(c.kept ? 1 : 0, history.GetHistory().size()) << c.entry;
        if (c.kept)
        {
            EXPECT_EQ(c.portal, history.GetHistory()[0]->GetPortal()) << c.entry;
            EXPECT_EQ(c.user, history.GetHistory()[0]->GetUserName()) << c.entry;
            EXPECT_TRUE(history.GetHistory()[0]->GetPassword().isEmpty());
            EXPECT_TRUE(history.GetHistory()[0]->GetTime().isNull());
            EXPECT_TRUE(LogHas(
                log, std::string(" ........portal=(") + c.portal + ") user=(" + c.user + ")"))
                << c.entry;
        }
    }
}

TEST_F(NDSignInMessagesTest, PortalHistoryRecordOrderCountAndPrintout)
{
    NDTestLogCapture log;
    NDRequestResponsePortalHistory history;
    history.ParseClientHistory(
        HistoryRecord({"portal=one.example&un=ann", "portal=two.example&un=bob", "bad",
                       "portal=four.example&un=dan", "portal=five.example&un=eve"},
                      4)
            .Span());
    ASSERT_EQ(3, history.GetHistory().size());
    EXPECT_EQ("one.example", history.GetHistory()[0]->GetPortal());
    EXPECT_EQ("two.example", history.GetHistory()[1]->GetPortal());
    EXPECT_EQ("four.example", history.GetHistory()[2]->GetPortal());
    // Parsing again rebuilds the list; a count above five reads five slots.
    history.ParseClientHistory(HistoryRecord({"portal=x&un=y"}, 99).Span());
    ASSERT_EQ(1, history.GetHistory().size());

    NDTestLogCapture emptyLog;
    history.ParseClientHistory(HistoryRecord({"portal=x&un=y"}, 0).Span());
    EXPECT_TRUE(history.GetHistory().isEmpty());
    std::vector<std::string> lines;
    for (const auto& record : emptyLog.Records("AppGui"))
        lines.push_back(record.message.substr(0, record.message.find('\t')));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(" ******number of server = 0", lines[0]);
    EXPECT_EQ(" ***************", lines[1]);
    for (const auto& record : emptyLog.Records("AppGui"))
        EXPECT_EQ(ND_LOG_DEBUG, static_cast<int>(record.level));
    EXPECT_TRUE(LogHas(log, " ******number of server = 3"));
    EXPECT_TRUE(LogHas(log, " ........portal=(two.example) user=(bob)"));
}

TEST_F(NDSignInMessagesTest, PortalTypeLogsItsLifeAndConnectivityKeepsItsThreeValues)
{
    NDTestLogCapture log;
    QString address;
    int id = 0;
    {
        NDRequestResponsePortalType type(QStringLiteral("portal.example"));
        EXPECT_EQ(ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE, type.GetRequestType());
        EXPECT_EQ(1, type.GetPortalType());
        EXPECT_EQ("portal.example", type.GetPortal());
        address = QString::number(reinterpret_cast<quintptr>(&type), 16);
        id = type.GetRequestId();
        NDRequestResponsePortalType plain;
        EXPECT_EQ(1, plain.GetPortalType());
        EXPECT_TRUE(plain.GetPortal().isEmpty());
        NDRequestResponsePortalType cac(NDEnumDefs::PortalTypeClientCertificate);
        EXPECT_EQ(4, cac.GetPortalType());
    }
    const std::string constructed =
        QString(" ........CONSTRUCTED! (%1), request Id=(%2)").arg(address).arg(id).toStdString();
    const std::string destructed =
        QString(" ........DESTRUCTED! (%1), request Id=(%2)").arg(address).arg(id).toStdString();
    bool sawConstructed = false;
    bool sawDestructed = false;
    for (const auto& record : log.Records("AppGui"))
    {
        if (record.message.rfind(constructed, 0) == 0)
        {
            sawConstructed = true;
            EXPECT_EQ(ND_LOG_INFO, static_cast<int>(record.level));
            EXPECT_NE(std::string::npos, record.function.find("Init"));
        }
        if (record.message.rfind(destructed, 0) == 0)
            sawDestructed = sawConstructed;
    }
    EXPECT_TRUE(sawConstructed);
    EXPECT_TRUE(sawDestructed);

    NDRequestResponseBackendConnectivityStatusChange change;
    for (int value : {0, 1, 2})
    {
        change.SetStatus(value);
        EXPECT_EQ(value, change.GetStatus());
    }
    for (int value : {-1, 3, 1000})
    {
        change.SetStatus(value);
        EXPECT_EQ(0, change.GetStatus()) << value;
    }

    NDRequestResponseGetChangePasswordHtmlUrl forgot(1);
    forgot.SetPortal("http://p.example");
    forgot.SetUrl("http://p.example/forgot");
    NDRequestResponseGetChangePasswordHtmlUrl kept(forgot);
    EXPECT_NE(forgot.GetRequestId(), kept.GetRequestId());
    EXPECT_EQ(1, kept.GetUrlKind());
    EXPECT_EQ("http://p.example", kept.GetPortal());
    EXPECT_EQ("http://p.example/forgot", kept.GetUrl());
    EXPECT_EQ(0, NDRequestResponseGetChangePasswordHtmlUrl().GetUrlKind());
}
}  // namespace
