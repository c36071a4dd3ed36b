/*
 * Turns codec and sequence parameter set status numbers into readable texts. The lists in the
 * header are expanded into two string tables, and each look-up indexes its table after one bounds
 * check, so any 32-bit number is accepted.
 */
#include "RuxH264Status.h"

#include <iterator>

namespace
{
#define RUX_H264_STATUS_TEXT(name, value, text) text,
// A text is found by its position in the list and not by the number in its row, so row n must
// carry value n.
constexpr const char* kStatusTexts[] = {RUX_H264_STATUS_LIST(RUX_H264_STATUS_TEXT)};
constexpr const char* kSpsStatusTexts[] = {RUX_H264_SPS_STATUS_LIST(RUX_H264_STATUS_TEXT)};
#undef RUX_H264_STATUS_TEXT

// The lists are written in value order without gaps; a row out of place fails to build.
#define RUX_H264_STATUS_IN_ORDER(name, value, text) \
    static_assert(RUX_H264_STATUS_##name == value && value < std::size(kStatusTexts));
RUX_H264_STATUS_LIST(RUX_H264_STATUS_IN_ORDER)
#undef RUX_H264_STATUS_IN_ORDER
#define RUX_H264_SPS_STATUS_IN_ORDER(name, value, text) \
    static_assert(RUX_H264_SPS_STATUS_##name == value && value < std::size(kSpsStatusTexts));
RUX_H264_SPS_STATUS_LIST(RUX_H264_SPS_STATUS_IN_ORDER)
#undef RUX_H264_SPS_STATUS_IN_ORDER

constexpr const char* kUnknown = "Unknown error";
}  // namespace

const char* RuxH264GetStatusString(uint32_t status)
{
    return status < std::size(kStatusTexts) ? kStatusTexts[status] : kUnknown;
}

const char* RuxH264GetSpsStatusString(uint32_t status)
{
    return status < std::size(kSpsStatusTexts) ? kSpsStatusTexts[status] : kUnknown;
}
