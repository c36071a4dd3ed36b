// The NCAP20 binding: golden documents typed by hand, every type checked against the schema file
// by xmllint and read back, the reader's edge cases, the operation family of the records, and
// allocation failures swept over the reader and the copies.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "NCAPParser.h"
#include "RuxStringVector.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"
#include "RuxXsdSchema.h"

namespace
{
using rux::xmltest::Str;

// RuxTestPath turns the directory named by the NCAP_SCHEMA_DIR macro into a path, so the build has
// to define that macro. Two tests hand the result to ValidateAllAgainstSchema.
const std::string kSchema = RuxTestPath(NCAP_SCHEMA_DIR) + "/NCAP20.xsd";
// Stands for content outside the known members. The element declares its own prefix, so it stays
// well-formed wherever a record writes it. Kept text is written without escaping, which is why a
// test can search the output for exactly this string.
const char kKept[] = "<k:Note xmlns:k=\"urn:example:kept\">kept</k:Note>";

// The manager binds a user; the namespace URI is the manager's choice and is never compared.
const char kBindUserRequest[] =
    "<NCAP20:Root xmlns:NCAP20=\"http://manager.example.net/ncap/NCAP20.xsd\"><Request>"
    "<RequestID>7</RequestID><BindUser><Username>alice@example.org</Username>"
    "<Challenge>4f2a9c17</Challenge><UserProfile><DisplayName>Alice Example</DisplayName>"
    "<Language>en</Language><BitrateLimits><BitrateLimit><MediaChannel><MediaType>Video</MediaType>"
    "<MediaSource>Local</MediaSource></MediaChannel><Bitrate>768</Bitrate></BitrateLimit>"
    "<BitrateLimit><MediaChannel><MediaType>Audio</MediaType><MediaSource>Remote</MediaSource>"
    "</MediaChannel><Bitrate>64</Bitrate></BitrateLimit></BitrateLimits><DSCPValues>"
    "<Signaling>24</Signaling><MediaVideo>34</MediaVideo><MediaAudio>46</MediaAudio>"
    "<MediaData>10</MediaData><OAM>16</OAM></DSCPValues></UserProfile></BindUser></Request>"
    "</NCAP20:Root>";

// The endpoint's answer, as it must be written.
const char kBindUserResponse[] =
    "<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\"><Response>"
    "<RequestID>7</RequestID><ResponseCode>OK</ResponseCode><ReasonCode>Success</ReasonCode>"
    "<BindUser><ChallengeResponse>9d41e80b</ChallengeResponse></BindUser></Response>"
    "</NCAP20:Root>";

// A camera command between participants.
const char kCameraIndication[] =
    "<Root><Indication><SourceUri>sip:alice@example.org</SourceUri>"
    "<DestinationUri>sip:bob@example.org</DestinationUri><IndicationID>12</IndicationID>"
    "<RemoteControl><CameraCommand><CameraContol>PanLeft</CameraContol>"
    "<CameraCommandId>cam1</CameraCommandId><CameraCommandData>5</CameraCommandData>"
    "</CameraCommand></RemoteControl></Indication></Root>";

// Lets a unique_ptr release a message through NCAP20MessageDelete. A plain delete would not fit,
// because Builder::Root takes the memory of a message from a RuxAllocator and not from operator
// new.
struct MessageDeleter
{
    void operator()(NCAP20Message* m) const { NCAP20MessageDelete(m); }
};
using Message = std::unique_ptr<NCAP20Message, MessageDeleter>;

// The result is empty when the reader returns null, so callers assert it before they use it. The
// allocator passed in has to outlive the returned message; the fixture's allocator does, because
// messages are locals of the test body.
Message Read(const std::string& text, RuxAllocator* allocator)
{
    return Message(NCAP20MessageCreateFromXmlBuffer(text.data(), text.size(), allocator));
}

// With ok left null, a failed write is reported as a test failure here and the text is still
// returned. With ok given, the caller receives the result and decides itself what to expect.
std::string Write(const NCAP20Message* m, bool withNamespace = true, bool* ok = nullptr)
{
    // The output string takes its memory from the default allocator and not from the fixture's, so
    // this buffer does not appear in the fixture's block counts.
    RuxString out;
    RuxStringConstructDefault(&out, RuxAllocatorGetDefault());
    const bool written = NCAP20MessageEncodeRoot(m, withNamespace, true, &out);
    if (ok)
        *ok = written;
    else
        EXPECT_TRUE(written);
    // The text has to be copied into a std::string before out is destructed on the next line.
    std::string text = Str(&out);
    RuxStringDestruct(&out);
    return text;
}

// Works for each encoder that takes a value, an element name, two strings, a flag and an output
// string. Record is a pointer for records, selections and lists, and the plain enumeration value
// for NCAP20MediaTypeEncode.
template <typename Record, typename Encoder>
std::string EncodeOne(Record r, Encoder encode, const char* name, bool* ok = nullptr)
{
    RuxString out;
    RuxStringConstructDefault(&out, RuxAllocatorGetDefault());
    // The result goes to ok when the caller asks for it. Without ok nothing is asserted here, in
    // contrast to Write; those callers compare the returned text instead.
    const bool written = encode(r, name, "", "", false, &out);
    if (ok)
        *ok = written;
    std::string text = Str(&out);
    RuxStringDestruct(&out);
    return text;
}

// A null list and an empty list both give an empty vector. A test that has to tell "no kept
// content" from "an empty list" must therefore compare the getter's result with nullptr itself.
std::vector<std::string> Texts(const RuxVector_RuxString* v)
{
    std::vector<std::string> result;
    if (v)
        for (size_t i = 0; i < RuxVectorSize(v); ++i) result.push_back(Str(RuxVectorAtConst(v, i)));
    return result;
}

// A list of texts for the Set...WithString_ forms of kept content.
struct TextList
{
    // The allocator matters for the leak checks: a list built with the fixture's allocator is
    // counted there, while one built with the default argument is not.
    explicit TextList(std::vector<std::string> texts, RuxAllocator* a = RuxAllocatorGetDefault())
    {
        RuxStringVectorConstruct(&v, a);
        for (const std::string& t : texts)
        {
            RuxString s;
            // Passes the length explicitly, so the text is taken as data and size, not up to a
            // terminator.
            RuxStringConstructCStrLen(&s, t.data(), t.size(), a);
            RuxStringVectorPushBack(&v, &s);
            // The temporary string ends right after the push, so this code relies on the vector
            // holding its own copy of the text.
            RuxStringDestruct(&s);
        }
    }
    // The list owns v, so pass a TextList by reference. A member-wise copy of the struct would
    // destruct the same vector twice.
    ~TextList() { RuxStringVectorDestruct(&v); }
    RuxVector_RuxString v;
};

// Destructs a record at the end of the scope.
template <typename T>
struct Scoped
{
    // Stores the destructor function but does not construct value. A matching Construct call must
    // have run on value before the scope ends, on each path through the scope, because the
    // destructor runs regardless.
    explicit Scoped(void (*destruct)(T*)) : destruct(destruct) {}
    // Runs on whatever value holds at that moment. Code that destructs value early has to
    // construct it again first, as NestedBare does with rs and RecordFamily with l.
    ~Scoped() { destruct(&value); }
    // Left uninitialized for plain structs, so nothing may be read from it before its Construct
    // call.
    T value;
    void (*destruct)(T*);
};

// ---- Building every type ----

// Builders of each record, with every optional member (and kept content) or with the required
// members only. Each returns a message that holds the record somewhere.
class Builder
{
public:
    // kept_ is filled in the bare form too, where it stays unused. Its blocks come from the given
    // allocator and live as long as the Builder, so a block count taken while a Builder exists
    // includes them.
    Builder(bool full, RuxAllocator* a) : full_(full), a_(a), kept_({kKept}, a) {}

    // Type and source are required and go through the constructor, so the full and the bare form
    // differ in the kept text alone. The caller owns c and has to destruct it.
    void MediaChannel(NCAP20MediaChannelType* c, NCAP20MediaType type, NCAP20MediaSourceType source)
    {
        NCAP20MediaChannelTypeConstruct(c, type, source, a_);
        if (full_)
            NCAP20MediaChannelTypeSetUnparsedWithString_(c, &kept_.v);
    }
    // The source is fixed to Local. In the bare form the bitrate argument is ignored and the
    // element has no Bitrate, which is why NestedBare can pass 0 without writing a zero.
    void BitrateLimit(NCAP20BitrateLimitType* l, NCAP20MediaType type, uint32_t bitrate)
    {
        Scoped<NCAP20MediaChannelType> c(NCAP20MediaChannelTypeDestruct);
        MediaChannel(&c.value, type, NCAP20MEDIASOURCETYPE_Local);
        // The local channel is destructed when this method returns, so the limit must not depend
        // on c afterwards.
        NCAP20BitrateLimitTypeConstruct(l, &c.value, a_);
        if (full_)
            NCAP20BitrateLimitTypeSetBitrate(l, bitrate);
    }
    // Fills an unconstructed profile. In the bare form it stops after the default construction,
    // which leaves the element with no content at all.
    void Profile(NCAP20UserProfileType* p)
    {
        NCAP20UserProfileTypeConstructDefault(p, a_);
        if (!full_)
            return;
        // The markup characters exercise the escaping of strings. The writer is expected to give
        // "Alice &lt;Example> &amp; Co": "<" and "&" are replaced and ">" is left as it is.
        NCAP20UserProfileTypeSetDisplayName(p, "Alice <Example> & Co");
        NCAP20UserProfileTypeSetLanguage(p, "en");
        // Raw storage for a C array, which Scoped cannot hold. Both entries are constructed in the
        // two calls below and destructed by hand once the set has been built from them.
        NCAP20BitrateLimitType limits[2];
        BitrateLimit(&limits[0], NCAP20MEDIATYPE_Video, 768);
        BitrateLimit(&limits[1], NCAP20MEDIATYPE_Audio, 64);
        Scoped<NCAP20BirrateLimitSet> set(NCAP20BirrateLimitSetDestruct);
        NCAP20BirrateLimitSetConstruct(&set.value, limits, 2, a_);
        NCAP20BitrateLimitTypeDestruct(&limits[0]);
        NCAP20BitrateLimitTypeDestruct(&limits[1]);
        NCAP20UserProfileTypeSetBitrateLimits(p, &set.value);
        Scoped<NCAP20DSCPValueSet> dscp(NCAP20DSCPValueSetDestruct);
        // The same five numbers, in the same order, as the DSCPValues element of kBindUserRequest.
        // All differ, so a swap between two members would show when the values are compared.
        NCAP20DSCPValueSetConstruct(&dscp.value, 24, 34, 46, 10, 16, a_);
        NCAP20UserProfileTypeSetDSCPValues(p, &dscp.value);
        NCAP20UserProfileTypeSetUnparsedWithString_(p, &kept_.v);
    }
    // One flag is set to true and the other to false, so a present false is covered as something
    // different from an absent element. In the bare form neither element is written.
    void ConferenceInfo(NCAP20ConferenceInfoUpdateType* c)
    {
        NCAP20ConferenceInfoUpdateTypeConstruct(c, a_);
        if (full_)
        {
            NCAP20ConferenceInfoUpdateTypeSetRecording(c, true);
            NCAP20ConferenceInfoUpdateTypeSetWebcasting(c, false);
        }
    }

    // One request message per body and per alternative of the bodies' selections.
    std::vector<Message> Requests()
    {
        std::vector<Message> result;
        // Takes over the body: wraps it in a request selection, destructs it, and builds the
        // request, the message selection and the root around the wrapped copy. A caller must not
        // use or destruct its body after this call.
        auto add = [&](auto construct, const auto* body, auto destruct)
        {
            Scoped<NCAP20RequestSelection> s(NCAP20RequestSelectionDestruct);
            construct(&s.value, body, a_);
            // The parameter is a pointer to const so that it matches the selection constructors,
            // while the destructor needs a mutable one. Removing const is allowed here because
            // each caller passes a local that was not declared const.
            destruct(const_cast<std::remove_const_t<std::remove_pointer_t<decltype(body)>>*>(body));
            Scoped<NCAP20RequestMessage> request(NCAP20RequestMessageDestruct);
            // Numbers the requests by their position: the first gets RequestID 100, since result
            // is still empty, and the thirteenth gets 112.
            NCAP20RequestMessageConstruct(&request.value, 100 + result.size(), &s.value, a_);
            // Kept text of the request itself, in addition to the kept text that the caller may
            // have put into the body. The two lists belong to different records and are written at
            // different levels.
            if (full_)
                NCAP20RequestMessageSetUnparsedWithString_(&request.value, &kept_.v);
            Scoped<NCAP20MessageSelection> m(NCAP20MessageSelectionDestruct);
            RuxXsdChoiceNCAP20MessageSelectionConstructRequest(&m.value, &request.value, a_);
            result.push_back(Root(&m.value));
        };
        {
            NCAP20BindUserRequest b;
            // The bare request has none of Username, Challenge and UserProfile, so it covers an
            // empty BindUser element.
            NCAP20BindUserRequestConstruct(&b, a_);
            if (full_)
            {
                NCAP20BindUserRequestSetUsername(&b, "alice@example.org");
                NCAP20BindUserRequestSetChallenge(&b, "4f2a9c17");
                // The profile lives in this inner scope and ends before add is called, so the
                // request must hold its own version by then.
                Scoped<NCAP20UserProfileType> p(NCAP20UserProfileTypeDestruct);
                Profile(&p.value);
                NCAP20BindUserRequestSetUserProfile(&b, &p.value);
                NCAP20BindUserRequestSetUnparsedWithString_(&b, &kept_.v);
            }
            add(RuxXsdChoiceNCAP20RequestSelectionConstructBindUser, &b,
                NCAP20BindUserRequestDestruct);
        }
        {
            NCAP20UnbindUserRequest b;
            NCAP20UnbindUserRequestConstruct(&b, a_);
            if (full_)
                NCAP20UnbindUserRequestSetUnparsedWithString_(&b, &kept_.v);
            add(RuxXsdChoiceNCAP20RequestSelectionConstructUnbindUser, &b,
                NCAP20UnbindUserRequestDestruct);
        }
        {
            // Both channels are constructed in either form, so both have to be destructed below,
            // even though the bare request is given a count of 1 and uses just the first.
            NCAP20MediaChannelType channels[2];
            MediaChannel(&channels[0], NCAP20MEDIATYPE_Audio, NCAP20MEDIASOURCETYPE_Local);
            MediaChannel(&channels[1], NCAP20MEDIATYPE_Video, NCAP20MEDIASOURCETYPE_Remote);
            NCAP20MediaControlRequest b;
            // The command and at least one channel are required. ListConstructorsRefuseAnEmptyList
            // shows that this constructor returns null for a count of 0.
            NCAP20MediaControlRequestConstruct(&b, NCAP20MEDIACONTROLCOMMANDTYPE_Mute, channels,
                                               full_ ? 2 : 1, a_);
            NCAP20MediaChannelTypeDestruct(&channels[0]);
            NCAP20MediaChannelTypeDestruct(&channels[1]);
            if (full_)
                NCAP20MediaControlRequestSetUnparsedWithString_(&b, &kept_.v);
            add(RuxXsdChoiceNCAP20RequestSelectionConstructMediaControl, &b,
                NCAP20MediaControlRequestDestruct);
        }
        {
            NCAP20KeypressRequest b;
            NCAP20KeypressRequestConstruct(&b, 35, a_);
            if (full_)
            {
                NCAP20KeypressRequestSetKeyExtension(&b, NCAP20KEYPRESSEXTENSION_Remote);
                NCAP20KeypressRequestSetUnparsedWithString_(&b, &kept_.v);
            }
            add(RuxXsdChoiceNCAP20RequestSelectionConstructKeypress, &b,
                NCAP20KeypressRequestDestruct);
        }
        // One pass per alternative of the event body. Each pass makes its own request, so both
        // alternatives end up in separate messages.
        for (int alternative = 1; alternative <= 2; ++alternative)
        {
            // Constructed in one of the two branches below. A further branch would also have to
            // construct s.value, because Scoped destructs it at the end of the pass.
            Scoped<NCAP20EventNotifyRequestSelection> s(NCAP20EventNotifyRequestSelectionDestruct);
            if (alternative == 1)
            {
                Scoped<NCAP20FeccEndpointListType> l(NCAP20FeccEndpointListTypeDestruct);
                // In the bare form the list stays without URIs, so an empty FeccEndpointUpdate
                // element is checked against the schema as well.
                NCAP20FeccEndpointListTypeConstruct(&l.value, a_);
                if (full_)
                {
                    // Built with a_, so the temporary list is part of the leak check too. It may
                    // end right after the setter call.
                    TextList uris({"sip:bob@example.org", "sip:carol@example.org"}, a_);
                    NCAP20FeccEndpointListTypeSetFeccEndpointUriWithString_(&l.value, &uris.v);
                }
                RuxXsdChoiceNCAP20EventNotifyRequestSelectionConstructFeccEndpointUpdate(
                    &s.value, &l.value, a_);
            }
            else
            {
                Scoped<NCAP20ConferenceInfoUpdateType> c(NCAP20ConferenceInfoUpdateTypeDestruct);
                ConferenceInfo(&c.value);
                RuxXsdChoiceNCAP20EventNotifyRequestSelectionConstructConferenceInfoUpdate(
                    &s.value, &c.value, a_);
            }
            NCAP20EventNotifyRequest b;
            NCAP20EventNotifyRequestConstruct(&b, &s.value, a_);
            if (full_)
            {
                NCAP20EventNotifyRequestSetResourceIdentifer(&b, "conf:4711");
                NCAP20EventNotifyRequestSetUnparsedWithString_(&b, &kept_.v);
            }
            add(RuxXsdChoiceNCAP20RequestSelectionConstructEventNotify, &b,
                NCAP20EventNotifyRequestDestruct);
        }
        {
            NCAP20EventSubscribeRequest b;
            // Both the event type and the flag are constructor arguments and therefore present in
            // the bare form. ResourceIdentifer is optional and appears in the full form only.
            NCAP20EventSubscribeRequestConstruct(&b, NCAP20EVENTNOTIFYTYPE_FeccEndpointUpdate, true,
                                                 a_);
            if (full_)
            {
                NCAP20EventSubscribeRequestSetResourceIdentifer(&b, "conf:4711");
                NCAP20EventSubscribeRequestSetUnparsedWithString_(&b, &kept_.v);
            }
            add(RuxXsdChoiceNCAP20RequestSelectionConstructEventSubscribe, &b,
                NCAP20EventSubscribeRequestDestruct);
        }
        // Same scheme as for EventNotify. ConferenceInfoUpdate is an alternative of both
        // selections, so the type is exercised inside two different parents.
        for (int alternative = 1; alternative <= 2; ++alternative)
        {
            Scoped<NCAP20PublishRequestSelection> s(NCAP20PublishRequestSelectionDestruct);
            if (alternative == 1)
            {
                // Both cameras are constructed in either form and destructed after the capability
                // record has been built. The bare record gets just the first one through its
                // count.
                NCAP20ControllableCameraType cameras[2];
                NCAP20ControllableCameraTypeConstruct(&cameras[0], "cam0", a_);
                NCAP20ControllableCameraTypeConstruct(&cameras[1], "cam1", a_);
                // Only the second camera receives kept text, so the full document holds one list
                // item with it and one without.
                if (full_)
                    NCAP20ControllableCameraTypeSetUnparsedWithString_(&cameras[1], &kept_.v);
                Scoped<NCAP20ControllableCameraCapabilityType> c(
                    NCAP20ControllableCameraCapabilityTypeDestruct);
                NCAP20ControllableCameraCapabilityTypeConstruct(&c.value, cameras, full_ ? 2 : 1,
                                                                a_);
                NCAP20ControllableCameraTypeDestruct(&cameras[0]);
                NCAP20ControllableCameraTypeDestruct(&cameras[1]);
                if (full_)
                    NCAP20ControllableCameraCapabilityTypeSetUnparsedWithString_(&c.value,
                                                                                 &kept_.v);
                RuxXsdChoiceNCAP20PublishRequestSelectionConstructControllableCameraCapability(
                    &s.value, &c.value, a_);
            }
            else
            {
                Scoped<NCAP20ConferenceInfoUpdateType> c(NCAP20ConferenceInfoUpdateTypeDestruct);
                ConferenceInfo(&c.value);
                RuxXsdChoiceNCAP20PublishRequestSelectionConstructConferenceInfoUpdate(
                    &s.value, &c.value, a_);
            }
            NCAP20PublishRequest b;
            NCAP20PublishRequestConstruct(&b, &s.value, a_);
            if (full_)
                NCAP20PublishRequestSetUnparsedWithString_(&b, &kept_.v);
            add(RuxXsdChoiceNCAP20RequestSelectionConstructPublishCapabilities, &b,
                NCAP20PublishRequestDestruct);
        }
        {
            Scoped<NCAP20ServerConferenceInfoUpdateType> info(
                NCAP20ServerConferenceInfoUpdateTypeDestruct);
            // This record takes its five values in the constructor and has no optional part set
            // here. The full and the bare message differ only in the kept text of the body and of
            // the request around it.
            NCAP20ServerConferenceInfoUpdateTypeConstruct(&info.value, true, false, 2, true, 1, a_);
            NCAP20ServerEventNotifyRequest b;
            NCAP20ServerEventNotifyRequestConstruct(&b, &info.value, a_);
            if (full_)
                NCAP20ServerEventNotifyRequestSetUnparsedWithString_(&b, &kept_.v);
            add(RuxXsdChoiceNCAP20RequestSelectionConstructServerEventNotify, &b,
                NCAP20ServerEventNotifyRequestDestruct);
        }
        // One pass per alternative of the lecture-mode body: the status of the lecture, then the
        // status of a user.
        for (int alternative = 1; alternative <= 2; ++alternative)
        {
            Scoped<NCAP20LectureModeRequestSelection> s(NCAP20LectureModeRequestSelectionDestruct);
            if (alternative == 1)
            {
                Scoped<NCAP20LectureStatusUpdateType> u(NCAP20LectureStatusUpdateTypeDestruct);
                NCAP20LectureStatusUpdateTypeConstruct(&u.value, a_);
                if (full_)
                {
                    NCAP20LectureStatusUpdateTypeSetLecture(&u.value, true);
                    NCAP20LectureStatusUpdateTypeSetPresenterParticipantId(&u.value, "p-17");
                    NCAP20LectureStatusUpdateTypeSetUnparsedWithString_(&u.value, &kept_.v);
                    // muteAudio is an attribute and is set last on purpose of coverage: it still
                    // has to appear in the start tag, ahead of the members and the kept text set
                    // before it.
                    NCAP20LectureStatusUpdateTypeSetMuteAudio(&u.value, true);
                }
                RuxXsdChoiceNCAP20LectureModeRequestSelectionConstructLectureStatusUpdate(
                    &s.value, &u.value, a_);
            }
            else
            {
                Scoped<NCAP20UserStatusUpdateType> u(NCAP20UserStatusUpdateTypeDestruct);
                NCAP20UserStatusUpdateTypeConstruct(&u.value, a_);
                if (full_)
                {
                    // The notice is an optional member with an optional description of its own.
                    // Requests builds it just in the full form; the notice without description
                    // comes from NestedBare.
                    Scoped<NCAP20HandDismissedNotification> h(
                        NCAP20HandDismissedNotificationDestruct);
                    NCAP20HandDismissedNotificationConstruct(&h.value, a_);
                    NCAP20HandDismissedNotificationSetDescription(&h.value, "Hand lowered");
                    NCAP20HandDismissedNotificationSetUnparsedWithString_(&h.value, &kept_.v);
                    NCAP20UserStatusUpdateTypeSetHandDismissedNotification(&u.value, &h.value);
                    NCAP20UserStatusUpdateTypeSetUnparsedWithString_(&u.value, &kept_.v);
                }
                RuxXsdChoiceNCAP20LectureModeRequestSelectionConstructUserStatusUpdate(
                    &s.value, &u.value, a_);
            }
            NCAP20LectureModeRequest b;
            NCAP20LectureModeRequestConstruct(&b, &s.value, a_);
            if (full_)
                NCAP20LectureModeRequestSetUnparsedWithString_(&b, &kept_.v);
            add(RuxXsdChoiceNCAP20RequestSelectionConstructLectureMode, &b,
                NCAP20LectureModeRequestDestruct);
        }
        {
            // The six members are passed together as RuxString values, so the bare form has them
            // too. The strings are distinct, which makes a mix-up of two members visible in the
            // written text.
            RuxString s[6];
            const char* texts[6] = {"tok-1", "9", "alice", "2001", "3001", "guid-1"};
            for (int i = 0; i < 6; ++i) RuxStringConstructCStr(&s[i], texts[i], a_);
            Scoped<NCAP20JoinToLegacyRequestMembers> m(NCAP20JoinToLegacyRequestMembersDestruct);
            NCAP20JoinToLegacyRequestMembersConstructWithString_(&m.value, &s[0], &s[1], &s[2],
                                                                 &s[3], &s[4], &s[5], a_);
            // The strings end before the body is built, so the members record has to own its texts
            // by this point.
            for (RuxString& x : s) RuxStringDestruct(&x);
            NCAP20JoinToLegacyRequest b;
            NCAP20JoinToLegacyRequestConstruct(&b, &m.value, a_);
            if (full_)
                NCAP20JoinToLegacyRequestSetUnparsedWithString_(&b, &kept_.v);
            add(RuxXsdChoiceNCAP20RequestSelectionConstructJoinToLegacy, &b,
                NCAP20JoinToLegacyRequestDestruct);
        }
        return result;
    }

    // One response per body, and one without body.
    std::vector<Message> Responses()
    {
        std::vector<Message> result;
        // Like the helper in Requests, it destructs the body it is given. It also sets the kept
        // text, through the setter passed in, so the callers do not have to do it.
        auto add = [&](auto construct, auto* body, auto destruct, auto setUnparsed)
        {
            if (full_)
                setUnparsed(body, &kept_.v);
            Scoped<NCAP20ResponseSelection> s(NCAP20ResponseSelectionDestruct);
            construct(&s.value, body, a_);
            destruct(body);
            Scoped<NCAP20ResponseMessage> response(NCAP20ResponseMessageDestruct);
            NCAP20ResponseMessageConstruct(&response.value, 200 + result.size(),
                                           NCAP20RESPONSECODETYPE_OK, a_);
            // In the bare form the selection s is built but not attached. The ten bare responses
            // therefore consist of RequestID and ResponseCode and differ in their RequestID alone.
            if (full_)
            {
                NCAP20ResponseMessageSetReasonCode(&response.value, "Success");
                NCAP20ResponseMessageSetReasonText(&response.value, "done");
                NCAP20ResponseMessageSetResponseSelection(&response.value, &s.value);
                NCAP20ResponseMessageSetUnparsedWithString_(&response.value, &kept_.v);
            }
            Scoped<NCAP20MessageSelection> m(NCAP20MessageSelectionDestruct);
            RuxXsdChoiceNCAP20MessageSelectionConstructResponse(&m.value, &response.value, a_);
            result.push_back(Root(&m.value));
        };
// Covers the bodies that have no member of their own to set. Type names the record and Alternative
// the branch of the selection; both are needed because the names do not always match, as with
// PublishCapabilitiesResponse and EndpointCapabilities.
#define NCAP20_TEST_RESPONSE(Type, Alternative)                                                    \
    {                                                                                              \
        NCAP20##Type b;                                                                            \
        NCAP20##Type##Construct(&b, a_);                                                           \
        add(RuxXsdChoiceNCAP20ResponseSelectionConstruct##Alternative, &b, NCAP20##Type##Destruct, \
            NCAP20##Type##SetUnparsedWithString_);                                                 \
    }
        {
            // Written out instead of using the macro because this body has an optional member,
            // ChallengeResponse, to set in the full form.
            NCAP20BindUserResponse b;
            NCAP20BindUserResponseConstruct(&b, a_);
            if (full_)
                NCAP20BindUserResponseSetChallengeResponse(&b, "9d41e80b");
            add(RuxXsdChoiceNCAP20ResponseSelectionConstructBindUser, &b,
                NCAP20BindUserResponseDestruct, NCAP20BindUserResponseSetUnparsedWithString_);
        }
        NCAP20_TEST_RESPONSE(UnbindUserResponse, UnbindUser)
        NCAP20_TEST_RESPONSE(MediaControlResponse, MediaControl)
        NCAP20_TEST_RESPONSE(KeypressResponse, Keypress)
        NCAP20_TEST_RESPONSE(EventNotifyResponse, EventNotify)
        NCAP20_TEST_RESPONSE(EventSubscribeResponse, EventSubscribe)
        NCAP20_TEST_RESPONSE(PublishCapabilitiesResponse, EndpointCapabilities)
        NCAP20_TEST_RESPONSE(ServerEventNotifyResponse, ServerEventNotifyResponse)
        NCAP20_TEST_RESPONSE(LectureModeResponse, LectureMode)
        NCAP20_TEST_RESPONSE(JoinToLegacyResponse, JoinToLegacy)
#undef NCAP20_TEST_RESPONSE
        return result;
    }

    // Builds from the inside out: command, remote control, indication selection, indication,
    // message selection, root. Both URIs, the IndicationID and the camera control are constructor
    // arguments and so remain in the bare form.
    Message Indication()
    {
        Scoped<NCAP20CameraCommandType> command(NCAP20CameraCommandTypeDestruct);
        NCAP20CameraCommandTypeConstruct(&command.value, NCAP20CAMERACONTROLTYPE_ZoomIn, a_);
        if (full_)
        {
            NCAP20CameraCommandTypeSetCameraCommandId(&command.value, "cam1");
            NCAP20CameraCommandTypeSetCameraCommandData(&command.value, "3");
            NCAP20CameraCommandTypeSetUnparsedWithString_(&command.value, &kept_.v);
        }
        Scoped<NCAP20RemoteControlIndication> remote(NCAP20RemoteControlIndicationDestruct);
        NCAP20RemoteControlIndicationConstruct(&remote.value, &command.value, a_);
        Scoped<NCAP20IndicationSelection> s(NCAP20IndicationSelectionDestruct);
        RuxXsdChoiceNCAP20IndicationSelectionConstructRemoteControl(&s.value, &remote.value, a_);
        Scoped<NCAP20IndicationMessage> indication(NCAP20IndicationMessageDestruct);
        NCAP20IndicationMessageConstruct(&indication.value, "sip:alice@example.org",
                                         "sip:bob@example.org", 12, &s.value, a_);
        if (full_)
            NCAP20IndicationMessageSetUnparsedWithString_(&indication.value, &kept_.v);
        Scoped<NCAP20MessageSelection> m(NCAP20MessageSelectionDestruct);
        RuxXsdChoiceNCAP20MessageSelectionConstructIndication(&m.value, &indication.value, a_);
        return Root(&m.value);
    }

    // The bare form is an Extension element without content. In the full form the kept text is the
    // whole content, since the code sets no other member.
    Message Extension()
    {
        Scoped<NCAP20ExtensionMessage> e(NCAP20ExtensionMessageDestruct);
        NCAP20ExtensionMessageConstruct(&e.value, a_);
        if (full_)
            NCAP20ExtensionMessageSetUnparsedWithString_(&e.value, &kept_.v);
        Scoped<NCAP20MessageSelection> m(NCAP20MessageSelectionDestruct);
        RuxXsdChoiceNCAP20MessageSelectionConstructExtension(&m.value, &e.value, a_);
        return Root(&m.value);
    }

    // The records that only optional members hold, in their bare form: a profile holding a
    // bit-rate limit without bit rate, and a hand-dismissed notice without description.
    std::vector<Message> NestedBare()
    {
        std::vector<Message> result;
        Scoped<NCAP20UserProfileType> p(NCAP20UserProfileTypeDestruct);
        NCAP20UserProfileTypeConstructDefault(&p.value, a_);
        NCAP20BitrateLimitType limit;
        BitrateLimit(&limit, NCAP20MEDIATYPE_Recording, 0);
        Scoped<NCAP20BirrateLimitSet> set(NCAP20BirrateLimitSetDestruct);
        NCAP20BirrateLimitSetConstruct(&set.value, &limit, 1, a_);
        NCAP20BitrateLimitTypeDestruct(&limit);
        NCAP20UserProfileTypeSetBitrateLimits(&p.value, &set.value);
        Scoped<NCAP20DSCPValueSet> dscp(NCAP20DSCPValueSetDestruct);
        // Zero is a value and not an absence here: the five numbers are constructor arguments, so
        // the test covers elements that contain 0.
        NCAP20DSCPValueSetConstruct(&dscp.value, 0, 0, 0, 0, 0, a_);
        NCAP20UserProfileTypeSetDSCPValues(&p.value, &dscp.value);
        Scoped<NCAP20BindUserRequest> b(NCAP20BindUserRequestDestruct);
        NCAP20BindUserRequestConstruct(&b.value, a_);
        NCAP20BindUserRequestSetUserProfile(&b.value, &p.value);
        Scoped<NCAP20RequestSelection> rs(NCAP20RequestSelectionDestruct);
        RuxXsdChoiceNCAP20RequestSelectionConstructBindUser(&rs.value, &b.value, a_);
        result.push_back(RequestRoot(&rs.value));

        Scoped<NCAP20HandDismissedNotification> h(NCAP20HandDismissedNotificationDestruct);
        NCAP20HandDismissedNotificationConstruct(&h.value, a_);
        Scoped<NCAP20UserStatusUpdateType> u(NCAP20UserStatusUpdateTypeDestruct);
        NCAP20UserStatusUpdateTypeConstruct(&u.value, a_);
        NCAP20UserStatusUpdateTypeSetHandDismissedNotification(&u.value, &h.value);
        Scoped<NCAP20LectureModeRequestSelection> ls(NCAP20LectureModeRequestSelectionDestruct);
        RuxXsdChoiceNCAP20LectureModeRequestSelectionConstructUserStatusUpdate(&ls.value, &u.value,
                                                                               a_);
        Scoped<NCAP20LectureModeRequest> l(NCAP20LectureModeRequestDestruct);
        NCAP20LectureModeRequestConstruct(&l.value, &ls.value, a_);
        // rs still holds the BindUser selection. It has to be destructed before the next call
        // constructs over it, or the blocks of the first selection would be lost. Scoped then
        // destructs the second one.
        NCAP20RequestSelectionDestruct(&rs.value);
        RuxXsdChoiceNCAP20RequestSelectionConstructLectureMode(&rs.value, &l.value, a_);
        result.push_back(RequestRoot(&rs.value));
        return result;
    }

    // The order is fixed: 13 requests at indices 0 to 12, ten responses at 13 to 22, the
    // indication at 23 and the extension at 24. A full and a bare Builder thus give messages of
    // the same kind at the same index.
    std::vector<Message> All()
    {
        std::vector<Message> all = Requests();
        // The vector returned by Responses stays alive for the whole loop, and its messages can be
        // moved out because unique_ptr cannot be copied.
        for (Message& m : Responses()) all.push_back(std::move(m));
        all.push_back(Indication());
        all.push_back(Extension());
        return all;
    }

private:
    // Wraps a selection that the caller keeps and destructs itself, in contrast to the helper in
    // Requests. No kept text is added, and the RequestID is 1 for each message.
    Message RequestRoot(const NCAP20RequestSelection* s)
    {
        Scoped<NCAP20RequestMessage> request(NCAP20RequestMessageDestruct);
        NCAP20RequestMessageConstruct(&request.value, 1, s, a_);
        Scoped<NCAP20MessageSelection> m(NCAP20MessageSelectionDestruct);
        RuxXsdChoiceNCAP20MessageSelectionConstructRequest(&m.value, &request.value, a_);
        return Root(&m.value);
    }

    // The message is built in memory taken from a_ so that it can be owned and released in the
    // same way as one created by the reader.
    Message Root(const NCAP20MessageSelection* s)
    {
        auto* m = static_cast<NCAP20Message*>(RuxAllocatorAllocate(a_, sizeof(NCAP20Message)));
        NCAP20MessageConstruct(m, s, a_);
        return Message(m);
    }

    // True adds the optional members and the kept text; false leaves just what the constructors
    // demand.
    bool full_;
    // Not owned. It must outlive both the Builder and the messages that the Builder returned.
    RuxAllocator* a_;
    // A list with kKept as its single entry, shared by each setter call for kept text.
    TextList kept_;
};

// Gives each test its own counting allocator and checks the balance when the test is over, so a
// leak in any test of this group is reported without code in the test itself.
class Ncap20Test : public ::testing::Test
{
protected:
    // Runs after the locals of the test body are gone and before allocator_ itself is destroyed.
    // EXPECT is used because the ASSERT macros return from the function, which is not possible in
    // a destructor.
    ~Ncap20Test() override
    {
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
    }
    RuxAllocator* a() { return allocator_.get(); }
    RuxTestAllocator allocator_;
};

// ---- Golden documents ----

TEST_F(Ncap20Test, GoldenBindUserRequestReadsIntoTheRecords)
{
    Message m = Read(kBindUserRequest, a());
    ASSERT_TRUE(m);
    // The path through a message is the same for each kind: ask the selection which alternative is
    // set, fetch that alternative, then go on to its body.
    const NCAP20MessageSelection* s = NCAP20MessageGetMessageSelection(m.get());
    ASSERT_EQ(NCAP20MESSAGESELECTION_request, NCAP20MessageSelectionGetSelection(s));
    const NCAP20RequestMessage* request = NCAP20MessageSelectionGetRequest(s);
    ASSERT_NE(nullptr, request);
    // Required numbers are also returned through a pointer, so the value has to be dereferenced.
    EXPECT_EQ(7u, *NCAP20RequestMessageGetRequestID(request));
    // Without unknown elements the list of kept texts is absent, and the getter gives null instead
    // of an empty list.
    EXPECT_EQ(nullptr, NCAP20RequestMessageGetUnparsed(request));
    const NCAP20RequestSelection* body = NCAP20RequestMessageGetRequestSelection(request);
    EXPECT_EQ(NCAP20REQUESTSELECTION_bindUser, NCAP20RequestSelectionGetSelection(body));
    const NCAP20BindUserRequest* bind = NCAP20RequestSelectionGetBindUser(body);
    ASSERT_NE(nullptr, bind);
    EXPECT_STREQ("alice@example.org", NCAP20BindUserRequestGetUsername(bind));
    EXPECT_STREQ("4f2a9c17", NCAP20BindUserRequestGetChallenge(bind));
    const NCAP20UserProfileType* profile = NCAP20BindUserRequestGetUserProfile(bind);
    ASSERT_NE(nullptr, profile);
    EXPECT_STREQ("Alice Example", NCAP20UserProfileTypeGetDisplayName(profile));
    EXPECT_STREQ("en", NCAP20UserProfileTypeGetLanguage(profile));
    EXPECT_EQ(nullptr, NCAP20UserProfileTypeGetUnparsed(profile));
    const NCAP20BirrateLimitSet* limits = NCAP20UserProfileTypeGetBitrateLimits(profile);
    ASSERT_NE(nullptr, limits);
    const RuxVector_NCAP20BitrateLimitType* list = NCAP20BirrateLimitSetGetBitrateLimit(limits);
    ASSERT_EQ(2u, RuxVectorSize(list));
    // The expected limits in document order. Comparing by index also checks that the reader keeps
    // the order of repeated elements.
    struct
    {
        NCAP20MediaType type;
        NCAP20MediaSourceType source;
        uint32_t bitrate;
    } const expected[] = {{NCAP20MEDIATYPE_Video, NCAP20MEDIASOURCETYPE_Local, 768},
                          {NCAP20MEDIATYPE_Audio, NCAP20MEDIASOURCETYPE_Remote, 64}};
    for (size_t i = 0; i < 2; ++i)
    {
        const NCAP20BitrateLimitType* limit = RuxVectorAtConst(list, i);
        const NCAP20MediaChannelType* channel = NCAP20BitrateLimitTypeGetMediaChannel(limit);
        EXPECT_EQ(expected[i].type, *NCAP20MediaChannelTypeGetMediaType(channel));
        EXPECT_EQ(expected[i].source, *NCAP20MediaChannelTypeGetMediaSource(channel));
        // Bitrate is optional, so the pointer is checked before it is dereferenced on the next
        // line.
        ASSERT_NE(nullptr, NCAP20BitrateLimitTypeGetBitrate(limit));
        EXPECT_EQ(expected[i].bitrate, *NCAP20BitrateLimitTypeGetBitrate(limit));
    }
    const NCAP20DSCPValueSet* dscp = NCAP20UserProfileTypeGetDSCPValues(profile);
    ASSERT_NE(nullptr, dscp);
    EXPECT_EQ(24u, *NCAP20DSCPValueSetGetSignaling(dscp));
    EXPECT_EQ(34u, *NCAP20DSCPValueSetGetMediaVideo(dscp));
    EXPECT_EQ(46u, *NCAP20DSCPValueSetGetMediaAudio(dscp));
    EXPECT_EQ(10u, *NCAP20DSCPValueSetGetMediaData(dscp));
    EXPECT_EQ(16u, *NCAP20DSCPValueSetGetOAM(dscp));
    // Asking for an alternative that is not the selected one gives null, so the getters themselves
    // can be used to test for a kind of message.
    EXPECT_EQ(nullptr, NCAP20MessageSelectionGetResponse(s));
}

// Builds the response by hand, from the innermost record outwards, and compares the whole text, so
// a change in element order, prefix or namespace makes the test fail.
TEST_F(Ncap20Test, GoldenBindUserResponseIsWrittenExactly)
{
    Scoped<NCAP20BindUserResponse> body(NCAP20BindUserResponseDestruct);
    NCAP20BindUserResponseConstruct(&body.value, a());
    NCAP20BindUserResponseSetChallengeResponse(&body.value, "9d41e80b");
    Scoped<NCAP20ResponseSelection> rs(NCAP20ResponseSelectionDestruct);
    RuxXsdChoiceNCAP20ResponseSelectionConstructBindUser(&rs.value, &body.value, a());
    Scoped<NCAP20ResponseMessage> response(NCAP20ResponseMessageDestruct);
    NCAP20ResponseMessageConstruct(&response.value, 7, NCAP20RESPONSECODETYPE_OK, a());
    NCAP20ResponseMessageSetReasonCode(&response.value, "Success");
    // The body is an optional part of a response. Without this call the output would end after the
    // ReasonCode.
    NCAP20ResponseMessageSetResponseSelection(&response.value, &rs.value);
    Scoped<NCAP20MessageSelection> ms(NCAP20MessageSelectionDestruct);
    RuxXsdChoiceNCAP20MessageSelectionConstructResponse(&ms.value, &response.value, a());
    Scoped<NCAP20Message> m(NCAP20MessageDestruct);
    NCAP20MessageConstruct(&m.value, &ms.value, a());

    EXPECT_EQ(kBindUserResponse, Write(&m.value));
    // Without the namespace, "Root" has neither prefix nor declaration.
    EXPECT_EQ(
        "<Root><Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode>"
        "<ReasonCode>Success</ReasonCode><BindUser><ChallengeResponse>9d41e80b"
        "</ChallengeResponse></BindUser></Response></Root>",
        Write(&m.value, false));
    // The output is appended to.
    RuxString out;
    RuxStringConstructCStr(&out, "head:", a());
    // The call passes false as its third argument where Write passes true. The text already in the
    // string has to survive in front of the document.
    ASSERT_TRUE(NCAP20MessageEncodeRoot(&m.value, true, false, &out));
    EXPECT_EQ(std::string("head:") + kBindUserResponse, Str(&out));
    RuxStringDestruct(&out);

    // A message without selection is an empty "Root".
    Scoped<NCAP20Message> empty(NCAP20MessageDestruct);
    // Default construction leaves the message without request, response, indication or extension.
    NCAP20MessageConstructDefault(&empty.value, a());
    EXPECT_EQ("<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\"></NCAP20:Root>",
              Write(&empty.value));
    EXPECT_EQ("<Root></Root>", Write(&empty.value, false));
}

TEST_F(Ncap20Test, GoldenDocumentsValidateAndWriteBackTheSame)
{
    // The request as written by this writer (the namespace is its own), the response, and the
    // indication with the namespace added.
    std::string request = kBindUserRequest;
    // The reader accepts the manager's namespace but the writer puts in its own. The URI must be
    // replaced first, or the comparison of the rewritten text would fail.
    request.replace(request.find("http://manager.example.net/ncap/NCAP20.xsd"),
                    std::string("http://manager.example.net/ncap/NCAP20.xsd").size(),
                    "http://ncap.nabro.example/NCAP20.xsd");
    std::string indication = kCameraIndication;
    // Replaces the six characters of "<Root>" at the start; the next statement replaces the seven
    // characters of "</Root>" at the end. The body in between stays untouched.
    indication.replace(0, 6, "<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\">");
    indication.replace(indication.size() - 7, 7, "</NCAP20:Root>");
    const std::vector<std::string> documents = {request, kBindUserResponse, indication};
    // One call checks the whole list and gives one verdict per document at the same index. The
    // printed output of the validator is shown when a document fails.
    const auto verdicts = rux::xmltest::ValidateAllAgainstSchema(documents, kSchema);
    for (size_t i = 0; i < documents.size(); ++i)
    {
        EXPECT_TRUE(verdicts[i].valid) << documents[i] << "\n" << verdicts[i].printed;
        Message m = Read(documents[i], a());
        ASSERT_TRUE(m) << documents[i];
        // The strictest form of round trip: the text is read into records and written back, and
        // has to match character by character.
        EXPECT_EQ(documents[i], Write(m.get()));
    }
    // Reads the form without prefix and namespace, as a participant may send it, and checks single
    // values that the comparison of texts above does not look at.
    Message m = Read(kCameraIndication, a());
    ASSERT_TRUE(m);
    const NCAP20IndicationMessage* ind = NCAP20MessageGetIndication(m.get());
    ASSERT_NE(nullptr, ind);
    EXPECT_STREQ("sip:alice@example.org", NCAP20IndicationMessageGetSourceUri(ind));
    EXPECT_EQ(12u, *NCAP20IndicationMessageGetIndicationID(ind));
    const NCAP20CameraCommandType* command =
        NCAP20RemoteControlIndicationGetCameraCommand(NCAP20IndicationSelectionGetRemoteControl(
            NCAP20IndicationMessageGetIndicationSelection(ind)));
    ASSERT_NE(nullptr, command);
    EXPECT_EQ(NCAP20CAMERACONTROLTYPE_PanLeft, *NCAP20CameraCommandTypeGetCameraContol(command));
    EXPECT_STREQ("cam1", NCAP20CameraCommandTypeGetCameraCommandId(command));
    EXPECT_STREQ("5", NCAP20CameraCommandTypeGetCameraCommandData(command));
}

// ---- Every type against the schema ----

TEST_F(Ncap20Test, EveryTypeWithAndWithoutOptionalMembersValidatesAndReadsBackEqual)
{
    std::vector<std::string> texts;
    for (bool full : {true, false})
    {
        Builder builder(full, a());
        std::vector<Message> all = builder.All();
        // The two extra messages belong to the bare pass, since their records would otherwise
        // occur just in the full form.
        if (!full)
            for (Message& m : builder.NestedBare()) all.push_back(std::move(m));
        for (const Message& m : all)
        {
            const std::string text = Write(m.get());
            texts.push_back(text);
            Message again = Read(text, a());
            ASSERT_TRUE(again) << text;
            // Equality of the records finds a value that was lost or changed in reading; the
            // comparison of the second text finds a difference that the record comparison would
            // pass over.
            EXPECT_TRUE(NCAP20MessageEqual(m.get(), again.get())) << text;
            EXPECT_EQ(text, Write(again.get()));
        }
    }
    // Per pass there are 13 requests, ten responses, and one indication plus one extension, so 25
    // messages; two passes give 50, and NestedBare adds 2, which makes 52. A new alternative in
    // Builder changes this sum.
    ASSERT_EQ(2u * (13 + 10 + 2) + 2, texts.size());
    // Every optional member is written where it was set.
    EXPECT_NE(std::string::npos, texts[0].find("<DisplayName>Alice &lt;Example> &amp; Co"));
    // The full pass comes first and BindUser is its first message, so texts[0] is the document
    // with the profile. The kept text has to be in it without escaping.
    EXPECT_NE(std::string::npos, texts[0].find(kKept));
    const auto verdicts = rux::xmltest::ValidateAllAgainstSchema(texts, kSchema);
    for (size_t i = 0; i < texts.size(); ++i)
    {
        EXPECT_TRUE(verdicts[i].valid) << texts[i] << "\n" << verdicts[i].printed;
    }
}

// ---- The schema description ----

// Walks the descriptors from the root, each type's content once, and counts what it meets.
struct Census
{
    std::map<uint32_t, int> kinds;
    std::map<const RuxXsdTypeDef*, int> elementTypes;
    std::set<const RuxXsdTypeDef*> types;
    int raw = 0;

    // Counts the descriptor, then enters the content of its type if the type is new, then its
    // direct children. An element that refers to a known type is still counted as an element, but
    // the content behind it is not counted again.
    void Visit(const RuxXsdElementDef* d)
    {
        ++kinds[d->kind];
        raw += d->raw;
        if (d->kind == RUX_XSD_KIND_ELEMENT)
        {
            ++elementTypes[d->type];
            // insert reports true just for the first visit of a type. This keeps shared types from
            // being counted twice and would also end the recursion for a type that contains
            // itself.
            if (d->type && types.insert(d->type).second)
                if (const RuxXsdElementDef* content = RuxXsdTypeGetContent(d->type))
                    Visit(content);
        }
        for (uint32_t i = 0; i < d->childCount; ++i) Visit(&d->children[i]);
    }
};

TEST_F(Ncap20Test, SchemaDescriptionFollowsTheTypeTables)
{
    Census c;
    c.Visit(NCAP20GetSchema()->root);
    // The totals include the root element and count the content of each type once, however many
    // elements use the type. They are exact, so an element added to the schema tables has to be
    // added here as well.
    EXPECT_EQ(123, c.kinds[RUX_XSD_KIND_ELEMENT]);
    EXPECT_EQ(39, c.kinds[RUX_XSD_KIND_SEQUENCE]);
    EXPECT_EQ(7, c.kinds[RUX_XSD_KIND_CHOICE]);
    EXPECT_EQ(1, c.kinds[RUX_XSD_KIND_GROUP]);
    // Equal to the number of elements with RuxXsdTypeAnyType counted below.
    EXPECT_EQ(32, c.raw);
    EXPECT_EQ(18, c.elementTypes[&RuxXsdTypeString]);
    EXPECT_EQ(5, c.elementTypes[&RuxXsdTypeAnyUri]);
    EXPECT_EQ(7, c.elementTypes[&RuxXsdTypeBoolean]);
    EXPECT_EQ(12, c.elementTypes[&RuxXsdTypeUint]);
    // The five built-in counts add up to 18 + 5 + 7 + 12 + 32 = 74. The remaining 49 of the 123
    // elements do not use these types.
    EXPECT_EQ(32, c.elementTypes[&RuxXsdTypeAnyType]);
    const std::set<const RuxXsdTypeDef*> builtIns = {&RuxXsdTypeString, &RuxXsdTypeAnyUri,
                                                     &RuxXsdTypeBoolean, &RuxXsdTypeUint,
                                                     &RuxXsdTypeAnyType};
    int own = 0;
    for (const RuxXsdTypeDef* t : c.types)
    {
        // Built-in types are shared by address, so comparing pointers is enough to leave them out
        // of the count of the binding's own types.
        if (builtIns.count(t))
            continue;
        ++own;
        EXPECT_EQ(0, std::strncmp(t->name, "NCAP20", 6)) << t->name;
        // Not each type needs a converter. Where there is one, its label has to be the name of the
        // type.
        if (t->converter)
        {
            EXPECT_STREQ(t->name, t->converter->label);
        }
    }
    EXPECT_EQ(47, own);
    EXPECT_STREQ("Root", NCAP20GetSchema()->root->name);
    EXPECT_EQ(&NCAP20Message_XsdType, NCAP20GetSchema()->root->type);
    EXPECT_NE(nullptr, NCAP20Message_XsdType.choiceContent);
    // Asserted, not just expected, because the lines below read attributes[0].
    ASSERT_EQ(1u, NCAP20LectureStatusUpdateType_XsdType.attributeCount);
    EXPECT_STREQ("muteAudio", NCAP20LectureStatusUpdateType_XsdType.attributes[0].name);
    EXPECT_EQ(&RuxXsdTypeBoolean, NCAP20LectureStatusUpdateType_XsdType.attributes[0].type);
    EXPECT_EQ(static_cast<uint32_t>(RUX_XSD_USE_OPTIONAL),
              NCAP20LectureStatusUpdateType_XsdType.attributes[0].use);
}

// ---- Reading ----

TEST_F(Ncap20Test, RootReadsAlikeWithAnyPrefixAndNamespace)
{
    // UnbindUser is written here in the short form. The writer gives a start and an end tag
    // instead, so the expected output further down differs from the input.
    const std::string body = "<Request><RequestID>3</RequestID><UnbindUser/></Request>";
    const std::string forms[] = {
        "<Root>" + body + "</Root>",
        "<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\">" + body +
            "</NCAP20:Root>",
        "<x:Root xmlns:x=\"urn:example:other\">" + body + "</x:Root>",
        "<Root xmlns=\"urn:example:default\">" + body + "</Root>",
    };
    // The form without prefix and namespace serves as the reference for the others.
    Message first = Read(forms[0], a());
    ASSERT_TRUE(first);
    const std::string written = Write(first.get());
    EXPECT_EQ(
        "<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\"><Request>"
        "<RequestID>3</RequestID><UnbindUser></UnbindUser></Request></NCAP20:Root>",
        written);
    for (const std::string& form : forms)
    {
        Message m = Read(form, a());
        ASSERT_TRUE(m) << form;
        EXPECT_TRUE(NCAP20MessageEqual(first.get(), m.get())) << form;
        // The prefix and the namespace of the input are not remembered: each form is written with
        // the same prefix and the same URI.
        EXPECT_EQ(written, Write(m.get())) << form;
    }
}

// Table of documents that are unusual but still readable. Each case checks the records and, where
// a text is given, also how the message is written again.
TEST_F(Ncap20Test, ReaderEdgeCases)
{
    struct Case
    {
        const char* what;
        std::string text;
        // An ASSERT inside such a function ends that function alone. The loop then still goes on
        // to compare the rewritten text.
        std::function<void(const NCAP20Message*)> check;
        std::string rewritten;  // without namespace; empty: not checked
    };
    // Numbers follow the prefixes of C: "0x10" is read as 16 and "010" as 8. The writer gives
    // plain decimal, so the original notation is lost.
    const std::vector<Case> cases = {
        {"hexadecimal RequestID",
         "<Root><Request><RequestID>0x10</RequestID><UnbindUser/></Request></Root>",
         [](const NCAP20Message* m)
         { EXPECT_EQ(16u, *NCAP20RequestMessageGetRequestID(NCAP20MessageGetRequest(m))); },
         "<Root><Request><RequestID>16</RequestID><UnbindUser></UnbindUser></Request></Root>"},
        {"octal RequestID",
         "<Root><Request><RequestID>010</RequestID><UnbindUser/></Request></Root>",
         [](const NCAP20Message* m)
         { EXPECT_EQ(8u, *NCAP20RequestMessageGetRequestID(NCAP20MessageGetRequest(m))); },
         "<Root><Request><RequestID>8</RequestID><UnbindUser></UnbindUser></Request></Root>"},
        {"bare response",
         "<Root><Response><RequestID>4</RequestID><ResponseCode>Error</ResponseCode></Response>"
         "</Root>",
         [](const NCAP20Message* m)
         {
             const NCAP20ResponseMessage* r = NCAP20MessageGetResponse(m);
             ASSERT_NE(nullptr, r);
             EXPECT_EQ(NCAP20RESPONSECODETYPE_Error, *NCAP20ResponseMessageGetResponseCode(r));
             // Absent optional members are null. This is how a reader of the record tells a
             // missing reason from an empty one.
             EXPECT_EQ(nullptr, NCAP20ResponseMessageGetReasonCode(r));
             EXPECT_EQ(nullptr, NCAP20ResponseMessageGetReasonTextString(r));
             EXPECT_EQ(nullptr, NCAP20ResponseMessageGetResponseSelection(r));
         },
         "<Root><Response><RequestID>4</RequestID><ResponseCode>Error</ResponseCode></Response>"
         "</Root>"},
        {"response code in lower case",
         "<Root><Response><RequestID>4</RequestID><ResponseCode>ok</ResponseCode></Response>"
         "</Root>",
         [](const NCAP20Message* m)
         {
             // Names are matched with their case, so "ok" is not OK. The document is still
             // accepted, the code stays at RUX_XSD_ENUM_UNSET, and the writer gives an empty
             // element for it.
             EXPECT_EQ(RUX_XSD_ENUM_UNSET,
                       static_cast<uint32_t>(
                           *NCAP20ResponseMessageGetResponseCode(NCAP20MessageGetResponse(m))));
         },
         "<Root><Response><RequestID>4</RequestID><ResponseCode></ResponseCode></Response>"
         "</Root>"},
        {"response without code",
         "<Root><Response><RequestID>4</RequestID><ReasonCode>r</ReasonCode></Response></Root>",
         [](const NCAP20Message* m)
         {
             const NCAP20ResponseMessage* r = NCAP20MessageGetResponse(m);
             ASSERT_NE(nullptr, r);
             // A missing required element does not make the document unreadable. The code that
             // uses the record has to check for the unset value itself.
             EXPECT_EQ(RUX_XSD_ENUM_UNSET,
                       static_cast<uint32_t>(*NCAP20ResponseMessageGetResponseCode(r)));
             EXPECT_STREQ("r", NCAP20ResponseMessageGetReasonCode(r));
         },
         ""},
        {"unknown element after the body",
         "<Root><Request><RequestID>1</RequestID><UnbindUser/><Note a=\"1&amp;2\">t &amp; "
         "u<b/></Note></Request></Root>",
         [](const NCAP20Message* m)
         {
             const NCAP20RequestMessage* r = NCAP20MessageGetRequest(m);
             // The unknown element is kept as text made from the parsed content, not as the
             // original bytes: the entities stay escaped, while "<b/>" comes back as a start and
             // an end tag.
             EXPECT_EQ(std::vector<std::string>{"<Note a=\"1&amp;2\">t &amp; u<b></b></Note>"},
                       Texts(NCAP20RequestMessageGetUnparsed(r)));
         },
         "<Root><Request><RequestID>1</RequestID><UnbindUser></UnbindUser><Note a=\"1&amp;2\">t "
         "&amp; u<b></b></Note></Request></Root>"},
        {"unknown first child",
         "<Root><Request><Extra/><RequestID>5</RequestID><UnbindUser/></Request></Root>",
         [](const NCAP20Message* m)
         {
             const NCAP20RequestMessage* r = NCAP20MessageGetRequest(m);
             ASSERT_NE(nullptr, r);
             // Once an unknown element comes first, the known ones after it are no longer matched.
             // RequestID 5 is therefore not read and the value stays 0, the selection is 0, and
             // the three elements are kept as texts in their order.
             EXPECT_EQ(0u, *NCAP20RequestMessageGetRequestID(r));
             EXPECT_EQ(0u, NCAP20RequestSelectionGetSelection(
                               NCAP20RequestMessageGetRequestSelection(r)));
             EXPECT_EQ((std::vector<std::string>{"<Extra></Extra>", "<RequestID>5</RequestID>",
                                                 "<UnbindUser></UnbindUser>"}),
                       Texts(NCAP20RequestMessageGetUnparsed(r)));
         },
         ""},
        {"extension of two elements",
         "<Root><Extension><a:One xmlns:a=\"urn:a\">1</a:One><Two x=\"y\"/></Extension></Root>",
         [](const NCAP20Message* m)
         {
             // An extension has no known children, so each child becomes one text. The namespace
             // declaration is kept with the element that carries it.
             EXPECT_EQ((std::vector<std::string>{"<a:One xmlns:a=\"urn:a\">1</a:One>",
                                                 "<Two x=\"y\"></Two>"}),
                       Texts(NCAP20ExtensionMessageGetUnparsed(NCAP20MessageGetExtension(m))));
         },
         "<Root><Extension><a:One xmlns:a=\"urn:a\">1</a:One><Two x=\"y\"></Two></Extension>"
         "</Root>"},
        {"unknown element in a camera command",
         "<Root><Indication><SourceUri>s</SourceUri><DestinationUri>d</DestinationUri>"
         "<IndicationID>1</IndicationID><RemoteControl><CameraCommand><CameraContol>TiltUp"
         "</CameraContol><Speed>3</Speed></CameraCommand></RemoteControl></Indication></Root>",
         [](const NCAP20Message* m)
         {
             const NCAP20CameraCommandType* c = NCAP20RemoteControlIndicationGetCameraCommand(
                 NCAP20IndicationSelectionGetRemoteControl(
                     NCAP20IndicationMessageGetIndicationSelection(NCAP20MessageGetIndication(m))));
             ASSERT_NE(nullptr, c);
             EXPECT_EQ(NCAP20CAMERACONTROLTYPE_TiltUp, *NCAP20CameraCommandTypeGetCameraContol(c));
             EXPECT_EQ(std::vector<std::string>{"<Speed>3</Speed>"},
                       Texts(NCAP20CameraCommandTypeGetUnparsed(c)));
             // The unknown element belongs to the record in which it was found. It must not appear
             // a second time at the level of the indication.
             EXPECT_EQ(nullptr, NCAP20IndicationMessageGetUnparsed(NCAP20MessageGetIndication(m)));
         },
         "<Root><Indication><SourceUri>s</SourceUri><DestinationUri>d</DestinationUri>"
         "<IndicationID>1</IndicationID><RemoteControl><CameraCommand><CameraContol>TiltUp"
         "</CameraContol><Speed>3</Speed></CameraCommand></RemoteControl></Indication></Root>"},
        {"three media channels",
         "<Root><Request><RequestID>2</RequestID><MediaControl><Command>Pause</Command>"
         "<MediaChannel><MediaType>Audio</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
         "<MediaChannel><MediaType>Video</MediaType><MediaSource>Remote</MediaSource></"
         "MediaChannel>"
         "<MediaChannel><MediaType>Application</MediaType><MediaSource>None</MediaSource>"
         "</MediaChannel></MediaControl></Request></Root>",
         [](const NCAP20Message* m)
         {
             const NCAP20MediaControlRequest* c = NCAP20RequestSelectionGetMediaControl(
                 NCAP20RequestMessageGetRequestSelection(NCAP20MessageGetRequest(m)));
             ASSERT_NE(nullptr, c);
             EXPECT_EQ(NCAP20MEDIACONTROLCOMMANDTYPE_Pause,
                       *NCAP20MediaControlRequestGetCommand(c));
             const RuxVector_NCAP20MediaChannelType* list =
                 NCAP20MediaControlRequestGetMediaChannel(c);
             // The size is asserted before the loop reads three entries by index.
             ASSERT_EQ(3u, RuxVectorSize(list));
             const NCAP20MediaType types[] = {NCAP20MEDIATYPE_Audio, NCAP20MEDIATYPE_Video,
                                              NCAP20MEDIATYPE_Application};
             const NCAP20MediaSourceType sources[] = {NCAP20MEDIASOURCETYPE_Local,
                                                      NCAP20MEDIASOURCETYPE_Remote,
                                                      NCAP20MEDIASOURCETYPE_None};
             for (size_t i = 0; i < 3; ++i)
             {
                 EXPECT_EQ(types[i],
                           *NCAP20MediaChannelTypeGetMediaType(RuxVectorAtConst(list, i)));
                 EXPECT_EQ(sources[i],
                           *NCAP20MediaChannelTypeGetMediaSource(RuxVectorAtConst(list, i)));
             }
         },
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Message m = Read(c.text, a());
        ASSERT_TRUE(m);
        c.check(m.get());
        // The comparison uses the form without namespace, which keeps the expected texts in the
        // table short.
        if (!c.rewritten.empty())
        {
            EXPECT_EQ(c.rewritten, Write(m.get(), false));
        }
    }
}

// The rule is narrower than that of an XML Schema boolean, where "1" also means true: here "1" and
// "yes" are read as false.
TEST_F(Ncap20Test, MuteAudioAttributeIsTrueOnlyForTrueInAnyCase)
{
    const struct
    {
        const char* text;
        bool value;
    } cases[] = {{"TRUE", true}, {"true", true}, {"True", true}, {"false", false},
                 {"1", false},   {"yes", false}, {"", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string text =
            std::string(
                "<Root><Request><RequestID>1</RequestID><LectureMode>"
                "<LectureStatusUpdate muteAudio=\"") +
            c.text +
            "\"><Lecture>true</Lecture></LectureStatusUpdate></LectureMode></Request></Root>";
        Message m = Read(text, a());
        ASSERT_TRUE(m);
        const NCAP20LectureStatusUpdateType* u =
            NCAP20LectureModeRequestSelectionGetLectureStatusUpdate(
                NCAP20LectureModeRequestGetLectureModeRequestSelection(
                    NCAP20RequestSelectionGetLectureMode(NCAP20RequestMessageGetRequestSelection(
                        NCAP20MessageGetRequest(m.get())))));
        ASSERT_NE(nullptr, u);
        const RuxBool* mute = NCAP20LectureStatusUpdateTypeGetMuteAudio(u);
        // An attribute that is there has a value even when its text is empty or unknown. Just a
        // missing attribute gives null, as the last part of this test shows.
        ASSERT_NE(nullptr, mute);
        EXPECT_EQ(c.value, *mute != 0);
        // The writer puts out "true" or "false", whatever the input was: "TRUE" becomes "true",
        // and "yes" and the empty text become "false".
        EXPECT_NE(std::string::npos,
                  Write(m.get(), false)
                      .find(std::string("<LectureStatusUpdate muteAudio=\"") +
                            (c.value ? "true" : "false") + "\"><Lecture>true</Lecture>"));
    }
    // Absent: no value, and nothing written.
    Message m = Read(
        "<Root><Request><RequestID>1</RequestID><LectureMode><LectureStatusUpdate/>"
        "</LectureMode></Request></Root>",
        a());
    ASSERT_TRUE(m);
    const NCAP20LectureStatusUpdateType* u =
        NCAP20LectureModeRequestSelectionGetLectureStatusUpdate(
            NCAP20LectureModeRequestGetLectureModeRequestSelection(
                NCAP20RequestSelectionGetLectureMode(
                    NCAP20RequestMessageGetRequestSelection(NCAP20MessageGetRequest(m.get())))));
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(nullptr, NCAP20LectureStatusUpdateTypeGetMuteAudio(u));
    EXPECT_NE(std::string::npos,
              Write(m.get(), false).find("<LectureStatusUpdate></LectureStatusUpdate>"));
}

TEST_F(Ncap20Test, UnreadableDocumentsGiveNull)
{
    // In contrast to unknown elements inside a request, these are refused: an unknown child of the
    // root, a second message in one root, another root name, attributes that are not declared for
    // the element, an unclosed root, and input without any element.
    const char* const texts[] = {
        "<Root><Notice/></Root>",
        "<Root><Request><RequestID>1</RequestID><UnbindUser/></Request><Response/></Root>",
        "<Message><Request><RequestID>1</RequestID><UnbindUser/></Request></Message>",
        "<Root version=\"2\"><Extension/></Root>",
        "<Root><Request id=\"1\"><RequestID>1</RequestID><UnbindUser/></Request></Root>",
        "<Root><Request><RequestID>1</RequestID><BindUser kind=\"x\"/></Request></Root>",
        "<Root><Request><RequestID>1</RequestID><UnbindUser/></Request>",
        "",
        " \n\t ",
    };
    for (const char* text : texts)
    {
        // Both entry points are tried with the same text: the one that relies on the terminator
        // and the one that is given a length.
        EXPECT_EQ(nullptr, NCAP20MessageCreateFromXml(text, a())) << text;
        EXPECT_EQ(nullptr, NCAP20MessageCreateFromXmlBuffer(text, std::strlen(text), a())) << text;
    }
    // Counts around the calls with null arguments, so the check below shows that they left no
    // block behind.
    const size_t before = allocator_.liveBlocks();
    EXPECT_EQ(nullptr, NCAP20MessageCreateFromXml(nullptr, a()));
    // A length does not help without a buffer: the null pointer decides and the result is null.
    EXPECT_EQ(nullptr, NCAP20MessageCreateFromXmlBuffer(nullptr, 5, a()));
    EXPECT_EQ(nullptr, NCAP20MessageCreateFromXml(kBindUserRequest, nullptr));
    EXPECT_EQ(nullptr, NCAP20MessageCreateFromXmlBuffer(kBindUserRequest, 10, nullptr));
    EXPECT_EQ(before, allocator_.liveBlocks());
    // The buffer form needs no terminator.
    const std::string doubled = std::string(kBindUserRequest) + "garbage";
    Message m(NCAP20MessageCreateFromXmlBuffer(doubled.data(), std::strlen(kBindUserRequest), a()));
    EXPECT_TRUE(m);
    EXPECT_NE(nullptr, NCAP20GetSchema());
    EXPECT_EQ(NCAP20MessageGetSchema(), NCAP20GetSchema());
}

// ---- The operation family ----

TEST_F(Ncap20Test, RecordFamily)
{
    // An empty profile is its two tags.
    Scoped<NCAP20UserProfileType> p(NCAP20UserProfileTypeDestruct);
    // Presence bits are checked directly from here on. For the profile, DisplayName has bit 0x1
    // and Language has bit 0x2.
    NCAP20UserProfileTypeConstructDefault(&p.value, a());
    EXPECT_EQ("<UserProfile></UserProfile>",
              EncodeOne(&p.value, NCAP20UserProfileTypeEncode, "UserProfile"));

    // Set twice keeps the second text.
    NCAP20UserProfileTypeSetDisplayName(&p.value, "first");
    // The setter returns the text that is now stored, and null is left to report a failure.
    EXPECT_STREQ("second", NCAP20UserProfileTypeSetDisplayName(&p.value, "second"));
    EXPECT_STREQ("second", NCAP20UserProfileTypeGetDisplayName(&p.value));
    EXPECT_EQ("second", Str(NCAP20UserProfileTypeGetDisplayNameString(&p.value)));
    // Setting the same member twice does not disturb the word: the bit for DisplayName stays and
    // no other appears.
    EXPECT_EQ(0x1u, p.value.presence_);

    // Assigning a profile without Language destroys the target's.
    NCAP20UserProfileTypeSetLanguage(&p.value, "a language long enough to own a block");
    EXPECT_EQ(0x3u, p.value.presence_);
    Scoped<NCAP20UserProfileType> q(NCAP20UserProfileTypeDestruct);
    NCAP20UserProfileTypeConstructDefault(&q.value, a());
    NCAP20UserProfileTypeSetDisplayName(&q.value, "q");
    // Taken after q has been filled, so the assignment is the only step between the two counts.
    const size_t withLanguage = allocator_.liveBlocks();
    ASSERT_NE(nullptr, NCAP20UserProfileTypeAssign(&p.value, &q.value));
    EXPECT_EQ(0x1u, p.value.presence_);
    EXPECT_EQ(nullptr, NCAP20UserProfileTypeGetLanguage(&p.value));
    EXPECT_STREQ("q", NCAP20UserProfileTypeGetDisplayName(&p.value));
    EXPECT_GT(withLanguage, allocator_.liveBlocks());
    // Null for the record itself is allowed in this getter and gives null.
    EXPECT_EQ(nullptr, NCAP20UserProfileTypeGetDisplayName(nullptr));

    // Presence bits in table order; required members and the attribute own none in the word.
    Scoped<NCAP20ResponseMessage> r(NCAP20ResponseMessageDestruct);
    NCAP20ResponseMessageConstruct(&r.value, 1, NCAP20RESPONSECODETYPE_Error, a());
    // RequestID and ResponseCode are set by the constructor, yet the word is 0: required members
    // have no bit.
    EXPECT_EQ(0u, r.value.presence_);
    NCAP20ResponseMessageSetReasonText(&r.value, "t");
    EXPECT_EQ(0x2u, r.value.presence_);
    Scoped<NCAP20ResponseSelection> rs(NCAP20ResponseSelectionDestruct);
    NCAP20ResponseSelectionConstructDefault(&rs.value, a());
    NCAP20ResponseMessageSetResponseSelection(&r.value, &rs.value);
    // 0x2 for ReasonText plus 0x4 for the selection. The selection counts as present although none
    // of its alternatives is chosen.
    EXPECT_EQ(0x6u, r.value.presence_);
    // An empty list is still a list that was set, so the bit 0x8 appears in the next check.
    TextList none({});
    NCAP20ResponseMessageSetUnparsedWithString_(&r.value, &none.v);
    EXPECT_EQ(0xEu, r.value.presence_);
    NCAP20ResponseMessageSetReasonCode(&r.value, "c");
    // ReasonCode is set last and yet takes the lowest bit, which gives 0x8 + 0x4 + 0x2 + 0x1. The
    // bit depends on the place of the member and not on the order of the calls.
    EXPECT_EQ(0xFu, r.value.presence_);
    Scoped<NCAP20LectureStatusUpdateType> l(NCAP20LectureStatusUpdateTypeDestruct);
    NCAP20LectureStatusUpdateTypeConstructDefault(&l.value, a());
    // Setting false also marks the attribute as present. The bit is in the presence word of
    // attributes_, so the word of the record itself stays 0.
    EXPECT_NE(nullptr, NCAP20LectureStatusUpdateTypeSetMuteAudio(&l.value, false));
    EXPECT_EQ(0u, l.value.presence_);
    EXPECT_EQ(0x1u, l.value.attributes_.presence_);
    NCAP20LectureStatusUpdateTypeSetPresenterParticipantId(&l.value, "p");
    // PresenterParticipantId has the second bit; the first one, for a member that is not set here,
    // stays clear.
    EXPECT_EQ(0x2u, l.value.presence_);
    NCAP20LectureStatusUpdateTypeDestruct(&l.value);
    // Destruct resets both words, which is why the getter below finds nothing instead of an old
    // value.
    EXPECT_EQ(0u, l.value.presence_);
    EXPECT_EQ(0u, l.value.attributes_.presence_);
    EXPECT_EQ(nullptr, NCAP20LectureStatusUpdateTypeGetMuteAudio(&l.value));
    // Constructs the record again because Scoped will destruct it at the end of the test.
    NCAP20LectureStatusUpdateTypeConstructDefault(&l.value, a());

    // Kept texts come after the known members, unchanged, even when set first; strings are
    // escaped.
    Scoped<NCAP20UserProfileType> k(NCAP20UserProfileTypeDestruct);
    NCAP20UserProfileTypeConstructDefault(&k.value, a());
    TextList kept({"<a>x &amp; y</a>"});
    NCAP20UserProfileTypeSetUnparsedWithString_(&k.value, &kept.v);
    // In the strings of members "<", "&" and the double quote are escaped and ">" is not. The
    // "&amp;" in the kept text is left as it is and does not become "&amp;amp;".
    NCAP20UserProfileTypeSetLanguage(&k.value, "<&>\"");
    EXPECT_EQ("<UserProfile><Language>&lt;&amp;>&quot;</Language><a>x &amp; y</a></UserProfile>",
              EncodeOne(&k.value, NCAP20UserProfileTypeEncode, "UserProfile"));
}

TEST_F(Ncap20Test, EnumerationFamily)
{
    NCAP20MediaType type = NCAP20MEDIATYPE_Audio;
    RuxString text;
    RuxStringConstructCStr(&text, "video", a());
    // Names are compared with their case. Without a match the target keeps its earlier value, so a
    // caller that needs to notice this has to preset it.
    NCAP20MediaTypeConvXml2C(&type, &text);
    EXPECT_EQ(NCAP20MEDIATYPE_Audio, type);
    RuxStringAssignCStr(&text, "Video");
    NCAP20MediaTypeConvXml2C(&type, &text);
    EXPECT_EQ(NCAP20MEDIATYPE_Video, type);
    RuxStringDestruct(&text);

    // A value outside the table of names, used to see how each function reacts to it.
    const auto five = static_cast<NCAP20MediaType>(5);
    EXPECT_STREQ("ERROR!", NCAP20MediaTypeToString(five));
    EXPECT_STREQ("Recording", NCAP20MediaTypeToString(NCAP20MEDIATYPE_Recording));
    bool ok = false;
    EXPECT_EQ("<MediaType></MediaType>", EncodeOne(five, NCAP20MediaTypeEncode, "MediaType", &ok));
    // Writing the unknown value counts as a success and gives an empty element. The caller cannot
    // learn from the result that no name was found.
    EXPECT_TRUE(ok);
    RuxString out;
    RuxStringConstructCStr(&out, "x", a());
    // Here the unknown value is reported through null, and the string is left alone: the later
    // result "xApplication" still starts with the first "x" and has nothing between it and the
    // name.
    EXPECT_EQ(nullptr, NCAP20MediaTypeConvC2Xml(five, &out));
    EXPECT_EQ(&out, NCAP20MediaTypeConvC2Xml(NCAP20MEDIATYPE_Application, &out));
    EXPECT_EQ("xApplication", Str(&out));
    RuxStringDestruct(&out);
    EXPECT_TRUE(NCAP20MediaTypeValidate(&type));

    // The constants of the other enumerations follow their tables.
    EXPECT_STREQ("FeccEndpointUpdate",
                 NCAP20EventNotifyTypeToString(NCAP20EVENTNOTIFYTYPE_FeccEndpointUpdate));
    // The numbers are fixed here because code may pass them on as plain integers. Inserting a name
    // in the middle of a table would shift those after it.
    EXPECT_EQ(2u, static_cast<uint32_t>(NCAP20EVENTNOTIFYTYPE_FeccEndpointUpdate));
    EXPECT_EQ(7u, static_cast<uint32_t>(NCAP20CAMERACONTROLTYPE_PanRight));
    EXPECT_EQ(5u, static_cast<uint32_t>(NCAP20MEDIACONTROLCOMMANDTYPE_Unmute));
    EXPECT_STREQ("OK", NCAP20ResponseCodeTypeToString(NCAP20RESPONSECODETYPE_OK));

    // A camera command outside the table writes an empty element.
    Scoped<NCAP20CameraCommandType> c(NCAP20CameraCommandTypeDestruct);
    NCAP20CameraCommandTypeConstruct(&c.value, static_cast<NCAP20CameraControlType>(8), a());
    EXPECT_EQ("<CameraCommand><CameraContol></CameraContol></CameraCommand>",
              EncodeOne(&c.value, NCAP20CameraCommandTypeEncode, "CameraCommand"));
}

TEST_F(Ncap20Test, SelectionFamily)
{
    Scoped<NCAP20EventNotifyRequestSelection> s(NCAP20EventNotifyRequestSelectionDestruct);
    // 0 means that no alternative is chosen; the alternatives are numbered from 1.
    NCAP20EventNotifyRequestSelectionConstructDefault(&s.value, a());
    EXPECT_EQ(0u, NCAP20EventNotifyRequestSelectionGetSelection(&s.value));
    Scoped<NCAP20FeccEndpointListType> fecc(NCAP20FeccEndpointListTypeDestruct);
    NCAP20FeccEndpointListTypeConstruct(&fecc.value, a());
    TextList uris({"sip:a@example.org"});
    NCAP20FeccEndpointListTypeSetFeccEndpointUriWithString_(&fecc.value, &uris.v);
    Scoped<NCAP20ConferenceInfoUpdateType> info(NCAP20ConferenceInfoUpdateTypeDestruct);
    NCAP20ConferenceInfoUpdateTypeConstruct(&info.value, a());
    NCAP20ConferenceInfoUpdateTypeSetWebcasting(&info.value, true);
    ASSERT_NE(nullptr,
              NCAP20EventNotifyRequestSelectionSetFeccEndpointUpdate(&s.value, &fecc.value));
    EXPECT_EQ(1u, NCAP20EventNotifyRequestSelectionGetSelection(&s.value));
    // Setting another alternative replaces the first one. The list set before has to be released,
    // which the block count in the fixture checks.
    ASSERT_NE(nullptr,
              NCAP20EventNotifyRequestSelectionSetConferenceInfoUpdate(&s.value, &info.value));
    EXPECT_EQ(2u, NCAP20EventNotifyRequestSelectionGetSelection(&s.value));
    EXPECT_EQ(nullptr, NCAP20EventNotifyRequestSelectionGetFeccEndpointUpdate(&s.value));
    EXPECT_NE(nullptr, NCAP20EventNotifyRequestSelectionGetConferenceInfoUpdate(&s.value));
    EXPECT_EQ(nullptr, NCAP20EventNotifyRequestSelectionGetConferenceInfoUpdate(nullptr));

    // Tests the two valid numbers and the neighbours on both sides, 0 and 3.
    const struct
    {
        uint32_t value;
        const char* name;
    } names[] = {{0, "Unknown enum"},
                 {1, "NCAP20EVENTNOTIFYREQUESTSELECTION_feccEndpointUpdate"},
                 {2, "NCAP20EVENTNOTIFYREQUESTSELECTION_conferenceInfoUpdate"},
                 {3, "Unknown enum"}};
    for (const auto& n : names)
    {
        EXPECT_STREQ(n.name, NCAP20EventNotifyRequestSelectionGetSelectionName(n.value));
    }
    // The number follows the order in which Builder::Responses adds its bodies: BindUser is 1 and
    // ServerEventNotifyResponse is 8.
    EXPECT_STREQ("NCAP20RESPONSESELECTION_serverEventNotifyResponse",
                 NCAP20ResponseSelectionGetSelectionName(8));
    EXPECT_STREQ("NCAP20MESSAGESELECTION_extension", NCAP20MessageSelectionGetSelectionName(4));
    // Ten alternatives exist for requests in this test's Builder, so 11 is the first number behind
    // them.
    EXPECT_STREQ("Unknown enum", NCAP20RequestSelectionGetSelectionName(11));

    // A body whose selection is 0 writes its optional member and kept texts only.
    Scoped<NCAP20EventNotifyRequestSelection> none(NCAP20EventNotifyRequestSelectionDestruct);
    NCAP20EventNotifyRequestSelectionConstructDefault(&none.value, a());
    Scoped<NCAP20EventNotifyRequest> notify(NCAP20EventNotifyRequestDestruct);
    // The body is constructed from a selection without alternative. That is accepted, and the
    // writer leaves out the place where the alternative would be.
    NCAP20EventNotifyRequestConstruct(&notify.value, &none.value, a());
    NCAP20EventNotifyRequestSetResourceIdentifer(&notify.value, "conf:1");
    TextList kept({"<z>1</z>"});
    NCAP20EventNotifyRequestSetUnparsedWithString_(&notify.value, &kept.v);
    EXPECT_EQ("<EventNotify><ResourceIdentifer>conf:1</ResourceIdentifer><z>1</z></EventNotify>",
              EncodeOne(&notify.value, NCAP20EventNotifyRequestEncode, "EventNotify"));
    // Assigning a selection of another alternative replaces it.
    ASSERT_NE(nullptr, NCAP20EventNotifyRequestSelectionAssign(&none.value, &s.value));
    EXPECT_EQ(2u, NCAP20EventNotifyRequestSelectionGetSelection(&none.value));
    // The element name passed is empty. A selection has no element of its own, so the name in the
    // output is that of the chosen alternative.
    EXPECT_EQ("<ConferenceInfoUpdate><Webcasting>true</Webcasting></ConferenceInfoUpdate>",
              EncodeOne(&none.value, NCAP20EventNotifyRequestSelectionEncode, ""));
}

TEST_F(Ncap20Test, ListConstructorsRefuseAnEmptyList)
{
    NCAP20ControllableCameraType camera;
    // The "<" in the identifier checks that texts of records inside a list are escaped as well.
    NCAP20ControllableCameraTypeConstruct(&camera, "cam<0>", a());
    Scoped<NCAP20ControllableCameraCapabilityType> c(
        NCAP20ControllableCameraCapabilityTypeDestruct);
    ASSERT_NE(nullptr, NCAP20ControllableCameraCapabilityTypeConstruct(&c.value, &camera, 1, a()));
    NCAP20ControllableCameraTypeDestruct(&camera);
    EXPECT_EQ(
        "<ControllableCameraCapability><ControllableCamera><CameraIdentifier>cam&lt;0>"
        "</CameraIdentifier></ControllableCamera></ControllableCameraCapability>",
        EncodeOne(&c.value, NCAP20ControllableCameraCapabilityTypeEncode,
                  "ControllableCameraCapability"));

    const size_t before = allocator_.liveBlocks();
    NCAP20ControllableCameraCapabilityType cc;
    // The count decides: 0 is refused even though the pointer is not null.
    EXPECT_EQ(nullptr, NCAP20ControllableCameraCapabilityTypeConstruct(&cc, &camera, 0, a()));
    NCAP20BirrateLimitSet set;
    EXPECT_EQ(nullptr, NCAP20BirrateLimitSetConstruct(&set, nullptr, 0, a()));
    NCAP20MediaControlRequest mc;
    EXPECT_EQ(nullptr, NCAP20MediaControlRequestConstruct(&mc, NCAP20MEDIACONTROLCOMMANDTYPE_Mute,
                                                          nullptr, 0, a()));
    // A refused construction must not keep blocks. The three records above are therefore not
    // destructed.
    EXPECT_EQ(before, allocator_.liveBlocks());

    // The list writer writes one element per item.
    Scoped<RuxVector_NCAP20MediaChannelType> list(RuxVectorDestruct);
    RuxVectorConstructDefault(&list.value, a());
    // The bare form is used so that the channels have no kept text and the expected output
    // contains just the two members.
    Builder b(false, a());
    for (NCAP20MediaType t : {NCAP20MEDIATYPE_Video, NCAP20MEDIATYPE_Audio})
    {
        NCAP20MediaChannelType ch;
        b.MediaChannel(&ch, t, NCAP20MEDIASOURCETYPE_Remote);
        // The vector has to hold its own copy, since the channel is destructed on the next line
        // and the storage is used again in the next pass.
        RuxVectorPushBack(&list.value, &ch);
        NCAP20MediaChannelTypeDestruct(&ch);
    }
    EXPECT_EQ(
        "<MediaChannel><MediaType>Video</MediaType><MediaSource>Remote</MediaSource>"
        "</MediaChannel><MediaChannel><MediaType>Audio</MediaType><MediaSource>Remote"
        "</MediaSource></MediaChannel>",
        EncodeOne(&list.value, NCAP20MediaChannelTypeListEncode, "MediaChannel"));
}

// The six values differ from each other, so each getter is shown to return its own member.
TEST_F(Ncap20Test, JoinToLegacyMembersAndAttributeRecord)
{
    Message m = Read(
        "<Root><Request><RequestID>9</RequestID><JoinToLegacy><Token>t</Token>"
        "<Prefix>p</Prefix><FromUserName>u</FromUserName><FromExtNumber>1"
        "</FromExtNumber><ToExtension>2</ToExtension><EndpointGuid>g</EndpointGuid>"
        "</JoinToLegacy></Request></Root>",
        a());
    ASSERT_TRUE(m);
    const NCAP20JoinToLegacyRequestMembers* members =
        NCAP20JoinToLegacyRequestGetJoinToLegacyRequestMembers(
            NCAP20RequestSelectionGetJoinToLegacy(
                NCAP20RequestMessageGetRequestSelection(NCAP20MessageGetRequest(m.get()))));
    ASSERT_NE(nullptr, members);
    EXPECT_STREQ("t", NCAP20JoinToLegacyRequestMembersGetToken(members));
    EXPECT_STREQ("p", NCAP20JoinToLegacyRequestMembersGetPrefix(members));
    EXPECT_STREQ("u", NCAP20JoinToLegacyRequestMembersGetFromUserName(members));
    EXPECT_STREQ("1", NCAP20JoinToLegacyRequestMembersGetFromExtNumber(members));
    EXPECT_STREQ("2", NCAP20JoinToLegacyRequestMembersGetToExtension(members));
    EXPECT_STREQ("g", NCAP20JoinToLegacyRequestMembersGetEndpointGuid(members));

    // The attribute record on its own.
    NCAP20LectureStatusUpdateTypeAttributes x, y;
    NCAP20LectureStatusUpdateTypeAttributesConstructDefault(&x, a());
    EXPECT_EQ(0u, x.presence_);
    // The fields are set directly, without a setter. Value and presence bit have to be changed
    // together, because the value counts just when its bit is set.
    x.muteAudio = 1;
    x.presence_ = 1;
    ASSERT_NE(nullptr, NCAP20LectureStatusUpdateTypeAttributesConstructCopy(&y, &x));
    EXPECT_EQ(1u, y.presence_);
    EXPECT_EQ(1, y.muteAudio);
    NCAP20LectureStatusUpdateTypeAttributesConstructDefault(&x, a());
    NCAP20LectureStatusUpdateTypeAttributesAssign(&y, &x);
    // Assigning a record without the attribute removes it from the target, although the target had
    // it before.
    EXPECT_EQ(0u, y.presence_);
    NCAP20LectureStatusUpdateTypeAttributesDestruct(&x);
    NCAP20LectureStatusUpdateTypeAttributesDestruct(&y);
}

// ---- Allocation ----

TEST_F(Ncap20Test, CopyAssignAndDestroyOfEveryTypeLeaveNothing)
{
    for (bool full : {true, false})
    {
        Builder builder(full, a());
        std::vector<Message> all = builder.All();
        // Built in the opposite form, so the two lists have the same kinds of message at the same
        // index but different optional parts.
        Builder other(!full, a());
        std::vector<Message> others = other.All();
        ASSERT_EQ(all.size(), others.size());
        for (size_t i = 0; i < all.size(); ++i)
        {
            Scoped<NCAP20Message> copy(NCAP20MessageDestruct);
            ASSERT_NE(nullptr, NCAP20MessageConstructCopy(&copy.value, all[i].get()));
            EXPECT_TRUE(NCAP20MessageEqual(&copy.value, all[i].get()));
            // Onto a message of the same kind and onto one of another kind.
            ASSERT_NE(nullptr, NCAP20MessageAssign(others[i].get(), all[i].get()));
            EXPECT_TRUE(NCAP20MessageEqual(others[i].get(), all[i].get()));
            // The target lies seven places further and wraps around: with 25 messages, i = 0
            // assigns to others[7] and i = 20 to others[2]. Here the source is the copy, which
            // shows that a copy can itself be copied.
            ASSERT_NE(nullptr,
                      NCAP20MessageAssign(others[(i + 7) % all.size()].get(), &copy.value));
            EXPECT_EQ(Write(all[i].get()), Write(others[(i + 7) % all.size()].get()));
        }
    }
}

// The number of allocations that one call of f makes.
template <typename F>
size_t AllocationsOf(RuxTestAllocator& allocator, F f)
{
    // Uses the growth of the recorded list of sizes. The number of live blocks would not do,
    // because f releases what it allocated before it returns.
    const size_t before = allocator.sizes().size();
    f();
    return allocator.sizes().size() - before;
}

// First counts the allocations n of a successful run, then repeats the run n times, with the
// first, the second and so on up to the n-th allocation failing.
TEST_F(Ncap20Test, AllocationFailuresInTheReaderAndTheCopiesLeakNothing)
{
    for (const char* text : {kBindUserRequest, kBindUserResponse, kCameraIndication})
    {
        SCOPED_TRACE(text);
        Message clean(NCAP20MessageCreateFromXml(text, a()));
        ASSERT_TRUE(clean);
        // Includes the blocks of clean, which stays alive as the reference during the sweep. Each
        // attempt has to return to this number.
        const size_t held = allocator_.liveBlocks();
        const size_t n =
            AllocationsOf(allocator_, [&] { Message(NCAP20MessageCreateFromXml(text, a())); });
        // Guards against a sweep that proves nothing because hardly any allocation went through
        // the test allocator.
        ASSERT_GT(n, 10u);
        for (size_t k = 1; k <= n; ++k)
        {
            allocator_.failOnce(static_cast<long>(k));
            Message m(NCAP20MessageCreateFromXml(text, a()));
            // Disarms the failure at once. If the run stopped before the k-th allocation, the
            // failure would otherwise hit a later one that is not under test.
            allocator_.failOnce(0);
            // Two results are allowed: no message, or a message equal to the reference. A message
            // with parts missing fails the comparison.
            if (m)
            {
                EXPECT_TRUE(NCAP20MessageEqual(m.get(), clean.get())) << "k=" << k;
            }
            m.reset();
            EXPECT_EQ(held, allocator_.liveBlocks()) << "k=" << k;
        }
        clean.reset();
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
    Builder builder(true, a());
    // The messages are built before the first failure is armed, so the builders work with an
    // allocator that does not fail.
    for (const Message& source : builder.All())
    {
        // Counts the blocks of the Builder and of the whole list of messages, since both are alive
        // during the loop.
        const size_t held = allocator_.liveBlocks();
        const size_t n = AllocationsOf(allocator_,
                                       [&]
                                       {
                                           Scoped<NCAP20Message> copy(NCAP20MessageDestruct);
                                           NCAP20MessageConstructCopy(&copy.value, source.get());
                                       });
        for (size_t k = 1; k <= n; ++k)
        {
            // Not held in Scoped, because it may be destructed just when the construction
            // succeeded.
            NCAP20Message copy;
            allocator_.failOnce(static_cast<long>(k));
            const bool copied = NCAP20MessageConstructCopy(&copy, source.get()) != nullptr;
            allocator_.failOnce(0);
            if (copied)
            {
                EXPECT_TRUE(NCAP20MessageEqual(&copy, source.get())) << "k=" << k;
                NCAP20MessageDestruct(&copy);
            }
            // After a failed copy nothing was destructed here, so an equal count means that the
            // copy function released its partial work itself.
            EXPECT_EQ(held, allocator_.liveBlocks()) << "k=" << k;
        }
    }
}
}  // namespace
