#pragma once
// RTP payloads of H.264 video in non-interleaved mode (RFC 6184): classification by the first
// byte, single-time aggregation (STAP-A) building and splitting, fragmentation units (FU-A) and the
// test for an intra picture or a parameter set. STAP-B, MTAP16, MTAP24 and FU-B are recognised by
// type only. The SVC additions (extended NAL unit header, PACSI, layer triple) are in
// RuxH264SvcRtp.h.
//
// Stateless functions over data buffers: reentrant, any thread, never changing the caller's
// packet. Splitting never copies NAL unit bytes: the units and fragment payloads handed out are
// views that share the packet's reference-counted block. A failed call leaves no partial output
// (an emptied vector, an untouched output buffer). Messages go to the "RuxH264Payload" category;
// the module is initialised by RuxH264PayloadInitialize.

#include "RuxDataBuffer.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

// Data buffers as container elements: copies share the block, so a vector of NAL units never
// copies their bytes. Swap exchanges the views and cannot fail.
template <>
struct RuxValueOps<RuxDataBuffer>
{
    static RuxDataBuffer* ConstructCopy(RuxDataBuffer* d, const RuxDataBuffer* s)
    {
        return RuxDataBufferConstructCopy(d, s);
    }
    static RuxDataBuffer* Assign(RuxDataBuffer* d, const RuxDataBuffer* s)
    {
        return RuxDataBufferAssign(d, s);
    }
    static void Destruct(RuxDataBuffer* e) { RuxDataBufferDestruct(e); }
    static bool Equal(const RuxDataBuffer* a, const RuxDataBuffer* b)
    {
        return RuxDataBufferEqual(a, b);
    }
    static bool Less(const RuxDataBuffer* a, const RuxDataBuffer* b)
    {
        return RuxDataBufferLess(a, b);
    }
    static bool Swap(RuxDataBuffer* a, RuxDataBuffer* b)
    {
        RuxDataBufferSwap(a, b);
        return true;
    }
};
RUX_VECTOR_INSTANCE(RuxDataBuffer);

// Packet type code of a payload, from the NAL unit type of its first byte.
enum RuxH264RtpPacketType : uint8_t
{
    RUX_H264_RTP_PACKET_TYPE_UNKNOWN = 0,         // types 0 and 31, and an empty payload
    RUX_H264_RTP_PACKET_TYPE_SINGLE_VCL = 1,      // types 1 to 5 and 20
    RUX_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL = 2,  // types 6 to 19 and 21 to 23
    RUX_H264_RTP_PACKET_TYPE_STAP_A = 24,
    RUX_H264_RTP_PACKET_TYPE_STAP_B = 25,
    RUX_H264_RTP_PACKET_TYPE_MTAP16 = 26,
    RUX_H264_RTP_PACKET_TYPE_MTAP24 = 27,
    RUX_H264_RTP_PACKET_TYPE_FU_A = 28,
    RUX_H264_RTP_PACKET_TYPE_FU_B = 29,
    RUX_H264_RTP_PACKET_TYPE_PACSI = 30,
};

// ---- Classification ----
// The low 5 bits of the first byte; 0 for an empty buffer.
uint8_t RuxH264RtpPacketGetNalType(const RuxDataBuffer* packet);
// Bits 6-5 of the first byte (0..3); 0 for an empty buffer.
uint8_t RuxH264RtpPacketGetNri(const RuxDataBuffer* packet);
RuxH264RtpPacketType RuxH264RtpPacketGetType(const RuxDataBuffer* packet);
// The constant name of a code; "unknown H.264 packet type" for any code outside the table.
const char* RuxH264RtpPacketTypeGetName(uint32_t code);

// ---- STAP-A ----
// Builds a STAP-A of the complete NAL units in nals (each 1 to 65535 bytes, of code 1 or 2, or a
// PACSI as the first one) into out, discarding out's content; storage from allocator when out has
// to grow. False (out untouched) when a unit is refused or storage cannot be had.
bool RuxH264RtpPacketBuildStapA(const RuxVector_RuxDataBuffer* nals, RuxDataBuffer* out,
                                RuxAllocator* allocator);
// Iterator: stap is the caller's working copy of the packet, at bit position 0 before the first
// call; nal a constructed buffer. Each true answer makes nal a view on the next NAL unit and
// advances stap. False at the end (*error false) or on a malformed packet (*error true).
bool RuxH264RtpPacketGetNextNalFromStapA(RuxDataBuffer* stap, RuxDataBuffer* nal, bool* error);
// Clears nals and appends a view on every NAL unit of the STAP-A; on failure nals stays empty.
bool RuxH264RtpPacketParseStapA(const RuxDataBuffer* packet, RuxVector_RuxDataBuffer* nals);

// ---- FU-A ----
// payload (a constructed buffer) becomes a view on the fragment bytes (offset 2 to the end);
// *start and *end are the S and E bits and *nalHeader the fragmented unit's rebuilt header byte.
// False, outputs untouched, for a packet that is not an FU-A of at least 2 bytes.
bool RuxH264RtpPacketParseFuA(const RuxDataBuffer* packet, RuxDataBuffer* payload, bool* start,
                              bool* end, uint8_t* nalHeader);
// Builds the FU-A carrying bytes start..end-1 of the complete NAL unit nal into out (content
// discarded). A fragment from offset 0 sets S and never E; one from a later offset sets E when it
// reaches the end. The caller guarantees a non-empty nal and start <= end <= its length (asserted).
// False, out untouched, when storage cannot be had.
bool RuxH264RtpPacketBuildFuA(const RuxDataBuffer* nal, size_t start, size_t end,
                              RuxDataBuffer* out, RuxAllocator* allocator);

// ---- Content tests ----
// One NAL unit from its first two bytes: an IDR slice, a parameter set (SPS, PPS, SPS extension,
// subset SPS), or a prefix, SVC slice or PACSI whose idr_flag (0x40 of the second byte) is set.
bool RuxH264NalIsIntraOrParameterSet(uint8_t header, uint8_t secondByte);
// True when the packet carries, or for an FU-A is a fragment of, such a NAL unit (of an SVC unit,
// only the first fragment tells).
bool RuxH264RtpPacketContainsIntraOrParameterSet(const RuxDataBuffer* packet);
