#pragma once
// Shared by the RTCP packet model's source files: bounded readers, the common header writer, the
// generic table operations and the forwarding entries of the feedback kinds.

#include "RuxAssert.h"
#include "RuxRtcpPacket.h"
#include "RuxTransport.h"

namespace rux::rtcp
{
inline bool ReadUint8(const RuxString* s, size_t* position, size_t end, uint8_t* value)
{
    const size_t limit = end < RuxStringLength(s) ? end : RuxStringLength(s);
    if (*position >= limit)
        return false;
    *value = static_cast<uint8_t>(RuxStringData(s)[*position]);
    ++*position;
    return true;
}

inline bool AppendZeros(RuxString* out, size_t n)
{
    return n == 0 || RuxStringAppendN(out, n, '\0') != nullptr;
}

inline bool AppendBytes(RuxString* out, const RuxString* bytes)
{
    return RuxStringEmpty(bytes) || RuxStringAppend(out, bytes) != nullptr;
}

inline size_t RoundUp4(size_t n)
{
    return (n + 3) & ~static_cast<size_t>(3);
}

// Appends the 4-octet common header. Callers guarantee count < 32 and a length of 4..262144 that
// is a multiple of 4.
bool WriteSubpacketHeader(RuxString* out, bool padding, uint32_t count, uint32_t packetType,
                          size_t length);
// Assigns the octets [begin, end) of buffer to out; false when they do not exist.
bool AssignRange(RuxString* out, const RuxString* buffer, size_t begin, size_t end);

template <void (*Construct)(RuxRtcpSubpacket*, RuxAllocator*),
          RuxRtcpSubpacket* (*Assign)(RuxRtcpSubpacket*, const RuxRtcpSubpacket*),
          void (*Destruct)(RuxRtcpSubpacket*)>
RuxRtcpSubpacket* ConstructCopyAllocator(RuxRtcpSubpacket* destination,
                                         const RuxRtcpSubpacket* source, RuxAllocator* allocator)
{
    Construct(destination, allocator);
    if (Assign(destination, source))
        return destination;
    Destruct(destination);
    return nullptr;
}

template <void (*Construct)(RuxRtcpSubpacket*, RuxAllocator*),
          bool (*AssignFromBuffer)(RuxRtcpSubpacket*, const RuxString*, size_t, size_t, uint32_t,
                                   uint32_t)>
bool ConstructFromBuffer(RuxRtcpSubpacket* storage, const RuxString* buffer, size_t begin,
                         size_t end, uint32_t packetType, uint32_t count, RuxAllocator* allocator)
{
    Construct(storage, allocator);
    return AssignFromBuffer(storage, buffer, begin, end, packetType, count);
}

// A kind's eight operations from its seven own ones named Kind + suffix.
#define RUX_RTCP_KIND_ENTRY_(value, Kind)                                                    \
    RuxRtcpSubpacketFunctions                                                                \
    {                                                                                        \
        (value),                                                                             \
            &::rux::rtcp::ConstructCopyAllocator<Kind##ConstructEmpty, Kind##AssignWrap,     \
                                                 Kind##DestructWrap>,                        \
            Kind##DestructWrap, Kind##AssignWrap, Kind##GetAllocatorWrap, Kind##WritePacket, \
            Kind##GetPacketLength,                                                           \
            &::rux::rtcp::ConstructFromBuffer<Kind##ConstructEmpty, Kind##AssignFromBuffer>, \
            Kind##AssignFromBuffer                                                           \
    }

// The RTPFB and PSFB entries of the packet-type table (they forward to their FMT tables).
extern const RuxRtcpSubpacketFunctions kRtpfbFunctions;
extern const RuxRtcpSubpacketFunctions kPsfbFunctions;

// Keeps a vector's first n elements as reusable slots: answers slot i (an existing element, or a
// new copy of empty appended), or null when it cannot be appended.
template <typename T, typename I>
T* Slot(RuxVectorT<T, I>* v, size_t i, const T* empty)
{
    if (i < RuxVectorSize(v))
        return RuxVectorAt(v, i);
    if (!RuxVectorPushBack(v, empty))
        return nullptr;
    return RuxVectorBack(v);
}

template <typename T, typename I>
void KeepFirst(RuxVectorT<T, I>* v, size_t n)
{
    if (n < RuxVectorSize(v))
        RuxVectorEraseRange(v, RuxVectorBegin(v) + n, RuxVectorEnd(v));
}
}  // namespace rux::rtcp
