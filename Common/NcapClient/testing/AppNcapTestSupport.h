#pragma once
// Shared by the NCAP client's tests: the module initialised once for the test program, messages
// written to text and read from text.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AppNcapClient.h"
#include "NCAPParser.h"
#include "RuxAllocator.h"
#include "RuxString.h"

namespace appncaptest
{
class NcapEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(AppNcapClientInitialize()); }
    void TearDown() override { AppNcapClientUninitialize(); }
};

inline const bool g_ncapEnvironmentRegistered =
    (::testing::AddGlobalTestEnvironment(new NcapEnvironment), true);

struct MessageDeleter
{
    void operator()(NCAP20Message* m) const { NCAP20MessageDelete(m); }
};
using Message = std::unique_ptr<NCAP20Message, MessageDeleter>;

inline Message Read(const std::string& text, RuxAllocator* allocator = RuxAllocatorGetDefault())
{
    return Message(NCAP20MessageCreateFromXmlBuffer(text.data(), text.size(), allocator));
}

// The message as the client writes it (with the namespace, compact); "" when it cannot be written.
inline std::string Write(const NCAP20Message* message)
{
    RuxString out;
    RuxStringConstructDefault(&out, RuxAllocatorGetDefault());
    const bool written = NCAP20MessageEncodeRoot(message, true, true, &out);
    std::string text = written ? std::string(RuxStringCStr(&out), RuxStringLength(&out)) : "";
    RuxStringDestruct(&out);
    return text;
}

inline const char kRootOpen[] =
    "<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\">";
inline const char kRootClose[] = "</NCAP20:Root>";
inline std::string Document(const std::string& body)
{
    return kRootOpen + body + kRootClose;
}
}  // namespace appncaptest
