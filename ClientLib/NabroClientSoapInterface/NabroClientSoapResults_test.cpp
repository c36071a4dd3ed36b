#include "NabroClientSoapResults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "AppConfiguration.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"

namespace
{
// The runtime (and its log) once for the whole program, whichever suites run.
struct OsEnvironment : testing::Environment
{
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
};
const testing::Environment* const g_os = testing::AddGlobalTestEnvironment(new OsEnvironment);

// The locale for one block; the previous one comes back afterwards.
class ScopedLocale
{
public:
    explicit ScopedLocale(const char* name)
        : previous_(std::setlocale(LC_ALL, nullptr)), ok_(std::setlocale(LC_ALL, name) != nullptr)
    {
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool Ok() const { return ok_; }

private:
    std::string previous_;
    bool ok_;
};

std::string ShellOutput(const char* command)
{
    std::string out;
    FILE* pipe = popen(command, "r");
    if (!pipe)
        return out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}
}  // namespace

TEST(NabroClientSoapResults, MapHttpResult)
{
    struct Row
    {
        int32_t result;
        uint32_t httpStatus;
        int32_t resultCode;
        uint32_t expected;
    };
    const Row rows[] = {
        {28, 0, 1001, 28},
        {0, 200, 1001, 0},
        {0, 0, 1001, 65535},
        {500, 500, 1004, 1004},
        {500, 500, 1000, 500},
        {0, 301, 1001, 302},
        {408, 408, 1001, 408},
        {404, 404, 1001, 404},
        {2003, 0, 0, 2003},
        {-1, 0, 0, 65535},
        {700, 0, 0, 65535},
        {3000, 0, 0, 65535},
        {99, 200, 1000, 99},
        {1, 0, 0, 1},
        {100, 0, 0, 100},
        // A client error number is not hidden by the record's initial status 200.
        {2001, 200, 1001, 2001},
        {2000, 200, 1001, 2000},
        {2999, 200, 1000, 2999},
        // A status that only the result carries is reported, not folded into the empty one.
        {404, 0, 1001, 404},
        {65535, 401, 1001, 401},
        {0, 500, 1007, 1007},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message()
                     << row.result << ", " << row.httpStatus << ", " << row.resultCode);
        EXPECT_EQ(NabroClientPrivateMapHttpResult(row.result, row.httpStatus, row.resultCode),
                  row.expected);
    }
}

TEST(NabroClientSoapResults, MapResultCodeAndFeatureNames)
{
    LogCapture log("error");
    std::vector<int32_t> known = {500, 1000, 1001, 1021, 1022, 1023, 1024, 1026};
    for (int32_t code = 1004; code <= 1019; ++code) known.push_back(code);
    for (int32_t code : known)
        EXPECT_EQ(NabroClientPrivateMapResultCode(code), static_cast<uint32_t>(code)) << code;
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
    for (int32_t code : {1020, 1025, 11, 0, -5, 1002, 1003, 1027})
    {
        EXPECT_EQ(NabroClientPrivateMapResultCode(code), 1001u) << code;
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "SOAP response has unexpected result = " + std::to_string(code)),
                  1u);
    }

    for (int32_t name = 1; name <= 15; ++name)
        EXPECT_EQ(NabroClientPrivateMapPortalFeaturesNames(name), static_cast<uint32_t>(name));
    for (int32_t name : {0, 16, -1})
    {
        EXPECT_EQ(NabroClientPrivateMapPortalFeaturesNames(name), 16u) << name;
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "SOAP response has unexpected portal feature name = " +
                                               std::to_string(name)),
                  1u);
    }
}

TEST(NabroClientSoapResults, RoomAccessOptions)
{
    AppNcsoapRoomAccessOptionsRecord record{};
    const std::string longValue(127, 'x');
    record.optionCount = 4;
    record.options[0] = {APP_NCSOAP_ACCESS_DIAL_IN_NUMBER, {}};
    std::strcpy(record.options[0].value, "+49 30 1234567890123");
    record.options[1] = {APP_NCSOAP_ACCESS_OTHER, {}};
    std::strcpy(record.options[1].value, "ignored");
    record.options[2] = {APP_NCSOAP_ACCESS_EXTENSION, {}};
    std::strcpy(record.options[2].value, "12345678901234567890");
    record.options[3] = {APP_NCSOAP_ACCESS_PIN, {}};
    std::strcpy(record.options[3].value, "987654");

    LogCapture log("error");
    NabroClientPrivateSoapOutEventRoomAccessOptions payload{};
    NabroClientPrivateMapRoomAccessOptionNames(&record, &payload);
    EXPECT_STREQ(payload.dialInNumber, "+49 30 1234567");  // cut to 14
    EXPECT_STREQ(payload.extension, "1234567890123456");   // cut to 16
    EXPECT_STREQ(payload.PIN, "9876");                     // cut to 4
    EXPECT_STREQ(payload.roomURL, "");
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "SOAP response has unexpected room access option name = 5"),
              1u);

    // A name given twice keeps the later value; the room URL keeps all the record holds.
    AppNcsoapRoomAccessOptionsRecord twice{};
    twice.optionCount = 2;
    twice.options[0].kind = APP_NCSOAP_ACCESS_ROOM_URL;
    std::strcpy(twice.options[0].value, "https://first");
    twice.options[1].kind = APP_NCSOAP_ACCESS_ROOM_URL;
    std::strcpy(twice.options[1].value, longValue.c_str());
    NabroClientPrivateSoapOutEventRoomAccessOptions second{};
    NabroClientPrivateMapRoomAccessOptionNames(&twice, &second);
    EXPECT_EQ(std::string(second.roomURL), longValue);

    // A count outside the record reads no further than its four options.
    twice.optionCount = 1000;
    NabroClientPrivateMapRoomAccessOptionNames(&twice, &second);
    NabroClientPrivateMapRoomAccessOptionNames(nullptr, &second);
    NabroClientPrivateMapRoomAccessOptionNames(&twice, nullptr);
}

TEST(NabroClientSoapResults, OsNames)
{
    EXPECT_EQ(AppGetOsKind(), 9u);
    const std::string pretty = ShellOutput(". /etc/os-release && printf %s \"$PRETTY_NAME\"");
    ASSERT_FALSE(pretty.empty());
    char out[24];
    std::memset(out, 0x55, sizeof out);
    NabroClientPrivateGetOsName(out);
    EXPECT_EQ(std::string(out), pretty.substr(0, 23));

    const auto noName = [](char* buffer, size_t size)
    { return AppConfigurationGetOsNameFrom_("true", "true", buffer, size); };
    NabroClientPrivateGetOsNameForKind_(9, noName, out);
    EXPECT_STREQ(out, "Linux");

    const std::pair<uint32_t, const char*> table[] = {
        {1, "Windows XP"},    {2, "Windows 7"},
        {3, "Windows 8"},     {4, "Windows 8.1"},
        {5, "Windows Vista"}, {6, "Windows 2003"},
        {7, "Windows 2000"},  {8, "Mac OS"},
        {10, "iOS"},          {11, "Android"},
        {12, "Windows 10"},   {0, "Unknown OS"},
        {13, "Unknown OS"},   {0xFFFFFFFF, "Unknown OS"},
    };
    for (const auto& [kind, name] : table)
    {
        NabroClientPrivateGetOsNameForKind_(kind, noName, out);
        EXPECT_STREQ(out, name) << kind;
    }
}

TEST(NabroClientSoapResults, OpenFileWide)
{
    const std::string dir = testing::TempDir() + "/openwide-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::wstring wideDir(dir.begin(), dir.end());
    {
        ScopedLocale locale("C.UTF-8");
        ASSERT_TRUE(locale.Ok());
        const std::wstring path = wideDir + L"/\u00fc-Datei.bin";
        FILE* file = NabroClientPrivateOpenFileWide(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        struct stat st;
        EXPECT_EQ(stat((dir + "/\xc3\xbc-Datei.bin").c_str(), &st), 0);

        std::wstring surrogate = wideDir + L"/x";
        surrogate.push_back(static_cast<wchar_t>(0xD800));
        EXPECT_EQ(NabroClientPrivateOpenFileWide(surrogate.c_str(), "wb"), nullptr);
        EXPECT_EQ(NabroClientPrivateOpenFileWide(nullptr, "wb"), nullptr);
        unlink((dir + "/\xc3\xbc-Datei.bin").c_str());
    }
    {
        ScopedLocale locale("C");
        ASSERT_TRUE(locale.Ok());
        const std::wstring path = wideDir + L"/\u00e9.bin";
        EXPECT_EQ(NabroClientPrivateOpenFileWide(path.c_str(), "wb"), nullptr);
        const std::wstring ascii = wideDir + L"/plain.bin";
        FILE* file = NabroClientPrivateOpenFileWide(ascii.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        unlink((dir + "/plain.bin").c_str());
    }
    rmdir(dir.c_str());
}
