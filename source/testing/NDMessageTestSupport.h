#pragma once
// The fixture of the message tests: every test ends with as many live messages as it started
// with, so a message a test (or the code under test) forgot to delete fails it.

#include <gtest/gtest.h>

#include "NDRequestResponse.h"

class NDMessageTest : public ::testing::Test
{
protected:
    void SetUp() override { liveAtStart = NDRequestResponseLiveCount(); }
    void TearDown() override
    {
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount()) << "a message was not deleted";
    }

private:
    int liveAtStart = 0;
};
