/*
 * Checks both status look-ups against literal texts, including the first code past each list and
 * the largest 32-bit number, then walks the whole general list for empty or repeated texts. The
 * texts are compared letter by letter, so rewording a row that is sampled here means changing it
 * in both places.
 */
#include "RuxH264Status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
TEST(H264Status, TextsOfBothLists)
{
    const struct
    {
        uint32_t code;
        const char* text;
    } statusRows[] = {
        {0, "Ok"},
        {11, "Data buffer size too small"},
        {20, "Incomplete NAL unit"},
        {21, "Invalid NAL byte"},
        {27, "Invalid Sequence Parameter Set ID"},
        {33, "Invalid bitstream"},
        {34, "Bitstream too large"},
        {50, "Prefix NAL unit extension flag not supported"},
        {60, "Unknown error"},
        {61, "Resolution in configuration does not match the input picture resolution"},
        {62, "Unknown error"},
        {0xFFFFFFFF, "Unknown error"},
    };
    for (const auto& row : statusRows)
        EXPECT_STREQ(RuxH264GetStatusString(row.code), row.text) << row.code;

    const struct
    {
        uint32_t code;
        const char* text;
    } spsRows[] = {
        {0, "Ok"},
        {1, "Invalid SPS ID"},
        {6, "Scaling matix not supported"},
        {11, "Unsupported additional_extension_2"},
        {12, "General error"},
        {13, "Unknown error"},
        {0xFFFFFFFF, "Unknown error"},
    };
    for (const auto& row : spsRows)
        EXPECT_STREQ(RuxH264GetSpsStatusString(row.code), row.text) << row.code;

    // Every code below 62 has its own text, except 60, which is the text of unknown codes.
    std::set<std::string> texts;
    for (uint32_t code = 0; code < 62; ++code)
    {
        const std::string text = RuxH264GetStatusString(code);
        EXPECT_FALSE(text.empty()) << code;
        // Comparing the two conditions tests both directions: 60 must give the fallback text, and
        // no other listed code may give it.
        EXPECT_EQ(text == "Unknown error", code == 60) << code;
        texts.insert(text);
    }
    // A set drops repeated strings, so 62 entries after 62 inserts prove that no two codes share a
    // text.
    EXPECT_EQ(texts.size(), 62u);
    EXPECT_EQ(RUX_H264_STATUS_InvalidSpsId, 27u);
    EXPECT_EQ(RUX_H264_SPS_STATUS_GeneralError, 12u);
}
}  // namespace
