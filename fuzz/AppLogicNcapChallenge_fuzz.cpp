// Feeds random challenges and passwords (any bytes but NUL, up to 300 characters each) and a
// random multiplier to the BindUser challenge response (BuildNcapChallengeResponse's computation):
// never a crash, and the answer is 2n lower-case hexadecimal characters (n the password's length up
// to 16, 64 beyond), empty when either text is empty. Any break aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AppLogicNcap.h"

namespace
{
void Broken(int line, const char* condition)
{
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, condition);
    std::abort();
}
#define APP_NCAP_FUZZ_CHECK(condition) ((condition) ? (void)0 : Broken(__LINE__, #condition))

std::string Text(FuzzedDataProvider& data)
{
    std::string text = data.ConsumeRandomLengthString(300);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const uint8_t multiplier = data.ConsumeIntegral<uint8_t>();
    const std::string challenge = Text(data);
    const std::string key = Text(data);
    const std::string response = fnXorChallengeResponse(challenge.c_str(), key.c_str(), multiplier);
    const size_t n = key.size() <= 16 ? key.size() : 64;
    const size_t expected = challenge.empty() || key.empty() ? 0 : 2 * n;
    APP_NCAP_FUZZ_CHECK(response.size() == expected);
    for (char c : response) APP_NCAP_FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    return 0;
}
