#pragma once
// Test support for the replicated tables: owned texts, messages, items written as one line of
// text so whole result lists compare at once, and one adapter per device table so the camera and
// recorder tests run the same code.

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "RuxCsConfDataCameraData.h"
#include "RuxCsConfDataMessage.h"
#include "RuxCsConfDataParticipantData.h"
#include "RuxCsConfDataRecorderData.h"
#include "RuxCsConfDataRouterData.h"

namespace rux::confdatatest
{
using Opt = std::optional<std::string>;

// Texts owned by the test (default allocator), destroyed with the pool; nullopt gives null.
class Pool
{
public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool()
    {
        for (auto& s : strings_) RuxStringDestruct(&s);
    }
    const RuxString* operator()(const Opt& text)
    {
        if (!text)
            return nullptr;
        strings_.emplace_back();
        RuxStringConstructCStrLen(&strings_.back(), text->data(), text->size(),
                                  RuxAllocatorGetDefault());
        return &strings_.back();
    }

private:
    std::deque<RuxString> strings_;
};

inline std::string Text(const RuxString* s)
{
    return s ? "'" + std::string(RuxStringData(s), RuxStringLength(s)) + "'" : "-";
}

inline std::string Text(const Opt& s)
{
    return s ? "'" + *s + "'" : "-";
}

inline const char* TypeName(uint32_t type)
{
    static const char* const names[] = {"Remove", "Change", "Add", "Other"};
    return type < 4 ? names[type] : "?";
}

struct Message
{
    explicit Message(uint32_t type = RUXCSCONFDATAPARSERMESSAGETYPES_Notify)
    {
        RuxCsConfDataMessageConstruct(&m, 1, type);
    }
    ~Message() { RuxCsConfDataParserMessageDestruct(&m); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    RuxCsConfDataParserMessage m;
};

template <typename List>
struct ItemList
{
    explicit ItemList(RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        RuxVectorConstructDefault(&v, allocator);
    }
    ~ItemList() { RuxVectorDestruct(&v); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    List v;
};

// ---- Cameras and recorders ----

struct DeviceItem
{
    uint32_t type;
    Opt altId, id;
    std::array<Opt, 5> members;  // name, type, control, source, status
    Opt participantUri;
};

struct CameraApi
{
    using Data = RuxCsConfDataCameraData;
    using Entry = RuxCsConfDataCameraEntry;
    using List = RuxCsConfDataCameraList;
    static constexpr bool kCounts = false;
    static constexpr const char* kNoun = "camera";
    static constexpr const char* kStem = "Camera";
    static constexpr auto Construct = RuxCsConfDataCameraDataConstruct;
    static constexpr auto Destruct = RuxCsConfDataCameraDataDestruct;
    static constexpr auto Clear = RuxCsConfDataCameraDataClear;
    static constexpr auto GetSize = RuxCsConfDataCameraDataGetSize;
    static constexpr auto Find = RuxCsConfDataCameraDataFind;
    static constexpr auto GetList = RuxCsConfDataCameraDataGetList;
    static constexpr auto Add = RuxCsConfDataCameraDataAddWithResultList;
    static constexpr auto Remove = RuxCsConfDataCameraDataRemoveWithResultList;
    static constexpr auto Change = RuxCsConfDataCameraDataChangeWithResultList;
    static constexpr auto Notify = RuxCsConfDataCameraDataRecvdNotify;
    static constexpr auto Publish = RuxCsConfDataCameraDataRecvdPublish;
    static constexpr auto EndpointAdded = RuxCsConfDataCameraDataEndpointAdded;
    static constexpr auto EndpointLeft = RuxCsConfDataCameraDataEndpointLeft;
    static constexpr auto CascadeAdded = RuxCsConfDataCameraDataCascadeAdded;
    static constexpr auto CascadeLeft = RuxCsConfDataCameraDataCascadeLeft;
    static constexpr auto ListAdd = RuxCsConfDataMessageCameraListAdd;
    static constexpr auto ListGetInfo = RuxCsConfDataMessageCameraListGetInfo;
    static constexpr auto AddTable = RuxCsConfDataMessageAddCameraTable;
    static constexpr auto GetTable = RuxCsConfDataMessageGetCameraTable;
    static constexpr auto GetTableFull = RuxCsConfDataMessageGetCameraTableFull;
    static const RuxString* Id(const Entry* e) { return &e->CameraId; }
    static const RuxString* Member(const Entry* e, size_t k)
    {
        const RuxString* m[] = {&e->CameraName, &e->CameraType, &e->CameraControl, &e->CameraSource,
                                &e->CameraStatus};
        return m[k];
    }
};

struct RecorderApi
{
    using Data = RuxCsConfDataRecorderData;
    using Entry = RuxCsConfDataRecorderEntry;
    using List = RuxCsConfDataRecorderList;
    static constexpr bool kCounts = true;
    static constexpr const char* kNoun = "recorder";
    static constexpr const char* kStem = "Recorder";
    static constexpr auto Construct = RuxCsConfDataRecorderDataConstruct;
    static constexpr auto Destruct = RuxCsConfDataRecorderDataDestruct;
    static constexpr auto Clear = RuxCsConfDataRecorderDataClear;
    static constexpr auto GetSize = RuxCsConfDataRecorderDataGetSize;
    static constexpr auto Find = RuxCsConfDataRecorderDataFind;
    static constexpr auto GetList = RuxCsConfDataRecorderDataGetList;
    static constexpr auto Add = RuxCsConfDataRecorderDataAddWithResultList;
    static constexpr auto Remove = RuxCsConfDataRecorderDataRemoveWithResultList;
    static constexpr auto Change = RuxCsConfDataRecorderDataChangeWithResultList;
    static constexpr auto Notify = RuxCsConfDataRecorderDataRecvdNotify;
    static constexpr auto Publish = RuxCsConfDataRecorderDataRecvdPublish;
    static constexpr auto EndpointAdded = RuxCsConfDataRecorderDataEndpointAdded;
    static constexpr auto EndpointLeft = RuxCsConfDataRecorderDataEndpointLeft;
    static constexpr auto CascadeAdded = RuxCsConfDataRecorderDataCascadeAdded;
    static constexpr auto CascadeLeft = RuxCsConfDataRecorderDataCascadeLeft;
    static constexpr auto ListAdd = RuxCsConfDataMessageRecorderListAdd;
    static constexpr auto ListGetInfo = RuxCsConfDataMessageRecorderListGetInfo;
    static constexpr auto AddTable = RuxCsConfDataMessageAddRecorderTable;
    static constexpr auto GetTable = RuxCsConfDataMessageGetRecorderTable;
    static constexpr auto GetTableFull = RuxCsConfDataMessageGetRecorderTableFull;
    static const RuxString* Id(const Entry* e) { return &e->RecorderId; }
    static const RuxString* Member(const Entry* e, size_t k)
    {
        const RuxString* m[] = {&e->RecorderName, &e->RecorderType, &e->RecorderControl,
                                &e->RecorderSource, &e->RecorderStatus};
        return m[k];
    }
};

// "Add 'a'|'1' 'n' 't' 'c' 's' 'st' 'u'", with "-" for an absent member.
inline std::string DeviceLine(uint32_t type, const std::string& altId, const std::string& id,
                              const std::array<std::string, 6>& rest)
{
    std::string line = std::string(TypeName(type)) + " " + altId + "|" + id;
    for (const auto& r : rest) line += " " + r;
    return line;
}

template <typename Api>
std::vector<std::string> DeviceLines(const typename Api::List* list)
{
    std::vector<std::string> lines;
    for (size_t i = 0; list && i < RuxVectorSize(list); ++i)
    {
        uint32_t type = 99;
        const RuxString *altId, *id, *m[5], *uri;
        if (!Api::ListGetInfo(list, i, &type, &altId, &id, &m[0], &m[1], &m[2], &m[3], &m[4], &uri))
        {
            lines.push_back("(unreadable)");
            continue;
        }
        lines.push_back(
            DeviceLine(type, Text(altId), Text(id),
                       {Text(m[0]), Text(m[1]), Text(m[2]), Text(m[3]), Text(m[4]), Text(uri)}));
    }
    return lines;
}

template <typename Api>
void PutDeviceTable(RuxCsConfDataParserMessage* m, bool full, const std::vector<DeviceItem>& items)
{
    Pool s;
    ItemList<typename Api::List> list;
    for (const auto& it : items)
        Api::ListAdd(&list.v, it.type, s(it.altId.value_or("")), s(it.id.value_or("")),
                     s(it.members[0]), s(it.members[1]), s(it.members[2]), s(it.members[3]),
                     s(it.members[4]), s(it.participantUri));
    Api::AddTable(m, full, &list.v);
}

// What an operation put into a result message.
struct Reported
{
    bool present = false;
    bool full = false;
    std::vector<std::string> lines;
    bool operator==(const Reported&) const = default;
};

template <typename Api>
Reported DeviceReported(const RuxCsConfDataParserMessage* m)
{
    Reported r;
    r.present = Api::GetTableFull(m, &r.full);
    const typename Api::List* list = nullptr;
    if (r.present && Api::GetTable(m, &list))
        r.lines = DeviceLines<Api>(list);
    return r;
}

// ---- Participants ----

struct ParticipantItem
{
    uint32_t type;
    Opt altId, endpointId, participantUri, userId;
    std::optional<uint32_t> clientType, clearance, job;
    std::optional<bool> video, audio, share;
};

inline ParticipantItem Item(uint32_t type, const std::string& altId)
{
    ParticipantItem item{type,         altId,        std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt};
    return item;
}

// A participant with every value the table requires: endpoint "ep-" + altId, client type 0,
// the given clearance and blocks, job 0.
inline ParticipantItem FullParticipant(const std::string& altId, const std::string& uri,
                                       uint32_t clearance = 0, bool video = false,
                                       bool audio = false, bool share = false)
{
    ParticipantItem item = Item(RUXCSCONFDATAPARSERITEMTYPE_Add, altId);
    item.endpointId = "ep-" + altId;
    item.participantUri = uri;
    item.clientType = 0;
    item.clearance = clearance;
    item.job = 0;
    item.video = video;
    item.audio = audio;
    item.share = share;
    return item;
}

inline std::string ValueText(const uint32_t* v)
{
    return v ? std::to_string(*v) : "-";
}

inline std::string BoolText(const RuxBool* v)
{
    return v ? (*v ? "1" : "0") : "-";
}

inline std::vector<std::string> ParticipantLines(const RuxCsConfDataParticipantList* list)
{
    std::vector<std::string> lines;
    for (size_t i = 0; list && i < RuxVectorSize(list); ++i)
    {
        uint32_t type = 99;
        const RuxString *altId, *endpoint, *user, *uri;
        const uint32_t *ct, *cl, *job;
        const RuxBool *v, *a, *s;
        if (!RuxCsConfDataMessageParticipantListGetInfo(list, i, &type, &altId, &endpoint, &user,
                                                        &ct, &cl, &job, &v, &a, &s, &uri))
        {
            lines.push_back("(unreadable)");
            continue;
        }
        lines.push_back(std::string(TypeName(type)) + " " + Text(altId) + " ep=" + Text(endpoint) +
                        " uri=" + Text(uri) + " user=" + Text(user) + " ct=" + ValueText(ct) +
                        " cl=" + ValueText(cl) + " job=" + ValueText(job) + " v=" + BoolText(v) +
                        " a=" + BoolText(a) + " s=" + BoolText(s));
    }
    return lines;
}

inline void PutParticipantTable(RuxCsConfDataParserMessage* m, bool full,
                                const std::vector<ParticipantItem>& items)
{
    Pool s;
    ItemList<RuxCsConfDataParticipantList> list;
    for (const auto& it : items)
    {
        const uint32_t ct = it.clientType.value_or(0), cl = it.clearance.value_or(0),
                       job = it.job.value_or(0);
        const RuxBool v = it.video.value_or(false), a = it.audio.value_or(false),
                      sh = it.share.value_or(false);
        RuxCsConfDataMessageParticipantListAdd(
            &list.v, it.type, s(it.altId.value_or("")), s(it.endpointId), s(it.userId),
            it.clientType ? &ct : nullptr, it.clearance ? &cl : nullptr, it.job ? &job : nullptr,
            it.video ? &v : nullptr, it.audio ? &a : nullptr, it.share ? &sh : nullptr,
            s(it.participantUri));
    }
    RuxCsConfDataMessageAddParticipantTable(m, full, &list.v);
}

inline Reported ParticipantReported(const RuxCsConfDataParserMessage* m)
{
    Reported r;
    r.present = RuxCsConfDataMessageGetParticipantTableFull(m, &r.full);
    const RuxCsConfDataParticipantList* list = nullptr;
    if (r.present && RuxCsConfDataMessageGetParticipantTable(m, &list))
        r.lines = ParticipantLines(list);
    return r;
}

// ---- Routers ----

// One on-join request of a router item: nullopt indication leaves it out.
struct OnJoin
{
    std::optional<uint32_t> indication;
    int64_t age = 0;
};

struct RouterItem
{
    uint32_t type;
    std::string routerId;
    std::array<OnJoin, 5> requests;  // video block, audio block, share block, video off, audio off
};

// "Add 'r1' Active/5 - DC/0 - -": each request as indication/age, "-" when absent.
inline std::vector<std::string> RouterLines(const RuxCsConfDataRouterList* list)
{
    std::vector<std::string> lines;
    static const char* const names[] = {"DC", "Active", "Cleared"};
    for (size_t i = 0; list && i < RuxVectorSize(list); ++i)
    {
        uint32_t type = 99;
        const RuxString* id = nullptr;
        const RuxCsConfDataParserOnJoinType* ind[5] = {};
        const int64_t* age[5] = {};
        if (!RuxCsConfDataMessageRouterListGetInfo(list, i, &type, &id, &ind[0], &age[0], &ind[1],
                                                   &age[1], &ind[2], &age[2], &ind[3], &age[3],
                                                   &ind[4], &age[4]))
        {
            lines.push_back("(unreadable)");
            continue;
        }
        std::string line = std::string(TypeName(type)) + " " + Text(id);
        for (size_t k = 0; k < 5; ++k)
            line += ind[k] ? std::string(" ") + (*ind[k] < 3 ? names[*ind[k]] : "?") + "/" +
                                 std::to_string(age[k] ? *age[k] : 0)
                           : std::string(" -");
        lines.push_back(line);
    }
    return lines;
}

inline void AddRouterItem(RuxCsConfDataRouterList* list, const RouterItem& it)
{
    Pool s;
    uint32_t ind[5];
    const uint32_t* given[5];
    for (size_t k = 0; k < 5; ++k)
    {
        ind[k] = it.requests[k].indication.value_or(0);
        given[k] = it.requests[k].indication ? &ind[k] : nullptr;
    }
    RuxCsConfDataMessageRouterListAdd(list, it.type, s(it.routerId), given[0], &it.requests[0].age,
                                      given[1], &it.requests[1].age, given[2], &it.requests[2].age,
                                      given[3], &it.requests[3].age, given[4], &it.requests[4].age);
}

inline void PutRouterTable(RuxCsConfDataParserMessage* m, bool full,
                           const std::vector<RouterItem>& items)
{
    ItemList<RuxCsConfDataRouterList> list;
    for (const auto& it : items) AddRouterItem(&list.v, it);
    RuxCsConfDataMessageAddRouterTable(m, full, &list.v);
}

inline Reported RouterReported(const RuxCsConfDataParserMessage* m)
{
    Reported r;
    r.present = RuxCsConfDataMessageGetRouterTableFull(m, &r.full);
    const RuxCsConfDataRouterList* list = nullptr;
    if (r.present && RuxCsConfDataMessageGetRouterTable(m, &list))
        r.lines = RouterLines(list);
    return r;
}
}  // namespace rux::confdatatest
