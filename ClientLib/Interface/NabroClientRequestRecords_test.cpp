#include "NabroClientRequestRecords.h"

#include <gtest/gtest.h>
#include <stddef.h>

// The label's number first, its text at byte 4, as the desktop program writes and the core reads.
TEST(NabroClientRequestRecords, SetLabelLayout)
{
    EXPECT_EQ(offsetof(NabroClientRequestSetLabel, labelId), 0u);
    EXPECT_EQ(offsetof(NabroClientRequestSetLabel, text), 4u);
    EXPECT_EQ(sizeof(NabroClientRequestSetLabel::text), 36u);
    EXPECT_EQ(sizeof(NabroClientRequestSetLabel), 40u);
}
