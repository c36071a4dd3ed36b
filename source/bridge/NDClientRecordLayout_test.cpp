// The records the client bridge reads from and writes to the client library, beside the library's
// own declaration of each (the one its writer and reader use): every field of the bridge's record
// at the library's offset, of the library's width and of the same kind of value, in one table.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "NDClientRecord.h"
// The library's headers use "slots" as a name; the precompiled Qt headers made it a keyword.
#undef slots
#include "internal/AppLogicAudio.h"
#include "internal/AppLogicInfoRequests.h"
#include "internal/AppLogicSharing.h"

namespace
{
// The kind of the values a field holds: texts, unsigned or signed numbers of a width, floats;
// an array counts by its elements.
template <typename Field>
std::string KindOf()
{
    using Element = std::remove_all_extents_t<Field>;
    if constexpr (std::is_same_v<Element, char>)
        return "text";
    else if constexpr (std::is_floating_point_v<Element>)
        return "float" + std::to_string(8 * sizeof(Element));
    else if constexpr (std::is_integral_v<Element>)
        return std::string(std::is_signed_v<Element> ? "int" : "uint") +
               std::to_string(8 * sizeof(Element));
    else
        return "record" + std::to_string(sizeof(Element));
}

struct Side
{
    size_t offset;
    size_t size;
    std::string kind;
};

struct FieldRow
{
    const char* bridge;
    const char* library;
    Side ours;
    Side theirs;
};

#define ND_SIDE(Record, field, base)                                                               \
    Side                                                                                           \
    {                                                                                              \
        (base) + offsetof(Record, field), sizeof(Record::field), KindOf<decltype(Record::field)>() \
    }
// The bridge's field beside the library's; base is where the library's part starts in the record.
#define ND_FIELD(Ours, ourField, Theirs, theirField, base)                        \
    FieldRow                                                                      \
    {                                                                             \
#Ours "." #ourField, #Theirs "." #theirField, ND_SIDE(Ours, ourField, 0), \
            ND_SIDE(Theirs, theirField, base)                                     \
    }
#define ND_SAME(Ours, Theirs, field) ND_FIELD(Ours, field, Theirs, field, 0)

struct RecordRow
{
    const char* bridge;
    size_t ours;
    size_t theirs;
};
}  // namespace

TEST(NDClientRecordLayout, EveryFieldSitsWhereTheLibrarysRecordHasItAndHoldsItsKind)
{
    constexpr size_t kDesktops = kAppWindowsAndDesktopsWindowPart;
    const std::vector<FieldRow> rows = {
        // GET_WINDOW_SHARES and SET_WINDOW_SHARES.
        ND_FIELD(NabroClientRequestWindowShares, operation, AppWindowSharesRecord, requestType, 0),
        ND_FIELD(NabroClientRequestWindowShares, shareUris, AppWindowSharesRecord, uris, 0),
        ND_FIELD(NabroClientRequestWindowShares, sharerNames, AppWindowSharesRecord, names, 0),
        ND_FIELD(NabroClientRequestWindowShares, count, AppWindowSharesRecord, numShares, 0),
        ND_FIELD(NabroClientRequestWindowShares, currentIndex, AppWindowSharesRecord, currentShare,
                 0),
        ND_FIELD(NabroClientRequestWindowShares, application, AppWindowSharesRecord, eventUri, 0),
        ND_FIELD(NabroClientRequestWindowShares, newIndex, AppWindowSharesRecord, newShare, 0),
        // GET_WINDOWS_AND_DESKTOPS: the screens, after the window part the library passes over.
        ND_FIELD(NabroClientRequestGetWindowsAndDesktops, screenCount,
                 AppWindowsAndDesktopsDesktops, count, kDesktops),
        ND_FIELD(NabroClientRequestGetWindowsAndDesktops, screenNames,
                 AppWindowsAndDesktopsDesktops, names, kDesktops),
        ND_FIELD(NabroClientRequestGetWindowsAndDesktops, screenIds, AppWindowsAndDesktopsDesktops,
                 ids, kDesktops),
        ND_FIELD(NabroClientRequestGetWindowsAndDesktops, screenRects,
                 AppWindowsAndDesktopsDesktops, rects, kDesktops),
        ND_FIELD(NabroClientRequestGetWindowsAndDesktops, workAreas, AppWindowsAndDesktopsDesktops,
                 workAreas, kDesktops),
        ND_FIELD(NabroClientRequestGetWindowsAndDesktops, nativeSizes,
                 AppWindowsAndDesktopsDesktops, dpi, kDesktops),
        ND_FIELD(NabroClientScreenRect, x, AppLogicDesktopRect, x, 0),
        ND_FIELD(NabroClientScreenRect, y, AppLogicDesktopRect, y, 0),
        ND_FIELD(NabroClientScreenRect, width, AppLogicDesktopRect, width, 0),
        ND_FIELD(NabroClientScreenRect, height, AppLogicDesktopRect, height, 0),
        ND_FIELD(NabroClientNativeScreenSize, width, AppLogicDesktopDpi, horizontal, 0),
        ND_FIELD(NabroClientNativeScreenSize, height, AppLogicDesktopDpi, vertical, 0),
        ND_FIELD(NabroClientNativeScreenSize, flag, AppLogicDesktopDpi, primary, 0),
        // GET_CONNECTIVITY_INFO.
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, managerAddress),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, managerPort),
        ND_FIELD(NDSignInConnectivityRecord, secure, AppConnectivityInfoRecord, secured, 0),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, managerIdentity),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, userId),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, portalAddress),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, portalVersion),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, locationTag),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, mediaProxyAddress),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, mediaProxyPort),
        ND_FIELD(NDSignInConnectivityRecord, guest, AppConnectivityInfoRecord, guestSignIn, 0),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, externalAddress),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, proxyKind),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, reverseProxyAddress),
        ND_SAME(NDSignInConnectivityRecord, AppConnectivityInfoRecord, reverseProxyPort),
        // GET_CURRENT_USER, as the sign-in reads it whole and the status page its first field.
        ND_SAME(NDSignInCurrentUserRecord, AppCurrentUserRecord, userId),
        ND_SAME(NDSignInCurrentUserRecord, AppCurrentUserRecord, displayName),
        ND_SAME(NDSignInCurrentUserRecord, AppCurrentUserRecord, entityId),
        ND_SAME(NDSignInCurrentUserRecord, AppCurrentUserRecord, extension),
        ND_SAME(NDSignInCurrentUserRecord, AppCurrentUserRecord, emailAddress),
        ND_SAME(NDSignInCurrentUserRecord, AppCurrentUserRecord, roomUrl),
        ND_SAME(NDSignInCurrentUserRecord, AppCurrentUserRecord, hasPin),
        ND_SAME(NDSignInCurrentUserRecord, AppCurrentUserRecord, roomPin),
        ND_SAME(NDSignInCurrentUserRecord, AppCurrentUserRecord, hasModeratorPin),
        ND_SAME(NDSignInCurrentUserRecord, AppCurrentUserRecord, moderatorPin),
        ND_SAME(NDConfigurationCurrentUserRecord, AppCurrentUserRecord, userId),
        // GET_CURRENT_SESSION_DISPLAY_INFO, read by the status page and the conference activity.
        ND_FIELD(NDConfigurationDisplayInfoRecord, kind, AppSessionDisplayInfoRecord, kind, 0),
        ND_FIELD(NDConfigurationDisplayInfoRecord, text, AppSessionDisplayInfoRecord, name, 0),
        ND_FIELD(NDBridgeActivityDisplayInfoRecord, sessionKind, AppSessionDisplayInfoRecord, kind,
                 0),
        ND_FIELD(NDBridgeActivityDisplayInfoRecord, text, AppSessionDisplayInfoRecord, name, 0),
        // CHECK_RECOMMENDED and GET_ECHO_RECOMMENDATION.
        ND_FIELD(NDConfigurationTripleRecord, first, AppDeviceRecommendationRecord, type, 0),
        ND_FIELD(NDConfigurationTripleRecord, second, AppDeviceRecommendationRecord, index, 0),
        ND_FIELD(NDConfigurationTripleRecord, result, AppDeviceRecommendationRecord, recommended,
                 0),
        ND_FIELD(NDConfigurationTripleRecord, first, AppEchoRecommendationRecord, speakerIndex, 0),
        ND_FIELD(NDConfigurationTripleRecord, second, AppEchoRecommendationRecord, microphoneIndex,
                 0),
        ND_FIELD(NDConfigurationTripleRecord, result, AppEchoRecommendationRecord, notRecommended,
                 0),
    };
    for (const FieldRow& row : rows)
    {
        SCOPED_TRACE(std::string(row.bridge) + " / " + row.library);
        EXPECT_EQ(row.theirs.offset, row.ours.offset);
        EXPECT_EQ(row.theirs.size, row.ours.size);
        EXPECT_EQ(row.theirs.kind, row.ours.kind);
    }

    // The records as wholes: the bridge passes the library's size.
    const std::vector<RecordRow> records = {
        {"window shares", sizeof(NabroClientRequestWindowShares), sizeof(AppWindowSharesRecord)},
        {"windows and desktops", sizeof(NabroClientRequestGetWindowsAndDesktops),
         kDesktops + sizeof(AppWindowsAndDesktopsDesktops)},
        {"screen rectangle", sizeof(NabroClientScreenRect), sizeof(AppLogicDesktopRect)},
        {"screen size", sizeof(NabroClientNativeScreenSize), sizeof(AppLogicDesktopDpi)},
        {"connectivity", sizeof(NDSignInConnectivityRecord), sizeof(AppConnectivityInfoRecord)},
        {"current user (sign-in)", sizeof(NDSignInCurrentUserRecord), sizeof(AppCurrentUserRecord)},
        {"current user (status page)", sizeof(NDConfigurationCurrentUserRecord),
         sizeof(AppCurrentUserRecord)},
        {"display info (status page)", sizeof(NDConfigurationDisplayInfoRecord),
         sizeof(AppSessionDisplayInfoRecord)},
        {"display info (activity)", sizeof(NDBridgeActivityDisplayInfoRecord),
         sizeof(AppSessionDisplayInfoRecord)},
        {"device recommendation", sizeof(NDConfigurationTripleRecord),
         sizeof(AppDeviceRecommendationRecord)},
        {"echo recommendation", sizeof(NDConfigurationTripleRecord),
         sizeof(AppEchoRecommendationRecord)},
    };
    for (const RecordRow& row : records)
    {
        SCOPED_TRACE(row.bridge);
        EXPECT_EQ(row.theirs, row.ours);
    }
    // The window part ends where the screens begin.
    EXPECT_EQ(kDesktops, offsetof(NabroClientRequestGetWindowsAndDesktops, screenCount));
}
