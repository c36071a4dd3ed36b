// The bridge's maintenance roads over the scripted client library: the download progress filter
// and throttle as pure functions, the update requests and their records, the progress answers,
// the web-proxy credentials (write-only for the windows), the log filter, the audio debug window
// and the alarm report.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "NDClientRecordWriter.h"
#include "NDLog.h"
#include "NDMachineTestSupport.h"
#include "NDRequestResponseAlarmReporting.h"
#include "NDRequestResponseAudioDebug.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseWebProxy.h"
#include "NabroClientConfigurationRecord.h"
#include "NabroClientPortalRequestRecords.h"

// ---- The progress filter and the throttle ----

TEST(NDDownloadProgress, ReportsAreFilteredCountedAndCancelledAfterTwentyFallingOnes)
{
    // reports and results pair up by position; backward and cancelled describe the state after the
    // last report.
    struct Row
    {
        const char* what;
        std::vector<double> reports;
        std::vector<int> results;
        int backward;
        bool cancelled;
    };
    std::vector<Row> rows = {
        {"one step back", {10, 30, 20, 40}, {10, 30, 20, 40}, 1, false},
        {"over 100", {50, 150}, {50, 100}, 0, false},
        {"negative", {40, -5}, {40, 40}, 1, false},
        {"fraction", {40.7, 41.2}, {40, 41}, 0, false},
        {"zero resets", {40, 30, 0}, {40, 30, 0}, 0, false},
        {"0.9 resets", {40, 30, 0.9}, {40, 30, 0}, 0, false},
        {"not a number counts back", {40, std::nan("")}, {40, 40}, 1, false},
        {"huge", {1e300}, {100}, 0, false},
    };
    // Twenty-one reports, each lower than the one before: the twenty-first cancels.
    Row falling{"twenty-one falling", {50}, {50}, 21, true};
    // The reports run from 49 down to 29 after the opening 50. The twentieth fall, 30, is still
    // answered with its value; the twenty-first, 29, gives -1.
    for (int i = 1; i <= 21; ++i)
    {
        falling.reports.push_back(50 - i);
        falling.results.push_back(i <= 20 ? 50 - i : -1);
    }
    rows.push_back(falling);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Every row starts from a new state, so falls from one row do not count in the next.
        NDDownloadProgressState state;
        std::vector<int> results;
        for (const double report : row.reports) results.push_back(SetAndGetProgress(state, report));
        EXPECT_EQ(results, row.results);
        EXPECT_EQ(state.backwardCount, row.backward);
        EXPECT_EQ(state.updateCancelled, row.cancelled);
    }
    // A new download (report 0) clears the cancelled flag.
    NDDownloadProgressState state{30, 21, true};
    // The state above is the one the row of twenty-one falls ends in: 30 as the last accepted
    // value, 21 falls, cancelled.
    EXPECT_EQ(SetAndGetProgress(state, 0), 0);
    EXPECT_FALSE(state.updateCancelled);
    EXPECT_EQ(state.backwardCount, 0);
}

TEST(NDDownloadProgress, TheThrottleLetsEveryTenthCallThroughAndRunsOnAcrossDownloads)
{
    // The test brings its own counter instead of using the process-wide one, so the pattern does
    // not depend on which tests ran before.
    int counter = 0;
    std::string pattern;
    for (int i = 0; i < 20; ++i) pattern += NDDownloadProgressThrottle(counter) ? 'T' : 'f';
    EXPECT_EQ(pattern, "fffffffffTfffffffffT");
    // A download that begins after three calls gets its first true on its seventh call.
    counter = 0;
    for (int i = 0; i < 3; ++i) NDDownloadProgressThrottle(counter);
    int first = 0;
    // The counter stands at 3. Six calls bring it to 9 without a true, and the seventh reaches 10
    // and passes.
    for (int call = 1; call <= 10 && first == 0; ++call)
        if (NDDownloadProgressThrottle(counter))
            first = call;
    EXPECT_EQ(first, 7);
}

namespace
{
// The record's message is the line, alone or followed by the tab and the thread's name.
bool NDMaintenanceTestIsLine(const std::string& message, const std::string& line)
{
    // rfind with position 0 tests for a prefix. The tab keeps slots apart whose numbers begin
    // alike: the line for slot 1 must not match the one for slot 13.
    return message == line || message.rfind(line + "\t", 0) == 0;
}

// Turns a message into text, so that the tests can compare answers after the message object itself
// is gone. Types without a branch here give an empty string.
QString NDMaintenanceTestDescribe(const NDRequestResponse* message)
{
    auto* any = const_cast<NDRequestResponse*>(message);
    if (auto* update = dynamic_cast<NDRequestResponseSoftwareUpdate*>(any))
        return QStringLiteral("op=%1 state=%2 progress=%3 http=%4 error=%5")
            .arg(update->GetOperation())
            .arg(update->GetDownloadState())
            .arg(update->GetProgress())
            .arg(update->GetHttpCode())
            .arg(update->GetDownloadError());
    if (auto* proxy = dynamic_cast<NDRequestResponseWebProxy*>(any))
        return QStringLiteral("user=%1 password=%2")
            .arg(proxy->GetUserName(), proxy->GetPassword());
    // Alarms are written as kind:level and joined by commas, for example 0:2,2:1,3:2; an empty
    // report gives an empty string.
    if (auto* alarms = dynamic_cast<NDRequestResponseAlarmReporting*>(any))
    {
        QStringList entries;
        for (const NDAlarmEntry& entry : alarms->GetAlarms())
            entries << QStringLiteral("%1:%2").arg(entry.GetKind()).arg(entry.GetLevel());
        return entries.join(QLatin1Char(','));
    }
    return QString();
}

class NDBridgeMaintenance : public NDMachineFixture
{
protected:
    // Tests that change options do so before this call, because the bridge is built here. The
    // calls recorded while it started are cleared, so a test counts its own.
    void Make()
    {
        MakeBridge();
        harness->describe = NDMaintenanceTestDescribe;
        library.ClearCalls();
    }

    // Hands the request over to the bridge, waits for the bridge to settle and then runs the
    // events queued for the test's thread. Answers can be checked as soon as this returns.
    void Send(NDRequestResponse* request)
    {
        harness->Send(request);
        Settle();
        QCoreApplication::processEvents();
    }

    // Plays the library's side: the payload arrives as an NCSOAP out-event, and the same waiting
    // as in Send makes its answers visible.
    void Emit(const QByteArray& payload)
    {
        library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, payload);
        Settle();
        QCoreApplication::processEvents();
    }

    std::vector<NDControllerHarness::Received> Received()
    {
        QCoreApplication::processEvents();
        return harness->ReceivedSoFar();
    }

    // Picks the public requests with the given number out of the recorded calls, in the order they
    // were made.
    std::vector<NDScriptedClientLibrary::Call> Requests(uint32_t number)
    {
        std::vector<NDScriptedClientLibrary::Call> found;
        for (const auto& call : library.Calls())
            if (call.function == "SendRequest" && call.number == number)
                found.push_back(call);
        return found;
    }

    bool Logged(int level, const std::string& start)
    {
        return NDTestLoggedStart(capture, level, start);
    }

    // No secret of the test reached the log.
    void ExpectNotLogged(const std::string& secret)
    {
        // Searches for the secret anywhere in the message, so a fragment is enough to find a leak;
        // the offending line is printed on failure.
        for (const NDTestLogRecord& record : capture.Records())
            EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }

    // The caller gets a raw pointer that is meant for Send, after which HandleUpdate deletes it.
    static NDRequestResponseSoftwareUpdate* Update(int operation, const QString& url = QString(),
                                                   const QString& path = QString())
    {
        auto* update = new NDRequestResponseSoftwareUpdate();
        update->SetOperation(operation);
        update->SetDownloadUrl(url);
        update->SetDownloadFile(path);
        return update;
    }

    // A download answer: the head, the state and the percentage.
    static QByteArray Download(uint32_t state, double percent, uint32_t error = 0,
                               uint32_t http = 200)
    {
        // The percentage is copied bit for bit into an integer of the same size, since the writer
        // is used with integer fields.
        uint64_t bits = 0;
        std::memcpy(&bits, &percent, sizeof bits);
        // The second and third values are what the bridge reads as pluginResult and httpStatus;
        // the state and the percentage follow the head.
        return NDClientRecordWriter()
            .U32(2)
            .U32(error)
            .U32(http)
            .U32(0)
            .U32(state)
            .U64(bits)
            .Bytes();
    }
};

// The library's download record: head, operation, address (1024), file, path (wide characters).
QByteArray NDMaintenanceTestDownloadRecord(uint32_t operation, const QByteArray& address,
                                           const std::wstring& path)
{
    // Builds the expected bytes apart from the bridge's own struct filling, so a shifted field or
    // a leftover byte shows up in the comparison.
    NDClientRecordWriter writer;
    writer.U32(2).U32(0).U32(operation).Text(address, 1024).U64(0);
    constexpr size_t kPathUnits =
        sizeof(NabroClientPrivateSoapInEventFileDownload::targetPath) / sizeof(wchar_t);
    // Units past the end of the path are written as 0, so the comparison also covers the unused
    // rest of the field. Each unit goes out as 32 bits, which matches a four-byte wchar_t.
    for (size_t i = 0; i < kPathUnits; ++i)
        writer.U32(i < path.size() ? static_cast<uint32_t>(path[i]) : 0);
    return writer.Bytes();
}
}  // namespace

// ---- Software update ----

TEST_F(NDBridgeMaintenance, VersionCheckDownloadAndCancelSendTheirRecords)
{
    Make();
    // The client type is read on the bridge thread, where the bridge's state lives, and serves
    // below as the expected value.
    const auto type =
        static_cast<uint32_t>(OnBridgeGet<int>([this] { return bridge->GetClientType(); }));
    Send(Update(0));
    // A download address of exactly 935 bytes (UTF-8) and a path of non-Latin characters.
    const QString address =
        QStringLiteral("https://portal.example/d/\u00e9") + QString(935 - 27, QLatin1Char('a'));
    // The fixed part takes 27 bytes because é counts as two, and 908 letters fill the rest. This
    // confirms that the address sits exactly on the limit.
    ASSERT_EQ(address.toUtf8().size(), 935);
    const QString path = QStringLiteral("/tmp/\u0444\u0430\u0439\u043b.deb");
    Send(Update(2, address, path));
    // Queuing the download has started the timer.
    EXPECT_TRUE(OnBridgeGet<bool>([this] { return bridge->GetFileDownloadTimer()->isActive(); }));
    Send(Update(3));
    const auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    // The version check, the download and the cancel share one event number, so their records are
    // told apart by position.
    ASSERT_EQ(sent.size(), 3u);
    // Code 1: head, the flag the answer carries back, the client type.
    EXPECT_EQ(sent[0].record.left(12), NDClientRecordWriter().U32(1).U32(0).U8(1).Bytes());
    EXPECT_EQ(sent[0].record.mid(12, 4), NDClientRecordWriter().U32(type).Bytes());
    EXPECT_EQ(sent[1].record,
              NDMaintenanceTestDownloadRecord(6, address.toUtf8(), path.toStdWString()));
    // A cancel carries action 4 and no address or path; the rest of the record must be zero.
    EXPECT_EQ(sent[2].record, NDMaintenanceTestDownloadRecord(4, QByteArray(), std::wstring()));
    // HandleUpdate resets the flag for every request, so finding it set shows that the cancel sets
    // it after that reset.
    EXPECT_TRUE(OnBridgeGet<bool>([this] { return bridge->GetUpdateCancelled(); }));
    // None of the three requests is answered by itself; answers come from the library's events,
    // and none was emitted here.
    EXPECT_TRUE(Received().empty());
}

TEST_F(NDBridgeMaintenance, ADownloadThatDoesNotFitItsRecordIsRefusedAsFailed)
{
    Make();
    constexpr size_t kPathUnits =
        sizeof(NabroClientPrivateSoapInEventFileDownload::targetPath) / sizeof(wchar_t);
    // The first two rows are both 936 bytes long, but the second has 935 characters: a check that
    // counted characters would let it through. The third path fills every unit of the field and
    // leaves no room for the closing 0.
    const struct
    {
        const char* what;
        QString address, path;
        const char* warning;
        int error;
    } rows[] = {
        {"address of 936 bytes",
         QStringLiteral("https://portal.example/") + QString(936 - 23, QLatin1Char('a')),
         QStringLiteral("/tmp/x.deb"), "Download refused: the address is too long",
         NDRequestResponseSoftwareUpdate::kDownloadErrorAddressTooLong},
        {"address of 935 bytes with a two-byte character past the limit",
         QStringLiteral("https://portal.example/") + QString(934 - 23, QLatin1Char('a')) +
             QStringLiteral("\u00e9"),
         QStringLiteral("/tmp/x.deb"), "Download refused: the address is too long",
         NDRequestResponseSoftwareUpdate::kDownloadErrorAddressTooLong},
        {"path one character too long", QStringLiteral("https://portal.example/x.deb"),
         QStringLiteral("/") + QString(static_cast<int>(kPathUnits) - 1, QLatin1Char('p')),
         "Download refused: the destination path is too long",
         NDRequestResponseSoftwareUpdate::kDownloadErrorPathTooLong},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Cleared for each row, so the check for no events looks at this row's request alone.
        library.ClearCalls();
        const size_t before = Received().size();
        Send(Update(2, row.address, row.path));
        EXPECT_TRUE(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP).empty());
        const auto received = Received();
        // An assertion that ends the test, because the lines below read the last element.
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back().type, ND_REQUEST_TYPE_SOFTWARE_UPDATE);
        // State 3 is the failed download; the error code at the end of the text says which of the
        // two limits was exceeded.
        EXPECT_TRUE(received.back().fields.startsWith(QStringLiteral("op=2 state=3 ")));
        EXPECT_TRUE(received.back().fields.endsWith(QStringLiteral(" error=%1").arg(row.error)))
            << received.back().fields.toStdString();
        EXPECT_TRUE(Logged(ND_LOG_WARNING, row.warning));
    }
    // The longest path that fits is sent whole.
    library.ClearCalls();
    // The slash and kPathUnits - 2 letters make kPathUnits - 1 characters, one fewer than the
    // refused path above, with the closing 0 in the last unit.
    const QString longest = QStringLiteral("/") + QString(static_cast<int>(kPathUnits) - 2, 'p');
    Send(Update(2, QStringLiteral("https://portal.example/x.deb"), longest));
    const auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].record, NDMaintenanceTestDownloadRecord(6, "https://portal.example/x.deb",
                                                              longest.toStdWString()));
}

TEST_F(NDBridgeMaintenance, OnlyEveryTenthProgressReportIsAnsweredAndAFinishAfterACancelIsNot)
{
    // Ten minutes, so the timer cannot run out during the test and its state changes through the
    // bridge's own starts and stops.
    options.timings.fileDownloadMs = 600000;
    Make();
    Send(Update(2, QStringLiteral("https://portal.example/x.deb"), QStringLiteral("/tmp/x.deb")));
    // The process's counter runs on from earlier downloads: report until the first answer.
    int reports = 0;
    // The counter may stand anywhere from 0 to 9, so the first answer comes after ten reports at
    // the latest. The bound keeps a broken throttle from looping for ever.
    while (AnswersOf(ND_REQUEST_TYPE_SOFTWARE_UPDATE).empty() && reports < 10)
    {
        Emit(Download(2, 12.5));
        ++reports;
    }
    ASSERT_EQ(AnswersOf(ND_REQUEST_TYPE_SOFTWARE_UPDATE).size(), 1u);
    // The answer above has put the counter back to 0, so these nine reports, 30 to 38, are all
    // held back.
    for (int i = 0; i < 9; ++i) Emit(Download(2, 30 + i));
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_SOFTWARE_UPDATE).size(), 1u);
    Emit(Download(2, 47.9));
    auto answers = AnswersOf(ND_REQUEST_TYPE_SOFTWARE_UPDATE);
    ASSERT_EQ(answers.size(), 2u);
    // Progress answers show http=0 although the event carried 200, because the bridge copies the
    // status into failures and filter cancels but not into progress.
    EXPECT_EQ(answers[0].fields, "op=2 state=0 progress=12 http=0 error=0");
    // 47.9 is truncated, not rounded, and the step up from 12 counts no fall.
    EXPECT_EQ(answers[1].fields, "op=2 state=0 progress=47 http=0 error=0");
    // The reports let through stop the timer and start it again, so it must be running afterwards.
    EXPECT_TRUE(OnBridgeGet<bool>([this] { return bridge->GetFileDownloadTimer()->isActive(); }));

    // A failure carries the library's error and status and stops the watchdog.
    Emit(Download(5, 0, 28, 404));
    // A failure does not pass through the throttle, so a single event is enough for an answer.
    answers = AnswersOf(ND_REQUEST_TYPE_SOFTWARE_UPDATE);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2].fields, "op=2 state=3 progress=0 http=404 error=28");
    EXPECT_FALSE(OnBridgeGet<bool>([this] { return bridge->GetFileDownloadTimer()->isActive(); }));

    // Cancelled by the user: the library's late "finished" answers nothing.
    Send(Update(3));
    // The percentage of 100 plays no part here: for state 3 the bridge looks at the cancelled flag
    // alone.
    Emit(Download(3, 100));
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_SOFTWARE_UPDATE).size(), 3u);
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Download is already cancelled"));
    // A new download finishes (1) and a cancel by the library answers 2.
    Send(Update(2, QStringLiteral("https://portal.example/x.deb"), QStringLiteral("/tmp/x.deb")));
    // The new download request has cleared the flag, so the same event that was dropped before is
    // now answered.
    Emit(Download(3, 100));
    Emit(Download(4, 0));
    answers = AnswersOf(ND_REQUEST_TYPE_SOFTWARE_UPDATE);
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_TRUE(answers[3].fields.startsWith(QStringLiteral("op=2 state=1 ")));
    EXPECT_TRUE(answers[4].fields.startsWith(QStringLiteral("op=2 state=2 ")));
}

// ---- Web proxy ----

TEST_F(NDBridgeMaintenance, WebProxyCredentialsAreSetAsUtf8AndReadBackOnlyAsTheMarker)
{
    Make();
    // The ö takes two bytes in UTF-8, so the test would notice if the stored password were
    // converted on its way back to the library.
    const QByteArray storedPassword = "st\xc3\xb6red-secret";
    bool configurationReadable = true;
    // Plays the library's stored configuration. The texts are placed by offsetof, so the bridge
    // must read the same fields to find them, and a wrong record size counts as a failure.
    library.AnswerRequest(
        NABRO_CLIENT_REQUEST_GET_CONFIGURATION,
        [&](QByteArray& record) -> NabroUint
        {
            if (!configurationReadable)
                return 3;
            if (record.size() != sizeof(NabroClientRequestConfiguration))
                return 2;
            std::strcpy(record.data() + offsetof(NabroClientRequestConfiguration, webProxyUsername),
                        "proxy-user");
            std::strcpy(record.data() + offsetof(NabroClientRequestConfiguration, webProxyPassword),
                        storedPassword.constData());
            return 0;
        });
    NabroUint setResult = 0;
    // A record that is not 129 bytes long is refused whatever setResult says, which ties the test
    // to the layout of the bridge's record.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD,
                          [&](QByteArray& record) -> NabroUint
                          { return record.size() == 129 ? setResult : 2; });
    const auto set = [&](const QString& user, const QString& password, bool save)
    {
        auto* request = new NDRequestResponseWebProxy();
        request->SetOperation(1);
        request->SetUserName(user);
        request->SetPassword(password);
        request->SetRememberMe(save);
        Send(request);
    };
    // A set: save flag, user and password in UTF-8, each at most 63 bytes.
    set(QStringLiteral("J\u00fcrgen"), QStringLiteral("p\u00e4ss-") + QString(80, 'x'), true);
    auto sent = Requests(NABRO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD);
    ASSERT_EQ(sent.size(), 1u);
    // The typed password is 86 bytes long: six for the part up to the hyphen, where ä counts
    // twice, and 80 letters. The field keeps 63 bytes, so 57 of the letters arrive.
    EXPECT_EQ(sent[0].record, NDClientRecordWriter()
                                  .U8(1)
                                  .Text("J\xc3\xbcrgen", 64)
                                  .Text(("p\xc3\xa4ss-" + QString(80, 'x').toUtf8()).left(63), 64)
                                  .Bytes());
    // A set that leaves the password as the marker keeps the stored one.
    set(QStringLiteral("other"), QString::fromLatin1(NDUnchangedPasswordMarker), false);
    sent = Requests(NABRO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD);
    ASSERT_EQ(sent.size(), 2u);
    // The new user name travels with the old password, and the save flag is 0 because this set
    // does not ask to remember.
    EXPECT_EQ(sent[1].record,
              NDClientRecordWriter().U8(0).Text("other", 64).Text(storedPassword, 64).Bytes());
    // Refused by the library: status 2, error 1.
    setResult = 1;
    set(QStringLiteral("u"), QStringLiteral("p"), false);
    // Reads, operations 0 and 2: the user name and the marker, never the password.
    for (const int operation : {0, 2})
    {
        // Any operation other than 1 is a read, and both values must give the same answer.
        auto* request = new NDRequestResponseWebProxy();
        request->SetOperation(operation);
        Send(request);
    }
    // The handler above holds this variable by reference, so the configuration requests from here
    // on fail.
    configurationReadable = false;
    Send(new NDRequestResponseWebProxy());
    // A marker set while the configuration cannot be read fails.
    set(QStringLiteral("u"), QString::fromLatin1(NDUnchangedPasswordMarker), true);

    const auto answers = AnswersOf(ND_REQUEST_TYPE_WEB_PROXY);
    // In order: two sets that succeed, one the library refuses, two reads, a failed read and a
    // failed marker set.
    ASSERT_EQ(answers.size(), 7u);
    const int statuses[] = {1, 1, 2, 1, 1, 2, 2};
    // Error code 1 comes with the two failed sets; the failed read has status 2 but no code.
    const int errors[] = {0, 0, 1, 0, 0, 0, 1};
    for (size_t i = 0; i < answers.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].status, statuses[i]);
        EXPECT_EQ(answers[i].errorCode, errors[i]);
    }
    const QString marker = QString::fromLatin1(NDUnchangedPasswordMarker);
    EXPECT_EQ(answers[3].fields, QStringLiteral("user=proxy-user password=") + marker);
    EXPECT_EQ(answers[4].fields, QStringLiteral("user=proxy-user password=") + marker);
    EXPECT_TRUE(Logged(ND_LOG_ERROR, "Can't obtain configuration"));
    // Only the marker ever went back, and neither name nor password reached the log.
    for (const auto& answer : answers)
        EXPECT_EQ(answer.fields.indexOf(QString::fromUtf8(storedPassword)), -1);
    Requests(NABRO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD);
    ExpectNotLogged("st\xc3\xb6red");
    // A piece from the plain ASCII part of the typed password, so it would be found even if the
    // log wrote the ä differently.
    ExpectNotLogged("ss-xxx");
    ExpectNotLogged("J\xc3\xbcrgen");
    ExpectNotLogged("proxy-user");
}

// ---- Log control and audio debug ----

TEST_F(NDBridgeMaintenance, TheLogFilterTheStatisticsWindowAndTheAudioDebugWindow)
{
    Make();
    // The handler accepts any filter, so the record can be examined for what the bridge sent.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES,
                          [](QByteArray&) -> NabroUint { return 0; });
    auto* filter = new NDRequestResponseLogControl(0);
    filter->SetLogFilter(QStringLiteral("info@App debug@Gr\u00fc\u00dfe"));
    Send(filter);
    // These are the filter requests alone; the statistics window is opened by an event and is
    // counted separately below.
    const auto sent = Requests(NABRO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES);
    ASSERT_EQ(sent.size(), 1u);
    // The text in UTF-8; the size passed is its length without the NUL.
    EXPECT_EQ(sent[0].record, QByteArray("info@App debug@Gr\xc3\xbc\xc3\x9f"
                                         "e"));
    Send(new NDRequestResponseLogControl(1));
    EXPECT_EQ(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS).size(), 1u);
    // The default operation 2 does nothing.
    library.ClearCalls();
    Send(new NDRequestResponseLogControl());
    EXPECT_TRUE(library.Calls().empty());

    // One accepted and one refused request, so that both log lines are produced.
    for (const NabroUint result : {NabroUint(0), NabroUint(1)})
    {
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, result);
        Send(new NDRequestResponseAudioDebug());
    }
    // Private requests are matched by their own number; the refused one counts too, since it was
    // sent.
    size_t audioDebug = 0;
    for (const auto& call : library.Calls())
        if (call.privateNumber == NABRO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW)
            ++audioDebug;
    EXPECT_EQ(audioDebug, 2u);
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Sending request for audio debug"));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Failed sending event for audio debug"));
    // Log control and audio debug requests are deleted on the bridge without an answer, so no
    // window hears of them.
    EXPECT_TRUE(Received().empty());
}

// ---- Alarms ----

TEST_F(NDBridgeMaintenance, TheAlarmReportListsTheAlarmsInEffectWithTheirLevels)
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<int, uint32_t>> inEffect;  // slot, level
        const char* expected;
        bool warning;
        uint32_t lineLevel;  // of the "Alarm in effect" lines: the same list again is DEBUG
    };
    // The expected texts show how slots become kinds: 0, 1, 3, 5 and 13 are reported as 0, 2, 3, 4
    // and 9, while 2, 4 and 6 to 9 give no entry. The rows build on one another, because the log
    // level depends on the slots of the row before: the same slots with new levels stay at DEBUG,
    // a shorter list is INFO again.
    const Row rows[] = {
        {"none", {}, "", false, ND_LOG_INFO},
        {"only slot 9", {{9, 2}}, "", true, ND_LOG_INFO},
        {"slot 9 again", {{9, 2}}, "", true, ND_LOG_DEBUG},
        {"using a proxy", {{13, 1}}, "9:1", false, ND_LOG_INFO},
        {"levels 3 and 0", {{0, 3}, {5, 0}}, "0:0,4:0", false, ND_LOG_INFO},
        {"three slots", {{0, 2}, {1, 1}, {3, 2}}, "0:2,2:1,3:2", false, ND_LOG_INFO},
        {"the same three, levels changed",
         {{0, 1}, {1, 1}, {3, 1}},
         "0:1,2:1,3:1",
         false,
         ND_LOG_DEBUG},
        {"slots not reported", {{2, 1}, {4, 1}, {6, 1}, {7, 1}, {8, 1}}, "", false, ND_LOG_INFO},
        {"one of them cleared", {{2, 1}, {4, 1}, {6, 1}, {7, 1}}, "", false, ND_LOG_INFO},
    };
    Make();
    // The handler below reads both variables by reference, so a row changes the library's answer
    // without a new handler.
    std::vector<std::pair<int, uint32_t>> current;
    NabroUint result = 0;
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_ALARMS,
                          [&](QByteArray& record) -> NabroUint
                          {
                              NDClientRecordWriter writer;
                              // The record holds fourteen flags followed by fourteen levels. Slots
                              // not in effect stay 0 in both.
                              uint8_t flags[14] = {};
                              uint32_t levels[14] = {};
                              for (const auto& [slot, level] : current)
                              {
                                  flags[slot] = 1;
                                  levels[slot] = level;
                              }
                              for (const uint8_t flag : flags) writer.U8(flag);
                              for (const uint32_t level : levels) writer.U32(level);
                              // If the bridge asks with a record of another size the read fails,
                              // and the row then misses its answer.
                              if (record.size() != writer.Bytes().size())
                                  return 2;
                              record = writer.Bytes();
                              return result;
                          });
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        current = row.inEffect;
        const size_t before = AnswersOf(ND_REQUEST_TYPE_ALARM_REPORTING).size();
        // The capture keeps growing, so the mark limits the search to lines written for this row.
        const size_t mark = capture.Records("AppGui").size();
        // The event has no payload; the bridge must fetch the list with GET_ALARMS to know what is
        // in effect.
        library.EmitNull(NABRO_CLIENT_OUT_EVENT_ALARM_RAISED);
        Settle();
        QCoreApplication::processEvents();
        const auto answers = AnswersOf(ND_REQUEST_TYPE_ALARM_REPORTING);
        // One more answer is due even when the list is empty, so the windows learn that nothing is
        // left to show.
        ASSERT_EQ(answers.size(), before + 1);
        EXPECT_EQ(answers.back().fields, QString::fromLatin1(row.expected));
        const auto records = capture.Records("AppGui");
        int inEffectLines = 0;
        bool warned = false;
        for (size_t i = mark; i < records.size(); ++i)
        {
            // Counts a line when both slot and level match, so a line at the wrong level is
            // missing from the sum below.
            for (const auto& [slot, level] : row.inEffect)
                if (NDMaintenanceTestIsLine(records[i].message,
                                            "Alarm in effect:  " + std::to_string(slot)) &&
                    records[i].level == row.lineLevel)
                    ++inEffectLines;
            // The warning belongs to slot 9 and follows the same rule as the other lines: WARNING
            // the first time, DEBUG when the list repeats.
            warned = warned ||
                     (records[i].message.rfind("Received warning - "
                                               "NABRO_CLIENT_ALARM_TYPE_RX_SOURCES_REDUCED_CPU",
                                               0) == 0 &&
                      records[i].level == (row.lineLevel == ND_LOG_INFO ? uint32_t(ND_LOG_WARNING)
                                                                        : uint32_t(ND_LOG_DEBUG)));
        }
        // Every slot in effect must have its line, including those that are left out of the
        // report.
        EXPECT_EQ(inEffectLines, static_cast<int>(row.inEffect.size()));
        EXPECT_EQ(warned, row.warning);
    }
    // A failed read sends nothing, for a cleared alarm too.
    result = 1;
    // The handler still fills in the record, so an answer here would mean that the bridge used it
    // in spite of the error result.
    const size_t before = AnswersOf(ND_REQUEST_TYPE_ALARM_REPORTING).size();
    library.EmitNull(NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED);
    Settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_ALARM_REPORTING).size(), before);
}
