// Signing in through the client bridge over the scripted client library: the login record, the
// library's sign-in events, remembered credentials, portal features and banners, login type,
// history, the certificate exception and the password change. Records are built with the record
// writer from the field tables, not from the interface header.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QReadLocker>
#include <QThread>
#include <algorithm>
#include <cstddef>
#include <memory>

#include "NDBridgeHostTestSupport.h"
#include "NDClientRecordWriter.h"
#include "NDControllerHarness.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDLoginInfo.h"
#include "NDLoginInfoCache.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePortalType.h"
#include "NDScriptedClientLibrary.h"
#include "NDSecretStoreDouble.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"
#include "NabroClientConfigurationRecord.h"

namespace
{
// The two umlauts take two bytes each in UTF-8 and one in Latin-1, so the encodings differ. A
// login record that was written in the wrong encoding shows, and TearDown has to search for both
// forms.
const QString kNDSignInTestPassword = QStringLiteral("p\u00e4ssw\u00f6rd");
// Plain ASCII, so UTF-8 and Latin-1 give the same bytes and TearDown searches for one form only.
const QString kNDSignInTestSecondPassword = QStringLiteral("zweites-Geheimnis-42");

// The payload of event 2300, the result of a sign-in. The tests use result 0 for success. The
// portal counts in the answer only for result 60, where it comes back as the portal service.
QByteArray NDSignInTestLoginOut(uint32_t result, const QByteArray& portal = QByteArray(),
                                const QByteArray& user = QByteArray())
{
    return NDClientRecordWriter().U32(result).Text(portal, 257).Text(user, 128).Bytes();
}

// The payload of event 300. The tests pass origin 3 for a sign-in by the user and origin 2
// together with the guest byte.
QByteArray NDSignInTestSignIn(uint8_t guest, uint8_t showLogin, uint32_t origin, uint8_t secure)
{
    return NDClientRecordWriter()
        .U32(1)
        .U8(guest)
        .U8(0)
        .U8(showLogin)
        .U32(origin)
        .U8(secure)
        .Bytes();
}

// The payload of event 2304. The reason decides how the bridge reads it: 0 with an error is a
// sign-in that failed, 1 follows a requested sign-off, 2 is the server's sign-out and 4 a refusal
// by the portal. For reason 0 the error is mapped to the answer's error code, for example 60 to 6.
QByteArray NDSignInTestSignedOut(uint32_t reason, uint32_t error)
{
    return NDClientRecordWriter().U32(reason).U32(error).U32(0).Bytes();
}

// The payload of event 201900. Status 1 lets the sign-in go on to the portal features, and the
// token byte then decides whether the password or only the token flag is remembered. Status 0 ends
// the sign-in as failed.
QByteArray NDSignInTestStatus(uint8_t status, uint8_t token)
{
    return NDClientRecordWriter().U8(status).U8(token).Bytes();
}

// The payload of event 202001, a sign-in started outside the controller. Mode 0 produces a notice
// to the controller, mode 1 produces nothing.
QByteArray NDSignInTestLoginStarted(uint32_t mode, const QByteArray& portal, const QByteArray& user,
                                    uint8_t guest)
{
    return NDClientRecordWriter().U32(mode).Text(portal, 257).Text(user, 128).U8(guest).Bytes();
}

// The four numbers in front of a portal result: code at byte 0, error at 4, and the request id at
// 12. A portal request carries its id at byte 4 instead, so an id has to be copied from 4 to 12 to
// make a result match its request. The writer is returned unfinished so that the callers append
// their own body.
NDClientRecordWriter NDSignInTestHead(uint32_t code, uint32_t error, uint32_t requestId = 0)
{
    NDClientRecordWriter writer;
    writer.U32(code).U32(error).U32(200).U32(requestId);
    return writer;
}

// A features result: entries of {client feature id, enabled byte}; code 55 the anonymous one.
QByteArray NDSignInTestFeatures(const std::vector<std::pair<uint32_t, uint8_t>>& entries,
                                uint32_t error = 0, uint32_t code = 54, uint32_t requestId = 0)
{
    NDClientRecordWriter writer = NDSignInTestHead(code, error, requestId);
    // The count is the number of entries given, while the table behind it has 16 places whatever
    // the count. Unused places are written as zeros, so a list of two entries gives count 2 and 14
    // empty places. Pass at most 16 entries, or the count would exceed the table.
    writer.U32(1000).U32(static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < 16; ++i)
    {
        const auto entry = i < entries.size() ? entries[i] : std::pair<uint32_t, uint8_t>{0, 0};
        writer.U32(entry.first).U8(entry.second);
    }
    return writer.Bytes();
}

// The head's error stays 0 here. A banner failure is told by the result in the body, so a test for
// a failed banner request sets this result, for example 1001, and the texts must then be ignored.
QByteArray NDSignInTestBanners(uint32_t result, const QByteArray& loginText)
{
    NDClientRecordWriter writer = NDSignInTestHead(61, 0);
    writer.Text(loginText, 2048).Text("Welcome", 2048).Text("", 64).U32(0).U32(result);
    for (int i = 0; i < 15; ++i) writer.Text("", 64);
    return writer.Bytes();
}

// The login type result. The error goes into the head and the type into the body, so a test can
// combine an error with a type that would be valid by itself.
QByteArray NDSignInTestLoginType(uint32_t error, const QByteArray& address, uint32_t type)
{
    NDClientRecordWriter writer = NDSignInTestHead(81, error);
    return writer.U32(1000).Text(address, 257).U32(type).Bytes();
}

// The two texts fill 256 bytes and the other 614 are zeros. The record has to reach its full 870
// bytes, because a record of another size counts as refused.
QByteArray NDSignInTestCurrentUser(const QByteArray& userId, const QByteArray& displayName)
{
    QByteArray record = NDClientRecordWriter().Text(userId, 128).Text(displayName, 128).Bytes();
    record.append(QByteArray(870 - record.size(), '\0'));
    return record;
}

// The portal is the text that a sign-in made by the library itself is described with, as no login
// request can supply it then. Whatever follows it in the record is left zero up to the full 1204
// bytes.
QByteArray NDSignInTestConnectivity(uint8_t secure, const QByteArray& portal)
{
    QByteArray record = NDClientRecordWriter()
                            .Text("manager", 192)
                            .Text("443", 8)
                            .U8(secure)
                            .Text("", 64)
                            .Text("user", 190)
                            .Text(portal, 128)
                            .Bytes();
    record.append(QByteArray(1204 - record.size(), '\0'));
    return record;
}

// Two separate writers are needed because of the alignment. In the entity the two 129-byte texts
// end at 258, so the number goes to byte 260 of the entity. Written behind the flag byte by the
// same writer, it would land at 260 of the whole, which is only 259 of the entity.
QByteArray NDSignInTestSelfAccount(const QByteArray& displayName, const QByteArray& tenant)
{
    // The flag byte, then the entity record right after it (its own fields aligned within it).
    QByteArray entity = NDClientRecordWriter()
                            .Text("entity", 129)
                            .Text("", 129)
                            .U32(1)
                            .Text("", 129)
                            .Text(displayName, 128)
                            .Text("", 64)
                            .Text("", 128)
                            .Text(tenant, 128)
                            .Bytes();
    entity.append(QByteArray(1164 - entity.size(), '\0'));
    return QByteArray(1, '\1') + entity;
}

// The harness stores this text as the fields of a received message, so that a test can compare it
// after the message itself is gone. Flags print as 0 or 1, and the two banner flags stand next to
// each other, login banner first: "banners=10" means the login banner only. A message of another
// type gives an empty text.
QString NDSignInTestDescribe(const NDRequestResponse* message)
{
    if (const auto* login = dynamic_cast<const NDRequestResponseLogin*>(message))
        return QStringLiteral(
                   "kind=%1 notify=%2 guest=%3 show=%4 user=%5 portal=%6 service=%7 "
                   "banners=%8%9 display=%10 tenant=%11")
            .arg(login->GetSignInSource())
            .arg(login->GetResponseKind())
            .arg(login->IsGuestLogin())
            .arg(login->GetShowLoginOption())
            .arg(login->GetUserName(), login->GetPortal(), login->GetPortalService())
            .arg(login->IsLoginBannerShown())
            .arg(login->IsWelcomeBannerShown())
            .arg(login->GetDisplayName(), login->GetTenant());
    if (const auto* type = dynamic_cast<const NDRequestResponsePortalType*>(message))
        return QStringLiteral("type=%1 address=%2")
            .arg(type->GetPortalType())
            .arg(type->GetPortal());
    if (const auto* page = dynamic_cast<const NDRequestResponseGetChangePasswordHtmlUrl*>(message))
        return QStringLiteral("kind=%1 portal=%2 url=%3")
            .arg(page->GetUrlKind())
            .arg(page->GetPortal(), page->GetUrl());
    if (const auto* history = dynamic_cast<const NDRequestResponsePortalHistory*>(message))
    {
        QStringList items;
        for (const auto& item : history->GetHistory())
            items << item->GetPortal() + QLatin1Char('|') + item->GetUserName();
        return items.join(QLatin1Char(','));
    }
    return QString();
}

// A file that cannot be opened gives an empty array instead of a failure.
QByteArray NDSignInTestFileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The usual order in a test is: script the library's answers and change the options, call
// MakeBridge, send requests or emit library events, then compare what the controller received and
// what the library was sent. The bridge works on its own thread, so its state is read through
// OnBridge. TearDown ends the bridge and runs the leak and secret checks for each test.
class NDSignInFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Counted before a bridge exists. TearDown expects the same number again, so a request
        // that nobody deletes, or one that is deleted twice, fails the test that caused it.
        liveAtStart = NDRequestResponseLiveCount();
        // The settings outlive a single test. Credentials or guest features left by an earlier one
        // would otherwise start a remembered sign-in or switch chats off here.
        for (const char* key : {"IsValidToken", "LastUser", "LastPassword", "LastPortal"})
            NDSettings()->remove(QLatin1String(key));
        NDSettings()->remove(QStringLiteral("GuestFeatures"));
        // Short waits keep the tests quick: after a portal time-out the features are asked again
        // 50 ms later, and tests wait for that second request to be sent instead of sleeping.
        options.timings.retryPortalFeaturesMs = 50;
        options.timings.registerWindowWaitMs = 20;
        // A store in memory by default. A test that needs another one replaces it in the options
        // before MakeBridge.
        options.secretStore = store;
    }

    void TearDown() override
    {
        // The bridge has to end first. Only then are its current request and the answers kept by
        // the harness released, and nothing more is written to the settings or the log while they
        // are searched.
        EndBridge();
        EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
        // No secret in the clear: neither the passwords nor the key in the settings or the log.
        NDSettings()->sync();
        // Read after the sync, since values that are still held in memory would not be in the file
        // yet.
        const QByteArray settings = NDSignInTestFileBytes(NDTestSettingsFilePath());
        std::vector<QByteArray> secrets = {kNDSignInTestPassword.toUtf8(),
                                           kNDSignInTestPassword.toLatin1(),
                                           kNDSignInTestSecondPassword.toUtf8()};
        const QByteArray key = store->Key();
        // An empty key has to be skipped: every byte array contains the empty one, so the search
        // below would fail without any secret being written. A real key is searched for raw, in
        // Base64 and in hexadecimal, the usual forms in which one would slip into a text.
        if (!key.isEmpty())
        {
            secrets.push_back(key);
            secrets.push_back(key.toBase64());
            secrets.push_back(key.toHex());
        }
        for (const QByteArray& secret : secrets)
        {
            EXPECT_FALSE(settings.contains(secret)) << "settings hold a secret";
            for (const NDTestLogRecord& record : capture.Records())
                EXPECT_FALSE(QByteArray::fromStdString(record.message).contains(secret))
                    << "logged: " << record.message;
        }
    }

    // The options go in with the constructor, so changes to them must come before this call. The
    // recorded library calls are cleared at the end, so that what the bridge sends while starting
    // does not count in the tests.
    void MakeBridge()
    {
        bridge = std::make_unique<NDNabroClientPlugIn>(library.Api(), options);
        harness = std::make_unique<NDControllerHarness>(bridge.get());
        harness->describe = NDSignInTestDescribe;
        // The controller keeps the answered sign-in; the bridge keeps it as its current request.
        harness->keep = [](const NDRequestResponse* message)
        {
            // Only a successful answer of kind 0 is kept. Notices of a sign-in found elsewhere
            // have status 1 too, but kind 1 or 2, and the bridge does not hold on to them; keeping
            // those would upset the count of live requests.
            const auto* login = dynamic_cast<const NDRequestResponseLogin*>(message);
            return login != nullptr && login->GetStatus() == 1 && login->GetResponseKind() == 0;
        };
        library.ClearCalls();
    }

    // The thread is stopped and waited for before its object is destroyed, and the harness goes
    // last so that it is still there for whatever the bridge sends while it ends. A test may call
    // this itself to restart the bridge; the call from TearDown then finds the new bridge, or none
    // and returns.
    void EndBridge()
    {
        if (!bridge)
            return;
        bridge->quit();
        bridge->wait();
        bridge.reset();
        harness.reset();
    }

    // Runs the function on the bridge's thread, behind everything already queued there, and blocks
    // until it is done. This is why the callers may capture locals by reference. It must not be
    // called from the bridge's thread itself, which would wait for itself forever.
    void OnBridge(const std::function<void()>& function)
    {
        QMetaObject::invokeMethod(bridge.get(), function, Qt::BlockingQueuedConnection);
    }

    // The library's event, handled once the bridge thread has run past it.
    void Emit(uint32_t event, const QByteArray& payload)
    {
        // A null array, as QByteArray() gives, means an event without a record. Event 2303 is sent
        // that way.
        if (payload.isNull())
            library.EmitNull(event);
        else
            library.Emit(event, payload);
        // The empty function is a barrier. It is queued behind the work for the event, so once it
        // returns the bridge has handled the event, and a check that nothing was sent means
        // something.
        OnBridge([] {});
    }

    // The request is handed over with Send, so the caller keeps no pointer to it. After the empty
    // call the bridge has taken the request and has sent the login, held it back or refused it.
    void Login(const QString& user, const QString& password, const QString& portal)
    {
        harness->Send(new NDRequestResponseLogin(user, password, portal, true, false));
        OnBridge([] {});
    }

    // Answers come to the test's thread as queued events, so they have to be delivered before the
    // list is read. The list holds everything since MakeBridge, notices and sign-outs included,
    // and is not emptied by reading.
    std::vector<NDControllerHarness::Received> Answers()
    {
        QCoreApplication::processEvents();
        return harness->ReceivedSoFar();
    }

    // The count is the total since MakeBridge, not the number of new messages. After two received
    // messages a test waits for 3 to get the next one.
    bool WaitAnswers(size_t count) { return harness->WaitFor(count, 3000); }

    // Looks at the calls since the last ClearCalls, in the order they were made. Requests to the
    // library are recorded under another function name and are not found here.
    std::vector<NDScriptedClientLibrary::Call> Events(uint32_t number)
    {
        std::vector<NDScriptedClientLibrary::Call> found;
        for (const auto& call : library.Calls())
            if (call.function == "SendEvent" && call.number == number)
                found.push_back(call);
        return found;
    }

    // The portal request codes sent so far.
    std::vector<uint32_t> PortalCodes()
    {
        std::vector<uint32_t> codes;
        // Every portal request goes out under the same event number; what it asks for is the code
        // in the first four bytes of its record. The bytes are copied because the record's data
        // need not be aligned for a direct read.
        for (const auto& call : Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP))
        {
            uint32_t code = 0;
            std::memcpy(&code, call.record.constData(), sizeof code);
            codes.push_back(code);
        }
        return codes;
    }

    // The codes counted in the tests are 54 for the portal features and 61 for the banners.
    int CountOf(uint32_t code)
    {
        const auto codes = PortalCodes();
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }

    // Null once a sign-in was refused or given up. After a success the request stays current,
    // since later feature and banner results still complete it.
    NDRequestResponseLogin* Current()
    {
        NDRequestResponseLogin* current = nullptr;
        OnBridge([&] { current = bridge->GetCurrentLoginRequest(); });
        return current;
    }

    static QString Setting(const char* key)
    {
        return NDSettingsRead(QString(), QLatin1String(key)).toString();
    }

    // A manual sign-in through to the signed-in answer: login, sign-in events, status, features.
    void SignInFully(const QString& user, const QString& password, const QString& portal,
                     bool token)
    {
        Login(user, password, portal);
        // The order matters. Event 300 describes the sign-in, 2303 completes it at the library,
        // and the status in 201900 makes the bridge remember the credentials and ask for the
        // features. The empty feature list has no banner in it, so the answer follows without a
        // banner request.
        Emit(300, NDSignInTestSignIn(0, 1, 3, 1));
        Emit(2303, QByteArray());
        Emit(201900, NDSignInTestStatus(1, token ? 1 : 0));
        Emit(200900, NDSignInTestFeatures({}));
    }

    int liveAtStart = 0;
    // Built with the fixture, before SetUp, so that it also holds what is logged while a bridge
    // starts.
    NDTestLogCapture capture;
    std::shared_ptr<NDMemorySecretStore> store = std::make_shared<NDMemorySecretStore>();
    // Declared before the bridge, which works with its interface, and therefore destroyed after
    // it. It also survives a restart of the bridge within a test, together with its scripted
    // answers.
    NDScriptedClientLibrary library;
    NDBridgeOptions options;
    std::unique_ptr<NDNabroClientPlugIn> bridge;
    std::unique_ptr<NDControllerHarness> harness;
};

using NDBridgeSignInManual = NDSignInFixture;
using NDBridgeSignInRemembered = NDSignInFixture;
using NDBridgeSignInFeatures = NDSignInFixture;
using NDBridgeSignInServices = NDSignInFixture;
}  // namespace

// ---- Manual sign-in ----

TEST_F(NDBridgeSignInManual, SendsTheLoginRecordCutToItsFieldsAndEntersState1)
{
    MakeBridge();
    // The scheme has 8 characters, so 292 more make 300. The portal field holds 257 bytes with its
    // NUL: 256 characters are sent and 44 are dropped. The address is cut, and the login still
    // goes out.
    const QString portal = QStringLiteral("https://") + QString(292, QLatin1Char('p'));
    ASSERT_EQ(portal.size(), 300);
    Login(QStringLiteral("anna"), kNDSignInTestPassword, portal);

    const auto sent = Events(NABRO_CLIENT_IN_EVENT_LOGIN);
    ASSERT_EQ(sent.size(), 1u);
    const QByteArray expected = NDClientRecordWriter()
                                    .Text(portal.toUtf8().left(256), 257)
                                    .Text("anna", 128)
                                    .Text(kNDSignInTestPassword.toUtf8(), 257)
                                    .U32(static_cast<uint32_t>(bridge->GetClientType()))
                                    .Bytes();
    EXPECT_EQ(sent[0].record, expected);
    EXPECT_EQ(sent[0].record.at(256), '\0');
    int state = 0;
    // State 1 means that the login is under way. It is read on the bridge's thread, which is the
    // one that changes it.
    OnBridge([&] { state = bridge->GetLoginState(); });
    EXPECT_EQ(state, 1);
    EXPECT_TRUE(Answers().empty());
    EXPECT_NE(Current(), nullptr);
}

TEST_F(NDBridgeSignInManual, RejectedSignInsAnswerWithTheirErrorCodes)
{
    MakeBridge();
    // Nothing happens for a success result or without a current request.
    Emit(2300, NDSignInTestLoginOut(401));
    EXPECT_TRUE(Answers().empty());
    Login(QStringLiteral("anna"), kNDSignInTestPassword, QStringLiteral("https://portal.test"));
    Emit(2300, NDSignInTestLoginOut(0));
    EXPECT_TRUE(Answers().empty());
    EXPECT_NE(Current(), nullptr);
    Emit(2300, QByteArray(10, '\0'));  // too short to be a record
    EXPECT_TRUE(Answers().empty());

    struct Row
    {
        uint32_t result;
        int errorCode;
        QString service;
    };
    // Result 60 alone takes the portal of the record over as the service. The other rows carry the
    // same portal in their record and must still answer with an empty service. Result 28 has no
    // reading of its own here and gives error 0.
    const std::vector<Row> rows = {{60, 6, QStringLiteral("https://other.test")},
                                   {302, 3, QString()},
                                   {401, 1, QString()},
                                   {406, 17, QString()},
                                   {407, 4, QString()},
                                   {28, 0, QString()}};
    // The first row needs no new login: the request sent above is still current, because the
    // success result and the short record did not answer it.
    size_t seen = 0;
    for (const Row& row : rows)
    {
        if (seen > 0)
            Login(QStringLiteral("anna"), kNDSignInTestPassword,
                  QStringLiteral("https://portal.test"));
        Emit(2300, NDSignInTestLoginOut(row.result, "https://other.test", "anna"));
        ASSERT_TRUE(WaitAnswers(++seen)) << row.result;
        const auto answer = Answers().back();
        EXPECT_EQ(answer.status, 2) << row.result;
        EXPECT_EQ(answer.errorCode, row.errorCode) << row.result;
        // The blank after the value belongs to the check. Without it an empty service would match
        // any service text.
        EXPECT_TRUE(answer.fields.contains(QStringLiteral("service=") + row.service + " "))
            << row.result << " " << answer.fields.toStdString();
        // A refused request is answered and dropped, and the state goes from 1 to 2. The next row
        // therefore has to log in again before its result can be answered.
        EXPECT_EQ(Current(), nullptr) << row.result;
        int state = 0;
        OnBridge([&] { state = bridge->GetLoginState(); });
        EXPECT_EQ(state, 2);
    }
}

// A sign-out that ends a sign-in under way sends two messages, first the failed answer and then
// SignedOut. The controller relies on that order. Without a sign-in to answer, SignedOut comes
// alone.
TEST_F(NDBridgeSignInManual, SignedOutAnswersAFailedSignInAndReportsTheServersSignOut)
{
    MakeBridge();
    Login(QStringLiteral("anna"), kNDSignInTestPassword, QStringLiteral("https://portal.test"));
    Emit(2304, NDSignInTestSignedOut(0, 6));
    ASSERT_TRUE(WaitAnswers(2));  // the answer and SignedOut
    auto received = Answers();
    EXPECT_EQ(received[0].what, "response");
    EXPECT_EQ(received[0].status, 2);
    EXPECT_EQ(received[0].errorCode, 0);
    EXPECT_EQ(received[1].what, "SignedOut");

    Login(QStringLiteral("anna"), kNDSignInTestPassword, QStringLiteral("https://portal.test"));
    Emit(2304, NDSignInTestSignedOut(0, 60));
    ASSERT_TRUE(WaitAnswers(4));
    received = Answers();
    // Error 60 gives code 6 as it does in event 2300, but this record has no portal, so the
    // service stays empty.
    EXPECT_EQ(received[2].errorCode, 6);
    EXPECT_TRUE(received[2].fields.contains("service= ")) << received[2].fields.toStdString();

    // The server's sign-out counts only for a completed sign-in.
    Emit(2304, NDSignInTestSignedOut(2, 0));
    ASSERT_TRUE(WaitAnswers(5));
    EXPECT_EQ(Answers().back().what, "SignedOut");
    // State 4 is set directly, which saves a full sign-in. The same record as before now yields
    // two messages, ServerSignOut in front of SignedOut, so the total goes from 5 to 7.
    OnBridge([&] { bridge->SetLoginState(4); });
    Emit(2304, NDSignInTestSignedOut(2, 0));
    ASSERT_TRUE(WaitAnswers(7));
    received = Answers();
    EXPECT_EQ(received[5].what, "ServerSignOut");
    EXPECT_EQ(received[6].what, "SignedOut");
}

// The library's end of a sign-in the manager never completed (2002, the endpoint never made
// active) or one that was cancelled (2003) reads as a time-out, never as refused credentials;
// the other statuses keep their readings.
TEST_F(NDBridgeSignInManual, ASignInTheManagerNeverCompletedReadsAsATimeOut)
{
    MakeBridge();
    struct Row
    {
        uint32_t event;
        uint32_t status;
        int errorCode;
    };
    // Errors 401 and 9 both read as refused credentials, while 408 gives the general code 0. The
    // time-out rows include event 2300 because both events can bring the end of a sign-in.
    const std::vector<Row> rows = {{2304, 2002, kNDLoginErrorTimedOut},
                                   {2304, 2003, kNDLoginErrorTimedOut},
                                   {2300, 2002, kNDLoginErrorTimedOut},
                                   {2304, 401, 1},
                                   {2304, 9, 1},
                                   {2304, 408, 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.event) + " " + std::to_string(row.status));
        // The rows add different numbers of messages, two for event 2304 and one for 2300, so each
        // row counts from where it starts. After the first two rows there are 4 messages, and the
        // third row's answer is the one at index 4.
        const size_t before = Answers().size();
        Login(QStringLiteral("anna"), kNDSignInTestPassword, QStringLiteral("https://portal.test"));
        Emit(row.event, row.event == 2304 ? NDSignInTestSignedOut(0, row.status)
                                          : NDSignInTestLoginOut(row.status));
        ASSERT_TRUE(WaitAnswers(before + 1));
        const auto answer = Answers()[before];
        EXPECT_EQ(answer.type, ND_REQUEST_TYPE_LOGIN);
        EXPECT_EQ(answer.status, 2);
        EXPECT_EQ(answer.errorCode, row.errorCode);
        EXPECT_EQ(Current(), nullptr);
        if (row.event == 2304)
        {
            // Waiting for the second message too keeps it out of the next row, where it would be
            // taken for that row's answer.
            ASSERT_TRUE(WaitAnswers(before + 2));  // and SignedOut
        }
    }
}

// The login window gives up on a sign-in under way: the library is asked to cancel it (not to
// sign off, which would leave it running), the abandoned request is answered to nobody, and a
// new login waits for the library's end of the cancelled one, which answers nothing; the new
// sign-in then goes through. A sign-in the library completed before the cancel reached it is
// signed off. A sign-off once signed in stays a sign-off.
TEST_F(NDBridgeSignInManual, AnAbandonedSignInIsCancelledAndTheNextLoginWaitsForItsEnd)
{
    MakeBridge();
    const QString portal = QStringLiteral("https://portal.test");
    Login(QStringLiteral("anna"), kNDSignInTestPassword, portal);
    // The logout request has two meanings. While a sign-in is under way it becomes a cancel,
    // afterwards a sign-off. The current request is dropped at once, without waiting for the
    // library.
    harness->Send(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    OnBridge([] {});
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_LOGIN_CANCEL).size(), 1u);
    EXPECT_TRUE(Events(NABRO_CLIENT_IN_EVENT_SIGNOFF).empty());
    EXPECT_EQ(Current(), nullptr);

    Login(QStringLiteral("bert"), kNDSignInTestSecondPassword, portal);
    // Still one login event, the first user's: the second login is accepted by the bridge but not
    // sent to the library yet.
    ASSERT_EQ(Events(NABRO_CLIENT_IN_EVENT_LOGIN).size(), 1u);
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO,
                                  "... Login... : Login held until the cancelled sign-in ends"));
    Emit(2304, NDSignInTestSignedOut(0, 2003));
    const auto logins = Events(NABRO_CLIENT_IN_EVENT_LOGIN);
    ASSERT_EQ(logins.size(), 2u);
    // The user name starts behind the 257-byte portal field. Five bytes are compared so that the
    // closing NUL is included and a longer name would not pass.
    EXPECT_EQ(logins[1].record.mid(257, 5), QByteArray("bert", 5));
    ASSERT_TRUE(WaitAnswers(1));
    auto received = Answers();
    // The end of the cancelled sign-in gives SignedOut only. A failed answer here would be read by
    // the window as the result of the second login.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].what, "SignedOut");
    ASSERT_NE(Current(), nullptr);
    Emit(300, NDSignInTestSignIn(0, 1, 3, 1));
    Emit(2303, QByteArray());
    Emit(201900, NDSignInTestStatus(1, 0));
    Emit(200900, NDSignInTestFeatures({}));
    ASSERT_TRUE(WaitAnswers(2));
    EXPECT_EQ(Answers().back().type, ND_REQUEST_TYPE_LOGIN);
    EXPECT_EQ(Answers().back().status, 1);
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_LOGIN_CANCEL).size(), 1u);

    // Signed in: the window's request signs off.
    library.ClearCalls();
    harness->Send(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    OnBridge([] {});
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_SIGNOFF).size(), 1u);
    EXPECT_TRUE(Events(NABRO_CLIENT_IN_EVENT_LOGIN_CANCEL).empty());
    Emit(2304, NDSignInTestSignedOut(1, 0));
    ASSERT_TRUE(WaitAnswers(3));

    // Completed before the cancel arrived: signed off, and the held login goes then.
    library.ClearCalls();
    Login(QStringLiteral("anna"), kNDSignInTestPassword, portal);
    harness->Send(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    Login(QStringLiteral("bert"), kNDSignInTestSecondPassword, portal);
    ASSERT_EQ(Events(NABRO_CLIENT_IN_EVENT_LOGIN).size(), 1u);
    // The completion arrives while the cancel is still outstanding. The bridge signs that user off
    // and then lets the held login go, so one sign-off and the second login event follow. The
    // controller hears of none of it and stays at 3 messages.
    Emit(2303, QByteArray());
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_SIGNOFF).size(), 1u);
    ASSERT_EQ(Events(NABRO_CLIENT_IN_EVENT_LOGIN).size(), 2u);
    EXPECT_EQ(Answers().size(), 3u);
    // Cancels the login that was just released, so the event below has a cancelled sign-in to end.
    harness->Send(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    OnBridge([] {});

    // The same without a login waiting: signed off, and the next login goes at once.
    Emit(2304, NDSignInTestSignedOut(0, 2003));
    ASSERT_TRUE(WaitAnswers(4));
    library.ClearCalls();
    Login(QStringLiteral("anna"), kNDSignInTestPassword, portal);
    harness->Send(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    // The completion settles the outstanding cancel, so nothing is left to wait for. If the bridge
    // kept waiting for a sign-out as well, the next login would be held back with no event coming
    // to release it.
    Emit(2303, QByteArray());
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_SIGNOFF).size(), 1u);
    Login(QStringLiteral("bert"), kNDSignInTestSecondPassword, portal);
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_LOGIN).size(), 2u);
    harness->Send(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    OnBridge([] {});
}

// The portal refused a request of the session (401) before the sign-in was answered: the sign-in
// is answered as refused, and a portal status the library sends after its sign-out answers
// nothing, remembers nothing and asks the portal for nothing; the next sign-in goes as usual.
TEST_F(NDBridgeSignInManual,
       APortalRefusalBeforeTheAnswerRefusesTheSignInAndLaterStatusesAreIgnored)
{
    MakeBridge();
    Login(QStringLiteral("anna"), kNDSignInTestPassword, QStringLiteral("https://portal.test"));
    Emit(300, NDSignInTestSignIn(0, 1, 3, 1));
    Emit(2303, QByteArray());
    // Reason 4 comes with error 0. The refusal is taken from the reason and gives error 1, where a
    // reason 0 with the same error would give code 0.
    Emit(2304, NDSignInTestSignedOut(4, 0));
    ASSERT_TRUE(WaitAnswers(2));
    auto received = Answers();
    EXPECT_EQ(received[0].what, "response");
    EXPECT_EQ(received[0].type, ND_REQUEST_TYPE_LOGIN);
    EXPECT_EQ(received[0].status, 2);
    EXPECT_EQ(received[0].errorCode, 1);
    EXPECT_EQ(received[1].what, "SignedOut");
    EXPECT_EQ(Current(), nullptr);

    // Cleared so that the count of feature requests below covers only what the late status causes.
    library.ClearCalls();
    Emit(201900, NDSignInTestStatus(1, 1));
    Emit(200900, NDSignInTestFeatures({}));
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO,
                                  "... Login... : Portal communication status after the sign-out"));
    EXPECT_EQ(CountOf(54), 0);
    EXPECT_EQ(Answers().size(), 2u);
    EXPECT_EQ(Current(), nullptr);
    // The late status carries a token. Had the bridge taken it, the setting would read "true" now,
    // and the next start would count on a token for a session that was refused.
    EXPECT_NE(Setting("IsValidToken"), QStringLiteral("true"));

    SignInFully(QStringLiteral("anna"), kNDSignInTestPassword,
                QStringLiteral("https://portal.test"), false);
    ASSERT_TRUE(WaitAnswers(3));
    EXPECT_EQ(Answers().back().type, ND_REQUEST_TYPE_LOGIN);
    EXPECT_EQ(Answers().back().status, 1);
}

TEST_F(NDBridgeSignInManual, SignedOutResetsThePortalFeaturesFirstAndShowsTheBannerAgain)
{
    MakeBridge();
    Login(QStringLiteral("anna"), kNDSignInTestPassword, QStringLiteral("https://portal.test"));
    // Every switch is set to the opposite of its reset value: the chats are on after a reset, the
    // scheduled rooms and the 16 tiles are off. A switch that the reset leaves out therefore fails
    // one of the checks below.
    OnBridge(
        [&]
        {
            NDCustomizationManager::SetPublicChatEnabledForPortal(false);
            NDCustomizationManager::SetPrivateChatEnabledForPortal(false);
            NDCustomizationManager::SetScheduledRoomEnabledForPortal(true);
            NDCustomizationManager::Set16TilesEnabledForPortal(true);
            bridge->GetCurrentLoginRequest()->SetBannerAcknowledged(true);
        });
    // The server's sign-out of a sign-in still under way: the request stays current.
    Emit(2304, NDSignInTestSignedOut(2, 0));
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_EQ(Answers().back().what, "SignedOut");
    ASSERT_NE(Current(), nullptr);
    bool banner = true;
    OnBridge([&] { banner = bridge->GetCurrentLoginRequest()->IsBannerAcknowledged(); });
    EXPECT_FALSE(banner);
    EXPECT_TRUE(NDCustomizationManager::IsPublicChatEnabled());
    EXPECT_TRUE(NDCustomizationManager::IsPrivateChatEnabled());
    EXPECT_FALSE(NDCustomizationManager::IsScheduledRoomEnabledForPortal());
    EXPECT_FALSE(NDCustomizationManager::Is16TilesEnabledForPortal());
    // The features are reset before the sign-out is taken.
    const auto records = capture.Records("AppGui");
    // Finds the first log line that begins with the text; searching backwards from position 0 can
    // match only there. The result is an iterator into the one copy of the records, so the two
    // positions can be compared for their order.
    const auto at = [&](const std::string& start)
    {
        return std::find_if(records.begin(), records.end(),
                            [&](const NDTestLogRecord& record)
                            { return record.message.rfind(start, 0) == 0; });
    };
    const auto reset = at("Portal features reset");
    const auto taken = at("NABRO_CLIENT_OUT_SIGNED_OUT event intercepted.");
    ASSERT_NE(reset, records.end());
    ASSERT_NE(taken, records.end());
    EXPECT_LT(reset, taken);
}

// ---- Sign-in completion ----

TEST_F(NDBridgeSignInManual, CompletionRemembersTheSignInAndAnswersAfterFeaturesAndBanners)
{
    // The display name and the tenant in the answer come from this account record, not from the
    // typed credentials.
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, 0,
                          NDSignInTestSelfAccount("Anna Berg", "Tenant A"));
    MakeBridge();
    // Without a token: user, protected password and portal.
    Login(QStringLiteral("anna"), kNDSignInTestPassword, QStringLiteral("https://portal.test"));
    Emit(300, NDSignInTestSignIn(0, 0, 3, 1));
    Emit(2303, QByteArray());
    EXPECT_TRUE(Answers().empty());
    Emit(201900, NDSignInTestStatus(1, 0));
    EXPECT_EQ(Setting("IsValidToken"), "false");
    EXPECT_EQ(Setting("LastUser"), "anna");
    EXPECT_TRUE(Setting("LastPassword").startsWith("v1:"));
    EXPECT_EQ(Setting("LastPortal"), "https://portal.test");
    QString password = Setting("LastPassword");
    // The password is decrypted in place. What the settings hold is the protected text with its
    // "v1:" mark, and it must give back exactly what was typed, umlauts included.
    OnBridge([&] { bridge->UnprotectPassword(password); });
    EXPECT_EQ(password, kNDSignInTestPassword);

    // Features, then the prefix; no answer before the features arrive.
    EXPECT_EQ(PortalCodes(), (std::vector<uint32_t>{54, 70}));
    EXPECT_TRUE(Answers().empty());
    // The portal has banners: the answer waits for them.
    Emit(200900, NDSignInTestFeatures({{7, 1}, {8, 1}}));
    EXPECT_EQ(CountOf(61), 1);
    EXPECT_TRUE(Answers().empty());
    Emit(200900, NDSignInTestBanners(0, "Login banner"));
    ASSERT_TRUE(WaitAnswers(1));
    const auto answer = Answers()[0];
    EXPECT_EQ(answer.status, 1);
    EXPECT_FALSE(answer.answerTimeStamped);
    EXPECT_TRUE(answer.fields.startsWith("kind=3 notify=0 guest=0 show=1 user=anna "))
        << answer.fields.toStdString();
    EXPECT_TRUE(answer.fields.contains("banners=11 display=Anna Berg tenant=Tenant A"))
        << answer.fields.toStdString();
    NDRequestResponseLogin* current = Current();
    // The answered request is still the bridge's current one, and it now carries the banner texts
    // the window shows.
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->GetLoginWelcomeBanner()->GetLoginBannerText(), "Login banner");
}

// With a token the library can sign in by itself, so user and password are blanked and only the
// portal stays. The outcome 4 stands for this case, against 2 when the library has no credentials
// of its own.
TEST_F(NDBridgeSignInManual, TokenReplacesTheRememberedPassword)
{
    MakeBridge();
    SignInFully(QStringLiteral("anna"), kNDSignInTestPassword,
                QStringLiteral("https://portal.test"), true);
    EXPECT_EQ(Setting("IsValidToken"), "true");
    EXPECT_EQ(Setting("LastUser"), "");
    EXPECT_EQ(Setting("LastPassword"), "");
    EXPECT_EQ(Setting("LastPortal"), "https://portal.test");
    int outcome = 0;
    OnBridge([&] { outcome = bridge->GetAutoLoginOutcome(); });
    EXPECT_EQ(outcome, 4);
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_EQ(Answers()[0].status, 1);

    // Without a request the token's portal is "unknown"; the library's sign-in is described.
    EndBridge();
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, 0,
                          NDSignInTestCurrentUser("bert", "Bert B"));
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, 0,
                          NDSignInTestConnectivity(1, "https://auto.test"));
    MakeBridge();
    Emit(201900, NDSignInTestStatus(1, 1));
    EXPECT_EQ(Setting("LastPortal"), "unknown");
    Emit(200900, NDSignInTestFeatures({}));
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_TRUE(Answers()[0].fields.contains("user=bert portal=https://auto.test"))
        << Answers()[0].fields.toStdString();
}

// ---- Remembered and automatic sign-in ----

TEST_F(NDBridgeSignInRemembered, OneAttemptWithTheRememberedCredentialsThenError15)
{
    MakeBridge();
    OnBridge(
        [&]
        {
            // Stored through the bridge because the password has to be protected with the key from
            // the secret store. A plain text written into the settings would be rejected on
            // reading and give an empty password.
            bridge->StoreLoginCredentials(false, QStringLiteral("anna"), kNDSignInTestPassword,
                                          QStringLiteral("https://portal.test"), false);
        });
    library.ClearCalls();
    // The library has no credentials: outcome 2, the remembered ones are tried once.
    Emit(202002, QByteArray(4, '\0'));
    int outcome = 0;
    OnBridge([&] { outcome = bridge->GetAutoLoginOutcome(); });
    EXPECT_EQ(outcome, 2);
    const auto sent = Events(NABRO_CLIENT_IN_EVENT_LOGIN);
    ASSERT_EQ(sent.size(), 1u);
    // The login record has the portal in bytes 0 to 256, the user in the 128 bytes from 257 and
    // the password from 385 on.
    EXPECT_EQ(sent[0].record.mid(257, 5), QByteArray("anna\0", 5));
    EXPECT_EQ(sent[0].record.mid(385, kNDSignInTestPassword.toUtf8().size()),
              kNDSignInTestPassword.toUtf8());
    EXPECT_EQ(Setting("IsValidToken"), "false");
    EXPECT_EQ(Setting("LastUser"), "anna");  // only the token flag was written
    EXPECT_TRUE(Answers().empty());

    // The second call answers the current request with error 15.
    Emit(202002, QByteArray(4, '\0'));
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_LOGIN).size(), 1u);
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_EQ(Answers()[0].status, 2);
    EXPECT_EQ(Answers()[0].errorCode, 15);
    EXPECT_EQ(Current(), nullptr);
}

// A user name by itself is not enough for an attempt, so no login is sent. The name still goes
// into the answer, which lets the window fill it in when it asks the user to sign in.
TEST_F(NDBridgeSignInRemembered, UserWithoutPortalAnswers15WithTheUser)
{
    NDSettingsWrite(QString(), QStringLiteral("LastUser"), QStringLiteral("anna"));
    NDSettingsWrite(QString(), QStringLiteral("LastPortal"), QString());
    MakeBridge();
    Emit(202002, QByteArray(4, '\0'));
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_EQ(Answers()[0].errorCode, 15);
    EXPECT_TRUE(Answers()[0].fields.contains("user=anna portal= "))
        << Answers()[0].fields.toStdString();
    EXPECT_TRUE(Events(NABRO_CLIENT_IN_EVENT_LOGIN).empty());
}

TEST_F(NDBridgeSignInRemembered, ExternalStartNotifiesAndSignOutForgetsEverything)
{
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, 0,
                          NDSignInTestCurrentUser("bert", "Bert B"));
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, 0,
                          NDSignInTestConnectivity(0, "https://lib.test"));
    MakeBridge();
    // Cleared first, so that the flag found set further down can only come from the external
    // start.
    OnBridge([&] { bridge->SetLoginFlag(false); });
    // An automatic start of a user needs nothing.
    Emit(202001, NDSignInTestLoginStarted(1, "https://ext.test", "erik", 0));
    EXPECT_TRUE(Answers().empty());
    Emit(202001, NDSignInTestLoginStarted(0, "https://ext.test", "erik", 0));
    ASSERT_TRUE(WaitAnswers(1));
    const auto notification = Answers()[0];
    EXPECT_EQ(notification.status, 1);
    EXPECT_TRUE(notification.fields.startsWith(
        "kind=2 notify=1 guest=1 show=1 user=erik portal=https://ext.test "))
        << notification.fields.toStdString();
    bool flag = false;
    OnBridge([&] { flag = bridge->GetLoginFlag(); });
    EXPECT_TRUE(flag);

    // The subscribing row: registered only logs; active without an own sign-in notifies.
    Emit(400, NDClientRecordWriter().U32(1).Bytes());
    // Each value of event 400 brings a connectivity message. Value 1 adds nothing to it, value 2
    // adds the notice of the detected sign-in: 1 message before, 2 after the first event, 4 after
    // the second. The notice names the library's user, not the one of the external start.
    ASSERT_TRUE(WaitAnswers(2));  // the connectivity change only
    Emit(400, NDClientRecordWriter().U32(2).Bytes());
    ASSERT_TRUE(WaitAnswers(4));
    EXPECT_TRUE(Answers()[3].fields.startsWith("kind=2 notify=2 guest=1 show=1 user=bert"))
        << Answers()[3].fields.toStdString();

    SignInFully(QStringLiteral("anna"), kNDSignInTestPassword,
                QStringLiteral("https://portal.test"), false);
    ASSERT_FALSE(Setting("LastPassword").isEmpty());
    // The logout itself answers nothing. SignedOut comes only when the library reports the end,
    // and no such event is emitted here, so the count must not move.
    const size_t before = Answers().size();
    library.ClearCalls();
    harness->Send(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    OnBridge([] {});
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_SIGNOFF).size(), 1u);
    // A sign-out by the user forgets the credentials, so that the next start cannot sign in again
    // without being asked.
    for (const char* key : {"LastUser", "LastPassword", "LastPortal"}) EXPECT_EQ(Setting(key), "");
    EXPECT_EQ(Setting("IsValidToken"), "false");
    EXPECT_EQ(Answers().size(), before);
}

// A start whose endpoint the manager binds to its user at once (a restart with the same home): the
// library signs in by itself without portal credentials. The sign-in detected at the manager is
// noted, and once the library cannot complete it, the answer asks the user to sign in: a failed
// answer (error 15), not one more notice of the detected sign-in.
TEST_F(NDBridgeSignInRemembered, ASignInDetectedAtTheManagerThatCannotCompleteIsAnsweredAsFailed)
{
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, 0,
                          NDSignInTestCurrentUser("bert", "Bert B"));
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, 0,
                          NDSignInTestConnectivity(0, "https://lib.test"));
    MakeBridge();
    OnBridge(
        [&]
        {
            bridge->StoreLoginCredentials(false, QStringLiteral("bert"), kNDSignInTestPassword,
                                          QStringLiteral("https://lib.test"), false);
        });
    Emit(400, NDClientRecordWriter().U32(2).Bytes());
    // Waits for the notice by its text and not by a count, because connectivity messages arrive on
    // the same way and their number is not the point here.
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            for (const auto& answer : Answers())
                if (answer.fields.startsWith("kind=2 notify=2 "))
                    return true;
            return false;
        },
        20000));
    const size_t noticed = Answers().size();
    Emit(2303, QByteArray());
    // Status 0 ends the sign-in although the library completed it with 2303. The error is 15, as
    // when no usable credentials are there, and kind 0 marks it as an answer instead of a notice.
    Emit(201900, NDSignInTestStatus(0, 0));
    ASSERT_TRUE(WaitAnswers(noticed + 1));
    const auto answer = Answers().back();
    EXPECT_EQ(answer.status, 2);
    EXPECT_EQ(answer.errorCode, 15);
    EXPECT_TRUE(answer.fields.contains(" notify=0 ")) << answer.fields.toStdString();
    EXPECT_EQ(Current(), nullptr);
}

// The certificate has to be with the library before the login starts, because the login record has
// no field for it. The order of the recorded calls is therefore part of the check.
TEST_F(NDBridgeSignInRemembered, CertificateSignInSendsTheCertificateFirstWithoutCredentials)
{
    MakeBridge();
    auto* request = new NDRequestResponseLogin(QStringLiteral("anna"), kNDSignInTestPassword,
                                               QStringLiteral("https://portal.test"), true, false);
    request->SetCacLogin(true);
    request->SetCacLoginConfirmed(true);
    // 600 characters do not fit the 512-byte field: 511 are sent, followed by the NUL and then the
    // index.
    request->SetCacCertificate(QString(600, QLatin1Char('c')));
    request->SetCacCertificateIndex(3);
    harness->Send(request);
    OnBridge([] {});
    const auto calls = library.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "SendRequest");
    EXPECT_EQ(calls[0].privateNumber, NABRO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE);
    EXPECT_EQ(calls[0].privateData,
              NDClientRecordWriter().Text(QByteArray(511, 'c'), 512).U32(3).Bytes());
    EXPECT_EQ(calls[1].function, "SendEvent");
    EXPECT_EQ(calls[1].number, NABRO_CLIENT_IN_EVENT_LOGIN);
    // User and password together take 128 + 257 = 385 bytes from byte 257 on. All of them must be
    // zero, so the typed name and password do not travel with a certificate sign-in.
    EXPECT_EQ(calls[1].record.mid(257, 385), QByteArray(385, '\0'));

    // Without a name nothing goes for the certificate and the typed credentials stay.
    library.ClearCalls();
    request = new NDRequestResponseLogin(QStringLiteral("anna"), kNDSignInTestPassword,
                                         QStringLiteral("https://portal.test"), true, false);
    request->SetCacLogin(true);
    request->SetCacLoginConfirmed(true);
    harness->Send(request);
    OnBridge([] {});
    EXPECT_TRUE(PortalCodes().empty());
    const auto sent = Events(NABRO_CLIENT_IN_EVENT_LOGIN);
    // The login event is the only call, so no certificate request went out under any number.
    ASSERT_EQ(library.Calls().size(), 1u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].record.mid(257, 5), QByteArray("anna\0", 5));
}

// ---- Portal features ----

TEST_F(NDBridgeSignInFeatures, FeatureRecordsSetTheSwitches)
{
    MakeBridge();
    struct Row
    {
        const char* name;
        std::vector<std::pair<uint32_t, uint8_t>> entries;
        bool privateChat;
        bool groupChat;
    };
    // Id 9 is the private chat and id 10 the group chat. An entry that is not listed leaves its
    // chat on, so {10, 0} turns off only the group chat. When an id is listed twice the first
    // entry wins: {9, 1} before {9, 0} leaves the private chat on.
    const std::vector<Row> rows = {
        {"no private chat entry", {{10, 0}}, true, false},
        {"private chat off", {{9, 0}}, false, true},
        {"first of two entries", {{9, 1}, {9, 0}, {10, 1}}, true, true},
        {"an unknown id only", {{16, 0}}, true, true},
    };
    for (const Row& row : rows)
    {
        SignInFully(QStringLiteral("anna"), kNDSignInTestPassword,
                    QStringLiteral("https://portal.test"), false);
        EXPECT_EQ(CountOf(61), 0) << row.name;  // no banner feature
        // The sign-in above applied an empty list; this one is the row's.
        Emit(200900, NDSignInTestFeatures(row.entries));
        EXPECT_EQ(NDCustomizationManager::IsPrivateChatEnabled(), row.privateChat) << row.name;
        EXPECT_EQ(NDCustomizationManager::IsPublicChatEnabled(), row.groupChat) << row.name;
        library.ClearCalls();
    }
    // IsPortalFeatureEnabled: an unknown key is false whatever the default.
    auto record = NDZeroedRecord<NabroClientPrivateSoapOutEventGetPortalFeatures>();
    // The keys here are not the client's ids used in the record. Id 9 is the private chat in a
    // feature list, but key 9 is unknown to this function. Key 3 is known and not listed in the
    // empty record, so the default passed in decides.
    EXPECT_FALSE(NDNabroClientPlugIn::IsPortalFeatureEnabled(9, record, true));
    EXPECT_TRUE(NDNabroClientPlugIn::IsPortalFeatureEnabled(3, record, true));
}

// In either failure the user is signed in without banners; a banner that cannot be fetched does
// not block the sign-in. The flags have to be cleared, otherwise the window would show a banner
// without a text.
TEST_F(NDBridgeSignInFeatures, BannerFailureAndTimeoutAnswerWithTheFlagsCleared)
{
    MakeBridge();
    Login(QStringLiteral("anna"), kNDSignInTestPassword, QStringLiteral("https://portal.test"));
    Emit(300, NDSignInTestSignIn(0, 1, 3, 0));
    Emit(2303, QByteArray());
    Emit(201900, NDSignInTestStatus(1, 0));
    Emit(200900, NDSignInTestFeatures({{7, 1}}));
    Emit(200900, NDSignInTestBanners(1001, "ignored"));
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_TRUE(Answers()[0].fields.contains("banners=00")) << Answers()[0].fields.toStdString();

    // Error 28: answered at once with the flags cleared, the features asked again later, and the
    // success answers the same request once more.
    library.ClearCalls();
    Login(QStringLiteral("anna"), kNDSignInTestPassword, QStringLiteral("https://portal.test"));
    Emit(300, NDSignInTestSignIn(0, 1, 3, 0));
    Emit(2303, QByteArray());
    Emit(201900, NDSignInTestStatus(1, 0));
    EXPECT_EQ(CountOf(54), 1);
    // The list names both banner features, but with an error in the head it is not used. No banner
    // request follows and both flags stay 0.
    Emit(200900, NDSignInTestFeatures({{7, 1}, {8, 1}}, 28));
    ASSERT_TRUE(WaitAnswers(2));
    EXPECT_TRUE(Answers()[1].fields.contains("banners=00"));
    // The second request comes from the retry timer, so the test waits for it to be sent. A
    // successful result emitted earlier would not be the answer to the retry.
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return CountOf(54) == 2; }, 20000));
    Emit(200900, NDSignInTestFeatures({{9, 0}}));
    ASSERT_TRUE(WaitAnswers(3));
    const auto answers = Answers();
    // The same request is answered twice, so the controller must accept a second answer for an id
    // it has already handled.
    EXPECT_EQ(answers[2].requestId, answers[1].requestId);
    EXPECT_EQ(answers[2].status, 1);
    EXPECT_FALSE(NDCustomizationManager::IsPrivateChatEnabled());
}

// A guest gets no sign-in answer, but the portal's features apply all the same. They are stored
// under the portal's address, so that the next join can use them before the portal has answered.
TEST_F(NDBridgeSignInFeatures, GuestFeaturesAreRememberedPerPortal)
{
    MakeBridge();
    OnBridge([&] { bridge->SetGuestPortalAddress(QStringLiteral("https://guest.test")); });
    Emit(300, NDSignInTestSignIn(1, 1, 2, 0));
    EXPECT_EQ(CountOf(54), 1);
    Emit(200900, NDSignInTestFeatures({{9, 0}, {10, 1}}));
    EXPECT_FALSE(NDCustomizationManager::IsPrivateChatEnabled());
    // Written out first, because the parser below reads the file and not the settings object.
    NDSettings()->sync();
    // The settings store takes the address's slashes for group separators (one slash kept).
    EXPECT_EQ(
        NDTestConfigParserRead("GuestFeatures", "https%3A\\guest.test-PrivateChatEnabledForPortal"),
        "false")
        << NDSignInTestFileBytes(NDTestSettingsFilePath()).toStdString();
    EXPECT_EQ(
        NDTestConfigParserRead("GuestFeatures", "https%3A\\guest.test-PublicChatEnabledForPortal"),
        "true");
    // No answer for a guest.
    for (const auto& item : Answers()) EXPECT_NE(item.type, 1000);

    // The next guest join to that portal starts with private chat off; an unknown portal with both
    // chats off.
    OnBridge([&] { bridge->ResetPortalFeatures(); });
    OnBridge([&] { bridge->ApplyRememberedGuestFeatures(QStringLiteral("https://guest.test")); });
    EXPECT_FALSE(NDCustomizationManager::IsPrivateChatEnabled());
    EXPECT_TRUE(NDCustomizationManager::IsPublicChatEnabled());
    // An address without remembered values takes the strict side: both chats stay off until the
    // portal's own features arrive.
    OnBridge([&] { bridge->ApplyRememberedGuestFeatures(QStringLiteral("https://new.test")); });
    EXPECT_FALSE(NDCustomizationManager::IsPrivateChatEnabled());
    EXPECT_FALSE(NDCustomizationManager::IsPublicChatEnabled());
}

// A result is matched to a pending request. With one it becomes the answer to the window, and
// without one the type is passed on to the library, so the same record has two different effects.
TEST_F(NDBridgeSignInFeatures, LoginTypeAnswersOrTellsTheLibrary)
{
    MakeBridge();
    struct Row
    {
        uint32_t error;
        uint32_t type;
        QString expected;
    };
    // Type 3 is passed on as it is. Type 7 falls back to 1, and with an error the answer is 1 as
    // well, even though 4 is a type the bridge accepts elsewhere. The address is given in every
    // case.
    const std::vector<Row> rows = {{0, 3, "type=3 address=https://login.test"},
                                   {0, 7, "type=1 address=https://login.test"},
                                   {5, 4, "type=1 address=https://login.test"}};
    size_t seen = 0;
    for (const Row& row : rows)
    {
        harness->Send(new NDRequestResponsePortalType(QStringLiteral("https://portal.test")));
        OnBridge([] {});
        Emit(200900, NDSignInTestLoginType(row.error, "https://login.test", row.type));
        ASSERT_TRUE(WaitAnswers(++seen));
        EXPECT_EQ(Answers().back().fields, row.expected);
    }
    const auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    ASSERT_EQ(sent.size(), 3u);
    // The portal text starts at byte 8, behind the code and the request id of four bytes each.
    EXPECT_EQ(sent[0].record.mid(8, 19), QByteArray("https://portal.test"));
    // The portal request goes with the request's id, and the answer carries the id the result
    // names: the window knows by it which portal the answer is for.
    auto* asked = new NDRequestResponsePortalType(QStringLiteral("https://portal.test"));
    // The id is read before Send, because afterwards the request belongs to the harness and the
    // bridge.
    const int askedId = asked->GetRequestId();
    library.ClearCalls();
    harness->Send(asked);
    OnBridge([] {});
    const auto named = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    ASSERT_EQ(named.size(), 1u);
    uint32_t sentId = 0;
    std::memcpy(&sentId, named[0].record.constData() + 4, sizeof sentId);
    EXPECT_EQ(static_cast<uint32_t>(askedId), sentId);
    QByteArray result = NDSignInTestLoginType(0, "https://login.test", 3);
    // Puts the id of the request into the result, where it stands at byte 12 and not at byte 4 as
    // in the request.
    std::memcpy(result.data() + 12, &sentId, sizeof sentId);
    Emit(200900, result);
    ASSERT_TRUE(WaitAnswers(++seen));
    EXPECT_EQ(askedId, Answers().back().requestId);
    // A result nobody asked for sets the library's login type instead.
    library.ClearCalls();
    Emit(200900, NDSignInTestLoginType(0, "https://login.test", 4));
    EXPECT_EQ(Answers().size(), seen);
    bool found = false;
    for (const auto& call : library.Calls())
        if (call.privateNumber == NABRO_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE)
        {
            found = true;
            EXPECT_EQ(call.privateData, NDClientRecordWriter().U32(4).Bytes());
        }
    EXPECT_TRUE(found);
}

// The forgotten-password link: the portal's anonymous features choose the page; a result for a
// request that a later one replaced answers nothing; a request the library does not take is
// answered with the classic page at once. The page with a token is the portal's answer alone.
TEST_F(NDBridgeSignInFeatures, ForgotPasswordLinkFollowsTheAnonymousFeaturesOfItsOwnRequest)
{
    // The bridge's first portal request is refused.
    library.RefuseEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, {1});
    MakeBridge();
    const auto u32 = [](const QByteArray& record, int at)
    {
        uint32_t value = 0;
        std::memcpy(&value, record.constData() + at, sizeof value);
        return value;
    };
    // Sends one request and returns the id it went out with, which the result has to name. The
    // calls are cleared first, so the single recorded request is this one. A refused request is
    // recorded as well and passes the same checks.
    const auto ask = [&](const char* portal)
    {
        auto* page = new NDRequestResponseGetChangePasswordHtmlUrl(1);
        page->SetPortal(QLatin1String(portal));
        library.ClearCalls();
        harness->Send(page);
        OnBridge([] {});
        const auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
        EXPECT_EQ(1u, sent.size());
        if (sent.empty())
            return uint32_t(0);
        EXPECT_EQ(55u, u32(sent[0].record, 0));
        EXPECT_EQ(QByteArray(portal), sent[0].record.mid(8, int(strlen(portal))));
        EXPECT_EQ('\0', sent[0].record.at(8 + int(strlen(portal))));
        return u32(sent[0].record, 4);
    };
    const QString text = QStringLiteral("APP_STRINGS_CASWNT_FORGOT_PASSWORD");
    // The two pages differ only in their name: "flex.html" is the classic page and
    // "forgotpassword.html" the HTML one. The answer carries a complete link with the untranslated
    // text key.
    const auto classic = [&](const char* portal)
    { return QStringLiteral("<a href=\"%1/flex.html\">%2</a>").arg(QLatin1String(portal), text); };
    const auto html = [&](const char* portal)
    {
        return QStringLiteral("<a href=\"%1/forgotpassword.html\">%2</a>")
            .arg(QLatin1String(portal), text);
    };

    // Not sent: the classic page at once.
    ask("https://e.test");
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_EQ("kind=1 portal=https://e.test url=" + classic("https://e.test"),
              Answers().back().fields);
    EXPECT_EQ(1, Answers().back().status);

    const uint32_t first = ask("https://a.test");
    const uint32_t second = ask("https://b.test");
    ASSERT_NE(first, second);
    // Feature 14 is switched on here and would give the HTML page. The result names the replaced
    // request, so it is only logged and the second request stays pending.
    Emit(200900, NDSignInTestFeatures({{14, 1}}, 0, 55, first));
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_WARNING, "uninitiated AnonymousPortalFeatures"));
    EXPECT_EQ(1u, Answers().size());
    Emit(200900, NDSignInTestFeatures({{14, 0}}, 0, 55, second));
    ASSERT_TRUE(WaitAnswers(2));
    EXPECT_EQ(1074, Answers().back().type);
    EXPECT_EQ("kind=1 portal=https://b.test url=" + classic("https://b.test"),
              Answers().back().fields);
    // Answered once: the same result again finds nothing pending.
    Emit(200900, NDSignInTestFeatures({{14, 0}}, 0, 55, second));
    EXPECT_EQ(2u, Answers().size());

    // Without the feature listed the HTML page is taken; a portal error keeps the classic one.
    Emit(200900, NDSignInTestFeatures({{9, 1}}, 0, 55, ask("https://c.test")));
    ASSERT_TRUE(WaitAnswers(3));
    EXPECT_EQ("kind=1 portal=https://c.test url=" + html("https://c.test"),
              Answers().back().fields);
    Emit(200900, NDSignInTestFeatures({{14, 1}}, 28, 55, ask("https://d.test")));
    ASSERT_TRUE(WaitAnswers(4));
    EXPECT_EQ("kind=1 portal=https://d.test url=" + classic("https://d.test"),
              Answers().back().fields);

    // The page with a token: the portal request, no answer of the handler's own.
    library.ClearCalls();
    // Kind 0 asks for the page with a token. It goes out as portal request 75, and the number of
    // answers stays at 4 because no portal result is emitted.
    harness->Send(new NDRequestResponseGetChangePasswordHtmlUrl(0));
    OnBridge([] {});
    EXPECT_EQ(std::vector<uint32_t>{75}, PortalCodes());
    EXPECT_EQ(4u, Answers().size());
}

// ---- History, certificate exception, password change ----

TEST_F(NDBridgeSignInServices, PortalHistoryIsAnsweredOnlyWhenTheLibraryGivesIt)
{
    // Five entries of 392 bytes and the count make 5 * 392 + 4 = 1964 bytes, the record size set
    // below. The two filled entries name portal and user in opposite order, and both have to be
    // understood.
    NDClientRecordWriter history;
    history.Text("portal=https://a.test&un=anna", 392)
        .Text("un=bert&portal=https://b.test", 392)
        .Text("", 392)
        .Text("", 392)
        .Text("", 392)
        .U32(2);
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_PORTAL_HISTORY, 0, history.Bytes());
    library.SetRecordSize(NABRO_CLIENT_REQUEST_GET_PORTAL_HISTORY, 1964);
    MakeBridge();
    harness->Send(new NDRequestResponsePortalHistory());
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_EQ(Answers()[0].fields, "https://a.test|anna,https://b.test|bert");
    // A refused request (wrong size) is not answered.
    library.SetRecordSize(NABRO_CLIENT_REQUEST_GET_PORTAL_HISTORY, 1000);
    harness->Send(new NDRequestResponsePortalHistory());
    OnBridge([] {});
    EXPECT_EQ(Answers().size(), 1u);
}

// A cache without an answer behind it behaves as an empty one: no entry at index 0 and -1 for
// every search, so callers need no null check of their own.
TEST_F(NDBridgeSignInServices, LoginInfoCacheLooksEntriesUp)
{
    NDLoginInfoCache empty(nullptr, nullptr);
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(empty.At(0), nullptr);
    EXPECT_EQ(empty.IndexOf(QString(), QString(), QString()), -1);

    NDRequestResponsePortalHistory answer;
    NDClientRecordWriter history;
    // The entries differ in upper and lower case only. Portal and user are compared without regard
    // to case and the first match wins, so even "abc", which is spelled exactly like the second
    // entry, is found at 0.
    history.Text("portal=https://x.test&un=aBC", 392)
        .Text("portal=https://X.test&un=abc", 392)
        .Text("", 392)
        .Text("", 392)
        .Text("", 392)
        .U32(2);
    const QByteArray bytes = history.Bytes();
    answer.ParseClientHistory(
        std::as_bytes(std::span<const char>(bytes.constData(), bytes.size())));
    NDLoginInfoCache cache(&answer, nullptr);
    ASSERT_EQ(cache.Count(), 2);
    EXPECT_EQ(cache.IndexOf(QStringLiteral("https://x.test"), QStringLiteral("Abc"), QString()), 0);
    // The password takes part in the comparison. The history holds none, so any password given
    // makes the search fail.
    EXPECT_EQ(cache.IndexOf(QStringLiteral("https://x.test"), QStringLiteral("Abc"),
                            QStringLiteral("pw")),
              -1);
    EXPECT_EQ(cache.At(-1), nullptr);
    EXPECT_EQ(cache.At(2), nullptr);
    // A reader holding the read lock looks up again on the same thread.
    QReadLocker reader(cache.GetLock());
    EXPECT_EQ(cache.At(1)->GetUserName(), "abc");
    EXPECT_EQ(cache.IndexOf(QStringLiteral("HTTPS://X.TEST"), QStringLiteral("abc"), QString()), 0);
}

// The whole configuration is read, one field is replaced and everything is written back. The other
// fields belong to the library and have to return byte for byte, which is why complete records are
// compared.
TEST_F(NDBridgeSignInServices, CertificateExceptionIsWrittenIntoTheConfigurationAsRead)
{
    // A configuration with every byte set, so that a field written back differently shows.
    QByteArray configuration(static_cast<int>(sizeof(NabroClientRequestConfiguration)), '\0');
    // The letters a to w repeat every 23 bytes and none of them is zero. A field that is cleared
    // or moved by a few bytes no longer matches.
    for (int i = 0; i < configuration.size(); ++i)
        configuration[i] = static_cast<char>('a' + i % 23);
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, 0, configuration);
    library.SetRecordSize(NABRO_CLIENT_REQUEST_SET_CONFIGURATION,
                          sizeof(NabroClientRequestConfiguration));
    MakeBridge();
    const QString portal = QStringLiteral("https://portal.test");
    auto* request = new NDRequestResponseLogin(QStringLiteral("anna"), kNDSignInTestPassword,
                                               portal, true, false);
    request->SetLoginDespiteServerIdentityNotVerified(true);
    harness->Send(request);
    OnBridge([] {});
    QByteArray written;
    for (const auto& call : library.Calls())
        if (call.function == "SendRequest" && call.number == NABRO_CLIENT_REQUEST_SET_CONFIGURATION)
            written = call.record;
    ASSERT_EQ(written.size(), configuration.size());
    const int offset =
        static_cast<int>(offsetof(NabroClientRequestConfiguration, accountWithoutCertificate));
    QByteArray expected = configuration;
    // The account text is the portal, "/services/;" and the user name. The field takes 384
    // characters and a NUL, and the rest of it must be zeros: the letters of the old content may
    // not remain behind the new text.
    const QByteArray field =
        NDClientRecordWriter().Text("https://portal.test/services/;anna", 385).Bytes();
    expected.replace(offset, 385, field.left(385));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_LOGIN).size(), 1u);

    // An account text over 384 bytes is cut and ends with a NUL.
    library.ClearCalls();
    request =
        new NDRequestResponseLogin(QString(400, QLatin1Char('u')), QString(), portal, true, false);
    request->SetLoginDespiteServerIdentityNotVerified(true);
    harness->Send(request);
    OnBridge([] {});
    for (const auto& call : library.Calls())
        if (call.function == "SendRequest" && call.number == NABRO_CLIENT_REQUEST_SET_CONFIGURATION)
            written = call.record;
    // The fixed part has 30 characters, 19 of the portal and 11 of "/services/;". With 400 more
    // the text has 430, so 354 of the user name are left after the cut at 384.
    EXPECT_EQ(written.mid(offset, 384),
              ("https://portal.test/services/;" + QByteArray(400, 'u')).left(384));
    EXPECT_EQ(written.at(offset + 384), '\0');
}

// Without the current configuration there is nothing to put the exception into, and writing a
// blank record would erase the library's other settings. The write is therefore left out, while
// the login still goes to the library.
TEST_F(NDBridgeSignInServices, UnreadableConfigurationRecordsNothingAndTheSignInGoesOn)
{
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, 3, {});
    MakeBridge();
    auto* request = new NDRequestResponseLogin(QStringLiteral("anna"), kNDSignInTestPassword,
                                               QStringLiteral("https://portal.test"), true, false);
    request->SetLoginDespiteServerIdentityNotVerified(true);
    harness->Send(request);
    OnBridge([] {});
    for (const auto& call : library.Calls())
        EXPECT_NE(call.number, static_cast<uint32_t>(NABRO_CLIENT_REQUEST_SET_CONFIGURATION));
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_LOGIN).size(), 1u);
}

// The euro sign takes three bytes in UTF-8 and does not exist in Latin-1, so a conversion to
// Latin-1 would lose it. The NUL is compared too, which shows that the text ends where it should.
TEST_F(NDBridgeSignInServices, PasswordChangeSendsUtf8AndNothingForTheMarker)
{
    MakeBridge();
    OnBridge(
        [&]
        { bridge->HandlePortalPassword(kNDSignInTestSecondPassword + QStringLiteral("\u20ac")); });
    const auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    ASSERT_EQ(sent.size(), 1u);
    uint32_t code = 0;
    std::memcpy(&code, sent[0].record.constData(), sizeof code);
    EXPECT_EQ(code, 42u);
    const QByteArray utf8 = (kNDSignInTestSecondPassword + QStringLiteral("\u20ac")).toUtf8();
    EXPECT_EQ(sent[0].record.mid(8, utf8.size() + 1), utf8 + QByteArray(1, '\0'));
    library.ClearCalls();
    OnBridge(
        [&]
        {
            // An empty password and the marker both mean that the user changed nothing. Sending
            // either would set it as the new password.
            bridge->HandlePortalPassword(QString());
            bridge->HandlePortalPassword(QLatin1String(NDUnchangedPasswordMarker));
        });
    EXPECT_TRUE(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP).empty());
}

// ---- The remembered password's protection ----

TEST_F(NDBridgeSignInServices, RememberedPasswordDecryptsOnlyWithTheStoredKey)
{
    MakeBridge();
    QString stored = kNDSignInTestPassword;
    OnBridge([&] { bridge->ProtectPassword(stored); });
    EXPECT_TRUE(stored.startsWith("v1:"));
    // The store is empty at first. Protecting the first password creates the 32-byte key and puts
    // it there.
    EXPECT_EQ(store->Key().size(), 32);
    QString again = stored;
    OnBridge([&] { bridge->UnprotectPassword(again); });
    EXPECT_EQ(again, kNDSignInTestPassword);
    // A changed byte, a foreign text and another key give an empty password.
    for (QString text :
         {stored.left(stored.size() - 2) + "AA", QString("plain"), QString("v1:%%%")})
    {
        // The text is replaced in place. A failure is told only by the empty result, so a caller
        // has to treat an empty password as nothing remembered.
        OnBridge([&] { bridge->UnprotectPassword(text); });
        EXPECT_EQ(text, "") << text.toStdString();
    }
    EndBridge();
    // The bridge gets its store at construction, so another key needs a new bridge. This store
    // already holds a key of 32 bytes, which is of the right length but not the one the text was
    // protected with.
    options.secretStore = std::make_shared<NDMemorySecretStore>(true, QByteArray(32, 'k'));
    MakeBridge();
    QString other = stored;
    OnBridge([&] { bridge->UnprotectPassword(other); });
    EXPECT_EQ(other, "");
}

// The store reports itself as not available. The password is then left out instead of being
// written unprotected, while the user name is still remembered. Signing in twice shows that the
// log line comes once per bridge and not once per sign-in.
TEST_F(NDBridgeSignInServices, WithoutASecretStoreNothingIsRemembered)
{
    options.secretStore = std::make_shared<NDMemorySecretStore>(false);
    MakeBridge();
    SignInFully(QStringLiteral("anna"), kNDSignInTestPassword,
                QStringLiteral("https://portal.test"), false);
    SignInFully(QStringLiteral("anna"), kNDSignInTestPassword,
                QStringLiteral("https://portal.test"), false);
    EXPECT_EQ(Setting("LastPassword"), "");
    EXPECT_EQ(Setting("LastUser"), "anna");
    int lines = 0;
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        if (record.message.rfind("No secret store; the password is not remembered", 0) == 0)
            ++lines;
    EXPECT_EQ(lines, 1);
}

// ---- The shared login request ----

// The login window reads the answered request on the GUI thread while the bridge completes it on
// its own (a late features answer after a time-out, then banners).
TEST_F(NDBridgeSignInFeatures, TheAnsweredRequestIsReadWhileTheBridgeCompletesIt)
{
    MakeBridge();
    Login(QStringLiteral("anna"), kNDSignInTestPassword, QStringLiteral("https://portal.test"));
    Emit(300, NDSignInTestSignIn(0, 1, 3, 0));
    Emit(2303, QByteArray());
    Emit(201900, NDSignInTestStatus(1, 0));
    // The time-out makes the bridge answer early with both flags cleared. From here on the
    // controller has the request while the bridge still means to complete it.
    Emit(200900, NDSignInTestFeatures({{7, 1}, {8, 1}}, 28));
    ASSERT_TRUE(WaitAnswers(1));
    NDRequestResponseLogin* shared = Current();
    ASSERT_NE(shared, nullptr);
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return CountOf(54) == 2; }, 20000));
    // Queued from the library's thread without waiting for the bridge.
    library.Emit(200900, NDSignInTestFeatures({{7, 1}, {8, 1}}));
    library.Emit(200900, NDSignInTestBanners(0, "Late banner"));
    int reads = 0;
    // The loop ends with the second answer or after 200000 rounds, so it cannot hang when no
    // answer comes. Each round also delivers the waiting events, without which the second answer
    // would never be counted.
    while (Answers().size() < 2 && reads < 200000)
    {
        (void)shared->IsLoginBannerShown();
        (void)shared->IsWelcomeBannerShown();
        (void)shared->GetTenant();
        (void)shared->GetDisplayName();
        if (auto banner = shared->GetLoginWelcomeBanner())
            (void)banner->GetLoginBannerText();
        ++reads;
    }
    // Needed because the loop may have ended by its limit. Only after the second answer are the
    // flags and the text final.
    ASSERT_TRUE(WaitAnswers(2));
    EXPECT_TRUE(shared->IsLoginBannerShown());
    EXPECT_EQ(shared->GetLoginWelcomeBanner()->GetLoginBannerText(), "Late banner");
}

// ---- The session's own secret store ----

namespace
{
// A keyring daemon on the test's own session bus, unlocked with a test password.
class NDSignInKeyringFixture : public NDSignInFixture
{
protected:
    void SetUp() override
    {
        NDSignInFixture::SetUp();
        // The daemon and the client both find each other over the session bus, so the tests have
        // to be started inside one.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                       QStringLiteral("--components=secrets")});
        ASSERT_TRUE(keyring.waitForStarted(5000));
        // The daemon takes the unlock password from its standard input and reads to the end, so
        // the channel has to be closed after the line.
        keyring.write("keyring-test-unlock\n");
        keyring.closeWriteChannel();
        // Asked before this daemon owns its name, the bus would start one of its own (locked).
        ASSERT_TRUE(NDBridgeTestWaitUntil(
            []
            {
                QProcess ask;
                // The question goes to the bus itself and not to the secret service. A call to the
                // service would make the bus start one.
                ask.start(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                           QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                           QStringLiteral("string:org.freedesktop.secrets")});
                return ask.waitForFinished(3000) &&
                       ask.readAllStandardOutput().contains("boolean true");
            },
            5000));
        system = NDMakeSystemSecretStore();
        ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return system->IsAvailable(); }, 5000));
        // The daemon answers before its unlocked login keyring, the default collection, is
        // published: an item of another schema is stored once it is.
        ASSERT_TRUE(NDBridgeTestWaitUntil(
            []
            {
                QProcess probe;
                // The tool reads the secret from its standard input. The probe has a schema of its
                // own, so it stays out of the count of remembered items in the tests.
                probe.start(QStringLiteral("secret-tool"),
                            {QStringLiteral("store"), QStringLiteral("--label=probe"),
                             QStringLiteral("xdg:schema"), QStringLiteral("org.nabro.test.Probe")});
                probe.write("probe");
                probe.closeWriteChannel();
                return probe.waitForFinished(3000) && probe.exitCode() == 0;
            },
            5000))
            << keyring.readAllStandardOutput().toStdString()
            << keyring.readAllStandardError().toStdString();
        // Set last, over the store that the base SetUp put in. A bridge made in the test body
        // takes this one.
        options.secretStore = system;
    }

    void TearDown() override
    {
        // The bridge is ended by the base class while the keyring still runs, because it may use
        // the store until then. A daemon that does not end within three seconds is killed, so that
        // none is left over on the bus for the next test.
        NDSignInFixture::TearDown();
        keyring.terminate();
        if (!keyring.waitForFinished(3000))
        {
            keyring.kill();
            keyring.waitForFinished(3000);
        }
    }

    // The items "secret-tool search" lists for the schema's attribute.
    static int ItemsFound() { return NDTestKeyring::RememberedItems(); }

    QProcess keyring;
    std::shared_ptr<NDSecretStore> system;
};

using NDBridgeSignInKeyring = NDSignInKeyringFixture;
}  // namespace

// The two halves are kept apart: the keyring holds the key and the settings hold the protected
// password, and neither gives the password by itself. Two bridges run one after the other over the
// same settings and keyring.
TEST_F(NDBridgeSignInKeyring, TheKeyLivesInTheKeyringAndSurvivesARestart)
{
    MakeBridge();
    SignInFully(QStringLiteral("anna"), kNDSignInTestPassword,
                QStringLiteral("https://portal.test"), false);
    const QString stored = Setting("LastPassword");
    ASSERT_TRUE(stored.startsWith("v1:"));
    EXPECT_EQ(ItemsFound(), 1);
    EXPECT_EQ(system->ReadKey().size(), 32);
    EndBridge();

    // A second start with another store object over the same keyring signs in with the remembered
    // credentials, no password typed.
    options.secretStore = NDMakeSystemSecretStore();
    MakeBridge();
    Emit(202002, QByteArray(4, '\0'));
    const auto sent = Events(NABRO_CLIENT_IN_EVENT_LOGIN);
    ASSERT_EQ(sent.size(), 1u);
    // Getting the typed password back proves that the second store object read the same key. A new
    // key would have given an empty password.
    EXPECT_EQ(sent[0].record.mid(385, kNDSignInTestPassword.toUtf8().size() + 1),
              kNDSignInTestPassword.toUtf8() + QByteArray(1, '\0'));
    // Still one item: the second start reused the key and did not store another one beside it.
    EXPECT_EQ(ItemsFound(), 1);
}
