// The account session against a core in test storage with the stand-ins: what a sign-in stores
// and reports, the sign-in rules, the proxy lists, the certificate exception, the sign-out and its
// causes, the EMCP start parameters and the path cycle, and the web-proxy configuration.

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeAppClients.h"
#include "AppFakePortal.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapWebProxy.h"
#include "RuxLog.h"
#include "RuxTestClock.h"

namespace
{
// The four secrets are odd enough that a plain substring search finds them only where one has been
// written out. TearDown looks for them in every log line, and the first sign-in test looks for
// three of them in config.xml. A test that uses another password, such as "0ther-pass", is outside
// that scan.
const char kPassword[] = "pa55-word";
const char kPassphrase[] = "phrase-xyzzy-77";
const char kToken[] = "token-plugh-42";
const char kWebProxyPassword[] = "wp-secret-991";

// Every message of the core's categories; the secrets of these tests must never appear in one.
class SignInLog
{
public:
    // The listener is constructed and given its level before it is added, since messages can reach
    // Callback as soon as it is registered. The object passes itself as the listener's data, which
    // is how the static Callback finds its way back. The level has to be debug because many tests
    // count RUX_LOG_DEBUG lines.
    SignInLog()
    {
        RuxLogListenerConstruct(&listener_, &SignInLog::Callback, this, RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "debug", false);
        RuxLogAddListener(&listener_);
    }
    // Removal comes before destruction, so that the log no longer knows the listener when its
    // memory goes.
    ~SignInLog()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    // Only lines_ is emptied. everything_ keeps what was logged before, so a test can clear the
    // log to count from zero without hiding a secret from the scan in TearDown.
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }
    // A line counts when its level and its whole text are equal to the arguments. A count of 0 can
    // therefore also mean that the text came at another level or with one more character;
    // Containing is the search for a part.
    size_t Count(uint32_t level, const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) n += line.first == level && line.second == text;
        return n;
    }
    // Matches at any level and counts lines, not hits: a line that holds the part twice adds 1.
    size_t Containing(const std::string& part) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) n += line.second.find(part) != std::string::npos;
        return n;
    }
    // All lines ever seen by this log, for the secret scan.
    std::vector<std::string> Everything() const
    {
        // The result is a copy made under the lock, so the caller can walk through it while other
        // threads go on logging.
        std::lock_guard<std::mutex> guard(mutex_);
        return everything_;
    }

private:
    // Runs on whichever thread logs, the event thread as well as the test's own, so both lists are
    // written under the mutex. The message is copied into strings here, and nothing keeps a
    // pointer into the record.
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record)
    {
        auto* self = static_cast<SignInLog*>(RuxLogListenerGetData(listener));
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->lines_.emplace_back(record->level, record->message);
        self->everything_.push_back(record->message);
    }
    RuxLogListener listener_;
    // Mutable so that the const readers can take the lock too.
    mutable std::mutex mutex_;
    // Lines since the last Clear, each with its level; everything_ below holds the texts from the
    // start of the listener on.
    std::vector<std::pair<uint32_t, std::string>> lines_;
    std::vector<std::string> everything_;
};

// The text of a key in config.xml ("" when the key is missing or empty).
std::string StoredValue(const std::string& xml, const std::string& key)
{
    // A key that is not in the file gives "<missing>", and a key without an item gives "". A test
    // that expects "" after a sign-off therefore also shows that the key itself has stayed in the
    // file.
    const std::string head = "<value name=\"" + key + "\">";
    size_t at = xml.find(head);
    if (at == std::string::npos)
        return "<missing>";
    size_t end = xml.find("</value>", at);
    std::string body = xml.substr(at + head.size(), end - at - head.size());
    const std::string item = "<valueItem>";
    size_t i = body.find(item);
    if (i == std::string::npos)
        return "";
    size_t j = body.find("</valueItem>", i);
    return body.substr(i + item.size(), j - i - item.size());
}

// N is taken from the array itself, so the copy can't run past the field. strncpy fills the rest
// with zeros, so a shorter text leaves nothing of a longer one before it. The last byte is never
// written: a text that fills the field ends properly only because the records start out zeroed.
template <size_t N>
void Put(char (&field)[N], const char* text)
{
    strncpy(field, text, N - 1);
}

// The portal address comes without the services folder, so each sign-in with an unchanged record
// also passes through the address completion. Fields not set here are zero: no guest, no TLS, no
// proxies. Tests pass another port when they need a different manager with the same account.
NabroClientSignedInRecord MakeRecord(const char* port = "17993")
{
    NabroClientSignedInRecord r{};
    Put(r.nmHost, "127.0.0.1");
    Put(r.nmPort, port);
    Put(r.userName, "alice");
    Put(r.pak, kPassword);
    Put(r.portalAddress, "http://127.0.0.1:5000");
    Put(r.nmIdentity, "nm-1");
    Put(r.locationTag, "tag-1");
    Put(r.passphrase, kPassphrase);
    Put(r.token, kToken);
    r.showDialPad = 1;
    r.showStartMeeting = 1;
    return r;
}

// The payload is a byte buffer, so it is copied out instead of being cast. A wrong size is
// reported, but the function goes on; the smaller of the two sizes keeps the copy inside both
// buffers, and the part that did not arrive stays zero.
NabroClientOutEventSignIn SignInOutEvent(const AppLogicRecordedEvent& event)
{
    NabroClientOutEventSignIn out{};
    EXPECT_EQ(event.size, sizeof out);
    memcpy(&out, event.payload.data(), std::min(event.payload.size(), sizeof out));
    return out;
}

// Gives the first 32 bits of each event with this number, in the order they were recorded. For the
// larger SIGNED_OUT payload this is the cause. Shorter payloads are skipped, so a caller that
// takes back() relies on at least one full event having been sent.
std::vector<uint32_t> Payloads32(const AppLogicOutEventRecorder& recorder, uint32_t number)
{
    std::vector<uint32_t> values;
    for (const auto& event : recorder.Events())
        if (event.number == number && event.payload.size() >= 4)
        {
            uint32_t v;
            memcpy(&v, event.payload.data(), 4);
            values.push_back(v);
        }
    return values;
}

// The returned string is built while the buffer still exists, so a getter that answers with a
// pointer into it does no harm.
std::string Text(char* (*getter)(AppLogic*, char*, size_t), AppLogic* logic)
{
    char buffer[1100];
    return getter(logic, buffer, sizeof buffer);
}

class AppLogicSignInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppFakeAppClients::Get().Reset();
        AppFakePortal().Reset();
        ASSERT_TRUE(core_.Start());
        AppFakeAppClients::Get().Reset();
        AppFakePortal().Reset();
        log_.Clear();
    }
    // googletest calls this even when the body has failed, and before the members are destroyed.
    // It goes through the full history, including lines from the start of the core that SetUp
    // cleared from the countable list.
    void TearDown() override
    {
        // No test of this program lets a secret into the log.
        for (const std::string& line : log_.Everything())
            for (const char* secret : {kPassword, kPassphrase, kToken, kWebProxyPassword})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    AppLogic* logic() { return core_.logic(); }
    // Waits until the event thread has handled everything posted so far.
    void Settle()
    {
        // Event 50 is one the core does not know, so handling it leaves a warning. Events are
        // handled in order, so the warning shows that everything posted earlier is done. The count
        // is compared with the value before, as older fences may still be in the log. Events that
        // a handler posts itself can land behind the fence and need a second Settle.
        const size_t before = log_.Count(RUX_LOG_WARNING, "Received unknown event from GUI!");
        core_.PostGuiEvent(50);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            { return log_.Count(RUX_LOG_WARNING, "Received unknown event from GUI!") > before; }));
    }
    // An EMCP event posted as the EMCP client posts it, from a thread of its own.
    void PostEmcp(int32_t event, const void* payload = nullptr, size_t size = 0)
    {
        // The lambda captures the arguments by reference, which is sound because the thread is
        // joined within the same statement. The join only means that the event has been handed
        // over; Settle then waits for its handling.
        std::thread([&] { AppLogicOnEmcpEvent(event, payload, size, logic()); }).join();
        Settle();
    }
    AppConfiguration* configuration() { return core_.configuration(); }
    size_t Starts() { return AppFakeAppClients::Get().Starts().size(); }

    // The core first: it initialises the runtime whose log the listener joins.
    AppLogicTestCore core_;
    // Members are destroyed in reverse order, so the listener leaves the log while the core is
    // still there. Swapping the two would break both ends.
    SignInLog log_;
};

TEST_F(AppLogicSignInTest, SignInStoresTheAccountAndReportsIt)
{
    NabroClientSignedInRecord r = MakeRecord();
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);

    // The file is read back instead of asking the configuration, so these checks prove that the
    // values were written and not only kept in memory.
    const std::string xml = core_.ReadConfigXml();
    EXPECT_EQ(StoredValue(xml, "Server Address"), "127.0.0.1");
    EXPECT_EQ(StoredValue(xml, "Server Port"), "17993");
    EXPECT_EQ(StoredValue(xml, "NM Identity"), "nm-1");
    EXPECT_EQ(StoredValue(xml, "End Point Location Tag"), "tag-1");
    EXPECT_EQ(StoredValue(xml, "User ID"), "alice");
    EXPECT_EQ(StoredValue(xml, "Emcp Secured"), "0");
    EXPECT_EQ(StoredValue(xml, "Portal Address"), "http://127.0.0.1:5000/services/");
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING,
                         "Incomplete portal address http://127.0.0.1:5000 received in internal "
                         "Sign-in is corrected to http://127.0.0.1:5000/services/"),
              1u);
    // The secrets only in the protected block.
    for (const char* secret : {kPassword, kPassphrase, kToken})
        EXPECT_EQ(xml.find(secret), std::string::npos) << secret;
    // The getters return the secrets in plain text although the search above did not find them in
    // the file, so together the checks show that they are stored, but not readably.
    EXPECT_STREQ(AppConfigurationGetPassword(configuration()), kPassword);
    EXPECT_STREQ(AppConfigurationGetPassphrase(configuration()), kPassphrase);
    EXPECT_STREQ(AppConfigurationGetExternalAccessToken(configuration()), kToken);
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "Passphrase received"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "External access token received"), 1u);

    // The connection starts over with the first path.
    auto starts = AppFakeAppClients::Get().Starts();
    // One start and no more: the address is host and port joined with a colon, the path is the
    // first one, and the retry counter is back at 0.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].managerAddress, "127.0.0.1:17993");
    EXPECT_EQ(starts[0].managerId, "nm-1");
    EXPECT_EQ(starts[0].preferredPath, 1u);
    EXPECT_EQ(logic()->emcpRetryCount, 0u);

    auto events = core_.recorder().Events();
    ASSERT_FALSE(events.empty());
    // SIGN_IN has to be the last event of a sign-in. Several tests read the result with
    // Events().back() and would pick up something else if another event followed it.
    EXPECT_EQ(events.back().number, NABRO_CLIENT_OUT_EVENT_SIGN_IN);
    NabroClientOutEventSignIn out = SignInOutEvent(events.back());
    EXPECT_EQ(out.signedIn, 1u);
    EXPECT_EQ(out.guest, 0);
    EXPECT_EQ(out.showDialPad, 1);
    EXPECT_EQ(out.showStartMeeting, 1);
    EXPECT_EQ(out.kind, SIGN_IN_KIND_CLIENT);
    EXPECT_EQ(out.secured, 0);
    EXPECT_TRUE(logic()->signInThroughClient);
}

// The four sign-ins build on each other, because each one is compared with what the one before has
// stored. The number of starts goes 1, 1, 1, 2: the same record and a new password leave the
// connection alone, a new port does not.
TEST_F(AppLogicSignInTest, SignInRules)
{
    NabroClientSignedInRecord r = MakeRecord();
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    ASSERT_EQ(Starts(), 1u);

    // Registered: the same record restarts nothing.
    AppFakeAppClients::Get().emcpRegistered = true;
    log_.Clear();
    size_t subscribing = core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SUBSCRIBING);
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    EXPECT_EQ(Starts(), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "Signin received. No reconnection required"), 1u);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SUBSCRIBING), subscribing);

    // Another password: the access key goes and the registration is announced again.
    strcpy(logic()->sessionAccessKey, "sak-1");
    // Only the password differs from the stored record. The access key was set just before so that
    // its removal shows, and the registration is announced again although the client is not
    // restarted.
    Put(r.pak, "0ther-pass");
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    EXPECT_EQ(Starts(), 1u);
    EXPECT_STREQ(logic()->sessionAccessKey, "");
    EXPECT_EQ(Payloads32(core_.recorder(), NABRO_CLIENT_OUT_EVENT_SUBSCRIBING).back(),
              MANAGER_STATE_REGISTERED);
    EXPECT_STREQ(AppConfigurationGetPassword(configuration()), "0ther-pass");

    // A new manager port restarts the client.
    NabroClientSignedInRecord moved = MakeRecord("17994");
    // This record also brings back the first password. As a changed password alone started nothing
    // in the step before, the second start comes from the port.
    LogicSignIn(logic(), &moved, SIGN_IN_KIND_CLIENT);
    ASSERT_EQ(Starts(), 2u);
    EXPECT_EQ(AppFakeAppClients::Get().Starts()[1].managerAddress, "127.0.0.1:17994");
}

TEST_F(AppLogicSignInTest, PortalAddressCompletion)
{
    const struct
    {
        const char* in;
        const char* out;
        bool corrected;
    } rows[] = {
        {"http://p.test", "http://p.test/services/", true},
        {"http://p.test/", "http://p.test/services/", true},
        {"http://p.test/services/", "http://p.test/services/", false},
        {"http://p.test/x/services/", "http://p.test/x/services/", false},
        {"http://p.test/services", "http://p.test/services/", true},
    };
    for (const auto& row : rows)
    {
        char out[128];
        EXPECT_EQ(AppLogicCompletePortalAddress(row.in, out, sizeof out), row.corrected) << row.in;
        EXPECT_STREQ(out, row.out);
    }
    // Never past the buffer: a 127-character address keeps what fits.
    std::string longest = "http://" + std::string(120, 'a');
    char out[128];
    AppLogicCompletePortalAddress(longest.c_str(), out, sizeof out);
    EXPECT_EQ(strlen(out), 127u);
}

// An ordinary account is stored first, so that there is something the guest session could
// overwrite. The whole file is compared, so a change to any key would show.
TEST_F(AppLogicSignInTest, GuestSessionLivesOnlyInMemory)
{
    NabroClientSignedInRecord account = MakeRecord();
    LogicSignIn(logic(), &account, SIGN_IN_KIND_CLIENT);
    const std::string before = core_.ReadConfigXml();

    // Each field checked below differs from the stored account, so a getter that answered from the
    // configuration instead of the session would be noticed.
    NabroClientSignedInRecord guest = MakeRecord("443");
    Put(guest.nmHost, "10.9.9.9");
    Put(guest.userName, "guest-7");
    Put(guest.pak, "guest-pw");
    Put(guest.portalAddress, "https://g.test/services/");
    Put(guest.portalVersion, "2.3.1");
    Put(guest.nmIdentity, "nm-g");
    Put(guest.clientIpAddress, "198.51.100.4");
    guest.tlsTransport = 1;
    guest.guestLogin = 1;
    LogicSignIn(logic(), &guest, SIGN_IN_KIND_CLIENT);
    EXPECT_EQ(core_.ReadConfigXml(), before);
    EXPECT_TRUE(AppLogicIsGuestSession(logic()));
    EXPECT_EQ(Text(AppLogicGetCurrentServerAddress, logic()), "10.9.9.9");
    EXPECT_EQ(Text(AppLogicGetCurrentServerPort, logic()), "443");
    EXPECT_EQ(Text(AppLogicGetCurrentUserId, logic()), "guest-7");
    EXPECT_EQ(Text(AppLogicGetCurrentPassword, logic()), "guest-pw");
    EXPECT_EQ(Text(AppLogicGetCurrentPortalAddress, logic()), "https://g.test/services/");
    EXPECT_EQ(Text(AppLogicGetCurrentPortalVersion, logic()), "2.3.1");
    EXPECT_EQ(Text(AppLogicGetCurrentNabroManagerId, logic()), "nm-g");
    EXPECT_EQ(Text(AppLogicGetCurrentExternalAddress, logic()), "198.51.100.4");
    EXPECT_TRUE(AppLogicIsCurrentConnectionSecured(logic()));
    NabroClientOutEventSignIn out = SignInOutEvent(core_.recorder().Events().back());
    EXPECT_EQ(out.guest, 1);
    EXPECT_EQ(out.secured, 1);

    // The portal seam answers the session's values too.
    const NabroClientSoapCoreServices* seam = AppFakePortal().services.load();
    // The table of functions the core hands to the portal client. It is asserted because the next
    // lines call through it.
    ASSERT_NE(seam, nullptr);
    char text[300];
    seam->GetCurrentUserId(logic(), text, sizeof text);
    EXPECT_STREQ(text, "guest-7");
    seam->GetCurrentPasswordForSoap(logic(), text, sizeof text);
    EXPECT_STREQ(text, "guest-pw");
    seam->GetCurrentPortalAddress(logic(), text, sizeof text);
    EXPECT_STREQ(text, "https://g.test/services/");
    // Cut to the caller's buffer.
    seam->GetCurrentUserId(logic(), text, 4);
    // With a size of 4, three characters and the terminator fit, so "guest-7" becomes "gue".
    EXPECT_STREQ(text, "gue");

    // Ending the guest session leaves nobody signed in: the user is "" afterwards, not the "alice"
    // who was signed in before the guest.
    LogicSignOff(logic(), false, SIGN_OFF_REASON_USER);
    EXPECT_FALSE(AppLogicIsGuestSession(logic()));
    EXPECT_EQ(Text(AppLogicGetCurrentUserId, logic()), "");
    EXPECT_EQ(Text(AppLogicGetCurrentServerAddress, logic()), "");
}

// A record without a manager host is stored, but it starts no connection and reports no sign-in.
// Whether it still names a user decides the rest: without one the four portal data requests go out
// and the mark for the user's own data is taken back.
TEST_F(AppLogicSignInTest, EmptyManagerAddress)
{
    for (bool withUser : {true, false})
    {
        SCOPED_TRACE(withUser);
        NabroClientSignedInRecord r = MakeRecord();
        LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
        AppFakePortal().Reset();
        logic()->hasSelfAccountData = true;
        size_t signIns = core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGN_IN);
        size_t starts = Starts();
        log_.Clear();

        // Cutting the text at its first character is enough to make the field empty; the rest of
        // the record stays as it was.
        r.nmHost[0] = '\0';
        if (!withUser)
            r.userName[0] = '\0';
        LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
        EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGN_IN), signIns);
        EXPECT_STREQ(AppConfigurationGetServerAddress(configuration()), "");
        EXPECT_EQ(Starts(), starts);
        EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                             "No NabroManager address. EMCP connection will not be started"),
                  1u);
        EXPECT_EQ(AppFakePortal().recorder.Count("PortalDataCacheSendRequest"), withUser ? 0u : 4u);
        EXPECT_EQ(logic()->hasSelfAccountData.load(), withUser);
        if (!withUser)
        {
            auto calls = AppFakePortal().recorder.Calls();
            std::vector<unsigned> ids;
            for (const auto& call : calls)
                if (call.function == "PortalDataCacheSendRequest")
                    ids.push_back(call.argument);
            // The list is compared as a whole, so the order of the four requests matters as well
            // as their number.
            EXPECT_EQ(ids, (std::vector<unsigned>{70, 71, 72, 73}));
        }
        // Takes the account out of the store again, so the second round starts from the same point
        // as the first.
        LogicSignOff(logic(), false, SIGN_OFF_REASON_NEW_LOGIN);
    }
}

TEST_F(AppLogicSignInTest, RepeatedSignIn)
{
    // Nothing stored: ignored.
    log_.Clear();
    // A repeated sign-in brings no record and works from the stored user and password. With
    // neither stored there is nothing to sign in with, so the call ends with a warning and without
    // a start.
    LogicSignIn(logic(), nullptr, SIGN_IN_KIND_REPEAT);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "Re-sign-in ignored with empty username or password"),
              1u);
    EXPECT_EQ(Starts(), 0u);

    // Stored user and password while not registered: a start.
    NabroClientSignedInRecord r = MakeRecord();
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    const size_t starts = Starts();
    log_.Clear();
    // Nothing has changed since the sign-in above, yet the connection is started again because the
    // client is not registered. The kind is passed on to the out event, which lets the receiver
    // tell a repeat from a client's sign-in.
    LogicSignIn(logic(), nullptr, SIGN_IN_KIND_REPEAT);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Internal Signin received with same information and restarting the "
                         "connection to NM"),
              1u);
    EXPECT_EQ(Starts(), starts + 1);
    NabroClientOutEventSignIn out = SignInOutEvent(core_.recorder().Events().back());
    EXPECT_EQ(out.kind, SIGN_IN_KIND_REPEAT);
}

TEST_F(AppLogicSignInTest, ChangedManagerDuringCallDefersTheRestart)
{
    // Both rounds change only the manager's port, from 17993 to 18000, while a call is joined. No
    // start may follow then; what remains is a path choice set back to its beginning. A guest's
    // sign-in additionally marks its session to be kept after the call.
    for (bool guest : {false, true})
    {
        SCOPED_TRACE(guest);
        logic()->callState = APP_STATE_IDLE;
        NabroClientSignedInRecord r = MakeRecord();
        LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
        const size_t starts = Starts();
        logic()->callState = APP_STATE_JOINED;
        // Put back to false so that a true below can only come from the sign-in of this round.
        logic()->keepGuestSessionAfterCall = false;
        NabroClientSignedInRecord moved = MakeRecord("18000");
        moved.guestLogin = guest ? 1 : 0;
        LogicSignIn(logic(), &moved, SIGN_IN_KIND_CLIENT);
        EXPECT_EQ(Starts(), starts);
        EXPECT_FALSE(logic()->emcpPathChosen);
        EXPECT_EQ(logic()->emcpPathState, 0u);
        EXPECT_EQ(logic()->keepGuestSessionAfterCall, guest);
        EXPECT_EQ(log_.Count(RUX_LOG_WARNING,
                             "Sign-in received when client is in APP_STATE_JOINED state. Clearing "
                             "the ongoing call."),
                  1u);
        // The warning is expected once in each round, hence the clearing. The call state goes back
        // to idle before the sign-off, which would otherwise meet a joined call.
        log_.Clear();
        logic()->callState = APP_STATE_IDLE;
        LogicSignOff(logic(), false, SIGN_OFF_REASON_NEW_LOGIN);
    }
}

TEST_F(AppLogicSignInTest, UpdateProxyList)
{
    // Reads the list through its count and index into a vector, so that a single comparison covers
    // length, order and content.
    auto nabro = [&]
    {
        std::vector<std::string> v;
        for (uint32_t i = 0; i < AppConfigurationGetNumNabroProxies(configuration()); ++i)
            v.push_back(AppConfigurationGetNabroProxyAt(configuration(), i));
        return v;
    };
    auto reverse = [&]
    {
        std::vector<std::string> v;
        for (uint32_t i = 0; i < AppConfigurationGetNumReverseProxies(configuration()); ++i)
            v.push_back(AppConfigurationGetReverseProxyAt(configuration(), i));
        return v;
    };
    using Texts = std::vector<std::string>;
    // Kind 1 fills the first list and kind 2 the reverse list; 0 and unknown kinds leave both
    // empty and log a line. Reading stops at the first empty address, so a count of 8 with entry 2
    // empty gives two proxies. A count of 12 gives eight, the number of entries a record holds.
    const struct
    {
        uint32_t type;
        uint32_t count;
        int emptyAt;  // the entry whose address is empty (-1: none)
        Texts nabro;
        Texts reverse;
        const char* line;
        uint32_t level;
    } rows[] = {
        {1, 3, -1, {"h0:p0", "h1:p1", "h2:p2"}, {}, nullptr, 0},
        {2, 3, -1, {}, {"r0:q0", "r1:q1", "r2:q2"}, nullptr, 0},
        {1, 8, 2, {"h0:p0", "h1:p1"}, {}, nullptr, 0},
        {1,
         12,
         -1,
         {"h0:p0", "h1:p1", "h2:p2", "h3:p3", "h4:p4", "h5:p5", "h6:p6", "h7:p7"},
         {},
         nullptr,
         0},
        {0, 3, -1, {}, {}, "No proxy information in sign-in message.", RUX_LOG_DEBUG},
        {5, 3, -1, {}, {}, "Unknown proxy type in sign-in message = 5", RUX_LOG_ERROR},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.type * 100 + row.count);
        // Both lists hold something first: every type empties them.
        ASSERT_TRUE(AppConfigurationAddNabroProxy(configuration(), "old:1"));
        ASSERT_TRUE(AppConfigurationAddReverseProxy(configuration(), "old:2"));
        NabroClientSignedInRecord r{};
        r.proxyKind = row.type;
        r.proxyEntryCount = row.count;
        // Both address arrays are filled in every round, whatever the kind and count say. The
        // outcome then depends only on the kind, the count and the empty entry, and a mix-up of
        // the arrays would show as h in place of r.
        for (int i = 0; i < 8; ++i)
        {
            if (i == row.emptyAt)
                continue;
            snprintf(r.proxyHosts[i], sizeof r.proxyHosts[i], "h%d", i);
            snprintf(r.proxyPorts[i], sizeof r.proxyPorts[i], "p%d", i);
            snprintf(r.reverseProxyHosts[i], sizeof r.reverseProxyHosts[i], "r%d", i);
            snprintf(r.reverseProxyPorts[i], sizeof r.reverseProxyPorts[i], "q%d", i);
        }
        log_.Clear();
        UpdateProxyList(logic(), &r);
        EXPECT_EQ(nabro(), row.nabro);
        EXPECT_EQ(reverse(), row.reverse);
        if (row.line)
        {
            EXPECT_EQ(log_.Count(row.level, row.line), 1u);
        }
    }
    // The stored lists reach config.xml.
    NabroClientSignedInRecord r{};
    r.proxyKind = 1;
    r.proxyEntryCount = 1;
    Put(r.proxyHosts[0], "proxy.test");
    Put(r.proxyPorts[0], "4430");
    UpdateProxyList(logic(), &r);
    EXPECT_NE(core_.ReadConfigXml().find("proxy.test:4430"), std::string::npos);
}

TEST_F(AppLogicSignInTest, CertificateException)
{
    const char kKey[] = "https://p.test/services/;alice";
    const struct
    {
        const char* stored;
        const char* user;
        const char* portal;
        bool kept;
    } rows[] = {
        {kKey, "alice", "http://p.test", true},
        {kKey, "alice", "https://p.test/services/", true},
        {kKey, "bob", "https://p.test/services/", false},
        {kKey, "alice", "https://q.test/services/", false},
        {kKey, nullptr, "https://q.test/services/", true},
        {kKey, "bob", nullptr, true},
        {"", "bob", "https://q.test/services/", true},
        {"no-separator", "bob", "https://q.test/services/", true},
        // The portal client adds the certificate it admits; the account is still the first two.
        {"https://p.test/services/;alice;0a1b2c", "alice", "https://p.test", true},
        {"https://p.test/services/;alice;0a1b2c", "bob", "https://p.test", false},
        // A sign-off's call clears any exception.
        {kKey, "", "", false},
    };
    // A null user or portal means there is nothing to compare, and the exception stays. Two empty
    // strings are different from that: they match no account and so clear it. A stored text
    // without a separator can't be split into an account and is left alone.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.stored) + " " + (row.user ? row.user : "<null>") + " " +
                     (row.portal ? row.portal : "<null>"));
        // Stored anew in each round, because the row before may have cleared it.
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(configuration(), row.stored));
        AppLogicClearCertificateExceptionIfOtherAccount(logic(), row.user, row.portal);
        EXPECT_STREQ(AppConfigurationGetverifyCertPortalAcct(configuration()),
                     row.kept ? row.stored : "");
    }
    // Through the seam (the portal client's sign-in road calls it).
    const NabroClientSoapCoreServices* seam = AppFakePortal().services.load();
    ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(configuration(), kKey));
    // bob is not the user of the key, so the call through the table has to clear the entry just as
    // the direct call does. The setter after it puts a new one in place for the sign-offs below.
    seam->ClearCertificateExceptionIfOtherAccount(logic(), "bob", "https://p.test");
    EXPECT_STREQ(AppConfigurationGetverifyCertPortalAcct(configuration()), "");
    seam->SetCertificateException(logic(), "https://p.test/services/;alice;ff");
    char text[200];
    seam->GetCertificateException(logic(), text, sizeof text);
    EXPECT_STREQ(text, "https://p.test/services/;alice;ff");

    // A sign-off clears it; the sign-off of a new login keeps it.
    LogicSignOff(logic(), true, SIGN_OFF_REASON_NEW_LOGIN);
    // The order of the two sign-offs matters: the one that keeps the exception has to come first,
    // as nothing would be left to keep after the other.
    EXPECT_STREQ(AppConfigurationGetverifyCertPortalAcct(configuration()),
                 "https://p.test/services/;alice;ff");
    LogicSignOff(logic(), false, SIGN_OFF_REASON_USER);
    EXPECT_STREQ(AppConfigurationGetverifyCertPortalAcct(configuration()), "");
}

TEST_F(AppLogicSignInTest, SignOffThroughTheInEvent)
{
    NabroClientSignedInRecord r = MakeRecord();
    r.proxyKind = 1;
    r.proxyEntryCount = 1;
    Put(r.proxyHosts[0], "proxy.test");
    Put(r.proxyPorts[0], "4430");
    r.tlsTransport = 1;
    // Posted as the desktop would post it, so it is handled on the event thread and the test has
    // to wait for the out event before it goes on.
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);
    ASSERT_TRUE(core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGN_IN));
    // The token and the two states are put in place so that the sign-off has something to take
    // back; otherwise the checks at the end could pass without it doing anything.
    ASSERT_TRUE(AppConfigurationSetAuthToken(configuration(), "auth-token-1"));
    logic()->managerState = MANAGER_STATE_ACTIVE;
    logic()->signInState = 5;
    const size_t subscribing = core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SUBSCRIBING);
    AppFakePortal().Reset();
    AppFakeAppClients::Get().Reset();

    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGNOFF);
    ASSERT_TRUE(core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT));
    auto events = core_.recorder().Events();
    const auto& signedOut = events.back();
    // Asserted, since the copy below reads the full structure from the payload.
    ASSERT_EQ(signedOut.size, sizeof(NabroClientOutEventSignedOut));
    NabroClientOutEventSignedOut out;
    memcpy(&out, signedOut.payload.data(), sizeof out);
    EXPECT_EQ(out.cause, 1u);
    EXPECT_EQ(out.status, 0u);
    EXPECT_EQ(out.guest, 0u);
    // The row sets the state after the sign-off has sent SIGNED_OUT.
    EXPECT_TRUE(RuxTestWaitFor([&] { return logic()->signInState.load() == SIGN_IN_STATE_IDLE; }));
    // The lambda behind the stream operator runs only when the check fails. It then lists the
    // calls that did arrive, which helps more than a bare count.
    EXPECT_EQ(AppFakeAppClients::Get().Count("AppEmcpClientStop"), 1u) << []
    {
        std::string names;
        for (const auto& name : AppFakeAppClients::Get().CallNames()) names += name + " ";
        return names;
    }();

    auto queued = AppFakePortal().Queued();
    // The log-out request still carries the portal, user and password, although the checks below
    // find all three gone from the store. The sign-off therefore has to read them before it clears
    // the account.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].code, 9u);
    EXPECT_EQ(queued[0].portal, "http://127.0.0.1:5000/services/");
    EXPECT_EQ(queued[0].user, "alice");
    EXPECT_EQ(queued[0].password, kPassword);

    const std::string xml = core_.ReadConfigXml();
    for (const char* key :
         {"Server Address", "Server Port", "User ID", "NM Identity", "End Point Location Tag",
          "Portal Address", "Client External IP Address"})
        EXPECT_EQ(StoredValue(xml, key), "") << key;
    EXPECT_EQ(StoredValue(xml, "Emcp Secured"), "0");
    EXPECT_EQ(AppConfigurationGetNumNabroProxies(configuration()), 0u);
    EXPECT_EQ(AppConfigurationGetNumReverseProxies(configuration()), 0u);
    EXPECT_STREQ(AppConfigurationGetPassword(configuration()), "");
    EXPECT_STREQ(AppConfigurationGetAuthToken(configuration()), "");
    EXPECT_STREQ(AppConfigurationGetExternalAccessToken(configuration()), "");
    EXPECT_STREQ(AppConfigurationGetPassphrase(configuration()), "");
    EXPECT_EQ(logic()->managerState.load(), MANAGER_STATE_INACTIVE);
    // The manager state has gone from active to inactive without an announcement of its own; the
    // receiver learns of it through SIGNED_OUT.
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SUBSCRIBING), subscribing);
    EXPECT_EQ(AppFakePortal().recorder.Count("NabroClientSoapInterfaceClearUsingWebProxy"), 1u);
}

TEST_F(AppLogicSignInTest, SignOffReasonsThroughInternalEvent15)
{
    // Reasons and reported causes are numbered differently: 3 is reported as 4, and 5 as 3.
    // Reasons 0 and 2 send no SIGNED_OUT at all, and 4 is the one that queues no log-out request
    // at the portal. The four data requests go out for all seven.
    const struct
    {
        uint32_t reason;
        uint32_t cause;  // 0: no SIGNED_OUT
        bool logOut;
    } rows[] = {{0, 0, true},  {1, 1, true}, {2, 0, true}, {3, 4, true},
                {4, 2, false}, {5, 3, true}, {6, 5, true}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.reason);
        NabroClientSignedInRecord r = MakeRecord();
        LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
        AppFakePortal().Reset();
        // The recorder is never emptied between the rounds, so each one looks for one event more
        // than this count, or for no change.
        const size_t before = core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT);
        uint32_t reason = row.reason;
        ASSERT_TRUE(AppLogicSendEventSignedOutNabroClientThread(logic(), &reason, sizeof reason));
        // A fence behind the event: once it is handled, so is the sign-out.
        log_.Clear();
        // Works like Settle, but the log was cleared just before, so the count can be compared
        // with exactly 1.
        core_.PostGuiEvent(50);
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return log_.Count(RUX_LOG_WARNING, "Received unknown event from GUI!") == 1; }));
        EXPECT_EQ(AppFakePortal().recorder.Count("PortalDataCacheSendRequest"), 4u);
        if (row.cause != 0)
        {
            ASSERT_TRUE(core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT, before + 1));
            EXPECT_EQ(Payloads32(core_.recorder(), NABRO_CLIENT_OUT_EVENT_SIGNED_OUT).back(),
                      row.cause);
        }
        else
        {
            EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT), before);
        }
        EXPECT_EQ(AppFakePortal().Queued().size(), row.logOut ? 1u : 0u);
    }
}

TEST_F(AppLogicSignInTest, StartParameters)
{
    NabroClientSignedInRecord r = MakeRecord();
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    // Returns a copy of the newest start, as the list it comes from is a temporary. Each block
    // below changes one setting, restarts the connection and looks at the parameters of that
    // start.
    auto last = [] { return AppFakeAppClients::Get().Starts().back(); };
    AppConfiguration* c = configuration();

    // An empty port gives the default; the heartbeat and the plain connection.
    ASSERT_TRUE(AppConfigurationSetServerPort(c, ""));
    // The sign-in stored 17993, so 17992 can only be the default that replaces the empty port.
    ASSERT_TRUE(LogicRestartEmcp(logic()));
    EXPECT_EQ(last().managerAddress, "127.0.0.1:17992");
    EXPECT_EQ(last().heartbeatTimeout, 40u);
    EXPECT_EQ(last().caList, "<null>");
    EXPECT_TRUE(last().verifyServer);
    EXPECT_FALSE(last().hasServerDiscovery);
    EXPECT_FALSE(last().hasProxyDiscovery);
    EXPECT_EQ(last().proxyType, 0u);

    // The older "identity@host" form is split and stored.
    ASSERT_TRUE(AppConfigurationSetServerAddress(c, "nm-1@10.1.2.3"));
    log_.Clear();
    ASSERT_TRUE(LogicRestartEmcp(logic()));
    EXPECT_STREQ(AppConfigurationGetServerAddress(c), "10.1.2.3");
    EXPECT_STREQ(AppConfigurationGetNabroManagerId(c), "nm-1");
    EXPECT_EQ(last().managerAddress, "10.1.2.3:17992");
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Upgrade from 2.0.x to 2.1 or higher release. NM Address = 10.1.2.3 and "
                         "NM ID = nm-1"),
              1u);

    // Too long: nothing starts.
    size_t starts = Starts();
    ASSERT_TRUE(AppConfigurationSetServerAddress(c, std::string(130, 'h').c_str()));
    ASSERT_TRUE(AppConfigurationSetServerPort(c, "123456"));
    // 130 characters, the colon and 6 digits make 137, which is refused. The 129 + 1 + 5 = 135
    // characters further down are accepted and arrive uncut.
    EXPECT_FALSE(LogicRestartEmcp(logic()));
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Hostname too long"), 1u);
    EXPECT_EQ(Starts(), starts);
    // 135 characters still fit.
    ASSERT_TRUE(AppConfigurationSetServerAddress(c, std::string(129, 'h').c_str()));
    ASSERT_TRUE(AppConfigurationSetServerPort(c, "12345"));
    EXPECT_TRUE(LogicRestartEmcp(logic()));
    EXPECT_EQ(last().managerAddress.size(), 135u);
    // Puts a usable address back. Otherwise the next failure would not be clearly due to the
    // missing identity.
    ASSERT_TRUE(AppConfigurationSetServerAddress(c, "127.0.0.1"));
    ASSERT_TRUE(AppConfigurationSetServerPort(c, "17993"));

    // No identity: no start.
    ASSERT_TRUE(AppConfigurationSetNabroManagerId(c, ""));
    // Counted again, since the start with the long address has raised the number.
    starts = Starts();
    EXPECT_FALSE(LogicRestartEmcp(logic()));
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING,
                         "LogicRestartEmcp - nmIdentity is null, emcp would not restart"),
              1u);
    EXPECT_EQ(Starts(), starts);
    ASSERT_TRUE(AppConfigurationSetNabroManagerId(c, "nm-1"));

    // Secured: the certificate store's file.
    ASSERT_TRUE(AppConfigurationSetEmcpSecured(c, 1));
    ASSERT_TRUE(LogicRestartEmcp(logic()));
    EXPECT_NE(last().caList, "<null>");
    ASSERT_TRUE(AppConfigurationSetEmcpSecured(c, 0));

    // Force proxy.
    for (uint32_t bits : {0x1u, 0x1000u, 0x2u})
    {
        ASSERT_TRUE(AppConfigurationSetProxySettings(c, bits));
        ASSERT_TRUE(LogicRestartEmcp(logic()));
        EXPECT_EQ(last().forceProxy, bits != 0x2u) << bits;
    }
    ASSERT_TRUE(AppConfigurationSetProxySettings(c, 0));

    // Proxy selection.
    const struct
    {
        const char* nabro;
        uint32_t current;
        const char* reverse;
        const char* host;
        const char* port;
        uint32_t type;
    } proxies[] = {
        {"proxy.test:4430", 0, nullptr, "proxy.test", "4430", 1},
        {"proxy.test", 0, nullptr, "proxy.test", "443", 1},
        {"proxy.test:4430", 7, nullptr, "proxy.test", "4430", 1},  // outside the list: the first
        {nullptr, 0, "https://rp.test:8443", "https://rp.test", "8443", 2},
        {nullptr, 0, "http://rp.test", "http://rp.test", "443", 2},
    };
    for (const auto& row : proxies)
    {
        SCOPED_TRACE(row.nabro ? row.nabro : row.reverse);
        AppConfigurationClearNabroProxies(c);
        AppConfigurationClearReverseProxies(c);
        if (row.nabro)
        {
            ASSERT_TRUE(AppConfigurationAddNabroProxy(c, row.nabro));
        }
        if (row.reverse)
        {
            ASSERT_TRUE(AppConfigurationAddReverseProxy(c, row.reverse));
        }
        // Accepted even when the index is beyond the list, as with 7 for a single entry. The check
        // is made when the connection starts, which then falls back to the first entry.
        ASSERT_TRUE(AppConfigurationSetCurrentNabroProxy(c, row.current));
        log_.Clear();
        ASSERT_TRUE(LogicRestartEmcp(logic()));
        EXPECT_EQ(last().proxyType, row.type);
        EXPECT_EQ(row.type == 1 ? last().nabroProxyAddress : last().reverseProxyAddress, row.host);
        EXPECT_EQ(row.type == 1 ? last().nabroProxyPort : last().reverseProxyPort, row.port);
        if (row.type == 1)
        {
            EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                                 std::string("May use NabroProxy to connect to NM: ") + row.host),
                      1u);
        }
    }
    AppConfigurationClearNabroProxies(c);
    AppConfigurationClearReverseProxies(c);

    // A guest session with eight proxies gives none.
    NabroClientSignedInRecord guest = MakeRecord();
    guest.guestLogin = 1;
    guest.proxyKind = 1;
    guest.proxyEntryCount = 8;
    Put(guest.proxyHosts[0], "gp.test");
    Put(guest.proxyPorts[0], "1");
    LogicSignIn(logic(), &guest, SIGN_IN_KIND_CLIENT);
    ASSERT_TRUE(LogicRestartEmcp(logic()));
    EXPECT_EQ(last().proxyType, 0u);
    EXPECT_EQ(last().nabroProxyAddress, "");
    // The same entry with a count of 1 is used, so it was the count of 8 and not the address that
    // led to a start without a proxy.
    guest.proxyEntryCount = 1;
    LogicSignIn(logic(), &guest, SIGN_IN_KIND_CLIENT);
    ASSERT_TRUE(LogicRestartEmcp(logic()));
    EXPECT_EQ(last().nabroProxyAddress, "gp.test");
    LogicSignOff(logic(), false, SIGN_OFF_REASON_NEW_LOGIN);

    // The web-proxy queries only when a method applies.
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    ASSERT_TRUE(AppConfigurationAddNabroProxy(c, "proxy.test:4430"));
    ASSERT_TRUE(AppConfigurationSetProxySettings(c, 0x20 | 0x800));
    ASSERT_TRUE(AppConfigurationSetWebProxyAddress(c, "squid.test"));
    ASSERT_TRUE(AppConfigurationSetWebProxyPort(c, "3128"));
    ASSERT_TRUE(LogicRestartEmcp(logic()));
    ASSERT_TRUE(last().hasServerDiscovery);
    // Each query names the host it is meant for, without the port: one for the manager and one for
    // the proxy in front of it. The flags are asserted first because the queries mean something
    // only when they are set.
    EXPECT_STREQ(last().serverDiscovery.destination, "127.0.0.1");
    ASSERT_TRUE(last().hasProxyDiscovery);
    EXPECT_STREQ(last().proxyDiscovery.destination, "proxy.test");
    EXPECT_EQ(last().webProxyAddress, "squid.test");
    EXPECT_EQ(last().webProxyPort, "3128");
}

TEST_F(AppLogicSignInTest, ManagerVerificationFollowsTheExceptionHost)
{
    NabroClientSignedInRecord r = MakeRecord();
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    // Verification is dropped only when the host in the exception equals the manager's. Scheme,
    // port and path do not take part, and neither does upper or lower case, so "PORTAL.test"
    // matches "portal.test". The whole name has to match: "portal.test.evil" begins the same way
    // and is still verified.
    const struct
    {
        const char* exception;
        const char* manager;
        bool verify;
    } rows[] = {
        {"", "127.0.0.1", true},
        {"https://127.0.0.1:8443/services/;alice", "127.0.0.1", false},
        {"https://PORTAL.test/services/;alice;ab", "portal.test", false},
        {"https://portal.test/services/;alice", "manager.test", true},
        {"https://portal.test/services/;alice", "portal.test.evil", true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.exception) + " " + row.manager);
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(configuration(), row.exception));
        EXPECT_EQ(AppLogicManagerNeedsVerification(logic(), row.manager), row.verify);
    }
    // The start parameters carry the exception's certificate only for the host it names.
    const struct
    {
        const char* exception;
        bool verify;
        const char* fingerprint;
    } starts[] = {
        {"https://127.0.0.1/services/;alice", false, "<null>"},
        {"https://127.0.0.1/services/;alice;AB:CD:EF", false, "AB:CD:EF"},
        {"https://other.test/services/;alice;AB:CD:EF", true, "<null>"},
        {"", true, "<null>"},
    };
    for (const auto& row : starts)
    {
        SCOPED_TRACE(row.exception);
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(configuration(), row.exception));
        ASSERT_TRUE(LogicRestartEmcp(logic()));
        EXPECT_EQ(AppFakeAppClients::Get().Starts().back().verifyServer, row.verify);
        EXPECT_EQ(AppFakeAppClients::Get().Starts().back().serverCertificateFingerprint,
                  row.fingerprint);
    }
}

// The reset begins at path 1. Each further step chooses the next path and then restarts, in that
// order, because the restart uses the path chosen at that moment. After 3 the cycle returns to 1,
// which gives 1, 2, 3, 1, 2.
TEST_F(AppLogicSignInTest, PathCycleAfterReset)
{
    NabroClientSignedInRecord r = MakeRecord();
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    std::vector<uint32_t> paths;
    ASSERT_TRUE(LogicResetEmcp(logic()));
    paths.push_back(AppFakeAppClients::Get().Starts().back().preferredPath);
    for (int i = 0; i < 4; ++i)
    {
        SetNextEmcpConnectionPath(logic());
        ASSERT_TRUE(LogicRestartEmcp(logic()));
        paths.push_back(AppFakeAppClients::Get().Starts().back().preferredPath);
    }
    EXPECT_EQ(paths, (std::vector<uint32_t>{1, 2, 3, 1, 2}));
    EXPECT_TRUE(logic()->emcpPathChosen);
    EXPECT_EQ(logic()->emcpRetryCount, 0u);
    // A reset keeps Active as Registered and drops Registered to Inactive.
    for (uint32_t state : {MANAGER_STATE_ACTIVE, MANAGER_STATE_REGISTERED})
    {
        logic()->managerState = state;
        LogicResetEmcp(logic());
        EXPECT_EQ(
            Payloads32(core_.recorder(), NABRO_CLIENT_OUT_EVENT_SUBSCRIBING).back(),
            state == MANAGER_STATE_ACTIVE ? MANAGER_STATE_REGISTERED : MANAGER_STATE_INACTIVE);
    }
}

TEST_F(AppLogicSignInTest, WebProxyConfiguration)
{
    AppConfiguration* c = configuration();
    ASSERT_TRUE(AppConfigurationSetWebProxyScriptUrl(c, "http://wpad.test/proxy.pac"));
    ASSERT_TRUE(AppConfigurationSetWebProxyAddress(c, "squid.test"));
    ASSERT_TRUE(AppConfigurationSetWebProxyPort(c, "3128"));
    ASSERT_TRUE(AppConfigurationSetWebProxyUsername(c, "wpuser"));
    ASSERT_TRUE(AppConfigurationSetWebProxyPassword(c, kWebProxyPassword));
    ASSERT_TRUE(AppWpadInitialize());
    // Credentials held by the web-proxy client take precedence over the stored ones, so they are
    // removed before the table expects "wpuser".
    AppWpadSetWebProxyUsernamePassword(nullptr, nullptr);
    // With 0x20 the stored settings apply: 0x200 gives method 1, 0x400 gives 2 and 0x800 gives 4,
    // so 0xE00 gives all three, 7. The script address is filled in only with method 2, and address
    // and port only with 4. Without 0x20 the bits 0x40, 0x80 and 0x100 select the same methods,
    // and 0xE00 has no effect.
    const struct
    {
        uint32_t bits;
        int32_t methods;
        const char* script;
        const char* address;
        const char* port;
    } rows[] = {
        {0x20 | 0x200, 1, "", "", ""},
        {0x20 | 0x400, 2, "http://wpad.test/proxy.pac", "", ""},
        {0x20 | 0x800, 4, "", "squid.test", "3128"},
        {0x20 | 0xE00, 7, "http://wpad.test/proxy.pac", "squid.test", "3128"},
        {0x20, 0, "", "", ""},
        // Without 0x20: the system's settings, which this platform leaves empty.
        {0x40, 1, "", "", ""},
        {0x80, 2, "", "", ""},
        {0x100, 4, "", "", ""},
        {0xE00, 0, "", "", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.bits);
        ASSERT_TRUE(AppConfigurationSetProxySettings(c, row.bits));
        AppWpadWebProxyQuery q;
        AppWpadWebProxy s;
        // The result is true as soon as one method applies. The destination and the credentials
        // are filled in even when it is false, which is why they are checked in every row.
        EXPECT_EQ(AppLogicCollectWebProxyConfiguration(logic(), &q, &s, "portal.test"),
                  row.methods != 0);
        EXPECT_EQ(q.discoveryMethods, row.methods);
        EXPECT_STREQ(q.scriptUrl, row.script);
        EXPECT_STREQ(q.destination, "portal.test");
        EXPECT_STREQ(s.address, row.address);
        EXPECT_STREQ(s.port, row.port);
        EXPECT_STREQ(s.userName, "wpuser");
        EXPECT_STREQ(s.password, kWebProxyPassword);
    }
    // No destination: false.
    AppWpadWebProxyQuery q;
    AppWpadWebProxy s;
    EXPECT_FALSE(AppLogicCollectWebProxyConfiguration(logic(), &q, &s, ""));
    EXPECT_FALSE(AppLogicCollectWebProxyConfiguration(logic(), &q, &s, nullptr));
    // The web-proxy client's credentials win over the stored ones; also through the seam.
    ASSERT_TRUE(AppConfigurationSetProxySettings(c, 0x20 | 0x800));
    AppWpadSetWebProxyUsernamePassword("cached-user", "cached-pw");
    AppWebProxyConfiguration query;
    NabroClientPrivateWebProxyInfo info;
    // The table's function fills types of its own, so this also checks that the credentials get
    // across from one form to the other.
    EXPECT_TRUE(AppFakePortal().services.load()->CollectWebProxyConfiguration(logic(), &query,
                                                                              &info, "h.test"));
    EXPECT_STREQ(info.userName, "cached-user");
    EXPECT_STREQ(info.password, "cached-pw");
    // The credentials are kept outside the fixture, so they would otherwise reach later tests.
    AppWpadSetWebProxyUsernamePassword(nullptr, nullptr);

    // Whether a web proxy is configured.
    const struct
    {
        uint32_t bits;
        const char* port;
        bool configured;
    } configured[] = {
        {0x800, "3128", false},          {0x8 | 0x800, "3128", true},
        {0x8 | 0x800, "", false},        {0x8 | 0x200, "", true},
        {0x8 | 0x400, "", true},         {0x8 | 0x10 | 0x40, "", true},
        {0x8 | 0x10 | 0x80, "", false},  {0x8 | 0x10 | 0x100, "", false},
        {0x8 | 0x10 | 0x800, "", false},
    };
    for (const auto& row : configured)
    {
        SCOPED_TRACE(row.bits);
        ASSERT_TRUE(AppConfigurationSetProxySettings(c, row.bits));
        ASSERT_TRUE(AppConfigurationSetWebProxyPort(c, row.port));
        EXPECT_EQ(AppLogicIsWebProxyConfigured(logic()), row.configured);
    }
    // These bits gave true in the table above, so the false below comes from the emptied password.
    ASSERT_TRUE(AppConfigurationSetProxySettings(c, 0x8 | 0x200));
    ASSERT_TRUE(AppConfigurationSetWebProxyPassword(c, ""));
    EXPECT_FALSE(AppLogicIsWebProxyConfigured(logic()));
}

TEST_F(AppLogicSignInTest, StoreSlotsOfThePortalSeam)
{
    const NabroClientSoapCoreServices* seam = AppFakePortal().services.load();
    ASSERT_NE(seam, nullptr);
    // The token is followed from the table's setter to the configuration and back through the
    // getter, and it must not stand readable in the file.
    seam->SetAuthToken(logic(), "auth-1");
    EXPECT_STREQ(AppConfigurationGetAuthToken(configuration()), "auth-1");
    char text[64];
    seam->GetAuthToken(logic(), text, sizeof text);
    EXPECT_STREQ(text, "auth-1");
    EXPECT_EQ(core_.ReadConfigXml().find("auth-1"), std::string::npos);
    EXPECT_EQ(seam->GetConfiguration(logic()), configuration());
    ASSERT_TRUE(AppConfigurationSetPortalVersion(configuration(), "3.1.0"));
    seam->GetPortalVersion(logic(), text, sizeof text);
    EXPECT_STREQ(text, "3.1.0");
    // Size 0 writes nothing.
    text[0] = 'x';
    seam->GetAuthToken(logic(), text, 0);
    seam->GetCurrentUserId(logic(), text, 0);
    // Not even a terminator may be written with a size of 0, as there would be no room for it.
    EXPECT_EQ(text[0], 'x');
}

// Sign-ins and sign-offs on the event thread while four threads read the session as the portal
// request threads do.
TEST_F(AppLogicSignInTest, GettersBesideSignInsAndSignOffs)
{
    // A reader may see no user, alice or guest-g, depending on the moment. Any other text would be
    // a mixture of two sessions and is counted. The count is atomic and checked at the end, so the
    // reader threads make no googletest checks.
    std::atomic<bool> stop{false};
    std::atomic<size_t> torn{0};
    std::vector<std::thread> readers;
    const NabroClientSoapCoreServices* seam = AppFakePortal().services.load();
    for (int t = 0; t < 4; ++t)
        readers.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    char user[200], portal[200], password[300];
                    // Portal address and password are read as well, although their texts are not
                    // judged. They are there so that these getters also run while the session is
                    // being replaced.
                    seam->GetCurrentUserId(logic(), user, sizeof user);
                    seam->GetCurrentPortalAddress(logic(), portal, sizeof portal);
                    seam->GetCurrentPasswordForSoap(logic(), password, sizeof password);
                    const std::string u = user;
                    if (!u.empty() && u != "alice" && u != "guest-g")
                        torn.fetch_add(1);
                }
            });
    NabroClientSignedInRecord account = MakeRecord();
    NabroClientSignedInRecord guest = MakeRecord();
    Put(guest.userName, "guest-g");
    guest.guestLogin = 1;
    constexpr int kRounds = 6;
    for (int i = 0; i < kRounds; ++i)
    {
        // Even rounds sign in the account and odd ones the guest, each followed at once by a
        // sign-off. The readers thus meet changes between stored and in-memory sessions, with user
        // names of different lengths.
        core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, i % 2 ? &guest : &account,
                           sizeof account);
        core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGNOFF);
    }
    // The result is kept and checked only after the threads have been joined. Leaving the test
    // early with running threads would end the whole program, since a std::thread must not be
    // destroyed while it is joinable.
    const bool done = core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT, kRounds, 20000);
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(torn.load(), 0u);
}
// Registrations that bring new participant ids, handled on the event thread, while two threads ask
// for the id as the desktop's thread does: each answer is one of the ids whole (the tsan preset
// sees any unguarded write beside the readers).
TEST_F(AppLogicSignInTest, ParticipantIdAskedForBesideRegistrationsThatChangeIt)
{
    NabroClientSignedInRecord r = MakeRecord();
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    // One id has 5 characters and the other 33, so a text put together from both would match
    // neither.
    const std::string ids[] = {"pid-1", "participant-0123456789-0123456789"};
    std::atomic<bool> stop{false};
    std::atomic<size_t> answers{0}, torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    char got[129];
                    // A refused request also counts as torn, because the id must be available at
                    // any time. The pause at the end is skipped in that case.
                    if (AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_PID, got, sizeof got,
                                             logic()) != 0)
                    {
                        torn.fetch_add(1);
                        continue;
                    }
                    // The length is limited to the buffer, so a missing terminator can't lead the
                    // reader beyond it. An empty id is allowed, as the readers start before the
                    // first registration.
                    const std::string id(got, strnlen(got, sizeof got));
                    if (!id.empty() && id != ids[0] && id != ids[1])
                        torn.fetch_add(1);
                    answers.fetch_add(1);
                    // Every answer is logged: a pause keeps the log of the run small.
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i)
    {
        AppFakeAppClients::Get().SetParticipantId(ids[i % 2]);
        PostEmcp(APP_EMCP_EVENT_REGISTERED);
        // The ids alternate, so each one is new when it arrives and is logged every time. In round
        // 5 the long id comes for the third time, after rounds 1 and 3, and 5 / 2 + 1 is 3.
        EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Registered using participant ID " + ids[i % 2]),
                  static_cast<size_t>(i / 2 + 1));
        // Both readers asked after this change, before the next.
        const size_t seen = answers.load();
        // Waits for two more answers in total, so the changes can't all run through before the
        // readers have had a turn.
        EXPECT_TRUE(RuxTestWaitFor([&] { return answers.load() >= seen + 2; }));
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0u);
    char last[129];
    ASSERT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_PID, last, sizeof last, logic()), 0u);
    // The last round is 19, an odd number, so the long id has to remain.
    EXPECT_STREQ(last, ids[(kRounds - 1) % 2].c_str());
}

TEST_F(AppLogicSignInTest, ConnectFailuresCycleThePathsAndGiveUp)
{
    NabroClientSignedInRecord r = MakeRecord();
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    // Takes the start made by the sign-in out of the record; the first start listed below is that
    // of the reset.
    AppFakeAppClients::Get().Reset();
    ASSERT_TRUE(LogicResetEmcp(logic()));
    // The first four failures each restart on the next path, which with the reset makes five
    // starts: 1, 2, 3, 1, 2. The fifth gives up instead, sets the retry counter back to 0 and
    // posts a sign-out.
    for (int i = 0; i < 5; ++i) PostEmcp(APP_EMCP_EVENT_CONNECT_FAILED);
    Settle();  // the sign-out the fifth failure posted
    std::vector<uint32_t> paths;
    for (const auto& start : AppFakeAppClients::Get().Starts())
        paths.push_back(start.preferredPath);
    EXPECT_EQ(paths, (std::vector<uint32_t>{1, 2, 3, 1, 2}));
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "Emcp retries exceeded"), 1u);
    EXPECT_EQ(logic()->emcpRetryCount, 0u);
    ASSERT_TRUE(core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT));
    // Cause 5 is what a sign-out with reason 6 reports in the test of internal event 15.
    EXPECT_EQ(Payloads32(core_.recorder(), NABRO_CLIENT_OUT_EVENT_SIGNED_OUT).back(), 5u);
}

TEST_F(AppLogicSignInTest, ManagerStateFollowsTheEmcpEvents)
{
    NabroClientSignedInRecord r = MakeRecord();
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    // The state last announced to the desktop. It is compared beside the state held by the core,
    // because a change that is not announced would go unnoticed there.
    auto lastState = [&]
    { return Payloads32(core_.recorder(), NABRO_CLIENT_OUT_EVENT_SUBSCRIBING).back(); };

    AppFakeAppClients::Get().SetParticipantId("pid-1");
    AppFakeAppClients::Get().connectionType = 2;
    // There is no access key yet, so the registration leads only to Registered. The connection
    // type reported by the client is taken over at the same time.
    PostEmcp(APP_EMCP_EVENT_REGISTERED);
    EXPECT_EQ(lastState(), MANAGER_STATE_REGISTERED);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Client successfully registered with NabroManager"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Registered using participant ID pid-1"), 1u);
    EXPECT_STREQ(logic()->participantId, "pid-1");
    EXPECT_EQ(logic()->emcpConnectionKind, 2u);
    // The same id again logs nothing about it.
    strcpy(logic()->sessionAccessKey, "sak-1");
    log_.Clear();
    // With an access key present, the same event leads to Active instead of Registered. The id has
    // not changed, so no line about it may appear.
    PostEmcp(APP_EMCP_EVENT_REGISTERED);
    EXPECT_EQ(lastState(), MANAGER_STATE_ACTIVE);
    EXPECT_EQ(log_.Containing("participant ID"), 0u);

    // Losing the connection or the network goes down one step, from Active to Registered and from
    // there to Inactive. Being unregistered goes straight to Inactive and also removes the access
    // key.
    const struct
    {
        int32_t event;
        uint32_t from;
        uint32_t to;
        const char* line;
    } rows[] = {
        {APP_EMCP_EVENT_UNREGISTERED, MANAGER_STATE_ACTIVE, MANAGER_STATE_INACTIVE,
         "Client unregistered from NabroManager"},
        {APP_EMCP_EVENT_CONNECTION_LOST, MANAGER_STATE_ACTIVE, MANAGER_STATE_REGISTERED,
         "Lost connection with NabroManager"},
        {APP_EMCP_EVENT_CONNECTION_LOST, MANAGER_STATE_REGISTERED, MANAGER_STATE_INACTIVE,
         "Lost connection with NabroManager"},
        {APP_EMCP_EVENT_NO_NETWORK, MANAGER_STATE_ACTIVE, MANAGER_STATE_REGISTERED,
         "Network connectivity could not be established"},
        {APP_EMCP_EVENT_NO_NETWORK, MANAGER_STATE_REGISTERED, MANAGER_STATE_INACTIVE,
         "Network connectivity could not be established"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.event * 10 + row.from);
        logic()->managerState = row.from;
        // Set before each event so that the row that expects it to be removed has something to
        // remove.
        strcpy(logic()->sessionAccessKey, "sak-1");
        log_.Clear();
        PostEmcp(row.event);
        EXPECT_EQ(logic()->managerState.load(), row.to);
        EXPECT_EQ(lastState(), row.to);
        EXPECT_EQ(log_.Count(RUX_LOG_INFO, row.line), 1u);
        if (row.event == APP_EMCP_EVENT_UNREGISTERED)
        {
            EXPECT_STREQ(logic()->sessionAccessKey, "");
        }
    }

    // A reset restarts the connection.
    const size_t starts = Starts();
    PostEmcp(APP_EMCP_EVENT_RESET);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Connection NabroManger has problem - reset request received. Retrying"),
              1u);
    EXPECT_EQ(Starts(), starts + 1);

    // Errors: user message 21 for code 2, else 33, and Inactive.
    for (uint32_t code : {2u, 7u})
    {
        logic()->managerState = MANAGER_STATE_ACTIVE;
        PostEmcp(APP_EMCP_EVENT_ERROR, &code, sizeof code);
        EXPECT_EQ(logic()->managerState.load(), MANAGER_STATE_INACTIVE);
        EXPECT_EQ(Payloads32(core_.recorder(), NABRO_CLIENT_OUT_EVENT_USER_MESSAGE).back(),
                  code == 2 ? 21u : 33u);
    }
    // Here 7 is the number of the event itself and not an error code as in the loop above. The
    // core does not know it and says so in the log.
    PostEmcp(7);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Unexpected EMCP event"), 1u);

    // A new id during a call, and one too long to keep.
    logic()->callState = APP_STATE_JOINED;
    AppFakeAppClients::Get().SetParticipantId("pid-2");
    // The new id is taken over in spite of the call, only with a warning; the last check on the id
    // relies on that.
    PostEmcp(APP_EMCP_EVENT_REGISTERED);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "Received new participant ID while in non Idle state"),
              1u);
    logic()->callState = APP_STATE_IDLE;
    const std::string tooLong(128, 'p');
    AppFakeAppClients::Get().SetParticipantId(tooLong);
    PostEmcp(APP_EMCP_EVENT_REGISTERED);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Participant ID " + tooLong + " too long"), 1u);
    // An id of 128 characters is refused as a whole, not cut, and the one before it stays.
    EXPECT_STREQ(logic()->participantId, "pid-2");

    // A login waiting for the registration is woken.
    logic()->linkWaitState = APP_LOGIC_WAIT_WAITING;
    // The thread stands for a login that waits for the link; the state set before it tells the
    // core that someone is waiting. Its sleep is limited to 60 seconds, so the join below ends
    // even if the wake-up does not come.
    std::atomic<bool> woke{false};
    std::thread waiter(
        [&]
        {
            RuxInterruptableSleeperSleep(&logic()->linkWaitSleeper, RuxTimeFromMilliseconds(60000));
            woke = true;
        });
    PostEmcp(APP_EMCP_EVENT_REGISTERED);
    EXPECT_TRUE(RuxTestWaitFor([&] { return woke.load(); }));
    waiter.join();
    logic()->linkWaitState = APP_LOGIC_WAIT_NONE;
}

TEST_F(AppLogicSignInTest, OfflineOnlineAndThePrivateRestarts)
{
    NabroClientSignedInRecord r = MakeRecord();
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    // Both counts start at zero here, so the single stop and the single start below belong to
    // going offline and online. The retry counter is set to 3 to show that going online leaves it
    // alone.
    AppFakeAppClients::Get().Reset();
    logic()->emcpRetryCount = 3;

    uint8_t offline = 1;
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SET_OFFLINE, &offline, 1);
    Settle();
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Set off ine - No active call. EMCP connection will stop as part of "
                         "going offline"),
              1u);
    EXPECT_TRUE(logic()->offline.load());
    EXPECT_EQ(AppFakeAppClients::Get().Count("AppEmcpClientStop"), 1u);
    EXPECT_EQ(Starts(), 0u);

    uint8_t online = 0;
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SET_OFFLINE, &online, 1);
    Settle();
    EXPECT_EQ(
        log_.Count(RUX_LOG_INFO, "Set online - Restart EMCP connection as part of going online"),
        1u);
    EXPECT_FALSE(logic()->offline.load());
    EXPECT_EQ(Starts(), 1u);
    EXPECT_EQ(logic()->emcpRetryCount, 3u);

    // During a call.
    logic()->callState = APP_STATE_JOINED;
    // A path is chosen so that its reset can be seen. During a call going offline only records the
    // state and drops that choice, and going online again starts nothing, so the number of starts
    // stays at 1.
    logic()->emcpPathChosen = true;
    logic()->emcpPathState = 2;
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SET_OFFLINE, &offline, 1);
    Settle();
    EXPECT_TRUE(logic()->offline.load());
    EXPECT_FALSE(logic()->emcpPathChosen);
    EXPECT_EQ(logic()->emcpPathState, 0u);
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SET_OFFLINE, &online, 1);
    Settle();
    EXPECT_FALSE(logic()->offline.load());
    EXPECT_EQ(Starts(), 1u);
    logic()->callState = APP_STATE_IDLE;

    logic()->managerState = MANAGER_STATE_ACTIVE;
    const size_t stops = AppFakeAppClients::Get().Count("AppEmcpClientStop");
    core_.PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP);
    Settle();
    EXPECT_EQ(logic()->managerState.load(), MANAGER_STATE_INACTIVE);
    EXPECT_EQ(AppFakeAppClients::Get().Count("AppEmcpClientStop"), stops + 1);

    NabroClientSignedInRecord guest = MakeRecord();
    guest.guestLogin = 1;
    LogicSignIn(logic(), &guest, SIGN_IN_KIND_CLIENT);
    ASSERT_TRUE(AppLogicIsGuestSession(logic()));
    const size_t starts = Starts();
    // The first of the two restarts also ends the guest session, the second only starts the
    // connection again. The count is taken after the guest's sign-in, since that may have started
    // one itself.
    core_.PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER);
    Settle();
    EXPECT_FALSE(AppLogicIsGuestSession(logic()));
    EXPECT_EQ(Starts(), starts + 1);
    core_.PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP);
    Settle();
    EXPECT_EQ(Starts(), starts + 2);
}
TEST_F(AppLogicSignInTest, PortalRowsOfTheSession)
{
    NabroClientSignedInRecord r = MakeRecord();
    Put(r.portalAddress, "http://p.test/services/");
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    AppFakePortal().Reset();

    // Client version on the server: the address completed, no credentials.
    const std::string longest(255, 'a');
    const struct
    {
        std::string in;
        std::string out;
    } versions[] = {
        {"http://h:8080", "http://h:8080/services/"},
        {"http://h/services/x", "http://h/services/x/"},
        {"http://h/", "http://h/services/"},
        {"http://h/services/", "http://h/services/"},
        {"", "/services/"},
        {longest, longest + "/"},
    };
    for (const auto& row : versions)
    {
        SCOPED_TRACE(row.in);
        AppLogicInEventClientVersionOnServer in{};
        // The record was zeroed, so the text is terminated even when it fills the field, as the
        // longest row does.
        strncpy(in.portalAddress, row.in.c_str(), sizeof in.portalAddress - 1);
        in.value = 7;
        in.flag = 1;
        AppFakePortal().Reset();
        core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, &in, sizeof in);
        Settle();
        auto queued = AppFakePortal().Queued();
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].code, 60u);
        EXPECT_EQ(queued[0].portal, row.out);
        EXPECT_EQ(queued[0].user, "");
        EXPECT_EQ(queued[0].password, "");
    }

    // Clear raised hand: the session's portal and credentials.
    AppFakePortal().Reset();
    uint8_t flag = 1;
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, &flag, 1);
    Settle();
    auto queued = AppFakePortal().Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].code, 71u);
    EXPECT_EQ(queued[0].portal, "http://p.test/services/");
    EXPECT_EQ(queued[0].user, "alice");
    EXPECT_EQ(queued[0].password, kPassword);

    // NCSOAP: the credentials only to the session's portal host.
    struct Ncsoap
    {
        uint32_t code;
        uint32_t id;
        char portal[512];
    };
    const struct
    {
        uint32_t code;
        const char* address;
        const char* portal;
        bool credentials;
    } rows[] = {
        {55, "http://p.test", "http://p.test/services", true},
        {81, "http://p.test", "http://p.test/services/", true},
        {55, "http://other.test", "http://other.test/services", false},
        {55, "HTTP://P.test:80", "HTTP://P.test:80/services", true},
        {81, "http://p.test:8080", "http://p.test:8080/services/", false},
        {81, "https://p.test", "https://p.test/services/", false},
        {81, "https://other.test:8443", "https://other.test:8443/services/", false},
        {12, "http://ignored.test", "http://p.test/services/", true},
        // Typed with a path: the services folder once.
        {55, "http://p.test/", "http://p.test/services", true},
        {55, "http://p.test/services/", "http://p.test/services", true},
        {81, "http://p.test/services", "http://p.test/services/", true},
        {81, "p.test:8080/services/", "p.test:8080/services/", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.code * 1000 + row.credentials);
        Ncsoap in{};
        in.code = row.code;
        strncpy(in.portal, row.address, sizeof in.portal - 1);
        AppFakePortal().Reset();
        core_.PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &in, sizeof in);
        Settle();
        auto q = AppFakePortal().Queued();
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].code, row.code);
        EXPECT_EQ(q[0].portal, row.portal);
        EXPECT_EQ(q[0].user, row.credentials ? "alice" : "");
        EXPECT_EQ(q[0].password, row.credentials ? kPassword : "");
    }

    // Code 57 without a session portal takes the record's.
    LogicSignOff(logic(), false, SIGN_OFF_REASON_NEW_LOGIN);
    Ncsoap link{};
    link.code = 57;
    strcpy(link.portal, "https://room.test/");
    AppFakePortal().Reset();
    // After the sign-off no portal is stored. The address in the record is then used exactly as it
    // came, without a services folder being added.
    core_.PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &link, sizeof link);
    Settle();
    queued = AppFakePortal().Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].portal, "https://room.test/");
}

TEST_F(AppLogicSignInTest, PrivateRequestsOfTheSession)
{
    NabroClientSignedInRecord r = MakeRecord();
    LogicSignIn(logic(), &r, SIGN_IN_KIND_CLIENT);
    // Puts buffer and size into the envelope the request expects and calls the handler directly,
    // so the answer is there when the call returns. The size given is the limit the handler has to
    // keep, even when the real buffer is larger.
    auto ask = [&](uint32_t code, void* data, uint64_t size)
    {
        NabroClientPrivateRequestEnvelope envelope{};
        envelope.requestType = code;
        envelope.data = data;
        envelope.dataSize = size;
        OnGuiPrivateRequest(logic(), &envelope);
    };
    char text[300];
    // Filled with x so that a byte the handler wrote can be told from one it left alone.
    memset(text, 'x', sizeof text);
    ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER, text, sizeof text);
    EXPECT_STREQ(text, "");  // not active
    logic()->managerState = MANAGER_STATE_ACTIVE;
    ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER, text, sizeof text);
    EXPECT_STREQ(text, "alice");
    strcpy(logic()->displayName, "Alice Example");
    memset(text, 'x', sizeof text);
    // The display name is preferred to the user id once there is one. Six bytes hold "Alice" and
    // the terminator, and the seventh has to keep its x.
    ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER, text, 6);
    EXPECT_STREQ(text, "Alice");
    EXPECT_EQ(text[6], 'x');
    logic()->managerState = MANAGER_STATE_REGISTERED;
    text[0] = 'x';
    ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER, text, 0);
    EXPECT_EQ(text[0], 'x');

    memset(text, 'x', sizeof text);
    // Ten bytes hold nine characters of the address and the terminator.
    ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS, text, 10);
    EXPECT_STREQ(text, "http://12");
    EXPECT_EQ(text[10], 'x');
    ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS, text, sizeof text);
    EXPECT_STREQ(text, "http://127.0.0.1:5000/services/");

    char info[257];
    memset(info, 'x', sizeof info);
    logic()->managerState = MANAGER_STATE_ACTIVE;
    ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, info, sizeof info);
    // The display name stands at offset 129 of the answer. The request with only 200 bytes is
    // refused as a whole instead of being filled in part.
    EXPECT_STREQ(info + 129, "Alice Example");
    memset(info, 'x', sizeof info);
    ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, info, 200);  // too small: untouched
    EXPECT_EQ(info[0], 'x');
    logic()->displayName[0] = '\0';
}
TEST_F(AppLogicSignInTest, PortalFeatureLookup)
{
    AppConfigurationEnableNabroProxyTls(configuration());
    // No list: feature 6 follows the stored switch, others the default.
    EXPECT_TRUE(IsNabroProxyTlsEnabled(logic()));
    EXPECT_EQ(AppLogicGetPortalFeature(logic(), 10, 1), 1);
    AppConfigurationDisableNabroProxyTls(configuration());
    // The switch was turned off after it had been seen on, so the two results show that feature 6
    // really follows it.
    EXPECT_FALSE(IsNabroProxyTlsEnabled(logic()));

    NabroClientPortalFeatureList list{};
    list.count = 2;
    list.features[0] = {6, 1};
    list.features[1] = {10, 0};
    // An entry in the list wins over both the switch and the caller's default: feature 6 is on
    // although the switch is off, and 10 gives 0 although the default is 1. Features not in the
    // list differ: 3 gives the default, 11 gives 0.
    logic()->userPortalFeatures = list;
    logic()->userPortalFeaturesValid = true;
    EXPECT_TRUE(IsNabroProxyTlsEnabled(logic()));
    EXPECT_EQ(AppLogicGetPortalFeature(logic(), 10, 1), 0);
    EXPECT_EQ(AppLogicGetPortalFeature(logic(), 3, 1), 1);
    EXPECT_EQ(AppLogicGetPortalFeature(logic(), 11, 1), 0);

    // A guest session reads the guest list only.
    NabroClientSignedInRecord guest = MakeRecord();
    guest.guestLogin = 1;
    LogicSignIn(logic(), &guest, SIGN_IN_KIND_CLIENT);
    // The user's list is still there and valid but is not used for a guest. Until the guest list
    // is marked valid, the answers are again those of the switch and the default.
    EXPECT_FALSE(IsNabroProxyTlsEnabled(logic()));
    EXPECT_EQ(AppLogicGetPortalFeature(logic(), 10, 1), 1);
    logic()->guestPortalFeatures = list;
    logic()->guestPortalFeaturesValid = true;
    EXPECT_TRUE(IsNabroProxyTlsEnabled(logic()));
    // A start is made to show that the feature reaches the parameters of the connection.
    ASSERT_TRUE(LogicRestartEmcp(logic()));
    EXPECT_TRUE(AppFakeAppClients::Get().Starts().back().nabroProxyTls);
}
TEST_F(AppLogicSignInTest, InternalSignInEventsAndAutoLogin)
{
    // Event 14 carries a record; a short one is dropped.
    NabroClientSignedInRecord r = MakeRecord();
    ASSERT_TRUE(AppLogicSendEventSignedInNabroClientThread(logic(), &r, sizeof r));
    ASSERT_TRUE(core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGN_IN));
    EXPECT_STREQ(AppConfigurationGetUserID(configuration()), "alice");
    const size_t signIns = core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGN_IN);
    ASSERT_TRUE(AppLogicSendEventSignedInNabroClientThread(logic(), &r, 100));
    // Waiting matters here: without it the unchanged count could simply mean that the short event
    // had not been handled yet.
    Settle();
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGN_IN), signIns);

    // Event 7 signs in again with what is stored.
    const size_t starts = Starts();
    ASSERT_TRUE(
        OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_RETRY_SIGNIN, nullptr, 0, logic()));
    // No record is passed, so the sign-in has to come from the stored account. The recorder still
    // holds the earlier events, hence the wait for one more than before.
    ASSERT_TRUE(core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGN_IN, signIns + 1));
    EXPECT_EQ(Starts(), starts + 1);

    // Auto login resets the connection only when it is enabled.
    for (bool enabled : {true, false})
    {
        ASSERT_TRUE(AppConfigurationSetAutoLogIn(configuration(), enabled));
        const size_t before = Starts();
        // The result is true whether auto login is enabled or not, so only the number of starts
        // shows if the connection was reset.
        EXPECT_TRUE(AppLogicInitiateAutoLogin(logic()));
        EXPECT_EQ(Starts(), before + (enabled ? 1 : 0)) << enabled;
    }
}
}  // namespace
