#pragma once
// Test support for media-session tests: local descriptions on the in-memory network (or on real
// loopback UDP), a scripted decoder plug-in that records every packet it is given and makes the
// requests the test asks for, and an encoder table whose retransmission slot answers as set.
//
// The decoder's script is its plug-in data, so each registration can have its own; every record
// is guarded, since decoders are called on the session's receive thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RuxClientRecordingPlugIns.h"
#include "RuxConnection.h"
#include "RuxDecoder.h"
#include "RuxEncoder.h"
#include "RuxMediaConnection.h"
#include "RuxMediaConnectionDescription.h"
#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"

namespace cltest
{
// A local description: RTP at `rtp`, RTCP at `rtcp` (address texts of the transport in use), AVPF
// unless told otherwise, the own extension headers offered, and the media list given (under AVPF
// with the feedback an endpoint offers: the H.264 media of a video connection with "nack" and
// "ccm fir", as an endpoint's own offer carries them).
class Description
{
public:
    struct Codec
    {
        int32_t payloadType;
        const char* name;
        uint32_t clockRate;
    };
    Description(RuxSourceType type, const RuxTransportAddress* rtp, const RuxTransportAddress* rtcp,
                std::vector<Codec> codecs, int32_t profile = 2, bool extensions = true)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxConnectionConstruct(&c_, 1, type, profile, allocator);
        const RuxTransportAddress* addresses[2] = {rtp, rtcp};
        for (int32_t component : {0, 1})
        {
            RuxComponent k;
            RuxComponentConstruct(&k, component, nullptr, allocator);
            RuxComponentAddAddress(&k, addresses[component]);
            RuxConnectionAddComponent(&c_, &k);
            RuxComponentDestruct(&k);
        }
        if (extensions)
        {
            EXPECT_TRUE(RuxMediaConnectionAddOwnExtensionHeaders(&c_, allocator));
        }
        SetCodecs(codecs);
    }
    ~Description() { RuxConnectionDestruct(&c_); }
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;
    RuxConnection* get() { return &c_; }

    void SetCodecs(const std::vector<Codec>& codecs)
    {
        RuxVector_RuxMedia list;
        RuxVector_RuxMediaConstructDefault(&list, RuxAllocatorGetDefault());
        for (const Codec& codec : codecs)
        {
            RuxMedia m;
            RuxMediaConstruct(&m, codec.payloadType, codec.name, RuxAllocatorGetDefault());
            RuxMediaSetClockRate(&m, codec.clockRate);
            RuxVector_RuxMediaPushBack(&list, &m);
            RuxMediaDestruct(&m);
        }
        EXPECT_TRUE(RuxConnectionSetMediaList(&c_, &list));
        RuxVector_RuxMediaDestruct(&list);
        // The feedback is set once the media are there: the media-level part names the media.
        if (c_.profile == 2)
        {
            EXPECT_TRUE(RuxMediaConnectionAddFeedbackMessages(&c_, RuxAllocatorGetDefault()));
        }
    }
    void AddRtx(int32_t payloadType, uint32_t clockRate, int32_t associated)
    {
        RuxMedia m;
        RuxMediaConstructRtx(&m, payloadType, clockRate, associated, RuxAllocatorGetDefault());
        RuxVector_RuxMediaPushBack(RuxConnectionGetMediaList(&c_), &m);
        RuxMediaDestruct(&m);
    }

private:
    RuxConnection c_;
};

// The media list of a connection's local description as (payload type, name, clock rate,
// associated payload type or -1).
struct ListedMedia
{
    int32_t payloadType;
    std::string name;
    uint32_t clockRate;
    int32_t associated;
    bool operator==(const ListedMedia&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const ListedMedia& m)
{
    return out << "{" << m.payloadType << " " << m.name << "/" << m.clockRate << " apt "
               << m.associated << "}";
}
inline std::vector<ListedMedia> LocalMedia(const RuxMediaConnection* mc)
{
    std::vector<ListedMedia> out;
    RuxConnection c;
    if (!RuxMediaConnectionGetLocalConnection(mc, &c))
        return out;
    const RuxVector_RuxMedia* list = RuxConnectionGetMediaListConst(&c);
    for (size_t i = 0; i < RuxVector_RuxMediaSize(list); ++i)
    {
        const RuxMedia* m = RuxVector_RuxMediaAtConst(list, i);
        out.push_back(
            {RuxMediaGetPayloadType(m), RuxMediaGetNameCStr(m), RuxMediaGetClockRate(m),
             RuxMediaHasAssociatedPayloadType(m) ? RuxMediaGetAssociatedPayloadType(m) : -1});
    }
    RuxConnectionDestruct(&c);
    return out;
}

}  // namespace cltest
