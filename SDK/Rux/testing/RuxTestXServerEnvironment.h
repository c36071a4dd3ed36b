#pragma once
// Test support: one private X server for the whole test program, as a GoogleTest environment.
// Register it once per test program (a file-scope definition in one test source):
//
//     static ::testing::Environment* const g_xServer =
//         ::testing::AddGlobalTestEnvironment(new RuxTestXServerEnvironment);

#include <gtest/gtest.h>

#include <memory>

#include "RuxTestXServer.h"

class RuxTestXServerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        server_ = std::make_unique<RuxTestXServer>();
        ASSERT_TRUE(server_->Running()) << "Xvfb did not start";
    }
    void TearDown() override { server_.reset(); }

private:
    std::unique_ptr<RuxTestXServer> server_;
};
