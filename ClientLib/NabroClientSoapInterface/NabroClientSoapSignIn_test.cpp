// The user's sign-in road: the address, manager and proxy rules as tables (hosts and ports
// checked against Python's urllib), the waits on the test clock, and whole roads against the
// portal stand-in with the recording core and a configuration store over a temporary folder.
#include "NabroClientSoapSignIn.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapWorker.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "SignInRoadTesting.h"

using namespace roadtest;

namespace
{
// Adds up the matches over the log levels from 0 to RUX_LOG_NUM_LEVELS - 1, so a check that a text
// is absent cannot pass just because the text came out at a level the test did not think of.
// FullRoad uses it to show that the password is in none of the captured lines, which says no more
// than the level the capture was opened with.
size_t CountEverywhere(const LogCapture& log, const std::string& text)
{
    size_t n = 0;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        n += log.CountContaining(level, text);
    return n;
}

// host and port as urllib.parse.urlsplit reads each address, one "host port" line each.
std::vector<std::string> PythonHostPorts(const std::vector<std::string>& addresses)
{
    // The process id in the name keeps two test processes that share the temporary folder from
    // overwriting each other's result.
    const std::string out = testing::TempDir() + "/urlsplit-" + std::to_string(getpid()) + ".txt";
    // With -c, sys.argv[0] is "-c" itself, so the slice from 1 holds just the addresses. urlsplit
    // gives the host name in lower case and without IPv6 brackets, and a port that is not written
    // prints as None. That is why the table expects "2001:db8::5" and "None" and not the spelling
    // of the address.
    std::vector<std::string> argv = {"python3", "-c",
                                     "import sys, urllib.parse\n"
                                     "for a in sys.argv[1:]:\n"
                                     "  u = urllib.parse.urlsplit(a)\n"
                                     "  print(u.hostname, u.port)\n"};
    argv.insert(argv.end(), addresses.begin(), addresses.end());
    std::vector<std::string> lines;
    // A run that fails, for instance because there is no python3, gives an empty list. The caller
    // asserts the number of lines, so this shows up as a failed test and not as a table that was
    // silently skipped.
    if (RunProgram(argv, out) != 0)
        return lines;
    std::string text = ReadFileText(out), line;
    // A line is stored when its newline arrives, so text after the last newline would be dropped;
    // print ends each line with one. The comma joins the store and the clear into the one
    // statement the if governs.
    for (char c : text)
        if (c == '\n')
            lines.push_back(line), line.clear();
        else
            line += c;
    return lines;
}
}  // namespace

// Checks the edit twice: against the exact text wanted, and against what an independent parser
// makes of the edited text. The second check catches an expectation that is itself no valid
// address, such as IPv6 brackets in the wrong place.
TEST(NabroClientSoapSignInRules, AddressNormalisation)
{
    // The correction of an IPv6 address is reported at debug level, so the capture has to be open
    // at that level before the first row runs.
    LogCapture log("debug");
    struct Row
    {
        const char* in;
        const char* out;
        bool flags;
        const char* host;  // as urllib reads the result
        const char* port;
    } rows[] = {
        {"portal.test", "https://portal.test/services/", false, "portal.test", "None"},
        {"http://portal.test", "http://portal.test/services/", true, "portal.test", "None"},
        {"HTTPS://portal.test/services", "HTTPS://portal.test/services/", false, "portal.test",
         "None"},
        {"https://portal.test/x/services/", "https://portal.test/x/services/", false, "portal.test",
         "None"},
        {"http://2001:db8::5/services/", "http://[2001:db8::5]/services/", true, "2001:db8::5",
         "None"},
        {"http://[2001:db8::5]:8443/", "http://[2001:db8::5]:8443/services/", true, "2001:db8::5",
         "8443"},
        {"http://host:8443", "http://host:8443/services/", true, "host", "8443"},
        {"http://host/a:b:c/", "http://host/a:b:c/services/", true, "host", "None"},
    };
    std::vector<std::string> results;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.in);
        // The edit works in place and lengthens the text, so the buffer has the full 257 bytes of
        // the contract (256 characters and the terminator) and not the length of the row's input.
        // The plain copy fits because the rows are short literals.
        char address[257];
        std::strcpy(address, row.in);
        bool withoutPassword = false, mayUpgrade = false;
        NabroClientPrivateNormaliseLogInAddress(address, &withoutPassword, &mayUpgrade);
        EXPECT_STREQ(address, row.out);
        EXPECT_EQ(withoutPassword, row.flags);
        EXPECT_EQ(mayUpgrade, row.flags);
        results.push_back(address);
    }
    // One run of Python reads the whole list. The results were collected in table order, so line i
    // of the output belongs to row i.
    const auto python = PythonHostPorts(results);
    // This has to be fatal: the loop below indexes rows by the size of the Python list, and a list
    // of another length would pair the wrong rows or read past the table.
    ASSERT_EQ(python.size(), std::size(rows));
    for (size_t i = 0; i < python.size(); ++i)
    {
        EXPECT_EQ(python[i], std::string(rows[i].host) + " " + rows[i].port) << rows[i].in;
    }
    // One row alone has an IPv6 host without brackets. The exact text found once, together with
    // the fragment found once over the whole capture, shows that this row was reported and that
    // the row that came with brackets was not.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Sign-in to portal - IP V6 address is corrected from "
                        "http://2001:db8::5/services/ to http://[2001:db8::5]/services/"),
              1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "IP V6 address is corrected"), 1u);

    // The rows mark out the rule by its edges. A null text is allowed and is no address. A single
    // colon ("host:8443") is a port, colons behind the host's slash ("host/a:b:c/") do not count,
    // a literal that already has brackets is not reported, and two colons alone ("a:b:c") do not
    // make an IPv6 address.
    struct Ipv6
    {
        const char* text;
        bool ipv6;
    } texts[] = {{nullptr, false},
                 {"", false},
                 {"2001:db8::5", true},
                 {"http://2001:db8::5/services/", true},
                 {"::1", true},
                 {"host:8443", false},
                 {"http://host/a:b:c/", false},
                 {"[2001:db8::5]:8443", false},
                 {"a:b:c", false}};
    for (const Ipv6& t : texts)
    {
        EXPECT_EQ(NabroClientPrivateIsIpv6Address(t.text), t.ipv6) << (t.text ? t.text : "null");
    }
}

// Covers the two ways from http to https: following a redirect of the portal, which must keep host
// and path, and rewriting the scheme of the road's own address.
TEST(NabroClientSoapSignInRules, RedirectsAndUpgrade)
{
    struct Row
    {
        const char* address;
        const char* redirect;
        bool follows;
        const char* target;
    } rows[] = {
        {"http://p.test/a/services/", "https://p.test/a/services/NabroPortalUserService", true,
         "https://p.test/a/services/"},
        {"HTTP://P.test/services/", "https://p.TEST/services/", true, "https://p.TEST/services/"},
        {"http://p.test/services/", "https://other.test/services/", false,
         "https://other.test/services/"},
        {"http://p.test/a/services/", "https://p.test/b/services/", false,
         "https://p.test/b/services/"},
        {"https://p.test/services/", "https://p.test/services/", false, ""},
        {"http://p.test/services/", "http://p.test/services/", false, ""},
        {"http://p.test/services/", "https://p.test/elsewhere", false, ""},
        {"http://p.test/services/", "", false, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.address) + " -> " + row.redirect);
        // Zeroed for each row, so an expected "" means that this call left no text, not that an
        // earlier row's target was cleared.
        char target[257] = {};
        EXPECT_EQ(NabroClientPrivateIsSecureRedirect(row.address, row.redirect, target),
                  row.follows);
        EXPECT_STREQ(target, row.target);
    }
    // The scheme is matched in upper case as well and the port stays as it is, so 8080 now serves
    // https. The text grows by one character, which is why the function needs the buffer's size.
    // The second call returns false on an address that is already https, so a caller cannot
    // upgrade twice.
    char address[257] = "HTTP://p.test:8080/services/";
    EXPECT_TRUE(NabroClientPrivateUpgradeToHttps(address, sizeof address));
    EXPECT_STREQ(address, "https://p.test:8080/services/");
    EXPECT_FALSE(NabroClientPrivateUpgradeToHttps(address, sizeof address));
}

// Reads the manager and proxy texts of a sign-in answer into a signed-in record, with the defaults
// that apply where a part is not written.
TEST(NabroClientSoapSignInRules, ManagerAndProxies)
{
    LogCapture log("error");
    struct Row
    {
        const char* nm;
        const char* identity;
        const char* host;
        const char* port;
        uint32_t secure;
    } rows[] = {
        {"nm01@10.0.0.5:17993;transport=TLS", "nm01", "10.0.0.5", "17993", 1},
        {"nm01@10.0.0.5:17993;transport=udp", "nm01", "10.0.0.5", "17993", 0},
        {"10.0.0.6:17000", "", "10.0.0.6", "17000", 0},
        {"nm@mgr.test", "nm", "mgr.test", "17992", 0},
        {"nm@[2001:db8::7]:17993", "nm", "[2001:db8::7]", "17993", 0},
        {"nm@[2001:db8::7]", "nm", "[2001:db8::7]", "17992", 0},
        {"", "", "portal.test", "17992", 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.nm);
        // The record starts zeroed, so a field the function leaves alone reads as an empty text or
        // 0, which is what the rows without an identity or TLS expect.
        NabroClientSignedInRecord r{};
        NabroClientPrivateSoapFillManager(row.nm, "https://portal.test:8443/x/services/", &r);
        EXPECT_STREQ(r.nmIdentity, row.identity);
        EXPECT_STREQ(r.nmHost, row.host);
        EXPECT_STREQ(r.nmPort, row.port);
        EXPECT_EQ(r.tlsTransport, row.secure);
    }
    // A text without "@" still gives host and port, but the identity stays empty and the whole
    // text is reported as an error. The road can go on with such an answer, so the log line is the
    // trace it leaves.
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Sign In Response: NM ID is unknown:<10.0.0.6:17000>"), 1u);
    // The portal's text is logged escaped: control characters and bytes that are no UTF-8 could
    // otherwise forge log lines or drive the terminal that shows the log.
    {
        NabroClientSignedInRecord r{};
        // Carriage return and newline become \x0d and \x0a, escape and bell \x1b and \x07, and
        // delete \x7f. The byte \xff can start no UTF-8 sequence. The byte \xc3 would start one of
        // two bytes, but "(" cannot continue it, so \xc3 is escaped and the "(" stays as it is.
        NabroClientPrivateSoapFillManager("mgr\r\nERROR forged\x1b[2J\x07\xff\xc3(\x7f",
                                          "https://portal.test:8443/x/services/", &r);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "Sign In Response: NM ID is unknown:<mgr\\x0d\\x0aERROR "
                            "forged\\x1b[2J\\x07\\xff\\xc3(\\x7f>"),
                  1u);
    }

    struct Proxy
    {
        int32_t kind;
        const char* text;
        uint32_t outKind;
        const char* host;
        const char* port;
    } proxies[] = {
        {1, "mp.test:4443", 1, "mp.test", "4443"},
        {1, "mp.test", 1, "mp.test", "443"},
        {2, "https://rp.test:8443", 2, "https://rp.test", "8443"},
        {2, "Https://rp.test", 2, "Https://rp.test", "443"},
        {2, "http://rp.test:81", 2, "http://rp.test", "81"},
        {2, "rp-https.test:9000", 2, "rp-https.test", "9000"},
        {2, "", 0, "", ""},
        {3, "x:1", 0, "", ""},
    };
    for (const Proxy& p : proxies)
    {
        SCOPED_TRACE(p.text);
        NabroClientSignedInRecord r{};
        // The text goes into the argument its kind reads and the other stays empty, so a function
        // that read the wrong argument would find nothing. Kind 3 goes in as the reverse text and
        // must still be ignored.
        NabroClientPrivateSoapFillProxy(p.kind, p.kind == 1 ? p.text : "",
                                        p.kind == 1 ? "" : p.text, &r);
        EXPECT_EQ(r.proxyKind, p.outKind);
        EXPECT_EQ(r.proxyEntryCount, p.outKind ? 1u : 0u);
        // For the rows without a proxy this reads entry 0 of the reverse arrays, which is empty
        // because the record was zeroed.
        EXPECT_STREQ(p.kind == 1 ? r.proxyHosts[0] : r.reverseProxyHosts[0], p.host);
        EXPECT_STREQ(p.kind == 1 ? r.proxyPorts[0] : r.reverseProxyPorts[0], p.port);
    }
}

// The waits, on the test clock; the recording core's sleeper is the linking sleeper.
TEST(NabroClientSoapSignInRules, Waits)
{
    TempStore store;
    ASSERT_TRUE(store.Get());
    // 33 differs from the 60 of the first wait, so the expected sleeps show which limit a wait
    // used. When the registration comes during the call, the wait for the bind takes the 33 of the
    // store; a user who is already registered at the start sleeps for 60.
    ASSERT_TRUE(AppConfigurationSetBindUserWaitTimeout(store.Get(), 33));
    // A step is what the core or the clock does while the road sleeps. The loop below carries it
    // out and then wakes the sleeper, except for RUN_OUT, which lets the time pass and gives no
    // wake.
    enum Step
    {
        NONE,
        REGISTER,  // status 1, wake
        ACTIVATE,  // status 2, wake
        RUN_OUT,   // the sleep's seconds pass
        STOP,      // the client stops: flag 2, state 0, wake
        CANCEL,    // state 0, wake
        NOTHING,   // a wake that brings nothing the wait waits for
        LATE,      // 20 s pass, then a wake that brings nothing
    };
    // status is what the endpoint has when the wait begins, steps are played one per sleep, and
    // sleeps are the seconds the wait must ask for, in order. The two lists are equally long
    // except in the rows with a remembered wake, which have one sleep more: the kept wake ends
    // that one and no step belongs to it.
    struct Row
    {
        const char* name;
        uint32_t status;
        bool guest;
        std::vector<Step> steps;
        std::vector<uint32_t> sleeps;
        bool linked;
        bool stopping;
        // The signed-out events the wait itself posts. Both STOP and CANCEL set the sign-in state
        // to 0 and both bring one; a wait that merely runs out of time brings none.
        size_t signedOut;
        // A wake the sleeper kept from an earlier wait (one whose sleep took the first of two
        // wakes that landed together): this wait's first sleep ends at once.
        bool remembered;
        // The status the manager brings while the first wait raises its flag (its wake finds
        // nobody waiting), 0 for none.
        uint32_t early;
        // The status before the guest's sign-in reached the core, -1 when the road gives none.
        int before;
    } rows[] = {
        {"active", 2, false, {}, {}, true, false, 0, false, 0, -1},
        {"registered", 1, false, {ACTIVATE}, {60}, true, false, 0, false, 0, -1},
        {"inactive", 0, false, {REGISTER, ACTIVATE}, {60, 33}, true, false, 0, false, 0, -1},
        {"never registers", 0, false, {RUN_OUT}, {60}, false, false, 0, false, 0, -1},
        {"bound wait runs out", 1, false, {RUN_OUT}, {60}, false, false, 0, false, 0, -1},
        {"client stops", 0, false, {STOP}, {60}, false, true, 1, false, 0, -1},
        {"cancel", 1, false, {CANCEL}, {60}, false, false, 1, false, 0, -1},
        {"guest sleeps first", 1, true, {ACTIVATE}, {60}, true, false, 0, false, 0, -1},
        // Only what a wait waits for ends it; any other wake sleeps on to the same deadline.
        {"a wake that brings nothing",
         0,
         false,
         {NOTHING, REGISTER, ACTIVATE},
         {60, 60, 33},
         true,
         false,
         0,
         false,
         0,
         -1},
        {"a registration while waiting for the bind",
         1,
         false,
         {REGISTER, ACTIVATE},
         {60, 60},
         true,
         false,
         0,
         false,
         0,
         -1},
        {"sleeps on to the deadline",
         0,
         false,
         {LATE, RUN_OUT},
         {60, 40},
         false,
         false,
         0,
         false,
         0,
         -1},
        {"remembered wake",
         0,
         false,
         {REGISTER, ACTIVATE},
         {60, 60, 33},
         true,
         false,
         0,
         true,
         0,
         -1},
        {"remembered wake, bound", 1, false, {ACTIVATE}, {60, 60}, true, false, 0, true, 0, -1},
        {"remembered wake, then cancel",
         0,
         false,
         {CANCEL},
         {60, 60},
         false,
         false,
         1,
         true,
         0,
         -1},
        // What the wait waits for landed before its flag was up: it ends without sleeping.
        {"registered before the flag was up",
         0,
         false,
         {ACTIVATE},
         {33},
         true,
         false,
         0,
         false,
         1,
         -1},
        {"bound before the flag was up", 1, false, {}, {}, true, false, 0, false, 2, -1},
        {"guest registered before the flag was up",
         0,
         true,
         {ACTIVATE},
         {33},
         true,
         false,
         0,
         false,
         1,
         -1},
        // A guest's registration that landed between its sign-in and its wait; a status the
        // guest had before its sign-in still waits for the manager.
        {"guest registered before its wait",
         1,
         true,
         {ACTIVATE},
         {33},
         true,
         false,
         0,
         false,
         0,
         0},
        {"guest registered before its sign-in",
         1,
         true,
         {ACTIVATE},
         {60},
         true,
         false,
         0,
         false,
         0,
         1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LogCapture log("info");
        // Declared before the core and the road's thread, so it is destroyed after them: a road
        // that still sleeps at the end of a failed row does so on a clock that exists.
        RuxTestClock clock;
        RecordingSoapCore core;
        core.Install();
        // The fields are written directly here because the road's thread does not exist yet. Once
        // it runs, changes go through Update and reads through Snapshot.
        core.Fields().endpointStatus = row.status;
        // 9 is the linked state, the one the road has reached when it starts to wait. It must not
        // be 0, which the wait reads as a cancel.
        core.Fields().signInState = 9;
        core.Fields().configuration = store.Get();
        // Nobody sleeps yet, so the sleeper keeps this wake and the first sleep of the wait takes
        // it.
        if (row.remembered)
            core.WakeLinkingSleeper();
        if (row.early)
            core.afterRecord =
                [&core, &row, raised = false](const RecordingSoapCoreCall& call) mutable
            {
                // Acts on the first raise of the wait flag alone. The lambda keeps its own raised
                // mark, hence mutable; without the mark the second wait of the same call would
                // have the status written again and could undo the step that had set it to 2.
                if (raised || call.slot != "SetLinkingWait" || call.number != 1)
                    return;
                raised = true;
                core.Update([&](RecordingSoapCoreFields& f) { f.endpointStatus = row.early; });
            };
        // The table's -1 becomes a null pointer in the call below, which is how a road says that
        // it read no earlier status. The 0 stored here for those rows is not passed on.
        const uint32_t before = row.before < 0 ? 0 : static_cast<uint32_t>(row.before);
        bool linked = false, stopping = false;
        // linked and stopping are written on the road's thread and read after Join, which orders
        // the two, so they need no lock.
        RoadThread worker(core,
                          [&]
                          {
                              linked =
                                  LoginWaitForLinking(core.Core(), &stopping, row.guest, nullptr,
                                                      row.before < 0 ? nullptr : &before);
                          });
        // Counts the sleeps seen so far. With a remembered wake the first sleep ends without a
        // step, so counting starts at 1 and the first step waits for sleep number 2.
        size_t n = row.remembered ? 1 : 0;
        for (Step step : row.steps)
        {
            // Two things must hold before a step acts: the road has asked for its n-th sleep, and
            // one thread rests on the test clock. A step taken earlier could change the status
            // while the road is still on its way to the sleep and would then test another case
            // than the row names.
            ASSERT_TRUE(core.WaitForCall("SleepOnLinkingSleeper", ++n));
            ASSERT_TRUE(clock.WaitForIdle(1));
            EXPECT_EQ(core.Snapshot().linkingWait, 1u);
            switch (step)
            {
                case REGISTER:
                    core.Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 1; });
                    break;
                case ACTIVATE:
                    core.Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 2; });
                    break;
                case STOP:
                    // The flag value 2 tells a stop from a cancel: both set the state to 0, but a
                    // cancel leaves the flag at 1. The two fields change in one Update, so the
                    // road cannot see the state without the flag and take the stop for a cancel.
                    core.Update([](RecordingSoapCoreFields& f)
                                { f.linkingWait = 2, f.signInState = 0; });
                    break;
                case CANCEL:
                    core.Update([](RecordingSoapCoreFields& f) { f.signInState = 0; });
                    break;
                case LATE:
                    // Uses up part of the time the wait was given. The next sleep must then ask
                    // for what is left, 60 - 20 = 40 seconds, and not for 60 again; otherwise
                    // wakes that bring nothing could stretch a wait without end.
                    clock.AdvanceSeconds(20);
                    ASSERT_TRUE(clock.WaitForIdle(1));
                    break;
                default:
                    break;
            }
            if (step == RUN_OUT)
            {
                // All but the last second pass first and the road must still be asleep; then the
                // last one ends the sleep. For a sleep of 60 that is 59 and 1, so a wait that is a
                // second too short fails here. n counts from 1, hence the index n - 1.
                clock.AdvanceSeconds(row.sleeps[n - 1] - 1);
                ASSERT_TRUE(clock.WaitForIdle(1));
                clock.AdvanceSeconds(1);
            }
            else
            {
                // Comes after the status or state was changed, so the road finds the new value
                // when it looks again. A wake ahead of the change would be one that brings
                // nothing, and the road would sleep on.
                core.WakeLinkingSleeper();
            }
        }
        // The road's end, seen before its thread is joined: a wait that slept where it should
        // not fails here instead of sleeping on.
        if (row.early)
        {
            ASSERT_TRUE(RuxTestWaitFor(
                [&]
                {
                    const auto flags = core.Calls("SetLinkingWait");
                    return !flags.empty() && flags.back().number == 0;
                }))
                << Dump(core);
        }
        worker.Join();
        EXPECT_EQ(linked, row.linked);
        EXPECT_EQ(stopping, row.stopping);
        std::vector<uint32_t> sleeps;
        for (const auto& call : core.Calls("SleepOnLinkingSleeper")) sleeps.push_back(call.number);
        EXPECT_EQ(sleeps, row.sleeps);
        EXPECT_EQ(core.CallCount("SendEventSignedOutNabroClientThread"), row.signedOut);
        EXPECT_EQ(core.Snapshot().linkingWait, 0u);
        // After each sleep the wait sleeps on or clears the flag before anything else reaches the
        // core.
        const auto calls = core.Calls();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].slot == "SleepOnLinkingSleeper")
            {
                // Fatal because the next check reads the call after the sleep: the last recorded
                // call may not be a sleep.
                ASSERT_LT(i + 1, calls.size());
                if (calls[i + 1].slot == "SleepOnLinkingSleeper")
                    continue;
                EXPECT_EQ(calls[i + 1].slot, "SetLinkingWait");
                EXPECT_EQ(calls[i + 1].number, 0u);
            }
        // The message belongs to a user whose endpoint is active when the call begins. The row
        // that reaches status 2 while the flag goes up starts with status 1 and must not log it,
        // although it does not sleep either.
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Login Wait For Linking did not wait because end point status is 2"),
                  row.status == 2 && !row.guest ? 1u : 0u);
    }
}

// The user cancels as the manager's registration lands, both before the wait's flag is up: the
// wait ends without sleeping and reports the cancel once.
TEST(NabroClientSoapSignInRules, ACancelAsTheRegistrationLandsIsReportedOnce)
{
    RuxTestClock clock;
    RecordingSoapCore core;
    core.Install();
    core.Fields().signInState = 9;
    core.afterRecord = [&core, raised = false](const RecordingSoapCoreCall& call) mutable
    {
        if (raised || call.slot != "SetLinkingWait" || call.number != 1)
            return;
        raised = true;
        // Status and state change in one Update, so there is no moment at which the wait could see
        // the registration without the cancel. The hook runs as the flag is raised, which is
        // before the first look at either value that follows the raise.
        core.Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 1, f.signInState = 0; });
    };
    // Each value starts as the opposite of what is expected, so a call that forgets to write one
    // of them fails the test.
    bool linked = true, stopping = true, posted = false;
    RoadThread worker(
        core, [&] { linked = LoginWaitForLinking(core.Core(), &stopping, false, &posted); });
    // Two flag calls, one up and one down, mean that a single wait took place. Had the
    // registration won over the cancel, the road would have raised the flag again for the bind.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            const auto flags = core.Calls("SetLinkingWait");
            return flags.size() == 2 && flags.back().number == 0;
        }))
        << Dump(core);
    worker.Join();
    EXPECT_FALSE(linked);
    EXPECT_FALSE(stopping);
    EXPECT_TRUE(posted);
    EXPECT_EQ(core.CallCount("SleepOnLinkingSleeper"), 0u);
    EXPECT_EQ(core.CallCount("SendEventSignedOutNabroClientThread"), 1u) << Dump(core);
}

// The core's stop cancels the running requests, then wakes a wait whose flag is up. A stop that
// lands just before either wait raises its flag finds none to wake; the wait reads the cancelled
// request once its flag is up and ends as a stop, without sleeping (the test clock stands still
// until the road has ended).
TEST(NabroClientSoapSignInRules, AStopJustBeforeEitherWaitIsNotMissed)
{
    // The status picks the wait that is tested: 0 starts with the registration, 1 goes straight to
    // the bind.
    for (const uint32_t status : {0u, 1u})
    {
        SCOPED_TRACE(status == 0 ? "the wait for the registration" : "the wait for the bind");
        RuxTestClock clock;
        RecordingSoapCore core;
        core.Install();
        core.Fields().signInState = 9;
        core.Fields().endpointStatus = status;
        std::atomic<bool> done{false};
        bool linked = true, stopping = false, posted = true;
        RoadThread worker(core,
                          [&]
                          {
                              // The copy lives on the road thread's stack and is made current from
                              // that thread. It is taken back before the lambda ends, so no
                              // pointer to a dead stack frame stays behind.
                              NabroClientSoapRequestCopy request{};
                              request.cancelled = true;  // as the stop leaves it
                              NabroClientPrivateSoapSetCurrentRequest(&request);
                              linked = LoginWaitForLinking(core.Core(), &stopping, false, &posted);
                              NabroClientPrivateSoapSetCurrentRequest(nullptr);
                              done = true;
                          });
        EXPECT_TRUE(RuxTestWaitFor([&] { return done.load(); })) << Dump(core);
        // Reached with work to do only when the road slept against expectation. The test has
        // failed by then; moving the clock by 100 seconds, more than the 60 of a wait, lets the
        // thread end so that Join does not hang.
        while (!done.load())
        {
            clock.AdvanceSeconds(100);
            RuxTestWaitFor([&] { return done.load(); }, 100);
        }
        worker.Join();
        EXPECT_FALSE(linked);
        EXPECT_TRUE(stopping);
        // The sign-in state is still 9, so there is no cancel to report: the wait ends because its
        // request was cancelled, and posts nothing. posted starts as true to show that the wait
        // writes it.
        EXPECT_FALSE(posted);
        EXPECT_EQ(core.CallCount("SleepOnLinkingSleeper"), 0u) << Dump(core);
        EXPECT_EQ(core.Snapshot().linkingWait, 0u);
    }
}

namespace
{
// Runs whole roads between a scripted portal and a recording core. A test scripts the answers with
// Portal, plays the worker with Road, and then reads the portal's requests and the core's recorded
// calls. The calls of a core add up over its life, so a table whose rows count events takes a new
// one with Fresh.
class NabroClientSoapSignInRoad : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so a body may rely on the
        // scripted stack, the portal and the store being there.
        ASSERT_TRUE(UseScriptedStack());
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        ASSERT_TRUE(store_.Get());
        // These two settings take no core, so a new core does not reset them. Without the
        // clearing, the proxy choice or the cached password of an earlier test in the same process
        // would steer this one. Fresh does not clear them.
        NabroClientSoapInterfaceClearUsingWebProxy();
        NabroClientPrivateClearCachedPassword();
        prefix_ = TestPathPrefix();
        // 2 is the active status, so a user's road in most of these tests passes the wait without
        // sleeping. A test about the wait sets 0 or 1 before it starts the road.
        core_->Fields().endpointStatus = 2;
        core_->Fields().caFile = kPki + "/ca.pem";
        core_->Fields().configuration = store_.Get();
        core_->Install();
    }
    // A new core for the next row of a table, as SetUp leaves it.
    void Fresh()
    {
        // The old core is destroyed here, so no road thread may still use it. The portal's
        // scripts, the store and the last record stay, which is why the rows of a table use paths
        // of their own.
        core_ = std::make_unique<RecordingSoapCore>();
        core_->Fields().endpointStatus = 2;
        core_->Fields().caFile = kPki + "/ca.pem";
        core_->Fields().configuration = store_.Get();
        core_->Install();
    }
    // The address as a user would type it, without "/services/"; the road has to add that part.
    std::string Http(const std::string& sub) const
    {
        return "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_ + sub;
    }
    // The path the portal is asked for once the road has edited the address. Http("/t") and
    // Path("/t", "NabroPortalUserService") belong together: the road turns the first into
    // prefix/t/services/ and adds the service name.
    std::string Path(const std::string& sub, const std::string& service) const
    {
        return prefix_ + sub + "/services/" + service;
    }
    // A portal at prefix + sub whose answers are the member tables' (an account wants Basic).
    void Portal(const std::string& sub, const std::string& version = "4.2.0",
                const std::string& account = "alice:Pw-7f3q")
    {
        ASSERT_TRUE(standin_.Portal(prefix_ + sub, account));
        // One road can touch several of these: the plain user service for the version, the v1_1
        // service for what follows, or the CAC service together with the guest service. Scripting
        // the same answers on all four leaves it to the road which one it asks, and the test then
        // looks at which path got the request.
        for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService",
                                    "NabroPortalCACService", "NabroPortalGuestService"})
        {
            const std::string path = Path(sub, service);
            // An empty version leaves this request without a script, so the test can give its own
            // answer, such as the 500 of VersionTexts.
            if (!version.empty())
            {
                ASSERT_TRUE(standin_.Script(path, "GetPortalVersionRequest", {Version(version)}));
            }
            // The answer carries both pak and pak2 with different values, so the signed-in record
            // tells which of them the road took.
            ASSERT_TRUE(standin_.Script(
                path, "logIn",
                {Ok(Member("LogInResponse",
                           "<ns:pak>pak-one</ns:pak>"
                           "<ns:nmaddress>nm01@10.0.0.5:17993;transport=TLS</ns:nmaddress>"
                           "<ns:loctag>loc-7</ns:loctag>"
                           "<ns:ClientIPAddress>192.0.2.9</ns:ClientIPAddress>"
                           "<ns:pak2>pak-two</ns:pak2>"))}));
            ASSERT_TRUE(standin_.Script(
                path, "GetPortalFeaturesRequest",
                {Ok(Member("GetPortalFeaturesResponse", Feature("CDR2_1", true)))}));
            ASSERT_TRUE(
                standin_.Script(path, "GetUserNameRequest",
                                {Ok(Member("GetUserNameResponse",
                                           "<ns:realUserName>Alice Real</ns:realUserName>"))}));
            ASSERT_TRUE(standin_.Script(path, "linkEndpoint",
                                        {Ok(Member("LinkEndpointResponse", Entity("me-42")))}));
        }
    }
    // Runs the road as the worker would after its steps 1 to 5.
    uint32_t Road(const std::string& address, const char* servicePath = "NabroPortalUserService",
                  const NabroClientPrivateWebProxyInfo* proxy = nullptr)
    {
        // Zeroed, so its address is empty, which is how the road is told that there is no web
        // proxy.
        NabroClientPrivateWebProxyInfo none{};
        if (!proxy)
            proxy = &none;
        AppNcsoapContext context;
        // The context gets the user name but an empty password; the password is in the record
        // alone. The road has to put it into the context itself, and that is what lets its first
        // version try over http go out without it.
        AppNcsoapContextConstruct(&context, RuxAllocatorGetDefault(), address.c_str(), servicePath,
                                  "alice", "", proxy->address, proxy->port, proxy->userName,
                                  proxy->password, 1);
        AppNcsoapContextSetCaFile(&context, (kPki + "/ca.pem").c_str());
        // The record is a member and is used again by the next road of the same test, so nothing
        // of the last one may remain. It is a member because the road writes its final portal
        // address back into it and tests read that afterwards.
        std::memset(&record_, 0, sizeof record_);
        record_.head.requestCode = 8;
        record_.head.httpStatus = 200;
        std::snprintf(record_.portalAddress, sizeof record_.portalAddress, "%s", address.c_str());
        std::strcpy(record_.userName, "alice");
        std::strcpy(record_.password, "Pw-7f3q");
        record_.clientType = 3;
        return NabroClientPrivateSoapRunLogInRoad(core_->Core(), &context, &record_, proxy, 1);
    }
    std::vector<StandinRequest> Actions(const std::string& path, const std::string& action)
    {
        std::vector<StandinRequest> out;
        // SOAP 1.1 writes the action in quotes, so the quotes belong to the comparison. One
        // service path receives several kinds of request, and the path alone would not tell them
        // apart.
        for (auto& r : standin_.Requests(path))
            if (r.Header("SOAPAction") == "\"" + action + "\"")
                out.push_back(r);
        return out;
    }
    // The whole set of reports a failed sign-in owes: LINKED and SIGNED_OUT once with the same
    // status, one in-event 201111 without data, no SIGNED_IN, no history entry, and the state back
    // at 1 (idle). login tells whether a LOGIN event belongs to it: a bad certificate (60) or a
    // refused redirect (6) brings none, while 408, 28 and 407 do.
    void ExpectFailure(uint32_t status, bool login)
    {
        const auto linked = OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LINKED);
        // Fatal because the next line reads the first element. In a helper this ends the helper
        // and not the test, so the checks after the call still run.
        ASSERT_EQ(linked.size(), 1u);
        EXPECT_EQ(As<NabroClientOutEventLinked>(linked[0]).status, status);
        const auto out = OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_OUT);
        ASSERT_EQ(out.size(), 1u);
        const auto signedOut = As<NabroClientOutEventSignedOut>(out[0]);
        EXPECT_EQ(signedOut.cause, 0u);
        EXPECT_EQ(signedOut.status, status);
        EXPECT_EQ(signedOut.guest, 0u);
        EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_IN).size(), 0u);
        EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN).size(), login ? 1u : 0u);
        const auto stops = core_->Calls("PostInEvent");
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].number, 201111u);
        EXPECT_TRUE(stops[0].payload.empty());
        EXPECT_EQ(core_->CallCount("SendEventUpdatePortalHistory"), 0u);
        EXPECT_EQ(core_->Snapshot().signInState, 1u);
    }

    // The order matters when the test ends: members go in reverse, so the core, which holds a
    // pointer to the store's configuration, is destroyed before the store.
    PortalStandin standin_{kStandinDir};
    TempStore store_;
    std::unique_ptr<RecordingSoapCore> core_ = std::make_unique<RecordingSoapCore>();
    std::string prefix_;
    AppNcsoapLogInRecord record_{};
};
}  // namespace

// Follows one successful sign-in from the first version request to the history entry and checks
// what went to the portal, in which states and in what order the core was told, and that the
// password stayed out of the log.
TEST_F(NabroClientSoapSignInRoad, FullRoad)
{
    LogCapture log("all");
    // The account's password opens the version; after the user-name request the real user name
    // goes with it.
    Portal("", "4.2.0", "");
    // Replaces the open answer of Portal by one that asks for the typed user name and password, so
    // the road's first try without them meets a 401.
    ASSERT_TRUE(standin_.Script(Path("", "NabroPortalUserService"), "GetPortalVersionRequest",
                                {Version("4.2.0").Basic("alice:Pw-7f3q")}));
    // The link answers only to the real user name. The road passes this step just when it has put
    // the name from the user-name answer into the context and kept the password beside it.
    ASSERT_TRUE(standin_.Script(
        Path("", "v1_1/NabroPortalUserService"), "linkEndpoint",
        {Ok(Member("LinkEndpointResponse", Entity("me-42"))).Basic("Alice Real:Pw-7f3q")}));
    // 1 means registered but not yet bound, so the road skips the wait for the registration and
    // sleeps once, for the bind.
    core_->Fields().endpointStatus = 1;
    uint32_t result = 1;
    RoadThread worker(*core_, [&] { result = Road(Http("")); });
    // The limit is 20 seconds because real exchanges run before this sleep. It bounds a hanging
    // test and is not part of what is checked.
    ASSERT_TRUE(core_->WaitForCall("SleepOnLinkingSleeper", 1, 20000)) << Dump(*core_);
    EXPECT_EQ(core_->Calls("SleepOnLinkingSleeper")[0].number, 60u);
    core_->Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 2; });
    core_->WakeLinkingSleeper();
    worker.Join();
    EXPECT_EQ(result, 0u);

    // The first version try goes without the password, the 401 brings the one with it.
    const auto versions = Actions(Path("", "NabroPortalUserService"), "GetPortalVersionRequest");
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_FALSE(versions[0].HasHeader("Authorization"));
    EXPECT_EQ(versions[1].Header("Authorization"), "Basic " + PortalBase64Encode("alice:Pw-7f3q"));
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "without password"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "with password"), 1u);
    // Version 4.2.0: the v1_1 service and the form with the client type.
    const std::string v11 = Path("", "v1_1/NabroPortalUserService");
    const auto logIns = Actions(v11, "logIn");
    ASSERT_EQ(logIns.size(), 1u);
    // The client type 3 that Road puts into the record goes out as the letter R.
    EXPECT_NE(logIns[0].body.find("ClientType>R<"), std::string::npos);
    ASSERT_EQ(Actions(v11, "GetPortalFeaturesRequest").size(), 1u);
    ASSERT_EQ(Actions(v11, "GetUserNameRequest").size(), 1u);
    const auto links = Actions(v11, "linkEndpoint");
    ASSERT_EQ(links.size(), 1u);
    // Feature 11 is on: the link names the application.
    for (const char* element :
         {"applicationName>", "applicationVersion>", "applicationOs>", "deviceModel>"})
    {
        EXPECT_NE(links[0].body.find(element), std::string::npos) << element;
    }
    EXPECT_NE(links[0].body.find("recording-endpoint"), std::string::npos);

    // In words: version, signing in, answered, user name, linking, linked, waiting for the bind,
    // idle. The values do not rise along the way, since the user name (4) comes after the answer
    // (6), so code must not compare them by size. 7 is absent because the endpoint was already
    // registered.
    EXPECT_EQ(States(*core_), (std::vector<uint32_t>{2, 5, 6, 4, 8, 9, 10, 1}));
    const auto reports = Reports(*core_);
    // The order is part of the contract. The account data and the signed-in record reach the core
    // before the closing out-events, because the core needs the record to know the conference
    // manager whose binding the road waits for. The history is written last, once the sign-in has
    // succeeded.
    const std::vector<std::string> expected = {"2300",
                                               "SelfAccountDataNabroClientThread",
                                               "SignedInNabroClientThread",
                                               "2302",
                                               "2303",
                                               "UpdatePortalHistory"};
    EXPECT_EQ(reports, expected);

    const auto login =
        As<NabroClientOutEventLogIn>(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN)[0]);
    EXPECT_EQ(login.result, 0u);
    EXPECT_EQ(std::string(login.portalAddress), Http("/services/"));
    EXPECT_STREQ(login.userName, "Alice Real");
    EXPECT_TRUE(core_->Calls("CallOutEventCallback")[2].payload.empty());  // SIGNED_IN

    const auto signedIn =
        As<NabroClientSignedInRecord>(core_->Calls("SendEventSignedInNabroClientThread")[0]);
    EXPECT_STREQ(signedIn.nmIdentity, "nm01");
    EXPECT_STREQ(signedIn.nmHost, "10.0.0.5");
    EXPECT_STREQ(signedIn.nmPort, "17993");
    EXPECT_EQ(signedIn.tlsTransport, 1u);
    // The answer held "pak-one" as pak and "pak-two" as pak2: when both are there, pak2 is taken.
    EXPECT_STREQ(signedIn.pak, "pak-two");
    EXPECT_STREQ(signedIn.portalVersion, "4.2.0");
    EXPECT_STREQ(signedIn.locationTag, "loc-7");
    EXPECT_STREQ(signedIn.clientIpAddress, "192.0.2.9");
    EXPECT_STREQ(signedIn.userName, "Alice Real");
    EXPECT_EQ(std::string(signedIn.portalAddress), Http("/services/"));
    EXPECT_EQ(signedIn.showDialPad, 1);
    EXPECT_EQ(signedIn.showStartMeeting, 1);
    EXPECT_EQ(signedIn.guestLogin, 0);
    EXPECT_EQ(signedIn.proxyKind, 0u);
    // pak2 won: the core's flag and config.xml say so.
    EXPECT_EQ(core_->Snapshot().pak2Used, 1);
    EXPECT_TRUE(store_.PortalIsCac2OnDisk());

    const auto account =
        As<NabroClientPortalEntity>(core_->Calls("SendEventSelfAccountDataNabroClientThread")[0]);
    EXPECT_STREQ(account.entityID, "me-42");
    const auto history = core_->Calls("SendEventUpdatePortalHistory");
    // The payload is two texts of fixed size: 257 bytes for the address, then the user name from
    // offset 257 on. 385 - 257 leaves 128 bytes for the name.
    ASSERT_EQ(history[0].payload.size(), 385u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(history[0].payload.data())),
              Http("/services/"));
    EXPECT_STREQ(reinterpret_cast<const char*>(history[0].payload.data()) + 257, "Alice Real");
    EXPECT_EQ(core_->Snapshot().clientType, 3u);
    // The in-event 201111 goes with a failed sign-in, so after a success nothing may have been
    // posted.
    EXPECT_EQ(core_->CallCount("PostInEvent"), 0u);
    char cached[257] = {};
    NabroClientPrivateGetCachedPassword(cached, sizeof cached);
    EXPECT_STREQ(cached, "Pw-7f3q");
    EXPECT_EQ(CountEverywhere(log, "Pw-7f3q"), 0u);
}

// The version texts choose the service version and the sign-in form; CAC asks over the guest
// service without credentials and never gets "v1_1".
TEST_F(NabroClientSoapSignInRoad, VersionTexts)
{
    // "2.1.3" stays on the plain service and sends no client type. "3.0.1" moves to v1_1 but still
    // sends none, and "4.2.0" does both. A version that was not answered counts as unknown: the
    // road goes on with the plain service and the short form and can still sign in.
    struct Row
    {
        const char* version;  // "" : the version is answered 500
        bool cac;
        bool v11;
        bool clientType;
    } rows[] = {
        {"2.1.3", false, false, false}, {"3.0.1", false, true, false}, {"4.2.0", false, true, true},
        {"", false, false, false},      {"4.2.0", true, false, true},
    };
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.version) + (row.cac ? " CAC" : ""));
        // A path of its own per row, so the requests counted below cannot come from another row.
        const std::string sub = "/r" + std::to_string(index++);
        Portal(sub, row.version, "");
        if (!row.version[0])
        {
            ASSERT_TRUE(standin_.Script(
                Path(sub, "NabroPortalUserService"), "GetPortalVersionRequest",
                {StandinAnswer().Status(500).Body(PortalFault("Operation not found", ""))}));
        }
        // The core's login type 4 selects the CAC sign-in and 1 the ordinary one. The service name
        // given to Road has to match it, as the worker would have chosen it.
        core_->Update([&](RecordingSoapCoreFields& f) { f.loginType = row.cac ? 4 : 1; });
        const char* service = row.cac ? "NabroPortalCACService" : "NabroPortalUserService";
        const std::string address =
            "https://127.0.0.1:" + std::to_string(standin_.Port("https")) + prefix_ + sub;
        EXPECT_EQ(Road(address, service), 0u);
        // The expected place of the sign-in. The count of one there fails if the road took the
        // other service version, since that request would be found under another path.
        const std::string signInPath =
            Path(sub, row.v11 ? std::string("v1_1/") + service : std::string(service));
        const auto logIns = Actions(signInPath, "logIn");
        ASSERT_EQ(logIns.size(), 1u);
        EXPECT_EQ(logIns[0].body.find("ClientType>") != std::string::npos, row.clientType);
        if (row.cac)
        {
            const auto versions =
                Actions(Path(sub, "NabroPortalGuestService"), "GetPortalVersionRequest");
            ASSERT_EQ(versions.size(), 1u);
            EXPECT_FALSE(versions[0].HasHeader("Authorization"));
        }
    }
}

// Ends before the sign-in: the certificate, time-outs over http and https, redirects.
TEST_F(NabroClientSoapSignInRoad, VersionFailures)
{
    const std::string httpHostPort = "127.0.0.1:" + std::to_string(standin_.Port("http"));
    const std::string httpsHostPort = "127.0.0.1:" + std::to_string(standin_.Port("https"));
    // An https try to the plain listener's port reaches the https listener.
    Rewrite("https://" + httpHostPort, "https://" + httpsHostPort);
    {
        SCOPED_TRACE("certificate not verified");
        LogCapture log("warning");
        // This listener shows a certificate that the CA file does not vouch for. The result 60 is
        // curl's code for a peer certificate that failed verification, and it ends the road before
        // a LOGIN event: the state in the log line is still 2, the version request.
        const std::string address =
            "https://127.0.0.1:" + std::to_string(standin_.Port("https-unknown")) + prefix_ + "/c";
        EXPECT_EQ(Road(address), 60u);
        ExpectFailure(60, false);
        EXPECT_EQ(
            log.Count(RUX_LOG_WARNING, "Login failed error = 60, linked = 0 and logninState = 2"),
            1u);
    }
    {
        SCOPED_TRACE("408 twice");
        Fresh();
        LogCapture log("error");
        const std::string path = Path("/t", "NabroPortalUserService");
        ASSERT_TRUE(
            standin_.Script(path, "GetPortalVersionRequest", {StandinAnswer().Status(408)}));
        EXPECT_EQ(Road(Http("/t")), 408u);
        // Event 202000 tells that the road tries again and carries four bytes: the number 0 after
        // a time-out and 1 after a redirect, lowest byte first.
        const auto retries = OutEvents(*core_, 202000);
        ASSERT_EQ(retries.size(), 1u);
        EXPECT_EQ(retries[0].payload, (std::vector<uint8_t>{0, 0, 0, 0}));
        // One try over http, one over https (the plug-in itself may repeat a 408 once).
        std::vector<std::string> urls;
        // The list holds the addresses of the scripted stack's requests, so it is narrowed to the
        // path of this case.
        for (const auto& url : Urls())
            if (url.find(path) != std::string::npos)
                urls.push_back(url);
        // Both tries name the same port, because the move to https changes nothing but the scheme.
        // The rewrite set up at the top brings the second one to the https listener.
        const std::vector<std::string> tries = {"http://" + httpHostPort + path,
                                                "https://" + httpHostPort + path};
        EXPECT_EQ(urls, tries);
        const auto requests = standin_.Requests(path);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front().listener, "http");
        EXPECT_EQ(requests.back().listener, "https");
        ExpectFailure(408, true);
        EXPECT_EQ(
            As<NabroClientOutEventLogIn>(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN)[0]).result,
            408u);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Attempt to sign-in to portal https://" + httpHostPort +
                                               prefix_ + "/t/services/ timedout"),
                  1u);
    }
    {
        SCOPED_TRACE("408, then https answers");
        Fresh();
        LogCapture log("debug");
        Portal("/tu", "4.2.0", "");
        const std::string path = Path("/tu", "NabroPortalUserService");
        // The curl plug-in tries a 408 twice within one exchange: both go to the http try.
        ASSERT_TRUE(standin_.Script(
            path, "GetPortalVersionRequest",
            {StandinAnswer().Status(408), StandinAnswer().Status(408), Version("4.2.0")}));
        EXPECT_EQ(Road(Http("/tu")), 0u);
        const auto retries = OutEvents(*core_, 202000);
        ASSERT_EQ(retries.size(), 1u);
        EXPECT_EQ(retries[0].payload, (std::vector<uint8_t>{0, 0, 0, 0}));
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Login - http timeout and https is successful"), 1u);
        // The upgraded address is written back to the record, and the exchanges after it stay on
        // https: the sign-in request, which carries the credentials, does not fall back to the
        // http address the user typed.
        EXPECT_STREQ(record_.portalAddress,
                     ("https://" + httpHostPort + prefix_ + "/tu/services/").c_str());
        EXPECT_EQ(Actions(path, "GetPortalVersionRequest").back().listener, "https");
        EXPECT_EQ(Actions(Path("/tu", "v1_1/NabroPortalUserService"), "logIn")[0].listener,
                  "https");
        EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_IN).size(), 1u);
    }
    {
        SCOPED_TRACE("302 to https on the same host and path");
        Fresh();
        Portal("/m", "4.2.0", "");
        const std::string path = Path("/m", "NabroPortalUserService");
        ASSERT_TRUE(standin_.Script(
            path, "GetPortalVersionRequest",
            {StandinAnswer().Status(302).Header("Location", "https://" + httpHostPort + path),
             Version("4.2.0")}));
        EXPECT_EQ(Road(Http("/m")), 0u);
        const auto retries = OutEvents(*core_, 202000);
        ASSERT_EQ(retries.size(), 1u);
        EXPECT_EQ(retries[0].payload, (std::vector<uint8_t>{1, 0, 0, 0}));
        EXPECT_STREQ(record_.portalAddress,
                     ("https://" + httpHostPort + prefix_ + "/m/services/").c_str());
        // The 3 after the 2 marks the second version try. There is no 7 or 10, because the
        // endpoint is already active and the road does not wait.
        EXPECT_EQ(States(*core_), (std::vector<uint32_t>{2, 3, 5, 6, 4, 8, 9, 1}));
        EXPECT_EQ(Actions(Path("/m", "v1_1/NabroPortalUserService"), "logIn")[0].listener, "https");
    }
    // One row for each condition of the redirect rule: the host must stay, the path must stay, and
    // the start must be http. In the last row the target is the very address in use, but the move
    // starts from https and is refused all the same.
    struct Refused
    {
        const char* name;
        std::string address;
        std::string location;
    } refused[] = {
        {"another host", Http("/h"),
         "https://localhost:" + std::to_string(standin_.Port("http")) + prefix_ + "/h/services/"},
        {"another path", Http("/h"), "https://" + httpHostPort + prefix_ + "/other/services/"},
        {"from https", "https://" + httpsHostPort + prefix_ + "/h",
         "https://" + httpsHostPort + prefix_ + "/h/services/"},
    };
    for (const Refused& row : refused)
    {
        SCOPED_TRACE(row.name);
        Fresh();
        ASSERT_TRUE(
            standin_.Script(Path("/h", "NabroPortalUserService"), "GetPortalVersionRequest",
                            {StandinAnswer().Status(302).Header("Location", row.location)}));
        // 6 is NABRO_CLIENT_SOAP_REDIRECT_REFUSED, a result of the road's own and not an HTTP
        // status.
        EXPECT_EQ(Road(row.address), 6u);
        ExpectFailure(6, false);
    }
}

// The plug-in's time-out (28) at the version or at the sign-in: LOGIN with 28, the time-out ERROR,
// LINKED and SIGNED_OUT; unlike a 408 it brings no move to https and no second try.
TEST_F(NabroClientSoapSignInRoad, PlugInTimeOuts)
{
    const std::string httpHostPort = "127.0.0.1:" + std::to_string(standin_.Port("http"));
    // The same time-out is placed at the first exchange or at the one after it. versionsAnswered
    // is how many version requests reached the portal: 0 when that request is the one that times
    // out, 1 when the road got past it. Only the second case logs the line that starts with
    // LinkEndpoint.
    struct Row
    {
        const char* name;
        std::string sub;
        std::string timedOutService;
        size_t versionsAnswered;
        bool linkFailureLogged;
    } rows[] = {
        {"portal version", "/to0", "NabroPortalUserService", 0, false},
        {"sign-in", "/to1", "v1_1/NabroPortalUserService", 1, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Fresh();
        LogCapture log("error");
        Portal(row.sub, "4.2.0", "");
        const std::string timedOut = "http://" + httpHostPort + Path(row.sub, row.timedOutService);
        // Has to be set before the road runs. The request to this address ends in the plug-in and
        // does not arrive at the portal, which is why the portal's own lists stay empty for it.
        TimeOut(timedOut);
        EXPECT_EQ(Road(Http(row.sub)), 28u);
        ExpectFailure(28, true);
        EXPECT_EQ(
            As<NabroClientOutEventLogIn>(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN)[0]).result,
            28u);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Attempt to sign-in to portal " + Http(row.sub) +
                                               "/services/ timedout"),
                  1u);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "LinkEndpoint request failed with error 28"),
                  row.linkFailureLogged ? 1u : 0u);
        EXPECT_TRUE(OutEvents(*core_, 202000).empty());
        size_t tries = 0, secure = 0;
        for (const auto& url : Urls())
        {
            // Adds 1 for each equal address. The count taken from the plug-in's side shows that
            // the request was tried exactly once; the portal could not tell, since it did not see
            // it.
            tries += url == timedOut;
            secure +=
                url.rfind("https://", 0) == 0 && url.find(prefix_ + row.sub) != std::string::npos;
        }
        EXPECT_EQ(tries, 1u);
        EXPECT_EQ(secure, 0u);
        EXPECT_EQ(
            Actions(Path(row.sub, "NabroPortalUserService"), "GetPortalVersionRequest").size(),
            row.versionsAnswered);
        EXPECT_TRUE(Actions(Path(row.sub, "v1_1/NabroPortalUserService"), "logIn").empty());
    }
}

// A dead web proxy: the direct retry answers, the proxy is dropped for good and the version is
// known without "v1_1".
TEST_F(NabroClientSoapSignInRoad, WebProxyFailsDirectAnswers)
{
    LogCapture log("info");
    Portal("", "4.2.0", "");
    // 1 is the value with which a proxy is in use. The road sets it to 2 when the direct try
    // answers where the proxy did not, and being independent of the core the choice lasts beyond
    // this sign-in.
    NabroClientPrivateSoapSetUsingWebProxy(1);
    NabroClientPrivateWebProxyInfo proxy{};
    std::snprintf(proxy.address, sizeof proxy.address, "127.0.0.1");
    // A port that was just found free has no listener, so connecting to the proxy fails at once
    // and the test needs no time-out.
    std::snprintf(proxy.port, sizeof proxy.port, "%d", RuxTestFreePort());
    EXPECT_EQ(Road("https://127.0.0.1:" + std::to_string(standin_.Port("https")) + prefix_,
                   "NabroPortalUserService", &proxy),
              0u);
    EXPECT_EQ(NabroClientPrivateSoapGetUsingWebProxy(), 2);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Portal Version response received on attempt using direct path"),
        1u);
    EXPECT_EQ(Actions(Path("", "NabroPortalUserService"), "logIn").size(), 1u);
    EXPECT_TRUE(Actions(Path("", "v1_1/NabroPortalUserService"), "logIn").empty());
    const auto signedIn =
        As<NabroClientSignedInRecord>(core_->Calls("SendEventSignedInNabroClientThread")[0]);
    EXPECT_STREQ(signedIn.portalVersion, "4.2.0");
    EXPECT_EQ(States(*core_), (std::vector<uint32_t>{2, 3, 5, 6, 4, 8, 9, 1}));
}

// The core's cancel after an exchange ends the road there; after the link the core also undoes
// the link (signed-out event, reason 2). A failed user-name request changes nothing.
TEST_F(NabroClientSoapSignInRoad, CancelAfterEachExchange)
{
    const char* v11 = "v1_1/NabroPortalUserService";
    // Each row cancels during one exchange of the road. next names the request that would follow
    // and must not be seen. Only the link row has a signed-out event and a LOGIN, because from the
    // link on there is something at the core and the portal to take back.
    struct Row
    {
        const char* action;
        const char* service;
        StandinAnswer answer;
        const char* next;  // the exchange that would follow, never sent after the cancel
        size_t signedOutEvents;
        bool login;
    } rows[] = {
        {"GetPortalVersionRequest", "NabroPortalUserService", Version("4.2.0"), "logIn", 0, false},
        {"logIn", v11, Ok(Member("LogInResponse", "<ns:pak>p</ns:pak>")),
         "GetPortalFeaturesRequest", 0, false},
        {"GetPortalFeaturesRequest", v11,
         Ok(Member("GetPortalFeaturesResponse", Feature("CDR2_1", true))), "GetUserNameRequest", 0,
         false},
        {"GetUserNameRequest", v11,
         Ok(Member("GetUserNameResponse", "<ns:realUserName>Alice Real</ns:realUserName>")),
         "linkEndpoint", 0, false},
        {"linkEndpoint", v11, Ok(Member("LinkEndpointResponse", Entity("me"))), "", 1, true},
    };
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.action);
        Fresh();
        const std::string sub = "/c" + std::to_string(index++);
        Portal(sub, "4.2.0", "");
        const std::string path = Path(sub, row.service);
        // The answer is held until the cancel is made: the road meets the cancel after this
        // exchange however late this thread sees the request.
        StandinAnswer answer = row.answer;
        // The answer is released by name, and the row's own path serves as the name, so a row
        // cannot let go the answer of another.
        ASSERT_TRUE(standin_.Script(path, row.action, {answer.HoldUntilReleased(sub)}));
        uint32_t result = 0;
        RoadThread worker(*core_,
                          [&] {
                              result = Road("https://127.0.0.1:" +
                                            std::to_string(standin_.Port("https")) + prefix_ + sub);
                          });
        ASSERT_TRUE(RuxTestWaitFor([&] { return !Actions(path, row.action).empty(); }, 10000));
        // The request has arrived and its answer is held, so the cancel falls inside the exchange.
        // The release comes after it; in the other order the road could pass its check before the
        // state is 0.
        core_->Update([](RecordingSoapCoreFields& f) { f.signInState = 0; });
        ASSERT_TRUE(standin_.Release(sub));
        worker.Join();
        // A road cancelled before the link returns 0, and one cancelled at the link returns 2003,
        // while the events carry 2003 in both cases. The return value alone therefore does not
        // tell a sign-in from a cancel.
        EXPECT_EQ(result, row.login ? 2003u : 0u);
        ExpectFailure(2003, row.login);
        EXPECT_EQ(core_->CallCount("SendEventSignedOutNabroClientThread"), row.signedOutEvents);
        EXPECT_EQ(core_->CallCount("SendEventSignedInNabroClientThread"), 0u);
        if (row.next[0])
        {
            // Both service versions are checked, because the request that must not happen could
            // have gone to either.
            EXPECT_TRUE(Actions(Path(sub, "NabroPortalUserService"), row.next).empty());
            EXPECT_TRUE(Actions(Path(sub, v11), row.next).empty());
        }
    }
    {
        SCOPED_TRACE("user name fails");
        Fresh();
        Portal("/u", "4.2.0", "");
        // Without a real user name the road keeps the typed one: the sign-in succeeds and LOGIN
        // names "alice".
        ASSERT_TRUE(standin_.Script(Path("/u", "v1_1/NabroPortalUserService"), "GetUserNameRequest",
                                    {StandinAnswer().Status(500).Body(PortalFault("oops", ""))}));
        EXPECT_EQ(
            Road("https://127.0.0.1:" + std::to_string(standin_.Port("https")) + prefix_ + "/u"),
            0u);
        EXPECT_STREQ(
            As<NabroClientOutEventLogIn>(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN)[0])
                .userName,
            "alice");
        EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_IN).size(), 1u);
    }
}

// The user's cancel lands on the core's thread between the road's steps once the portal has
// linked the endpoint: just before the road marks its wait for the manager (the write would have
// replaced the cancel), or just before it raises the wait flag (the core found nobody to wake).
// Either way the road ends there, undoes the link and reports the cancel, never waiting for a
// manager that may never bind the user.
TEST_F(NabroClientSoapSignInRoad, CancelBetweenTheStepsOfTheWait)
{
    const struct
    {
        const char* name;
        const char* slot;  // the road's call just before which the cancel lands
        uint32_t number;
    } rows[] = {
        {"before the wait's state", "SetSignInState", NABRO_CLIENT_SOAP_SIGN_IN_WAIT_REGISTERED},
        {"before the wait flag", "SetLinkingWait", 1},
    };
    int index = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        Fresh();
        const std::string sub = "/w" + std::to_string(index++);
        Portal(sub, "4.2.0", "");
        // With status 0 a road that overlooked the cancel would go to sleep for the registration,
        // and the sleep count below would show it.
        core_->Fields().endpointStatus = 0;
        RecordingSoapCore* core = core_.get();
        bool landed = false;
        core_->afterRecord = [&](const RecordingSoapCoreCall& call)
        {
            // Acts on the first call that matches both slot and number. The number is needed
            // because the road writes several states and both raises and lowers the flag; without
            // the landed mark, a later matching call would cancel again.
            if (landed || call.slot != row.slot || call.number != row.number)
                return;
            landed = true;
            core->Update([](RecordingSoapCoreFields& f) { f.signInState = 0; });
        };
        uint32_t result = 1;
        RoadThread worker(*core_, [&] { result = Road(Http(sub)); });
        worker.Join();
        EXPECT_TRUE(landed) << Dump(*core_);
        // The link itself had succeeded, so the road returns 0 although the sign-in was cancelled.
        // The one signed-in event to the core is answered by one signed-out event that undoes it,
        // and the status 2003 is found in the out-events.
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(core_->CallCount("SleepOnLinkingSleeper"), 0u) << Dump(*core_);
        EXPECT_EQ(core_->CallCount("SendEventSignedInNabroClientThread"), 1u);
        EXPECT_EQ(core_->CallCount("SendEventSignedOutNabroClientThread"), 1u);
        const auto out = OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_OUT);
        ASSERT_EQ(out.size(), 1u) << Dump(*core_);
        EXPECT_EQ(As<NabroClientOutEventSignedOut>(out[0]).cause, 0u);
        EXPECT_EQ(As<NabroClientOutEventSignedOut>(out[0]).status, 2003u);
        EXPECT_EQ(core_->Snapshot().linkingWait, 0u);
    }
}

// The manager's registration and the user's cancel land together on a wait: its sleep takes the
// first wake, the second comes after the sleep ended and before the flag went down, and the
// sleeper keeps it. The user's next sign-in still waits for its own manager: it sleeps on past the
// kept wake, and is linked once the manager registers and binds the user.
TEST_F(NabroClientSoapSignInRoad, ASignInAfterACancelledOneWaitsForItsOwnManager)
{
    Portal("/first", "4.2.0", "");
    Portal("/second", "4.2.0", "");
    core_->Fields().endpointStatus = 0;
    RecordingSoapCore* core = core_.get();
    bool late = false;
    // Gives one extra wake as the first road lowers its wait flag. Nobody sleeps at that moment,
    // so the sleeper keeps the wake for whoever sleeps next, which is the second road.
    core_->afterRecord = [&](const RecordingSoapCoreCall& call)
    {
        if (late || call.slot != "SetLinkingWait" || call.number != 0)
            return;
        late = true;
        core->WakeLinkingSleeper();
    };
    {
        RoadThread first(*core_, [&] { Road(Http("/first")); });
        ASSERT_TRUE(core_->WaitForCall("SleepOnLinkingSleeper", 1, 20000)) << Dump(*core_);
        // Registration and cancel are set together, then one wake follows. The wait must take the
        // cancel and not go on to the bind.
        core_->Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 1, f.signInState = 0; });
        core_->WakeLinkingSleeper();
        first.Join();
    }
    ASSERT_TRUE(late);
    const auto cancelled = OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LINKED);
    ASSERT_EQ(cancelled.size(), 1u) << Dump(*core_);
    EXPECT_EQ(As<NabroClientOutEventLinked>(cancelled[0]).status, 2003u);
    // The core stops the first manager connection.
    core_->Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 0; });

    uint32_t result = 1;
    RoadThread second(*core_, [&] { result = Road(Http("/second")); });
    // The sleeps of both roads count on the one core: number 1 was the first road's, number 2 is
    // ended at once by the kept wake, and number 3 shows that the second road looked at the
    // status, found nothing and slept on. Number 4 further down is its wait for the bind.
    ASSERT_TRUE(core_->WaitForCall("SleepOnLinkingSleeper", 3, 20000)) << Dump(*core_);
    EXPECT_EQ(core_->Snapshot().signInState, NABRO_CLIENT_SOAP_SIGN_IN_WAIT_REGISTERED);
    core_->Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 1; });
    core_->WakeLinkingSleeper();
    ASSERT_TRUE(core_->WaitForCall("SleepOnLinkingSleeper", 4, 20000)) << Dump(*core_);
    EXPECT_EQ(core_->Snapshot().signInState, NABRO_CLIENT_SOAP_SIGN_IN_WAIT_ACTIVE);
    core_->Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 2; });
    core_->WakeLinkingSleeper();
    second.Join();
    EXPECT_EQ(result, 0u);
    const auto linked = OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LINKED);
    // Two events because both roads report to the same core: index 0 is the cancelled sign-in and
    // index 1 the one that worked.
    ASSERT_EQ(linked.size(), 2u) << Dump(*core_);
    EXPECT_EQ(As<NabroClientOutEventLinked>(linked[1]).status, 0u);
    EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_IN).size(), 1u);
    EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_OUT).size(), 1u);
    EXPECT_EQ(core_->Snapshot().linkingWait, 0u);
}

// The client stops during the wait: the road ends with no report and the flag back at 0.
TEST_F(NabroClientSoapSignInRoad, StopDuringTheWait)
{
    Portal("", "4.2.0", "");
    core_->Fields().endpointStatus = 0;
    RoadThread worker(
        *core_,
        [&] { Road("https://127.0.0.1:" + std::to_string(standin_.Port("https")) + prefix_); });
    ASSERT_TRUE(core_->WaitForCall("SleepOnLinkingSleeper", 1, 20000)) << Dump(*core_);
    core_->Update([](RecordingSoapCoreFields& f) { f.linkingWait = 2, f.signInState = 0; });
    core_->WakeLinkingSleeper();
    worker.Join();
    EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LINKED).size(), 0u);
    EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_OUT).size(), 0u);
    EXPECT_EQ(core_->CallCount("PostInEvent"), 0u);
    EXPECT_EQ(core_->Snapshot().linkingWait, 0u);
    // The state stays at the 0 the stop wrote. After a failure the road writes 1 (idle), but here
    // the client is going away and the road leaves the core's value alone.
    EXPECT_EQ(core_->Snapshot().signInState, 0u);
}

// Through the door and a worker: both roads run on the request's thread, send their own reports
// and no NCSOAP reply, and the worker is reaped.
TEST_F(NabroClientSoapSignInRoad, WorkerRunsBothRoads)
{
    // The other road tests call the road directly. This one enters where a request enters, so it
    // also covers the choice of the road by request code, the worker's own steps and the reap at
    // the end.
    Portal("", "4.2.0", "");
    ASSERT_TRUE(
        standin_.Script(Path("", "NabroPortalGuestService"), "logInGuest",
                        {Ok(Member("LogInAsGuestResponse",
                                   "<ns:guestID>17</ns:guestID><ns:isLocked>false</ns:isLocked>"
                                   "<ns:hasPin>false</ns:hasPin><ns:un>Guest 17</ns:un>"
                                   "<ns:pak>gp</ns:pak><ns:portal>p</ns:portal>"
                                   "<ns:portalVersion>4.2.0</ns:portalVersion>"))}));
    ASSERT_TRUE(standin_.Script(Path("", "NabroPortalGuestService"), "linkEndpointGuest",
                                {Ok(Member("LinkEndpointToGuestResponse", "<ns:OK>OK</ns:OK>"))}));
    ASSERT_TRUE(standin_.Script(Path("", "NabroPortalGuestService"), "joinConferenceGuest",
                                {Ok(Member("GuestJoinConferenceResponse", "<ns:OK>OK</ns:OK>"))}));
    const std::string address =
        "https://127.0.0.1:" + std::to_string(standin_.Port("https")) + prefix_;
    NabroClientPrivateSoapInEventLogIn in{};
    in.head = {NABRO_CLIENT_PRIVATE_SOAP_LOGIN, 3};
    std::snprintf(in.portal, sizeof in.portal, "%s", address.c_str());
    std::strcpy(in.userName, "alice");
    std::strcpy(in.password, "Pw-7f3q");
    NabroClientSoapInterfaceMakeSoapRequest(core_->Core(), &in, sizeof in, address.c_str(), "alice",
                                            "", nullptr);
    // The worker posts its reap after the road has returned, so once it is counted the reports are
    // complete and the zero counts below can be trusted not to change.
    ASSERT_TRUE(core_->WaitForReaped(1, 20000)) << Dump(*core_);
    EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_IN).size(), 1u) << Dump(*core_);
    EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP).size(), 0u);

    Fresh();
    NabroClientPrivateSoapInEventRoomKey guest{};
    guest.head = {NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK, 5};
    std::snprintf(guest.portal, sizeof guest.portal, "%s", address.c_str());
    std::strcpy(guest.roomKey, "rk");
    std::strcpy(guest.guestName, "Visitor");
    NabroClientSoapInterfaceMakeSoapRequest(core_->Core(), &guest, sizeof guest, address.c_str(),
                                            "", "", nullptr);
    // The guest waits once for the manager.
    ASSERT_TRUE(core_->WaitForCall("SleepOnLinkingSleeper", 1, 20000)) << Dump(*core_);
    // A guest sleeps first, even where a user would pass. The jump straight to status 2 ends its
    // wait with one sleep, without a separate wait for the bind.
    core_->Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 2; });
    core_->WakeLinkingSleeper();
    ASSERT_TRUE(core_->WaitForReaped(1, 20000)) << Dump(*core_);
    EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_IN).size(), 1u) << Dump(*core_);
    EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_ROOM_LINK).size(), 3u);
    EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP).size(), 0u);
}

// A user road and a guest road on two workers of one core while the test thread cancels the
// sign-in and wakes the sleeper (run under the tsan preset too).
TEST_F(NabroClientSoapSignInRoad, TwoRoadsAndTheCoreThread)
{
    Portal("", "4.2.0", "");
    const std::string guestPath = Path("", "NabroPortalGuestService");
    ASSERT_TRUE(
        standin_.Script(guestPath, "logInGuest",
                        {Ok(Member("LogInAsGuestResponse",
                                   "<ns:guestID>17</ns:guestID><ns:isLocked>false</"
                                   "ns:isLocked><ns:hasPin>false</ns:hasPin><ns:un>Guest "
                                   "17</ns:un><ns:pak>gp</ns:pak><ns:portal>p</"
                                   "ns:portal><ns:portalVersion>4.2.0</ns:portalVersion>"))}));
    ASSERT_TRUE(standin_.Script(guestPath, "linkEndpointGuest",
                                {Ok(Member("LinkEndpointToGuestResponse", "<ns:OK>OK</ns:OK>"))}));
    const std::string address =
        "https://127.0.0.1:" + std::to_string(standin_.Port("https")) + prefix_;
    // Neither road may get past its wait before the cancel, so the endpoint starts as not
    // registered and both roads end up asleep on the same sleeper.
    core_->Fields().endpointStatus = 0;
    NabroClientPrivateSoapInEventLogIn in{};
    in.head = {NABRO_CLIENT_PRIVATE_SOAP_LOGIN, 3};
    std::snprintf(in.portal, sizeof in.portal, "%s", address.c_str());
    std::strcpy(in.userName, "alice");
    std::strcpy(in.password, "Pw-7f3q");
    NabroClientPrivateSoapInEventRoomKey guest{};
    guest.head = {NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK, 5};
    std::snprintf(guest.portal, sizeof guest.portal, "%s", address.c_str());
    std::strcpy(guest.guestName, "Visitor");
    NabroClientSoapInterfaceMakeSoapRequest(core_->Core(), &in, sizeof in, address.c_str(), "alice",
                                            "", nullptr);
    NabroClientSoapInterfaceMakeSoapRequest(core_->Core(), &guest, sizeof guest, address.c_str(),
                                            "", "", nullptr);
    // Counts the sleeps of both roads. After the second one both are known to have reached the
    // wait, and the cancel that follows meets two waits and not a road still in its exchanges.
    ASSERT_TRUE(core_->WaitForCall("SleepOnLinkingSleeper", 2, 20000)) << Dump(*core_);
    core_->Update([](RecordingSoapCoreFields& f) { f.signInState = 0; });
    // Each wake ends one sleep; the core wakes until nobody waits.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            core_->WakeLinkingSleeper();
            return core_->ReapedCount() == 2;
        },
        20000))
        << Dump(*core_);
    const auto linked = OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LINKED);
    ASSERT_EQ(linked.size(), 2u);
    // The first road to end writes the idle state back, so the other may see its wait end
    // without the cancel: cancelled or not active, never signed in.
    size_t cancelled = 0;
    for (const auto& call : linked)
    {
        const uint32_t status = As<NabroClientOutEventLinked>(call).status;
        EXPECT_TRUE(status == 2003u || status == 2002u) << status;
        cancelled += status == 2003u;
    }
    // The road that ends first has read the 0 itself, so at least one cancel must be reported.
    // Which of the two roads that is depends on the threads, and the test does not fix it.
    EXPECT_GE(cancelled, 1u);
    EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_IN).size(), 0u);
    EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_OUT).size(), 2u);
    EXPECT_EQ(core_->Snapshot().linkingWait, 0u);
}

namespace
{
// A plain HTTP peer on the loopback of a family: it answers every request with what the
// responder makes of its head (one exchange per connection) and keeps the heads it saw.
class HttpPeer
{
public:
    // The address is left with port 0, so the system picks a free port and getsockname reads it
    // back. If a step fails, for instance because the machine has no IPv6 loopback, the
    // constructor returns without a thread and Port stays 0, which the tests check before they use
    // the peer.
    explicit HttpPeer(int family, std::function<std::string(const std::string&)> responder)
        : responder_(std::move(responder))
    {
        fd_ = ::socket(family, SOCK_STREAM, 0);
        sockaddr_storage storage{};
        socklen_t length;
        if (family == AF_INET6)
        {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        }
        else
        {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
        }
        auto* address = reinterpret_cast<sockaddr*>(&storage);
        if (fd_ < 0 || ::bind(fd_, address, length) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, address, &length) != 0)
            return;
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        // Started last, when the socket listens and the port is known, so the thread works with
        // finished members.
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: the shutdown makes the blocked accept return with an error, the thread
    // ends and is joined, and then the descriptor is closed. Closing first could hand the same
    // number to another socket while the thread still calls accept on it.
    ~HttpPeer()
    {
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Port() const { return port_; }
    // Returns a copy under the lock, because the serving thread may add a head while the test
    // looks at the list.
    std::vector<std::string> Heads()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return heads_;
    }
    // The name must match in case. The match starts at the line break before it, so the request
    // line is not searched and "Host" does not match inside "X-Host". The 4 skips the break and
    // the ": ": for "Host" the value begins 4 + 4 = 8 characters after the match. A header that is
    // not there gives "".
    static std::string Header(const std::string& head, const std::string& name)
    {
        const size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return "";
        const size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }

private:
    void Serve()
    {
        for (;;)
        {
            // Fails once the destructor has shut the socket down, which is how the loop ends.
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string head;
            char byte;
            // Read byte by byte so that the reading stops right behind the blank line and the
            // whole body is still in the socket for the count below. A peer that closes early ends
            // the loop with what has arrived.
            while (head.find("\r\n\r\n") == std::string::npos && ::recv(c, &byte, 1, 0) == 1)
                head += byte;
            // A client that sends this header holds its body back until it gets the interim answer
            // or tires of waiting. The 25 is the length of that answer: 21 characters of text and
            // two line breaks of 2.
            if (Header(head, "Expect") == "100-continue")
                (void)!::send(c, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
            // The body goes unread into nothing, so that closing sends no reset.
            size_t body = std::strtoul(Header(head, "Content-Length").c_str(), nullptr, 10);
            while (body > 0 && ::recv(c, &byte, 1, 0) == 1) --body;
            {
                std::lock_guard<std::mutex> lock(lock_);
                // The head is stored before the answer goes out, so a test whose road has its
                // answer is sure to find the head in the list.
                heads_.push_back(head);
            }
            const std::string answer = responder_(head);
            (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    // Runs on the serving thread, so whatever a responder captures has to outlive the peer and be
    // fit for use from another thread. The lock below guards heads_ and nothing else.
    std::function<std::string(const std::string&)> responder_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> heads_;
};

// The length is taken from the body, and "Connection: close" matches the peer's one exchange per
// connection. extra is put between two header lines, so it has to bring its own line break at the
// end.
std::string Answer(const std::string& statusLine, const std::string& body = "",
                   const std::string& extra = "")
{
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: text/xml;charset=UTF-8\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}
}  // namespace

// Through a web proxy: a 407 that the direct try does not mend goes into LOGIN with the proxy's
// host; a sign-in that answers only directly drops the proxy and asks no features.
TEST_F(NabroClientSoapSignInRoad, ThroughAWebProxy)
{
    {
        SCOPED_TRACE("407");
        HttpPeer proxy(AF_INET,
                       [](const std::string&)
                       {
                           return Answer("407 Proxy Authentication Required", "",
                                         "Proxy-Authenticate: Basic realm=\"proxy\"\r\n");
                       });
        ASSERT_NE(proxy.Port(), 0);
        // As the worker would leave it after finding a proxy; the road decides by this value
        // whether it goes through the proxy.
        NabroClientPrivateSoapSetUsingWebProxy(1);
        NabroClientPrivateWebProxyInfo info{};
        std::snprintf(info.address, sizeof info.address, "127.0.0.1");
        std::snprintf(info.port, sizeof info.port, "%d", proxy.Port());
        EXPECT_EQ(Road(Http("/p407"), "NabroPortalUserService", &info), 407u);
        EXPECT_FALSE(proxy.Heads().empty());
        const auto login =
            As<NabroClientOutEventLogIn>(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN)[0]);
        EXPECT_EQ(login.result, 407u);
        // For a 407 the address field names the host of the proxy and not the portal, since it is
        // the proxy that wants the credentials.
        EXPECT_STREQ(login.portalAddress, "127.0.0.1");
        ExpectFailure(407, true);
    }
    {
        SCOPED_TRACE("the sign-in answers only directly");
        Fresh();
        LogCapture log("info");
        Portal("/pd", "4.2.0", "");
        HttpPeer proxy(
            AF_INET,
            [](const std::string& head)
            {
                // The proxy can read the action because the portal address is http; for https it
                // would see no more than a CONNECT. It answers the version itself and fails the
                // rest with 502, so the proxy counts as good until the sign-in, which then works
                // only on the direct path.
                if (HttpPeer::Header(head, "SOAPAction") == "\"GetPortalVersionRequest\"")
                    return Answer("200 OK", Member("GetPortalVersionResponse",
                                                   "<ns:portalVersion>4.2.0</ns:portalVersion>"));
                return Answer("502 Bad Gateway");
            });
        ASSERT_NE(proxy.Port(), 0);
        NabroClientPrivateSoapSetUsingWebProxy(1);
        NabroClientPrivateWebProxyInfo info{};
        std::snprintf(info.address, sizeof info.address, "127.0.0.1");
        std::snprintf(info.port, sizeof info.port, "%d", proxy.Port());
        EXPECT_EQ(Road(Http("/pd"), "NabroPortalUserService", &info), 0u);
        EXPECT_EQ(NabroClientPrivateSoapGetUsingWebProxy(), 2);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "LogIn response received on attempt using direct path"),
                  1u);
        // The version came over the proxy without a direct retry, so the road still moves to v1_1.
        // In the test with the dead proxy the version came from the direct retry and the road
        // stayed on the plain service.
        const std::string v11 = Path("/pd", "v1_1/NabroPortalUserService");
        EXPECT_EQ(Actions(v11, "logIn").size(), 1u);
        EXPECT_TRUE(Actions(v11, "GetPortalFeaturesRequest").empty());
        EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_IN).size(), 1u);
        // The version came through the proxy, the sign-in tried it once.
        EXPECT_EQ(proxy.Heads().size(), 2u);
    }
}

// Checks that an IPv6 literal survives the way from the typed address through the edit to the
// connection. The peer answers 500 to everything: the road takes that as an unknown version, goes
// on to the sign-in and reports the 500 it gets there.
TEST_F(NabroClientSoapSignInRoad, ReachesAnIpv6Portal)
{
    HttpPeer peer(AF_INET6, [](const std::string&) { return Answer("500 Internal Server Error"); });
    if (!peer.Port())
        GTEST_SKIP() << "no IPv6 loopback here";
    const std::string hostPort = "[::1]:" + std::to_string(peer.Port());
    EXPECT_EQ(Road("http://" + hostPort), 500u);
    EXPECT_STREQ(record_.portalAddress, ("http://" + hostPort + "/services/").c_str());
    const auto heads = peer.Heads();
    ASSERT_GE(heads.size(), 2u);  // the version, then the sign-in
    for (const auto& head : heads)
    {
        // Brackets and port must be in the Host header of the requests too; without the brackets
        // the port could not be told from the last group of the address.
        EXPECT_EQ(HttpPeer::Header(head, "Host"), hostPort);
    }
    EXPECT_EQ(
        As<NabroClientOutEventLogIn>(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN)[0]).result,
        500u);
}
