// The conference features in real conferences: the client core on the real framework joins the
// conference stand-in (see AppLogicTestConference.h), whose focus reads what the core's conference
// client sends as generic data ("ConfData" tables, "ConfMsg" text and camera messages) and sends
// documents typed here from the message tables under a sender URI of the test's choice. What the
// stand-in decoded and the core's own out-events are what the tests check.

#include <gtest/gtest.h>
#include <string.h>

#ifdef APP_LOGIC_NO_TEST_CONFERENCE
TEST(AppLogicConferenceFeaturesTest, NeedsTheConferenceStandIn)
{
    FAIL() << "libopenh264-dev builds the conference stand-in";
}
#else

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppEmcpClient.h"
#include "AppFecc.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicLecture.h"
#include "AppLogicNcap.h"
#include "AppLogicSession.h"
#include "AppLogicSharing.h"
#include "AppLogicTestConference.h"
#include "AppLogicTestCore.h"
#include "AppLogicTestModules.h"
#include "AppNcapClient.h"
#include "AppNcsoapClient.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxCsConfClient.h"
#include "RuxCsEmcp.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxLocalParticipant.h"
#include "RuxLogCapture.h"
#include "RuxRemoteParticipant.h"
#include "RuxString.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxUri.h"
#include "SrtpPlugIn.h"
#include "internal/RuxAppRendererInternal.h"
// Last: the X headers define short macros (None, Status, Bool).
#include "RuxUiTesting.h"

namespace
{
constexpr int kFeaturesJoinMs = 20000;
const std::string kFeaturesQ = "scip:q@127.0.0.1";

// ---- The stand-in's documents, typed from the ConfMsg message table ----

std::string FeaturesConfMsg(const std::string& body)
{
    return "<RuxCsConfMsgParser:ConfMsgMessage xmlns:RuxCsConfMsgParser=\"https://"
           "schemas.nabro.invalid/ns/confmsg/RuxCsConfMsgParser.xsd\"><Version>1.0.2</Version>"
           "<MessageId>41</MessageId>" +
           body + "</RuxCsConfMsgParser:ConfMsgMessage>";
}
std::string FeaturesText(const std::string& text, bool broadcast)
{
    return FeaturesConfMsg("<TextMsg><Text>" + text + "</Text>" +
                           (broadcast ? "<Broadcast>true</Broadcast>" : "") + "</TextMsg>");
}
std::string FeaturesCameraStart(const std::string& axis, const std::string& direction)
{
    return FeaturesConfMsg("<Camera><CameraId>camera</CameraId><Command>Start</Command><" + axis +
                           ">" + direction + "</" + axis + "><Timeout>330</Timeout></Camera>");
}
// Standard base64 with "=" padding.
std::string FeaturesBase64(const std::vector<uint8_t>& bytes)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const uint32_t n = (static_cast<uint32_t>(bytes[i]) << 16) |
                           (i + 1 < bytes.size() ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}
// The router's camera table ("ConfData" Notify, a full table) with one camera per URI.
std::string FeaturesCameraTable(const std::vector<std::string>& uris)
{
    std::string entries;
    for (size_t i = 0; i < uris.size(); ++i)
        entries += "<Cameras><InfoType>Add</InfoType><AltId>" + std::to_string(i + 1) +
                   "</AltId><CameraId>camera</CameraId><CameraName>Room</CameraName>"
                   "<CameraType>unknown</CameraType><CameraControl>Camera Visca</CameraControl>"
                   "<CameraSource></CameraSource><CameraStatus>Ready</CameraStatus>"
                   "<ParticipantUri>" +
                   uris[i] + "</ParticipantUri></Cameras>";
    return "<RuxCsConfDataParser:ConfDataMessage xmlns:RuxCsConfDataParser=\"https://"
           "schemas.nabro.invalid/ns/confdata/RuxCsConfDataParser.xsd\"><Version>1.0.1.0"
           "</Version><MessageId>5</MessageId><MessageType>Notify</MessageType><CameraTable>"
           "<Full>true</Full><Updates>" +
           entries + "</Updates></CameraTable></RuxCsConfDataParser:ConfDataMessage>";
}

// ---- The NCAP documents of the conference's "Camera" channel, typed from the NCAP20 tables ----

std::string FeaturesNcap(const std::string& content)
{
    return "<NCAP20:Root xmlns:NCAP20=\"https://schemas.nabro.invalid/NCAP20.xsd\">" + content +
           "</NCAP20:Root>";
}
std::string FeaturesNcapRequest(uint32_t id, const std::string& body)
{
    return FeaturesNcap("<Request><RequestID>" + std::to_string(id) + "</RequestID>" + body +
                        "</Request>");
}
// A RemoteControl indication; an empty source leaves "SourceUri" out.
std::string FeaturesRemoteControl(const std::string& source, const std::string& destination,
                                  const std::string& control)
{
    return FeaturesNcap(
        "<Indication>" + (source.empty() ? "" : "<SourceUri>" + source + "</SourceUri>") +
        "<DestinationUri>" + destination +
        "</DestinationUri><IndicationID>9</IndicationID><RemoteControl><CameraCommand>"
        "<CameraContol>" +
        control + "</CameraContol></CameraCommand></RemoteControl></Indication>");
}

// A VISCA passthrough of `length` bytes: "first" at the start, "second" at the half.
std::string FeaturesVisca(const std::string& type, size_t length, const std::string& first,
                          const std::string& second)
{
    std::vector<uint8_t> bytes(length, 0);
    std::copy(first.begin(), first.end(), bytes.begin());
    std::copy(second.begin(), second.end(), bytes.begin() + static_cast<std::ptrdiff_t>(128));
    return FeaturesConfMsg("<Visca><CameraId>camera</CameraId><MsgType>" + type +
                           "</MsgType><Msg>" + FeaturesBase64(bytes) + "</Msg></Visca>");
}

std::string FeaturesBase64Decode(const std::string& text)
{
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text)
    {
        const char* at =
            strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
        if (!at || c == '\0')
            continue;
        bits = (bits << 6) |
               static_cast<uint32_t>(at -
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789+/");
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::vector<std::string> FeaturesSplit(const std::string& text, char separator)
{
    std::vector<std::string> out;
    if (text == "none" || text == "err")
        return out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator)) out.push_back(item);
    return out;
}

// ---- Shared pictures: windows of four coloured quadrants on the tests' X server ----

struct FeaturesColour
{
    unsigned long pixel;  // 0xRRGGBB on the 24-bit TrueColor screen
    int32_t y, u, v;      // its BT.601 studio-range values (the standard's colour-bar table)
};
constexpr FeaturesColour kFeaturesRed = {0xFF0000, 81, 90, 240};
constexpr FeaturesColour kFeaturesGreen = {0x00FF00, 145, 54, 34};
constexpr FeaturesColour kFeaturesBlue = {0x0000FF, 41, 240, 110};
constexpr FeaturesColour kFeaturesWhite = {0xFFFFFF, 235, 128, 128};
constexpr FeaturesColour kFeaturesYellow = {0xFFFF00, 210, 16, 146};
constexpr FeaturesColour kFeaturesCyan = {0x00FFFF, 170, 166, 16};
constexpr FeaturesColour kFeaturesMagenta = {0xFF00FF, 106, 202, 222};
constexpr FeaturesColour kFeaturesBlack = {0x000000, 16, 128, 128};

// A window above every other (override-redirect, so no window manager is needed) whose quadrants
// are painted in four colours: top left, top right, bottom left, bottom right.
class FeaturesQuadrantWindow
{
public:
    FeaturesQuadrantWindow(const RuxTestXConnection& x, int left, int top, unsigned width,
                           unsigned height, const FeaturesColour (&quadrants)[4])
        : x_(x), width_(width), height_(height)
    {
        std::copy(std::begin(quadrants), std::end(quadrants), std::begin(quadrants_));
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        window_ = XCreateWindow(x_.get(), DefaultRootWindow(x_.get()), left, top, width, height, 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(x_.get(), window_);
        XSync(x_.get(), False);
        Paint();
    }
    ~FeaturesQuadrantWindow()
    {
        XDestroyWindow(x_.get(), window_);
        XSync(x_.get(), False);
    }
    FeaturesQuadrantWindow(const FeaturesQuadrantWindow&) = delete;
    FeaturesQuadrantWindow& operator=(const FeaturesQuadrantWindow&) = delete;

    Window id() const { return window_; }
    // Painted again while a test waits: the server keeps no copy of what another window covered.
    void Paint() const
    {
        GC gc = XCreateGC(x_.get(), window_, 0, nullptr);
        const unsigned halfWidth = width_ / 2, halfHeight = height_ / 2;
        const int xs[4] = {0, int(halfWidth), 0, int(halfWidth)};
        const int ys[4] = {0, 0, int(halfHeight), int(halfHeight)};
        for (int i = 0; i < 4; ++i)
        {
            XSetForeground(x_.get(), gc, quadrants_[i].pixel);
            XFillRectangle(x_.get(), window_, gc, xs[i], ys[i],
                           i % 2 ? width_ - halfWidth : halfWidth,
                           i < 2 ? halfHeight : height_ - halfHeight);
        }
        XFreeGC(x_.get(), gc);
        XSync(x_.get(), False);
    }
    // The cells of a decoded picture of the window that do not show their quadrant's colour
    // within `tolerance` levels (coding and subsampling move a flat area's means by a few; the
    // colours differ by far more), as "cell <i>: <Y:U:V> for <Y:U:V>"; empty when all do.
    std::vector<std::string> Mismatches(const AppLogicTestConference::Picture& picture,
                                        int32_t tolerance) const
    {
        std::vector<std::string> out;
        if (picture.cells.size() != 16)
            return {"no picture"};
        auto text = [](int32_t y, int32_t u, int32_t v)
        { return std::to_string(y) + ":" + std::to_string(u) + ":" + std::to_string(v); };
        for (int i = 0; i < 16; ++i)
        {
            const FeaturesColour& want = quadrants_[(i / 8) * 2 + (i % 4) / 2];
            const AppLogicTestConference::Picture::Cell& got = picture.cells[size_t(i)];
            if (std::abs(got.y - want.y) > tolerance || std::abs(got.u - want.u) > tolerance ||
                std::abs(got.v - want.v) > tolerance)
                out.push_back("cell " + std::to_string(i) + ": " + text(got.y, got.u, got.v) +
                              " for " + text(want.y, want.u, want.v));
        }
        return out;
    }

private:
    const RuxTestXConnection& x_;
    unsigned width_, height_;
    FeaturesColour quadrants_[4];
    Window window_ = 0;
};

class AppLogicConferenceFeaturesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pulse_ = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=featurespeaker",
                                     "module-null-source source_name=featuremicrophone"});
        ASSERT_TRUE(pulse_->Start());
    }
    static void TearDownTestSuite() { pulse_.reset(); }
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr);
        // What the client library initialises before it builds the core.
        ASSERT_TRUE(AppLogicTestInitializeModules());
        conference_ = std::make_unique<AppLogicTestConference>();
        ASSERT_TRUE(conference_->Ready()) << conference_->Output();
        // The share connection and the session's "Camera" data.
        ASSERT_EQ(conference_->Command("data on"), "ok");
        core_ = std::make_unique<AppLogicTestCore>();
        ASSERT_TRUE(core_->Start("conference-endpoint"));
        logic()->guiWindow = 0;
        logic()->videoRect = {0, 0, 320, 180};
        ASSERT_TRUE(AppConfigurationSetFeccEndpoint(core_->configuration(), 1));
        ASSERT_TRUE(AppConfigurationSetFeccController(core_->configuration(), 1));
    }
    void TearDown() override
    {
        if (core_)
        {
            core_->Stop();
            core_->Destruct();
        }
        core_.reset();
        manager_.reset();
        conference_.reset();
        AppLogicTestUninitializeModules();
    }
    AppLogic* logic() { return core_->logic(); }
    AppLogicOutEventRecorder& rec() { return core_->recorder(); }

    void Join()
    {
        NabroClientPrivateInEventJoinSvcs svcs{};
        strcpy(svcs.routerHost, "127.0.0.1");
        snprintf(svcs.routerPort, sizeof svcs.routerPort, "%u", conference_->Port());
        strcpy(svcs.conferenceId, "conf1");
        const size_t actives = rec().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
        core_->PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &svcs, sizeof svcs);
        ASSERT_TRUE(
            rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, actives + 1, kFeaturesJoinMs))
            << ::testing::PrintToString(conference_->Events());
    }
    void Leave()
    {
        const size_t cleared = rec().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_LEAVE);
        ASSERT_TRUE(
            rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, cleared + 1, kFeaturesJoinMs));
        ASSERT_TRUE(RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_IDLE; }));
    }
    // Joined, with the renderer holding the stand-in's participants p and q, and the core's own
    // participant identifier the user part of the URI it joined under (as the manager's
    // participant identifier is in the URI the router sees).
    void JoinWithRoster()
    {
        Join();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                RuxAppRenderer* renderer = logic()->appFramework->appRenderer;
                RuxVector_RuxRemoteParticipant list;
                RuxVector_RuxRemoteParticipantConstructDefault(&list, RuxAllocatorGetDefault());
                RuxAppRendererGetRemoteParticipants(renderer, &list);
                const size_t n = RuxVector_RuxRemoteParticipantSize(&list);
                RuxVector_RuxRemoteParticipantDestruct(&list);
                return n >= 2;
            }));
        self_ = SelfUri();
        const size_t colon = self_.find(':');
        ASSERT_NE(colon, std::string::npos) << self_;
        const std::string user = self_.substr(colon + 1, self_.find_first_of("@;?") - colon - 1);
        snprintf(logic()->participantId, sizeof logic()->participantId, "%s", user.c_str());
    }
    // Whether the renderer's roster holds the participant of that URI.
    bool RosterHas(const std::string& uri)
    {
        RuxVector_RuxRemoteParticipant list;
        RuxVector_RuxRemoteParticipantConstructDefault(&list, RuxAllocatorGetDefault());
        RuxAppRendererGetRemoteParticipants(logic()->appFramework->appRenderer, &list);
        bool found = false;
        for (size_t i = 0; i < RuxVector_RuxRemoteParticipantSize(&list) && !found; ++i)
        {
            const RuxUri* text =
                RuxRemoteParticipantGetUri(RuxVector_RuxRemoteParticipantAt(&list, i));
            RuxString s;
            if (!text || !RuxStringConstructDefault(&s, RuxAllocatorGetDefault()))
                continue;
            found = RuxUriAsString(text, &s) && uri == RuxStringCStr(&s);
            RuxStringDestruct(&s);
        }
        RuxVector_RuxRemoteParticipantDestruct(&list);
        return found;
    }
    std::string SelfUri()
    {
        char text[RUX_URI_MAX_TEXT_LENGTH + 1] = {0};
        RuxLocalParticipantGetUriText(logic()->appFramework->localParticipant, text, sizeof text);
        return text;
    }
    // A presence change of the stand-in's party ("q in", "q out", "q novideo"), told to us as a
    // roster: the stand-in refuses it ("err roster") until our roster subscription has reached
    // it, which on a busy machine can come after the join's answer. Repeating it is harmless, but
    // the refused change already holds for the first roster we then hear: a test that needs us
    // to see a participant go waits for it in our roster first.
    bool Party(const std::string& change)
    {
        std::string answer;
        const bool told = RuxTestWaitFor(
            [&] { return (answer = conference_->Command("party " + change)) == "ok"; });
        EXPECT_TRUE(told) << "party " << change << ": " << answer;
        return told;
    }
    // What the stand-in's focus heard, as "<protocol> <destination> <leaves>".
    std::vector<std::string> Heard() { return FeaturesSplit(conference_->Command("heard"), '|'); }
    std::vector<std::string> HeardOf(const std::string& protocol)
    {
        std::vector<std::string> out;
        for (const std::string& h : Heard())
            if (h.rfind(protocol + " ", 0) == 0)
                out.push_back(h);
        return out;
    }
    bool WaitHeard(const std::string& protocol, size_t count)
    {
        return RuxTestWaitFor([&] { return HeardOf(protocol).size() >= count; });
    }
    // A heard item without the numbers its sender counts (message and request identifiers).
    static std::string WithoutId(const std::string& heard)
    {
        std::string out;
        for (const std::string& part : FeaturesSplit(heard, ';'))
            if (part.find("MessageId=") == std::string::npos &&
                part.find("RequestID=") == std::string::npos &&
                part.find("IndicationID=") == std::string::npos)
                out += (out.empty() ? "" : ";") + part;
        return out;
    }
    std::string Send(const std::string& from, const std::string& to, const std::string& protocol,
                     const std::string& document)
    {
        return conference_->Command("generic " + from + " " + to + " " + protocol + " " + document);
    }
    // The payloads of every recorded out-event `number` that carries a Record, as `format` has
    // them.
    template <typename Record, typename Format>
    std::vector<std::string> RecordsOf(uint32_t number, Format format)
    {
        std::vector<std::string> out;
        for (const AppLogicRecordedEvent& e : rec().Events())
            if (e.number == number && e.payload.size() == sizeof(Record))
            {
                Record r;
                memcpy(&r, e.payload.data(), sizeof r);
                out.push_back(format(r));
            }
        return out;
    }
    std::vector<std::string> Chats(uint32_t number)
    {
        std::vector<std::string> out;
        for (const AppLogicRecordedEvent& e : rec().Events())
            if (e.number == number && e.payload.size() == sizeof(NabroClientOutEventChat))
            {
                NabroClientOutEventChat r;
                memcpy(&r, e.payload.data(), sizeof r);
                out.push_back(std::string(r.uri) + "," + r.displayName + "," + r.text);
            }
        return out;
    }
    std::vector<std::string> CameraEvents()
    {
        std::vector<std::string> out;
        for (const AppLogicRecordedEvent& e : rec().Events())
            if (e.number == NABRO_CLIENT_OUT_EVENT_CONTROL_CAMERA &&
                e.payload.size() == sizeof(NabroClientOutEventControlCamera))
            {
                NabroClientOutEventControlCamera r;
                memcpy(&r, e.payload.data(), sizeof r);
                out.push_back(std::string(r.uri) + "," + std::to_string(r.command) + "," +
                              r.viscaPart1 + "," + r.viscaPart2);
            }
        return out;
    }
    void ControlCamera(const std::string& uri, uint32_t command, const char* part1 = "",
                       const char* part2 = "")
    {
        NabroClientInEventControlCamera r{};
        snprintf(r.uri, sizeof r.uri, "%s", uri.c_str());
        r.command = command;
        snprintf(r.viscaPart1, sizeof r.viscaPart1, "%s", part1);
        snprintf(r.viscaPart2, sizeof r.viscaPart2, "%s", part2);
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_CONTROL_CAMERA, &r, sizeof r);
    }

    // SHARE of the desktop program's own frames (window id 0).
    void ShareExternal()
    {
        uint8_t record[9] = {0};
        const uint32_t head[2] = {1, 0};
        memcpy(record, head, sizeof head);
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SHARE, record, sizeof record);
    }
    // UNSHARE, answered with END_PROCESSING {601, 0}.
    void Unshare()
    {
        const size_t ends = rec().Count(NABRO_CLIENT_OUT_EVENT_END_PROCESSING);
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_UNSHARE);
        ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_END_PROCESSING, ends + 1));
        uint32_t endRecord[2] = {0, 9};
        for (const AppLogicRecordedEvent& e : rec().Events())
            if (e.number == NABRO_CLIENT_OUT_EVENT_END_PROCESSING && e.payload.size() == 8)
                memcpy(endRecord, e.payload.data(), 8);
        EXPECT_EQ(endRecord[0], 601u);
        EXPECT_EQ(endRecord[1], 0u);
    }
    // SEND_FRAME with an I420 picture of one luma and `carried` bytes of pixels.
    void SendFrame(uint32_t width, uint32_t height, uint8_t luma, size_t carried,
                   const char* format = "I420")
    {
        std::vector<uint8_t> record(sizeof(AppShareFrameRecord) + carried, 128);
        const AppShareFrameRecord head = {
            width, height,
            uint32_t(uint8_t(format[0])) | uint32_t(uint8_t(format[1])) << 8 |
                uint32_t(uint8_t(format[2])) << 16 | uint32_t(uint8_t(format[3])) << 24,
            0};
        memcpy(record.data(), &head, sizeof head);
        memset(record.data() + sizeof head, luma, std::min<size_t>(carried, width * height));
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SEND_FRAME, record.data(), record.size());
    }

    // ---- The scripted manager: its documents typed from the EMCP message tables ----
    static std::string ManagerDocument(const std::string& id, const std::string& kind,
                                       const std::string& content)
    {
        return std::string(
                   "<RuxCsEmcpParser:EmcpMessage xmlns:RuxCsEmcpParser=\"https://"
                   "schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\"><Version>") +
               RuxCsEmcpGetVersionCStr() + "</Version><SenderId>nm-1</SenderId><MessageId>" + id +
               "</MessageId><" + kind + ">" + content + "</" + kind +
               "></RuxCsEmcpParser:EmcpMessage>";
    }
    // Signed in to the manager, which acknowledges the endpoint's notifications, and updating.
    void SignIn()
    {
        manager_ = std::make_unique<RuxCsEmcpScriptedManager>();
        ASSERT_TRUE(manager_->Ready());
        for (const char* kind : {"ConnCheck", "Heartbeat", "EndpointChanged", "AppEvent", "Exit"})
            ASSERT_TRUE(manager_->Answer(kind, ManagerDocument("{MessageId}", "Acknowledgement",
                                                               "<" + std::string(kind) + "/>")));
        ASSERT_TRUE(manager_->Answer(
            "Join", ManagerDocument("{MessageId}", "Acknowledgement",
                                    "<Join><Version>NM-5.1</Version><SessionId>S1</SessionId>"
                                    "<ParticipantId>P-77</ParticipantId></Join>")));
        NabroClientSignedInRecord r{};
        strcpy(r.nmHost, "127.0.0.1");
        snprintf(r.nmPort, sizeof r.nmPort, "%u", manager_->Port());
        strcpy(r.userName, "alice");
        strcpy(r.pak, "pa55-word");
        strcpy(r.portalVersion, "3.0.0");
        strcpy(r.nmIdentity, "nm-1");
        strcpy(r.locationTag, "tag-1");
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);
        ASSERT_TRUE(manager_->WaitForConnections(1));
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                int state = -1;
                for (const AppLogicRecordedEvent& e : rec().Events())
                    if (e.number == NABRO_CLIENT_OUT_EVENT_SUBSCRIBING && e.payload.size() == 4)
                        state = e.payload[0];
                return state == MANAGER_STATE_REGISTERED;
            }));
        ASSERT_TRUE(ManagerCommand("<StartUpdates/>"));
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                for (const std::string& doc : manager_->Received(manager_->Connections() - 1))
                    if (doc.find("<Response>") != std::string::npos &&
                        doc.find("StartUpdates") != std::string::npos)
                        return true;
                return false;
            }));
    }
    bool ManagerCommand(const std::string& content)
    {
        return manager_->Send(manager_->Connections() - 1,
                              ManagerDocument(std::to_string(nextCommand_++), "Command", content));
    }
    // The manager's JoinConf to the stand-in, and the conference active.
    void ManagerJoin()
    {
        const size_t actives = rec().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
        ASSERT_TRUE(ManagerCommand(
            "<JoinConf><ConferenceId>conf1</ConferenceId><DisplayName>Room</DisplayName>"
            "<Resume>false</Resume><RouterId>r1</RouterId><RouterAddress>scip:127.0.0.1:" +
            std::to_string(conference_->Port()) + ";transport=TCP</RouterAddress></JoinConf>"));
        ASSERT_TRUE(
            rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, actives + 1, kFeaturesJoinMs));
    }
    // A LectureMode request's content: a LectureStatusUpdate with the attributes and content.
    static std::string Lecture(const std::string& attributes, const std::string& content)
    {
        return "<LectureMode><LectureStatusUpdate" + attributes + ">" + content +
               "</LectureStatusUpdate></LectureMode>";
    }
    // An NCAP request to the endpoint over the manager's application messages.
    bool ManagerNcap(const std::string& ncap)
    {
        return ManagerCommand("<AppMsg><AppMsg>" +
                              FeaturesBase64(std::vector<uint8_t>(ncap.begin(), ncap.end())) +
                              "</AppMsg></AppMsg>");
    }
    // The NCAP documents the endpoint sent the manager in its AppEvent notifications.
    std::vector<std::string> ManagerNcapReceived()
    {
        std::vector<std::string> out;
        for (const std::string& doc : manager_->Received(manager_->Connections() - 1))
            if (doc.find("<AppEvent>") != std::string::npos)
                out.push_back(FeaturesBase64Decode(
                    RuxCsEmcpScriptedManager::ElementText(doc, "AppEventMsg")));
        return out;
    }
    std::vector<std::string> AnswersTo(uint32_t requestId)
    {
        std::vector<std::string> out;
        for (const std::string& doc : ManagerNcapReceived())
            if (doc.find("<Response><RequestID>" + std::to_string(requestId) + "</RequestID>") !=
                std::string::npos)
                out.push_back(doc);
        return out;
    }
    std::vector<uint32_t> Stages()
    {
        std::vector<uint32_t> out;
        for (const AppLogicRecordedEvent& e : rec().Events())
            if (e.number == NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE && e.payload.size() == 4)
            {
                uint32_t v;
                memcpy(&v, e.payload.data(), 4);
                out.push_back(v);
            }
        return out;
    }
    std::vector<std::string> Presenters()
    {
        std::vector<std::string> out;
        for (const AppLogicRecordedEvent& e : rec().Events())
            if (e.number == NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED &&
                e.payload.size() == sizeof(NabroClientOutEventLectureModePresenter))
            {
                NabroClientOutEventLectureModePresenter r;
                memcpy(&r, e.payload.data(), sizeof r);
                out.push_back(r.presenter);
            }
        return out;
    }

    std::unique_ptr<RuxCsEmcpScriptedManager> manager_;
    uint32_t nextCommand_ = 700;
    static inline std::unique_ptr<RuxTestPulseServer> pulse_;
    std::unique_ptr<AppLogicTestConference> conference_;
    std::unique_ptr<AppLogicTestCore> core_;
    std::string self_;
};
}  // namespace

// At conference active the camera offered by "Fecc Endpoint" 1 stands in the conference's camera
// table as the core published it, once per conference: every conference has a conference client
// of its own. With the key 0 nothing is published. Each participant's renderer takes "Enable
// Preferred Layout" and "Allow Letter Box Scaling".
TEST_F(AppLogicConferenceFeaturesTest, TheOfferedCameraStandsInTheConferencesCameraTable)
{
    ASSERT_TRUE(AppConfigurationEnablePreferredLayout(core_->configuration()));
    ASSERT_TRUE(AppConfigurationAllowLetterBoxScaling(core_->configuration()));
    Join();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(RuxTestWaitFor([&] { return conference_->Command("cameras") != "none"; }));
    // Our camera, in the entry of our participant.
    const std::string cameras = conference_->Command("cameras");
    EXPECT_EQ(cameras.rfind("camera,NabroRoom Camera,unknown,3,,1,scip:conference-endpoint", 0), 0u)
        << cameras;
    Leave();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(HeardOf("ConfData").size(), 1u) << ::testing::PrintToString(Heard());

    Join();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(WaitHeard("ConfData", 2)) << ::testing::PrintToString(Heard());
    Leave();
    if (HasFatalFailure())
        return;
    const std::vector<std::string> published = HeardOf("ConfData");
    ASSERT_EQ(published.size(), 2u) << ::testing::PrintToString(Heard());
    // A publication: the whole table, our one camera added.
    for (const std::string& p : published)
    {
        EXPECT_EQ(p.rfind("ConfData - ", 0), 0u) << p;
        EXPECT_NE(
            p.find("MessageType=Pub;[CameraTable];Full=true;[Updates];[Cameras];InfoType=Add;"),
            std::string::npos)
            << p;
    }

    ASSERT_TRUE(AppConfigurationSetFeccEndpoint(core_->configuration(), 0));
    ASSERT_TRUE(AppConfigurationDisablePreferredLayout(core_->configuration()));
    ASSERT_TRUE(AppConfigurationDisallowLetterBoxScaling(core_->configuration()));
    Join();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(logic()->appFramework->appRenderer->numPreferred.load(), 0u);
    EXPECT_FALSE(logic()->appFramework->appRenderer->letterBoxAllowed.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Leave();
    EXPECT_EQ(HeardOf("ConfData").size(), 2u) << ::testing::PrintToString(Heard());
}

// Ten conferences in a row: each has a conference client of its own, which publishes our camera
// once; after the last one nothing more reaches the conference, and the core's destruction
// leaves no block of its allocator behind.
TEST_F(AppLogicConferenceFeaturesTest, TenConferencesEachHaveTheirOwnConferenceClient)
{
    for (int conference = 0; conference < 10; ++conference)
    {
        SCOPED_TRACE(conference);
        Join();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(WaitHeard("ConfData", static_cast<size_t>(conference) + 1))
            << ::testing::PrintToString(Heard());
        Leave();
        if (HasFatalFailure())
            return;
    }
    const size_t heard = Heard().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(HeardOf("ConfData").size(), 10u);
    EXPECT_EQ(Heard().size(), heard);
    core_->Stop();
    core_->Destruct();
    EXPECT_EQ(core_->allocator().liveBlocks(), 0u);
    core_.reset();
}

// GROUP_CHAT reaches every participant (no destination, broadcast), PRIVATE_CHAT only q; the
// conference's texts come to the user as GROUP_CHAT and PRIVATE_CHAT with the sender's name, our
// own broadcast relayed back is dropped and our own private text delivered.
TEST_F(AppLogicConferenceFeaturesTest, ChatTravelsBothWaysThroughTheConference)
{
    JoinWithRoster();
    if (HasFatalFailure())
        return;
    const std::string all = "hello all";
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_GROUP_CHAT, all.c_str(), all.size() + 1);
    NabroClientInEventPrivateChat privateChat{};
    snprintf(privateChat.uri, sizeof privateChat.uri, "%s", kFeaturesQ.c_str());
    snprintf(privateChat.text, sizeof privateChat.text, "just you, q");
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_PRIVATE_CHAT, &privateChat, sizeof privateChat);
    ASSERT_TRUE(WaitHeard("ConfMsg", 2)) << ::testing::PrintToString(Heard());
    const std::vector<std::string> sent = HeardOf("ConfMsg");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(WithoutId(sent[0]),
              "ConfMsg - Version=1.0.2;[TextMsg];Text=hello all;Broadcast=true");
    EXPECT_EQ(WithoutId(sent[1]),
              "ConfMsg " + kFeaturesQ + " Version=1.0.2;[TextMsg];Text=just you, q");

    LogCapture log;
    const struct
    {
        std::string from;
        std::string to;
        std::string text;
        bool broadcast;
    } rows[] = {{kFeaturesQ, "-", "", true},
                {kFeaturesQ, "-", "from q to all", true},
                {kFeaturesQ, self_, "from q to you", false},
                {self_, "-", "my own echo", true},
                {self_, self_, "a note to myself", false}};
    for (const auto& row : rows)
        ASSERT_EQ(Send(row.from, row.to, "ConfMsg", FeaturesText(row.text, row.broadcast)), "ok");
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT, 2));
    // An empty text does not pass the conference client's reader: no chat comes of it.
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "ConfMsgGetText failed - required parameter missing."), 1u);
    EXPECT_EQ(Chats(NABRO_CLIENT_OUT_EVENT_GROUP_CHAT),
              (std::vector<std::string>{kFeaturesQ + ",q,from q to all"}));
    EXPECT_EQ(
        Chats(NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT),
        (std::vector<std::string>{kFeaturesQ + ",q,from q to you", self_ + ",,a note to myself"}));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Ignoring the broadcast text message received loop backed to itself"),
              1u);
    Leave();
}

// CONTROL_CAMERA on the conference-data road reaches the stand-in as the camera message for q's
// "camera" with the one direction and Timeout 330, VISCA passthrough as 256 bytes with the two
// parts in its halves; the conference's camera control comes to the user as CONTROL_CAMERA from
// a participant of the roster or the server, never from a URI outside it, and never while our
// camera is not offered.
TEST_F(AppLogicConferenceFeaturesTest, CameraControlTravelsBothWaysThroughTheConference)
{
    JoinWithRoster();
    if (HasFatalFailure())
        return;
    const struct
    {
        uint32_t command;
        const char* leaves;
    } sendRows[] = {{0, "[Camera];CameraId=camera;Command=Start;Pan=Right;Timeout=330"},
                    {1, "[Camera];CameraId=camera;Command=Start;Pan=Left;Timeout=330"},
                    {2, "[Camera];CameraId=camera;Command=Start;Tilt=Up;Timeout=330"},
                    {3, "[Camera];CameraId=camera;Command=Start;Tilt=Down;Timeout=330"},
                    {4, "[Camera];CameraId=camera;Command=Start;Zoom=In;Timeout=330"},
                    {5, "[Camera];CameraId=camera;Command=Start;Zoom=Out;Timeout=330"},
                    {7, "[Visca];CameraId=camera;MsgType=Command;Msg=256:81 01 06:ff 00"},
                    {8, "[Visca];CameraId=camera;MsgType=Response;Msg=256:90 41:ff"}};
    for (const auto& row : sendRows)
        if (row.command == 7)
            ControlCamera(kFeaturesQ, 7, "81 01 06", "ff 00");
        else if (row.command == 8)
            ControlCamera(kFeaturesQ, 8, "90 41", "ff");
        else
            ControlCamera(kFeaturesQ, row.command);
    ASSERT_TRUE(WaitHeard("ConfMsg", std::size(sendRows))) << ::testing::PrintToString(Heard());
    const std::vector<std::string> sent = HeardOf("ConfMsg");
    ASSERT_EQ(sent.size(), std::size(sendRows));
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(WithoutId(sent[i]),
                  "ConfMsg " + kFeaturesQ + " Version=1.0.2;" + sendRows[i].leaves);

    LogCapture log;
    const struct
    {
        std::string from;
        std::string document;
        const char* expected;  // the CONTROL_CAMERA, or nullptr for none
    } receiveRows[] = {
        {kFeaturesQ, FeaturesCameraStart("Pan", "Left"), "scip:q@127.0.0.1,1,,"},
        {kFeaturesQ, FeaturesCameraStart("Zoom", "Out"), "scip:q@127.0.0.1,5,,"},
        {"-", FeaturesCameraStart("Tilt", "Up"), ",2,,"},
        {"scip:stranger@127.0.0.1", FeaturesCameraStart("Pan", "Right"), nullptr},
        {kFeaturesQ, FeaturesVisca("Command", 256, "81 01", "06 ff"),
         "scip:q@127.0.0.1,7,81 01,06 ff"},
        {kFeaturesQ, FeaturesVisca("Response", 256, "90 50", "ff"), "scip:q@127.0.0.1,8,90 50,ff"},
        {kFeaturesQ, FeaturesVisca("Command", 255, "81", "01"), nullptr},
        {"scip:stranger@127.0.0.1", FeaturesVisca("Command", 256, "81", "01"), nullptr},
    };
    std::vector<std::string> expected;
    for (const auto& row : receiveRows)
    {
        ASSERT_EQ(Send(row.from, self_, "ConfMsg", row.document), "ok");
        if (row.expected)
            expected.push_back(row.expected);
    }
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_INFO,
                             "Camera control from scip:stranger@127.0.0.1 dropped: "
                             "not a participant of this conference") == 2;
        }));
    EXPECT_TRUE(RuxTestWaitFor([&] { return CameraEvents().size() >= expected.size(); }, 20000));
    EXPECT_EQ(CameraEvents(), expected);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "invalid visca command len: 255"), 1u);

    // Our camera no longer offered: q's control is dropped.
    ASSERT_TRUE(AppConfigurationSetFeccEndpoint(core_->configuration(), 0));
    ASSERT_EQ(Send(kFeaturesQ, self_, "ConfMsg", FeaturesCameraStart("Pan", "Left")), "ok");
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_INFO,
                             "Camera control from scip:q@127.0.0.1 dropped: the "
                             "camera is not offered") == 1;
        }));
    EXPECT_EQ(CameraEvents(), expected);
    Leave();
}

// SHARE with window id 0 builds the "Application" source once however often asked; the desktop
// program's I420 frames travel through it and the stand-in decodes them; a record shorter than
// the picture it announces is dropped; UNSHARE stops the share with END_PROCESSING {601, 0}.
TEST_F(AppLogicConferenceFeaturesTest, TheDesktopProgramsFramesAreSharedWithTheConference)
{
    Join();
    if (HasFatalFailure())
        return;
    LogCapture log;
    ShareExternal();
    ShareExternal();
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Local share for external source started") == 2; }));
    constexpr uint32_t kWidth = 176, kHeight = 144;
    constexpr size_t kPixels = kWidth * kHeight * 3 / 2;
    // Records against the pictures they announce (before anyone shows the share, so that only
    // the 176x144 pictures reach its encoder): one byte short is dropped, exactly enough passes; a
    // format whose pixels cannot travel in a record, or that is unknown, is dropped.
    const struct
    {
        const char* format;
        uint32_t width, height;
        size_t carried;
        const char* dropped;  // the ERROR's numbers, or nullptr when it passes
    } rows[] = {
        {"I420", kWidth, kHeight, 100,
         "176x144 dropped: it needs 38016 bytes, the record carries 100"},
        {"I420", kWidth, kHeight, kPixels - 1,
         "176x144 dropped: it needs 38016 bytes, the record carries 38015"},
        {"I420", 7, 5, 35 + 2 * 4 * 3, nullptr},
        {"I420", 7, 5, 35 + 2 * 4 * 3 - 1, "7x5 dropped: it needs 59 bytes, the record carries 58"},
        {"YUY2", 16, 2, 64, nullptr},
        {"YUY2", 16, 2, 63, "16x2 dropped: it needs 64 bytes, the record carries 63"},
        {"BGRA", 8, 8, 256, nullptr},
        {"BGRA", 8, 8, 255, "8x8 dropped: it needs 256 bytes, the record carries 255"},
        {"24BG", 4, 4, 47, "4x4 dropped: it needs 48 bytes, the record carries 47"},
        {"*420", 2, 2, 64, "2x2 dropped: it needs 0 bytes, the record carries 64"},
        {"ABCD", 2, 2, 64, "2x2 dropped: it needs 0 bytes, the record carries 64"},
        {"I420", 0, 2, 64, "0x2 dropped: it needs 0 bytes, the record carries 64"},
        {"BGRA", 16385, 1, 65540,
         "16385x1 dropped: it needs 65540 bytes, the record carries 65540"}};
    for (const auto& row : rows) SendFrame(row.width, row.height, 200, row.carried, row.format);
    std::string shown;
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return (shown = conference_->Command("show application")) == "ok 1"; }))
        << shown;
    const std::map<uint32_t, AppLogicTestConference::Source> before = conference_->Received();
    auto decodedShare = [&]
    {
        for (const auto& [ssrc, source] : conference_->Received())
            if (before.count(ssrc) == 0 && source.frames > 0)
                return source;
        return AppLogicTestConference::Source{};
    };
    AppLogicTestConference::Source share;
    for (int i = 0; i < 100 && (share = decodedShare()).frames < 10; ++i)
    {
        SendFrame(kWidth, kHeight, 200, kPixels);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_GE(share.frames, 10u) << conference_->Command("report") << " "
                                 << ::testing::PrintToString(
                                        log.Messages(RUX_LOG_DEBUG, "Share frame not sent"))
                                 << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "ncoder"))
                                 << ::testing::PrintToString(log.Messages(RUX_LOG_ERROR, ""))
                                 << ::testing::PrintToString(log.Messages(RUX_LOG_DEBUG, "odec"));
    EXPECT_NEAR(share.luma, 200, 6);
    std::vector<std::string> expected;
    for (const auto& row : rows)
        if (row.dropped)
            expected.push_back(std::string("Share frame of ") + row.dropped);
    EXPECT_EQ(log.Messages(RUX_LOG_ERROR, "Share frame of"), expected);

    Unshare();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Connected external share stopped") == 1; }));
    EXPECT_EQ(logic()->appFramework->externalShareSource, nullptr);
    Leave();
}

// SHARE of screen 0 shares the whole screen at "Desktop Share FPS", SHARE of a window only that
// window at "Window Share FPS" (the running screen share stopped first), and the stand-in decodes
// pictures of what each shows: quadrants of four colours, each cell of the decoded picture's grid
// in its quadrant's colour. UNSHARE stops the window share with END_PROCESSING {601, 0}.
TEST_F(AppLogicConferenceFeaturesTest, TheScreenAndAWindowAreSharedWithTheConference)
{
    ASSERT_TRUE(AppConfigurationSetDesktopShareFps(core_->configuration(), 8));
    ASSERT_TRUE(AppConfigurationSetWindowShareFps(core_->configuration(), 12));
    Join();
    if (HasFatalFailure())
        return;
    LogCapture log;
    RuxTestXConnection x;
    ASSERT_NE(x.get(), nullptr);
    const unsigned screenWidth = unsigned(DisplayWidth(x.get(), 0));
    const unsigned screenHeight = unsigned(DisplayHeight(x.get(), 0));
    // Over the whole screen, so the conference's own window is covered.
    const FeaturesQuadrantWindow desktop(
        x, 0, 0, screenWidth, screenHeight,
        {kFeaturesRed, kFeaturesGreen, kFeaturesBlue, kFeaturesWhite});
    std::string screenId;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            RuxMutexGuard guard(&logic()->screenListMutex);
            if (logic()->localScreenCount > 0)
                screenId = logic()->localScreens[0].id;
            return !screenId.empty();
        }));

    // The last picture of a share decoded since `before`, once it shows the window's
    // quadrants (the first ones may still show earlier screen content). The stand-in asks again
    // every second for the application source the session announces: just after a share
    // replaced another, the session may still announce the old one. Generous: a loaded machine
    // encodes slowly.
    auto sharedPicture = [&](const std::map<uint32_t, AppLogicTestConference::Source>& before,
                             const FeaturesQuadrantWindow& window)
    {
        AppLogicTestConference::Picture picture;
        std::string asked;
        int looks = 0;
        const bool shown = RuxTestWaitFor(
            [&]
            {
                if (looks++ % 20 == 0)
                    asked = conference_->Command("show application");
                window.Paint();
                // A share that follows another may keep its sender's SSRC.
                for (const auto& [ssrc, source] : conference_->Received())
                {
                    const auto earlier = before.find(ssrc);
                    if (source.frames > (earlier == before.end() ? 0 : earlier->second.frames))
                        picture = conference_->LastPicture(ssrc);
                    if (!picture.cells.empty() && window.Mismatches(picture, 8).empty())
                        return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return false;
            },
            30000);
        EXPECT_TRUE(shown) << asked << " " << conference_->Command("report");
        return picture;
    };

    auto before = conference_->Received();
    std::vector<uint8_t> record(2 * sizeof(uint32_t) + screenId.size() + 1, 0);
    const uint32_t screenHead[2] = {2, 1};
    memcpy(record.data(), screenHead, sizeof screenHead);
    memcpy(record.data() + sizeof screenHead, screenId.c_str(), screenId.size());
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SHARE, record.data(), record.size());
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Local share for screen started") == 1; }))
        << ::testing::PrintToString(log.Messages(RUX_LOG_ERROR, ""));
    EXPECT_EQ(logic()->appFramework->appCapturer->desktopShareFps.load(), 8u);
    EXPECT_TRUE(logic()->sharingActive.load());
    AppLogicTestConference::Picture picture = sharedPicture(before, desktop);
    EXPECT_EQ(desktop.Mismatches(picture, 8), std::vector<std::string>{});
    // The whole screen's shape, whatever size the share is sent in.
    EXPECT_NEAR(double(picture.width) / picture.height, double(screenWidth) / screenHeight, 0.05)
        << picture.width << "x" << picture.height;

    // A window above the screen's quadrants: its picture alone, in its own shape.
    const FeaturesQuadrantWindow window(
        x, 200, 150, 320, 240, {kFeaturesYellow, kFeaturesCyan, kFeaturesMagenta, kFeaturesBlack});
    before = conference_->Received();
    const uint32_t windowHead[2] = {1, uint32_t(window.id())};
    uint8_t windowRecord[9] = {0};
    memcpy(windowRecord, windowHead, sizeof windowHead);
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SHARE, windowRecord, sizeof windowRecord);
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Local share for application window started") == 1; }))
        << ::testing::PrintToString(log.Messages(RUX_LOG_ERROR, ""));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Screen share stopped"), 1u);
    EXPECT_EQ(logic()->appFramework->appCapturer->windowShareFps.load(), 12u);
    picture = sharedPicture(before, window);
    EXPECT_EQ(window.Mismatches(picture, 8), std::vector<std::string>{});
    EXPECT_NEAR(double(picture.width) / picture.height, 320.0 / 240, 0.05)
        << picture.width << "x" << picture.height;

    Unshare();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Application window share stopped"), 1u);
    EXPECT_FALSE(logic()->sharingActive.load());
    Leave();
}

// The conference's camera table of 30 cameras (ours among them) gives FECC_LIST_UPDATED with the
// first 24 that are not ours; q's video source leaving the roster and coming back flips its
// privacy (23, then 24 listed), ending the control of q with FECC_STATUS_UPDATE {1, q}; the
// controlled q dropped from the table gives FECC_STATUS_UPDATE {0, q} before the next list.
TEST_F(AppLogicConferenceFeaturesTest, TheConferencesCameraTableBecomesTheCameraList)
{
    JoinWithRoster();
    if (HasFatalFailure())
        return;
    std::vector<std::string> uris = {self_, "scip:p@127.0.0.1", kFeaturesQ};
    for (int i = 0; uris.size() < 30; ++i)
        uris.push_back("scip:c" + std::to_string(i) + "@127.0.0.1");
    auto lists = [&]
    {
        std::vector<uint32_t> out;
        for (const AppLogicRecordedEvent& e : rec().Events())
            if (e.number == NABRO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED && e.payload.size() == 4)
            {
                uint32_t v;
                memcpy(&v, e.payload.data(), 4);
                out.push_back(v);
            }
        return out;
    };
    const size_t before = lists().size();
    ASSERT_EQ(Send("-", "-", "ConfData", FeaturesCameraTable(uris)), "ok");
    ASSERT_TRUE(RuxTestWaitFor([&] { return lists().size() > before; }, 20000));
    EXPECT_EQ(lists().back(), 24u);

    NabroClientInEventSetParticipantVideoMode mode{};
    snprintf(mode.uri, sizeof mode.uri, "%s", kFeaturesQ.c_str());
    mode.mode = 2;
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE, &mode, sizeof mode);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE));
    // q's camera leaves the conference (its video source is gone from the roster) and comes
    // back: its entry's privacy flips each time; while q is controlled the loss also ends the
    // control with FECC_STATUS_UPDATE {1, q} before the list.
    auto sinceOrder = [&](size_t from)
    {
        std::vector<std::string> order;
        const std::vector<AppLogicRecordedEvent> all = rec().Events();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].number == NABRO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE &&
                all[i].payload.size() == sizeof(NabroClientOutEventFeccStatus))
            {
                NabroClientOutEventFeccStatus r;
                memcpy(&r, all[i].payload.data(), sizeof r);
                order.push_back("status " + std::to_string(r.reason) + " " + r.uri);
            }
            else if (all[i].number == NABRO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED &&
                     all[i].payload.size() == 4)
            {
                uint32_t count;
                memcpy(&count, all[i].payload.data(), 4);
                order.push_back("list " + std::to_string(count));
            }
        return order;
    };
    size_t from = rec().Events().size();
    ASSERT_TRUE(Party("q novideo"));
    EXPECT_TRUE(RuxTestWaitFor([&] { return sinceOrder(from).size() >= 2; }));
    EXPECT_EQ(sinceOrder(from), (std::vector<std::string>{"status 1 " + kFeaturesQ, "list 23"}));
    from = rec().Events().size();
    ASSERT_TRUE(Party("q in"));
    EXPECT_TRUE(RuxTestWaitFor([&] { return !sinceOrder(from).empty(); }));
    EXPECT_EQ(sinceOrder(from), (std::vector<std::string>{"list 24"}));

    // q controlled again, then dropped from the camera table.
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE, &mode, sizeof mode);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, 2));
    from = rec().Events().size();
    uris.erase(uris.begin() + 2);
    ASSERT_EQ(Send("-", "-", "ConfData", FeaturesCameraTable(uris)), "ok");
    EXPECT_TRUE(RuxTestWaitFor([&] { return sinceOrder(from).size() >= 2; }));
    EXPECT_EQ(sinceOrder(from), (std::vector<std::string>{"status 0 " + kFeaturesQ, "list 24"}));
    Leave();
}

// The same camera over the conference's NCAP channel: at conference active the stand-in records
// PublishCapabilities for "NabroRoom Camera" and EventSubscribe for FeccEndpointUpdate; its
// EventNotify with FeccEndpointUpdate is answered once and moves camera control to the NCAP road
// (RemoteControl indications from our participant identifier to q); its RemoteControl
// indications come to the user as CONTROL_CAMERA from the roster only; a request the core does
// not handle is answered with Error.
TEST_F(AppLogicConferenceFeaturesTest, CameraControlTravelsOverTheConferencesNcapChannel)
{
    JoinWithRoster();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WaitHeard("Camera", 2)) << ::testing::PrintToString(Heard());
    std::vector<std::string> ncap = HeardOf("Camera");
    ASSERT_EQ(ncap.size(), 2u);
    EXPECT_EQ(WithoutId(ncap[0]),
              "Camera session [Request];[PublishCapabilities];[ControllableCameraCapability];"
              "[ControllableCamera];CameraIdentifier=NabroRoom Camera");
    EXPECT_EQ(WithoutId(ncap[1]),
              "Camera session [Request];[EventSubscribe];EventType=FeccEndpointUpdate;"
              "Subscribe=true");

    LogCapture log;
    ASSERT_EQ(conference_->Command("session Camera " +
                                   FeaturesNcapRequest(77,
                                                       "<EventNotify><FeccEndpointUpdate>"
                                                       "<FeccEndpointUri>" +
                                                           kFeaturesQ +
                                                           "</FeccEndpointUri>"
                                                           "</FeccEndpointUpdate>"
                                                           "</EventNotify>")),
              "ok");
    // Answers on the session's "Camera" data or on the conference's "Recording" data.
    auto answersTo = [&](uint32_t id)
    {
        std::vector<std::string> out;
        std::vector<std::string> heard = HeardOf("Camera");
        for (const std::string& h : HeardOf("Recording")) heard.push_back(h);
        for (const std::string& h : heard)
            if (h.find("[Response];RequestID=" + std::to_string(id) + ";") != std::string::npos)
                out.push_back(h);
        return out;
    };
    ASSERT_TRUE(RuxTestWaitFor([&] { return !answersTo(77).empty(); }))
        << ::testing::PrintToString(Heard());
    EXPECT_EQ(
        answersTo(77).front().rfind("Camera session [Response];RequestID=77;ResponseCode=OK", 0),
        0u)
        << answersTo(77).front();

    // The conference's recording and webcast state, carried by the conference's "Recording"
    // data, each request answered there once with OK:
    // webcasting on reports recording and webcast on, off reports webcast off (recording
    // stays on), recording off.
    const struct
    {
        uint32_t id;
        const char* update;
        std::vector<std::string> reports;  // {kind, state}
    } infoRows[] = {
        {78, "<Webcasting>true</Webcasting>", {"1,1", "0,1"}},
        {79, "<Webcasting>false</Webcasting>", {"0,0"}},
        {80, "<Recording>false</Recording>", {"1,0"}},
    };
    auto infoReports = [&]
    {
        return RecordsOf<NabroClientOutEventConferenceInfo>(
            NABRO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE,
            [](const NabroClientOutEventConferenceInfo& r)
            { return std::to_string(r.kind) + "," + std::to_string(r.state); });
    };
    for (const auto& row : infoRows)
    {
        SCOPED_TRACE(row.update);
        const size_t before = infoReports().size();
        ASSERT_EQ(Send("-", "-", "Recording",
                       FeaturesNcapRequest(
                           row.id, std::string("<EventNotify><ConferenceInfoUpdate>") + row.update +
                                       "</ConferenceInfoUpdate></EventNotify>")),
                  "ok");
        ASSERT_TRUE(RuxTestWaitFor([&] { return !answersTo(row.id).empty(); }, 20000));
        // Answered on the conference's "Recording" data.
        EXPECT_EQ(answersTo(row.id).front().rfind("Recording - [Response];RequestID=" +
                                                      std::to_string(row.id) + ";ResponseCode=OK",
                                                  0),
                  0u)
            << answersTo(row.id).front();
        const std::vector<std::string> all = infoReports();
        EXPECT_EQ(
            std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            row.reports);
    }

    ControlCamera(kFeaturesQ, 1);
    ControlCamera(kFeaturesQ, 6);
    ControlCamera(kFeaturesQ, 4);
    auto indications = [&]
    {
        std::vector<std::string> out;
        for (const std::string& h : HeardOf("Camera"))
            if (h.find("[Indication]") != std::string::npos)
                out.push_back(WithoutId(h));
        return out;
    };
    ASSERT_TRUE(RuxTestWaitFor([&] { return indications().size() >= 2; }))
        << ::testing::PrintToString(Heard());
    const std::string indication =
        "Camera session [Indication];SourceUri=" + std::string(logic()->participantId) +
        ";DestinationUri=" + kFeaturesQ + ";[RemoteControl];[CameraCommand];CameraContol=";
    EXPECT_EQ(indications(),
              (std::vector<std::string>{indication + "PanLeft", indication + "ZoomIn"}));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Bad command: 6 to participantID " + kFeaturesQ), 1u);

    const struct
    {
        std::string source;
        std::string control;
        const char* expected;
    } rows[] = {{kFeaturesQ, "PanLeft", "scip:q@127.0.0.1,1,,"},
                {kFeaturesQ, "TiltDown", "scip:q@127.0.0.1,3,,"},
                {"scip:stranger@127.0.0.1", "PanRight", nullptr},
                {"", "PanRight", nullptr}};
    std::vector<std::string> expected;
    for (const auto& row : rows)
    {
        ASSERT_EQ(conference_->Command("session Camera " +
                                       FeaturesRemoteControl(row.source, self_, row.control)),
                  "ok");
        if (row.expected)
            expected.push_back(row.expected);
    }
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return log.Count(RUX_LOG_ERROR, "Remote Control Indication is missing a parameter") ==
                   1;
        }))
        << ::testing::PrintToString(log.Messages(RUX_LOG_WARNING, ""))
        << ::testing::PrintToString(log.Messages(RUX_LOG_ERROR, ""));
    EXPECT_EQ(CameraEvents(), expected);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Camera control from scip:stranger@127.0.0.1 dropped: not "
                        "a participant of this conference"),
              1u);

    ASSERT_EQ(conference_->Command("session Camera " +
                                   FeaturesNcapRequest(81,
                                                       "<BindUser><Username>u</Username>"
                                                       "</BindUser>")),
              "ok");
    ASSERT_TRUE(RuxTestWaitFor([&] { return !answersTo(81).empty(); }))
        << ::testing::PrintToString(Heard());
    EXPECT_EQ(
        answersTo(81).front().rfind("Camera session [Response];RequestID=81;ResponseCode=Error", 0),
        0u)
        << answersTo(81).front();
    // Each request is answered once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(answersTo(77).size(), 1u);
    for (uint32_t id : {78u, 79u, 80u, 81u}) EXPECT_EQ(answersTo(id).size(), 1u) << id;
    Leave();
}

// Lecture mode through the manager's NCAP requests in a manager's conference: another presenter
// gives STAGE 3 and PRESENTER_CHANGED at once and the renderer one preferred tile; a second
// Lecture true only changes the presenter; a dismissed hand gives LECTURE_HAND_CLEARED; Lecture
// false gives STAGE 10; each request is answered once with OK, and a request the core does not
// handle (Keypress) with Error.
TEST_F(AppLogicConferenceFeaturesTest, LectureModeFollowsTheManagersRequests)
{
    SignIn();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(AppConfigurationEnablePreferredLayout(core_->configuration()));
    ManagerJoin();
    if (HasFatalFailure())
        return;
    LogCapture log;
    ASSERT_TRUE(ManagerNcap(
        FeaturesNcapRequest(31, Lecture("",
                                        "<Lecture>true</Lecture><PresenterParticipantId>p1"
                                        "</PresenterParticipantId>"))));
    ASSERT_TRUE(RuxTestWaitFor([&] { return AnswersTo(31).size() == 1; }))
        << ::testing::PrintToString(ManagerNcapReceived());
    EXPECT_EQ(Stages(), (std::vector<uint32_t>{3}));
    EXPECT_EQ(Presenters(), (std::vector<std::string>{"p1"}));
    // The view follows on the event thread: one tile, the presenter's, preferred.
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, "Setting view :  (1, 1)") == 1; }));
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return logic()->appFramework->appRenderer->numPreferred.load() == 1; }));
    EXPECT_NE(AnswersTo(31).front().find("<ResponseCode>OK</ResponseCode>"), std::string::npos);

    ASSERT_TRUE(ManagerNcap(
        FeaturesNcapRequest(32, Lecture("",
                                        "<Lecture>true</Lecture><PresenterParticipantId>p3"
                                        "</PresenterParticipantId>"))));
    ASSERT_TRUE(ManagerNcap(FeaturesNcapRequest(
        33,
        "<LectureMode><UserStatusUpdate><HandDismissedNotification><Description>down"
        "</Description></HandDismissedNotification></UserStatusUpdate></LectureMode>")));
    ASSERT_TRUE(ManagerNcap(FeaturesNcapRequest(34, Lecture("", "<Lecture>false</Lecture>"))));
    ASSERT_TRUE(ManagerNcap(FeaturesNcapRequest(35, "<Keypress><KeyCode>5</KeyCode></Keypress>")));
    ASSERT_TRUE(RuxTestWaitFor([&] { return AnswersTo(35).size() == 1; }))
        << ::testing::PrintToString(ManagerNcapReceived());
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Ignoring as We are already in lecture mode"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Lecture mode : Coming out of lecture mode visually"), 1u);
    // Lecture false carries no presenter: the empty one.
    EXPECT_EQ(Presenters(), (std::vector<std::string>{"p1", "p3", ""}));
    EXPECT_EQ(rec().Count(NABRO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED), 1u);
    // The view's end follows on the event thread.
    EXPECT_TRUE(RuxTestWaitFor([&] { return !Stages().empty() && Stages().back() == 10; }))
        << ::testing::PrintToString(Stages());
    for (uint32_t id : {32u, 33u, 34u})
    {
        ASSERT_EQ(AnswersTo(id).size(), 1u) << id;
        EXPECT_NE(AnswersTo(id).front().find("<ResponseCode>OK</ResponseCode>"), std::string::npos);
    }
    EXPECT_NE(AnswersTo(35).front().find("<ResponseCode>Error</ResponseCode>"), std::string::npos)
        << AnswersTo(35).front();
    Leave();
}
// Lecture mode that starts before the conference: the view waits for the participant and is
// applied once the conference is joined. While listening, muteAudio lets us speak or not (the
// server mute follows); the presenter leaving the conference ends its tile; our own identifier
// as presenter makes us the presenter with the saved layout.
TEST_F(AppLogicConferenceFeaturesTest, LectureModeBeforeTheConferenceAndThePresentersDeparture)
{
    SignIn();
    if (HasFatalFailure())
        return;
    LogCapture log;
    auto answered = [&](uint32_t id)
    {
        const bool one = RuxTestWaitFor([&] { return AnswersTo(id).size() == 1; });
        return one &&
               AnswersTo(id).front().find("<ResponseCode>OK</ResponseCode>") != std::string::npos;
    };
    auto mediaControls = [&]
    {
        return RecordsOf<NabroClientOutEventMediaControl>(
            NABRO_CLIENT_OUT_EVENT_MEDIA_CONTROL,
            [](const NabroClientOutEventMediaControl& r)
            {
                return std::to_string(r.command) + "," + std::to_string(r.mediaType) + "," +
                       std::to_string(r.mediaSource);
            });
    };
    // q presents; no conference yet, so the view is postponed. The layout of now is saved.
    const uint32_t savedViews = LogicGetViewCount(logic());
    ASSERT_TRUE(ManagerNcap(
        FeaturesNcapRequest(41, Lecture("",
                                        "<Lecture>true</Lecture><PresenterParticipantId>q"
                                        "</PresenterParticipantId>"))));
    ASSERT_TRUE(answered(41)) << ::testing::PrintToString(ManagerNcapReceived());
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Postponing Setting view with value : (1)") == 1; }));
    EXPECT_EQ(Stages(), (std::vector<uint32_t>{3}));

    ManagerJoin();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Pending lecture mode command found :  (1)") >= 1; }));
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, "Setting view :  (1, 1)") >= 1; }));
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return logic()->appFramework->appRenderer->numPreferred.load() == 1; }));

    // muteAudio alone: false lets us speak (server unmute, STAGE 2), true does not (STAGE 0).
    ASSERT_TRUE(ManagerNcap(FeaturesNcapRequest(42, Lecture(" muteAudio=\"false\"", ""))));
    ASSERT_TRUE(answered(42));
    ASSERT_TRUE(ManagerNcap(FeaturesNcapRequest(43, Lecture(" muteAudio=\"true\"", ""))));
    ASSERT_TRUE(answered(43));
    EXPECT_TRUE(RuxTestWaitFor([&] { return mediaControls().size() >= 2; }, 20000));
    EXPECT_EQ(mediaControls(), (std::vector<std::string>{"1,2,1", "0,2,1"}));
    EXPECT_TRUE(RuxTestWaitFor([&] { return Stages().size() >= 3; }, 20000));
    EXPECT_EQ(Stages(), (std::vector<uint32_t>{3, 2, 0}));

    // q leaves the conference: no presenter, no tile. We must have seen q in the conference
    // first (our roster subscription can reach the conference after the join's answer).
    ASSERT_TRUE(RuxTestWaitFor([&] { return RosterHas("scip:q@127.0.0.1"); }));
    ASSERT_TRUE(Party("q out"));
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Presenter is dropped = scip:q@127.0.0.1") == 1; }))
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "Presenter"));
    EXPECT_TRUE(RuxTestWaitFor([&] { return Presenters().size() >= 2; }, 20000));
    EXPECT_EQ(Presenters(), (std::vector<std::string>{"q", ""}));
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, "Setting view :  (0, 1)") == 1; }));

    // Our own participant identifier as presenter: we present, with the layout saved at the
    // lecture's start.
    ASSERT_TRUE(ManagerNcap(
        FeaturesNcapRequest(44, Lecture("",
                                        "<Lecture>true</Lecture><PresenterParticipantId>P-77"
                                        "</PresenterParticipantId>"))));
    ASSERT_TRUE(answered(44));
    EXPECT_TRUE(RuxTestWaitFor([&] { return Stages().size() >= 4; }, 20000));
    EXPECT_EQ(Stages(), (std::vector<uint32_t>{3, 2, 0, 1}));
    EXPECT_TRUE(RuxTestWaitFor([&] { return logic()->lecturePresenting.load() == 1; }));
    EXPECT_FALSE(logic()->lectureListening.load());
    const std::vector<std::string> views = log.Messages(RUX_LOG_INFO, "Setting view :");
    ASSERT_FALSE(views.empty());
    EXPECT_EQ(views.back(), "Setting view :  (" + std::to_string(savedViews) + ", 1)");
    Leave();
}

#endif
