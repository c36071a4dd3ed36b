#include "NabroClientPortalRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One field as the interface tables give it: its name, its width in bytes and its alignment (1 for
// texts and flags, 4 for 32-bit numbers, 8 for 64-bit ones and for the download's double), with
// the offset the declaration has.
struct Field
{
    const char* name;
    size_t width;
    size_t align;
    size_t actual;
};

struct Layout
{
    const char* record;
    size_t size;
    size_t actualSize;
    std::vector<Field> fields;
};

// Lays the fields out one after the other with natural alignment and compares every offset and
// the size (rounded up to the largest alignment).
void ExpectLayout(const Layout& layout)
{
    SCOPED_TRACE(layout.record);
    size_t at = 0;
    size_t largest = 1;
    for (const Field& field : layout.fields)
    {
        at = (at + field.align - 1) / field.align * field.align;
        EXPECT_EQ(field.actual, at) << field.name;
        at += field.width;
        largest = std::max(largest, field.align);
    }
    EXPECT_LE((at + largest - 1) / largest * largest, layout.size);
    EXPECT_EQ(layout.actualSize, layout.size);
}

#define F(type, member, width, align)                 \
    Field                                             \
    {                                                 \
#member, width, align, offsetof(type, member) \
    }
#define H(type) F(type, head, 16, 4)
}  // namespace

TEST(NabroClientPortalRecords, Layouts)
{
    using E = NabroClientPortalEntity;
    using P = NabroClientPortalParticipant;
    using FL = NabroClientPortalFeatureList;
    using CV = NabroClientPrivateSoapOutEventClientVersion;
    using FD = NabroClientPrivateSoapOutEventFileDownload;
    using BK = NabroClientPrivateSoapOutEventBrowserAccessKey;
    using J = NabroClientPrivateSoapOutEventJoin;
    using R = NabroClientPrivateSoapOutEventResult;
    using EN = NabroClientPrivateSoapOutEventEntity;
    using S = NabroClientPrivateSoapOutEventSearch;
    using PA = NabroClientPrivateSoapOutEventParticipants;
    using W = NabroClientPrivateSoapOutEventWebcastUrl;
    using SR = NabroClientPrivateSoapOutEventScheduledRoom;
    using IC = NabroClientPrivateSoapOutEventInviteContent;
    using CI = NabroClientPrivateSoapOutEventConferenceId;
    using AT = NabroClientPrivateSoapOutEventAuthToken;
    using PF = NabroClientPrivateSoapOutEventGetPortalFeatures;
    using B = NabroClientPrivateSoapOutEventLoginWelcomeBanner;
    using MU = NabroClientPrivateSoapOutEventModeratorUrl;
    using RA = NabroClientPrivateSoapOutEventRoomAccessOptions;
    using RI = NabroClientPrivateSoapOutEventRecorderId;
    using RP = NabroClientPrivateSoapOutEventRecordingProfiles;
    using PP = NabroClientPrivateSoapOutEventPortalPrefix;
    using CP = NabroClientPrivateSoapOutEventChangePasswordUrl;
    using M = NabroClientPrivateSoapOutEventMute;
    using LT = NabroClientPrivateSoapOutEventGetLoginType;
    using VS = NabroClientOutEventClientVersionOnServer;
    using LI = NabroClientOutEventLogIn;
    using SO = NabroClientOutEventSignedOut;
    using RL = NabroClientOutEventRoomLink;
    using SI = NabroClientSignedInRecord;
    using HD = NabroClientPrivateSoapOutEvent;
    const Layout layouts[] = {
        {"head",
         16,
         sizeof(HD),
         {F(HD, requestCode, 4, 4), F(HD, pluginResult, 4, 4), F(HD, httpStatus, 4, 4),
          F(HD, requestId, 4, 4)}},
        {"entity",
         1164,
         sizeof(E),
         {F(E, entityID, 129, 1),      F(E, participantID, 129, 1), F(E, entityType, 4, 4),
          F(E, ownerID, 129, 1),       F(E, displayName, 128, 1),   F(E, extension, 64, 1),
          F(E, emailAddress, 128, 1),  F(E, tenant, 128, 1),        F(E, language, 6, 1),
          F(E, memberStatus, 4, 4),    F(E, memberMode, 4, 4),      F(E, canCallDirect, 1, 1),
          F(E, canJoinMeeting, 1, 1),  F(E, roomStatus, 4, 4),      F(E, roomURL, 257, 1),
          F(E, isLocked, 1, 1),        F(E, hasPIN, 1, 1),          F(E, roomPIN, 17, 1),
          F(E, hasModeratorPIN, 1, 1), F(E, moderatorPIN, 17, 1),   F(E, canControl, 1, 1),
          F(E, isInMyContacts, 1, 1),  F(E, audio, 1, 1),           F(E, video, 1, 1),
          F(E, appshare, 1, 1)}},
        {"participant",
         1424,
         sizeof(P),
         {F(P, entity, 1164, 4), F(P, reserved, 257, 1), F(P, isGuest, 1, 1)}},
        {"feature list", 132, sizeof(FL), {F(FL, count, 4, 4), F(FL, features, 128, 4)}},
        {"client version",
         988,
         sizeof(CV),
         {H(CV), F(CV, flag, 1, 1), F(CV, currentTag, 32, 1), F(CV, installerUri, 936, 1)}},
        {"file download",
         2088,
         sizeof(FD),
         {H(FD), F(FD, downloadState, 4, 4), F(FD, progressPercent, 8, 8), F(FD, fileHandle, 8, 8),
          F(FD, targetPath, 512, 1)}},
        {"browser access key", 276, sizeof(BK), {H(BK), F(BK, browserAccessKey, 257, 1)}},
        {"join", 24, sizeof(J), {H(J), F(J, result, 4, 4), F(J, faultType, 4, 4)}},
        {"result", 20, sizeof(R), {H(R), F(R, result, 4, 4)}},
        {"entity payload", 1184, sizeof(EN), {H(EN), F(EN, result, 4, 4), F(EN, entity, 1164, 4)}},
        {"search",
         11672,
         sizeof(S),
         {H(S), F(S, total, 4, 4), F(S, start, 4, 4), F(S, count, 4, 4), F(S, result, 4, 4),
          F(S, entities, 11640, 4)}},
        {"participants",
         14272,
         sizeof(PA),
         {H(PA), F(PA, total, 4, 4), F(PA, start, 4, 4), F(PA, result, 4, 4), F(PA, count, 4, 4),
          F(PA, participants, 14240, 4)}},
        {"webcast URL",
         280,
         sizeof(W),
         {H(W), F(W, result, 4, 4), F(W, webcastURL, 257, 1), F(W, hasWebcastPIN, 1, 1)}},
        {"scheduled room",
         3300,
         sizeof(SR),
         {H(SR), F(SR, result, 4, 4), F(SR, extension, 17, 1), F(SR, PIN, 5, 1),
          F(SR, inviteContent, 1500, 1), F(SR, inviteSubject, 1500, 1), F(SR, roomURL, 257, 1)}},
        {"invitation",
         3020,
         sizeof(IC),
         {H(IC), F(IC, result, 4, 4), F(IC, content, 1500, 1), F(IC, subject, 1500, 1)}},
        {"conference id",
         152,
         sizeof(CI),
         {H(CI), F(CI, result, 4, 4), F(CI, conferenceID, 129, 1)}},
        {"auth token", 280, sizeof(AT), {H(AT), F(AT, result, 4, 4), F(AT, authToken, 257, 1)}},
        {"portal features",
         152,
         sizeof(PF),
         {H(PF), F(PF, result, 4, 4), F(PF, featureList, 132, 4)}},
        {"banners",
         5144,
         sizeof(B),
         {H(B), F(B, loginBanner, 2048, 1), F(B, welcomeBanner, 2048, 1),
          F(B, passwordExpiryDate, 64, 1), F(B, loginAttemptCount, 4, 4), F(B, result, 4, 4),
          F(B, loginAttempts, 960, 1)}},
        {"moderator URL",
         280,
         sizeof(MU),
         {H(MU), F(MU, result, 4, 4), F(MU, moderatorURL, 257, 1), F(MU, hasModeratorPIN, 1, 1)}},
        {"room access options",
         320,
         sizeof(RA),
         {H(RA), F(RA, result, 4, 4), F(RA, reserved, 4, 4), F(RA, roomURL, 257, 1),
          F(RA, extension, 17, 1), F(RA, PIN, 5, 1), F(RA, dialInNumber, 15, 1)}},
        {"recorder id", 156, sizeof(RI), {H(RI), F(RI, result, 4, 4), F(RI, recorderID, 4, 4)}},
        {"recording profiles",
         2072,
         sizeof(RP),
         {H(RP), F(RP, result, 4, 4), F(RP, profileCount, 4, 4), F(RP, profiles, 2048, 1)}},
        {"portal prefix", 40, sizeof(PP), {H(PP), F(PP, result, 4, 4), F(PP, portalPrefix, 17, 1)}},
        {"hand", 16, sizeof(HD), {}},
        {"change password",
         280,
         sizeof(CP),
         {H(CP), F(CP, result, 4, 4), F(CP, changePasswordURL, 257, 1)}},
        {"mute", 24, sizeof(M), {H(M), F(M, muteState, 1, 1), F(M, result, 4, 4)}},
        {"login type",
         284,
         sizeof(LT),
         {H(LT), F(LT, result, 4, 4), F(LT, loginURL, 257, 1), F(LT, loginType, 4, 4)}},
        {"client version on server",
         296,
         sizeof(VS),
         {F(VS, value, 4, 4), F(VS, currentTag, 32, 1), F(VS, installerUri, 257, 1)}},
        {"login",
         392,
         sizeof(LI),
         {F(LI, result, 4, 4), F(LI, portalAddress, 257, 1), F(LI, userName, 128, 1),
          F(LI, reserved, 3, 1)}},
        {"linked",
         4,
         sizeof(NabroClientOutEventLinked),
         {F(NabroClientOutEventLinked, status, 4, 4)}},
        {"signed out",
         12,
         sizeof(SO),
         {F(SO, cause, 4, 4), F(SO, status, 4, 4), F(SO, guest, 4, 4)}},
        {"room link",
         268,
         sizeof(RL),
         {F(RL, result, 4, 4), F(RL, stage, 4, 4), F(RL, text, 257, 1), F(RL, reserved, 3, 1)}},
        {"signed in",
         5944,
         sizeof(SI),
         {F(SI, nmHost, 192, 1),
          F(SI, nmPort, 8, 1),
          F(SI, userName, 190, 1),
          F(SI, pak, 257, 1),
          F(SI, portalAddress, 128, 1),
          F(SI, portalVersion, 256, 1),
          F(SI, nmIdentity, 64, 1),
          F(SI, locationTag, 40, 1),
          F(SI, clientIpAddress, 48, 1),
          F(SI, zero, 1, 1),
          F(SI, proxyKind, 4, 4),
          F(SI, proxyHosts, 1024, 1),
          F(SI, proxyPorts, 64, 1),
          F(SI, reverseProxyHosts, 1024, 1),
          F(SI, reverseProxyPorts, 64, 1),
          F(SI, passphrase, 1024, 1),
          F(SI, token, 1024, 1),
          F(SI, proxyEntryCount, 4, 4),
          F(SI, tlsTransport, 4, 4),
          F(SI, guestLogin, 1, 1),
          F(SI, showDialPad, 1, 1),
          F(SI, showStartMeeting, 1, 1),
          F(SI, guestID, 4, 4)}},
    };
    for (const Layout& layout : layouts) ExpectLayout(layout);
    // Slots inside the arrays: each feature pair fills 8 bytes, each login attempt 192.
    EXPECT_EQ(sizeof(NabroClientPortalFeature), 8u);
    EXPECT_EQ(sizeof(NabroClientPrivateLoginAttempt), 192u);
    EXPECT_EQ(sizeof(NabroClientPrivateRecordingProfile), 128u);
}
