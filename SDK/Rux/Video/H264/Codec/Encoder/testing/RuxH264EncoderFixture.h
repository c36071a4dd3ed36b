#pragma once
// Test support: the set-up the encoder's whole-picture tests share. The module is initialised
// around each test, an encoder a test built is destroyed after it, and the test allocator must then
// hold no block and have seen no bad free. Output goes to a sink lending 1200-byte buffers.

#include <gtest/gtest.h>

#include "RuxH264EncTestSink.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxTestAllocator.h"

class RuxH264EncoderFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override
    {
        if (built_)
            RuxH264EncoderDestruct(&encoder_);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
        RuxH264EncoderUninitialize();
    }

    RuxTestAllocator allocator_;
    RuxH264EncTestSink sink_{1200};
    RuxH264Encoder encoder_;
    bool built_ = false;  // set by the test once encoder_ holds a constructed encoder
};
