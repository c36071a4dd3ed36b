#include "RuxIpAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "RuxSocketAddress.h"
#include "RuxString.h"
#include "RuxTransportTesting.h"

namespace
{
enum class Libc
{
    Agrees,        // inet_pton/inet_ntop give the same parse and the same text
    ParseDiffers,  // our rules accept what inet_pton refuses
    PrintDiffers,  // same bytes, but we compress a single zero group
};

struct TextCase
{
    const char* text;
    int32_t family;       // 0: must be refused
    const char* printed;  // our text form when accepted
    Libc libc;
};

// The text rules of IP addresses, each row checked against inet_pton/inet_ntop where they agree.
const TextCase kTextCases[] = {
    {"0.0.0.0", RUX_IPADDRESSFAMILY_IPV4, "0.0.0.0", Libc::Agrees},
    {"255.255.255.255", RUX_IPADDRESSFAMILY_IPV4, "255.255.255.255", Libc::Agrees},
    {"192.168.1.20", RUX_IPADDRESSFAMILY_IPV4, "192.168.1.20", Libc::Agrees},
    {"01.002.3.4", RUX_IPADDRESSFAMILY_IPV4, "1.2.3.4", Libc::ParseDiffers},  // leading zeros
    {"256.1.1.1", 0, nullptr, Libc::Agrees},
    {"1.2.3.4.5", 0, nullptr, Libc::Agrees},
    {"1.2.3", 0, nullptr, Libc::Agrees},
    {"1.2.3.4.", 0, nullptr, Libc::Agrees},
    {"1234.1.1.1", 0, nullptr, Libc::Agrees},
    {"", 0, nullptr, Libc::Agrees},
    {"::", RUX_IPADDRESSFAMILY_IPV6, "::", Libc::Agrees},
    {"::1", RUX_IPADDRESSFAMILY_IPV6, "::1", Libc::Agrees},
    {"1::", RUX_IPADDRESSFAMILY_IPV6, "1::", Libc::Agrees},
    {"1:2:3:4:5:6:7:8", RUX_IPADDRESSFAMILY_IPV6, "1:2:3:4:5:6:7:8", Libc::Agrees},
    {"1:2:3:4:5:6:7::", RUX_IPADDRESSFAMILY_IPV6, "1:2:3:4:5:6:7::", Libc::PrintDiffers},
    {"1:2:3:4::5:6:7:8", 0, nullptr, Libc::Agrees},  // eight groups and a "::"
    {"::1:2:3:4:5:6:7:8", 0, nullptr, Libc::Agrees},
    {"1:2:3:4:5:6:7:8:9", 0, nullptr, Libc::Agrees},
    {"12345::", 0, nullptr, Libc::Agrees},  // five digits
    {"::12345", 0, nullptr, Libc::Agrees},
    {"1:::2", 0, nullptr, Libc::Agrees},
    {"1::2::3", 0, nullptr, Libc::Agrees},
    {":1::", 0, nullptr, Libc::Agrees},
    {"a", 0, nullptr, Libc::Agrees},
    {"FE80::ABCD", RUX_IPADDRESSFAMILY_IPV6, "fe80::abcd", Libc::Agrees},
    {"::ffff:10.1.2.3", RUX_IPADDRESSFAMILY_IPV6, "::ffff:10.1.2.3", Libc::Agrees},
    {"::1.2.3.4", RUX_IPADDRESSFAMILY_IPV6, "::1.2.3.4", Libc::Agrees},
    {"::0.0.0.1", RUX_IPADDRESSFAMILY_IPV6, "::1", Libc::Agrees},
    {"::ffff:0:0", RUX_IPADDRESSFAMILY_IPV6, "::ffff:0.0.0.0", Libc::Agrees},
    {"1:2:3:4:5:6:1.2.3.4", RUX_IPADDRESSFAMILY_IPV6, "1:2:3:4:5:6:102:304", Libc::Agrees},
    {"1::1.2.3.4", RUX_IPADDRESSFAMILY_IPV6, "1::102:304", Libc::Agrees},
    {"1:2:3:4:5:6:7:1.2.3.4", 0, nullptr, Libc::Agrees},  // dotted quad past offset 12
    {"1:2:3:4:5:1.2.3.4", 0, nullptr, Libc::Agrees},      // too short without a gap
    {"::1.2.3.4:5", 0, nullptr, Libc::Agrees},
    {"::ffff:1.2.3", 0, nullptr, Libc::Agrees},
    {"1:0:2:3:4:5:6:7", RUX_IPADDRESSFAMILY_IPV6, "1::2:3:4:5:6:7", Libc::PrintDiffers},
    {"1:0:0:2:0:0:3:4", RUX_IPADDRESSFAMILY_IPV6, "1::2:0:0:3:4", Libc::Agrees},  // first run wins
    {"0:0:0:0:0:0:0:0", RUX_IPADDRESSFAMILY_IPV6, "::", Libc::Agrees},
    {"2001:db8:0:0:1:0:0:1", RUX_IPADDRESSFAMILY_IPV6, "2001:db8::1:0:0:1", Libc::Agrees},
    {"2001:0db8:0a00::0001", RUX_IPADDRESSFAMILY_IPV6, "2001:db8:a00::1", Libc::Agrees},
};

void CheckTextCase(const TextCase& c)
{
    RuxIpAddress a;
    const bool accepted = RuxIpAddressConstructFromCStr(&a, c.text) != nullptr;
    ASSERT_EQ(accepted, c.family != 0);
    EXPECT_EQ(a.family, c.family);

    uint8_t libcBytes[16] = {};
    const int libcFamily = c.family == RUX_IPADDRESSFAMILY_IPV6 ? AF_INET6 : AF_INET;
    const bool libcAccepted =
        inet_pton(AF_INET, c.text, libcBytes) == 1 || inet_pton(AF_INET6, c.text, libcBytes) == 1;
    if (c.libc == Libc::ParseDiffers)
    {
        EXPECT_FALSE(libcAccepted);
    }
    else
    {
        EXPECT_EQ(libcAccepted, accepted);
        if (accepted)
        {
            EXPECT_EQ(std::memcmp(a.bytes, libcBytes, RuxIpAddressGetAddrLen_(a.family)), 0);
        }
    }
    if (!accepted)
        return;

    char text[RUX_IPADDRESS_STRING_SIZE];
    EXPECT_EQ(RuxIpAddressAsStr(&a, text, sizeof text), std::strlen(c.printed));
    EXPECT_STREQ(text, c.printed);
    char libcText[INET6_ADDRSTRLEN] = {};
    ASSERT_NE(inet_ntop(libcFamily, a.bytes, libcText, sizeof libcText), nullptr);
    if (c.libc == Libc::PrintDiffers)
        EXPECT_STRNE(text, libcText);
    else
        EXPECT_STREQ(text, libcText);

    // The printed text parses back to the same address.
    RuxIpAddress again;
    ASSERT_NE(RuxIpAddressConstructFromCStr(&again, text), nullptr);
    EXPECT_TRUE(RuxIpAddressEqual(&a, &again));
}

TEST(IpAddress, TextRulesAgainstInetPtonAndInetNtop)
{
    for (const TextCase& c : kTextCases)
    {
        SCOPED_TRACE(c.text);
        CheckTextCase(c);
    }
}

TEST(IpAddress, ConsumptionRulesOfTheThreeParsers)
{
    RuxIpAddress a;
    const char* end = nullptr;
    const char text[] = "10.1.2.3:80";
    ASSERT_NE(RuxIpAddressConstructFromStringPrefix(&a, text, sizeof text - 1, &end), nullptr);
    EXPECT_EQ(end, text + 8);
    EXPECT_EQ(RuxIpAddressConstructFromString(&a, text, sizeof text - 1), nullptr);
    EXPECT_EQ(a.family, 0);  // left-over text marks the address as failed
    EXPECT_NE(RuxIpAddressConstructFromString(&a, text, 8), nullptr);
    EXPECT_EQ(RuxIpAddressConstructFromCStr(&a, "10.1.2.3 "), nullptr);
    EXPECT_EQ(a.family, 0);
    // The length bounds the parse: no character past it is read.
    EXPECT_NE(RuxIpAddressConstructFromString(&a, "::1ffff", 3), nullptr);
    EXPECT_TRUE(RuxIpAddressIsLoopback(&a));
}

TEST(IpAddress, PrintingIsCutLikeSnprintf)
{
    RuxIpAddress a;
    ASSERT_NE(RuxIpAddressConstructFromCStr(&a, "2001:db8::1"), nullptr);
    char small[6];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(RuxIpAddressAsStr(&a, small, sizeof small), 11u);
    EXPECT_STREQ(small, "2001:");
    EXPECT_EQ(RuxIpAddressAsStr(&a, nullptr, 0), 11u);
}

TEST(IpAddress, ClassificationAndEquality)
{
    struct Row
    {
        const char* text;
        bool multicast, isPrivate, linkLocal, any, loopback, mapped;
    };
    const Row rows[] = {
        {"224.0.0.1", true, false, false, false, false, false},
        {"239.255.255.255", true, false, false, false, false, false},
        {"240.0.0.1", false, false, false, false, false, false},
        {"10.9.8.7", false, true, false, false, false, false},
        {"172.16.0.1", false, true, false, false, false, false},
        {"172.31.255.1", false, true, false, false, false, false},
        {"172.32.0.1", false, false, false, false, false, false},
        {"192.168.0.1", false, true, false, false, false, false},
        {"0.0.0.0", false, false, false, true, false, false},
        {"127.5.0.1", false, false, false, false, true, false},
        {"ff02::1", true, false, false, false, false, false},
        {"fe80::1", false, false, true, false, false, false},
        {"febf::1", false, false, true, false, false, false},
        {"fec0::1", false, false, false, false, false, false},
        {"::", false, false, false, true, false, false},
        {"::1", false, false, false, false, true, false},
        {"::2", false, false, false, false, false, false},
        {"::ffff:127.0.0.1", false, false, false, false, false, true},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.text);
        RuxIpAddress a;
        ASSERT_NE(RuxIpAddressConstructFromCStr(&a, r.text), nullptr);
        EXPECT_EQ(RuxIpAddressIsMulticast(&a), r.multicast);
        EXPECT_EQ(RuxIpAddressIsPrivate(&a), r.isPrivate);
        EXPECT_EQ(RuxIpAddressIsLinkLocalV6(&a), r.linkLocal);
        EXPECT_EQ(RuxIpAddressIsAny(&a), r.any);
        EXPECT_EQ(RuxIpAddressIsLoopback(&a), r.loopback);
        EXPECT_EQ(RuxIpAddressIsV4Mapped(&a), r.mapped);
    }

    // Equality looks at the family's bytes only.
    RuxIpAddress v4, copy, v6;
    RuxIpAddressConstructFromCStr(&v4, "1.2.3.4");
    RuxIpAddressConstructCopy(&copy, &v4);
    copy.bytes[10] = 0x55;  // beyond the IPv4 bytes
    EXPECT_TRUE(RuxIpAddressEqual(&v4, &copy));
    RuxIpAddressConstructFromCStr(&v6, "::102:304");
    EXPECT_FALSE(RuxIpAddressEqual(&v4, &v6));
}

TEST(IpAddress, AppendsItsTextToAString)
{
    RuxIpAddress a;
    RuxIpAddressConstructFromCStr(&a, "::ffff:10.1.2.3");
    RuxString s;
    RuxStringConstructCStr(&s, "at ", RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxIpAddressAppendToString(&a, &s));
    EXPECT_STREQ(RuxStringCStr(&s), "at ::ffff:10.1.2.3");
    RuxStringDestruct(&s);
}

// ---- Socket addresses ----

struct SocketTextCase
{
    const char* text;
    bool ok;
    uint16_t port;
    uint32_t scope;
    const char* printed;
};

const SocketTextCase kSocketTextCases[] = {
    {"[fe80::1%3]:5060", true, 5060, 3, "[fe80::1]:5060"},
    {"10.0.0.1 80", true, 80, 0, "10.0.0.1:80"},
    {"10.0.0.1:65535", true, 65535, 0, "10.0.0.1:65535"},
    {"10.0.0.1:0080", true, 80, 0, "10.0.0.1:80"},
    {"[::1]:0", true, 0, 0, "[::1]:0"},
    {"[1.2.3.4]:9", true, 9, 0, "1.2.3.4:9"},
    {"[fe80::1%]:7", true, 7, 0, "[fe80::1]:7"},
    // The scope text fills at most 39 characters of its 40-byte buffer.
    {"[fe80::1%000000000000000000000000000000000000042]:1", true, 1, 42, "[fe80::1]:1"},
    {"[fe80::1%0000000000000000000000000000000000000042]:1", false, 0, 0, nullptr},
    {"10.0.0.1", false, 0, 0, nullptr},
    {"10.0.0.1:", false, 0, 0, nullptr},
    {"10.0.0.1:65536", false, 0, 0, nullptr},
    {"10.0.0.1:99999999999999999999", false, 0, 0, nullptr},
    {"10.0.0.1-80", false, 0, 0, nullptr},
    {"::1:80", false, 0, 0, nullptr},
    {"[::1]80", false, 0, 0, nullptr},
    {"[::1", false, 0, 0, nullptr},
    {"[fe80::1%3", false, 0, 0, nullptr},
    {"[", false, 0, 0, nullptr},
    {"", false, 0, 0, nullptr},
};

TEST(SocketAddress, TextRules)
{
    for (const SocketTextCase& c : kSocketTextCases)
    {
        SCOPED_TRACE(c.text);
        RuxSocketAddress s;
        const bool ok = RuxSocketAddressConstructFromCStr(&s, c.text) != nullptr;
        ASSERT_EQ(ok, c.ok);
        if (!ok)
            continue;
        EXPECT_EQ(RuxSocketAddressGetPort(&s), c.port);
        EXPECT_EQ(RuxSocketAddressGetScope(&s), c.scope);
        char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
        EXPECT_EQ(RuxSocketAddressAsStr(&s, text, sizeof text), std::strlen(c.printed));
        EXPECT_STREQ(text, c.printed);
    }
    // A prefix parse stops after the port's digits.
    RuxSocketAddress s;
    const char* end = nullptr;
    const char text[] = "1.2.3.4:80/path";
    ASSERT_NE(RuxSocketAddressConstructFromStringPrefix(&s, text, sizeof text - 1, &end), nullptr);
    EXPECT_STREQ(end, "/path");
    EXPECT_EQ(RuxSocketAddressConstructFromString(&s, text, sizeof text - 1), nullptr);
    EXPECT_NE(RuxSocketAddressConstructFromString(&s, text, 10), nullptr);
}

TEST(SocketAddress, EqualityAndScope)
{
    RuxSocketAddress a, b;
    RuxSocketAddressConstructFromCStr(&a, "[fe80::1%3]:5060");
    RuxSocketAddressConstructFromCStr(&b, "[fe80::1%4]:5060");
    EXPECT_TRUE(RuxSocketAddressEqual(&a, &b));
    EXPECT_FALSE(RuxSocketAddressEqualWithScope(&a, &b));
    RuxSocketAddressSetScope(&b, 3);
    EXPECT_TRUE(RuxSocketAddressEqualWithScope(&a, &b));
    RuxSocketAddressSetPort(&b, 5061);
    EXPECT_FALSE(RuxSocketAddressEqual(&a, &b));

    RuxSocketAddress c;
    RuxSocketAddressConstructWithPort(&c, &a, 9);
    EXPECT_EQ(RuxSocketAddressGetScope(&c), 3u);
    EXPECT_EQ(RuxSocketAddressGetPort(&c), 9);
    RuxSocketAddressConstructDefault(&c);
    EXPECT_TRUE(RuxIpAddressIsV4(RuxSocketAddressGetIpAddress(&c)));
    EXPECT_TRUE(RuxIpAddressIsAny(RuxSocketAddressGetIpAddress(&c)));
}

TEST(SocketAddress, SystemRecords)
{
    RuxSocketAddress v6;
    RuxSocketAddressConstructFromCStr(&v6, "[fe80::1%3]:5060");
    sockaddr_storage storage;
    socklen_t length = 16;
    EXPECT_EQ(RuxSocketAddressToSockaddr(&v6, reinterpret_cast<sockaddr*>(&storage), &length),
              nullptr);

    length = sizeof storage;
    std::memset(&storage, 0xab, sizeof storage);
    ASSERT_NE(RuxSocketAddressToSockaddr(&v6, reinterpret_cast<sockaddr*>(&storage), &length),
              nullptr);
    EXPECT_EQ(length, sizeof(sockaddr_in6));
    sockaddr_in6 expected{};
    expected.sin6_family = AF_INET6;
    expected.sin6_port = htons(5060);
    inet_pton(AF_INET6, "fe80::1", &expected.sin6_addr);
    expected.sin6_scope_id = 3;
    EXPECT_EQ(std::memcmp(&storage, &expected, sizeof expected), 0);

    RuxSocketAddress back;
    ASSERT_NE(RuxSocketAddressConstructFromSockaddr(&back, reinterpret_cast<sockaddr*>(&storage)),
              nullptr);
    EXPECT_TRUE(RuxSocketAddressEqualWithScope(&back, &v6));

    RuxSocketAddress v4;
    RuxSocketAddressConstructFromCStr(&v4, "192.0.2.7:443");
    length = sizeof(sockaddr_in);
    ASSERT_NE(RuxSocketAddressToSockaddr(&v4, reinterpret_cast<sockaddr*>(&storage), &length),
              nullptr);
    sockaddr_in expected4{};
    expected4.sin_family = AF_INET;
    expected4.sin_port = htons(443);
    inet_pton(AF_INET, "192.0.2.7", &expected4.sin_addr);
    EXPECT_EQ(std::memcmp(&storage, &expected4, sizeof expected4), 0);

    sockaddr local{};
    local.sa_family = AF_UNIX;
    EXPECT_EQ(RuxSocketAddressConstructFromSockaddr(&back, &local), nullptr);
}
}  // namespace
