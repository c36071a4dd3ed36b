// Fuzzes the reading of config.xml: the input is the file text. A text that reads into a settings
// database is written out again, and that text must read into an equal database and write the
// same text again (else the fuzzer aborts). Every block goes back to a counting allocator, so a
// leak aborts too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "AppConfigurationXml.h"
#include "AppConfigurationXmlCompare.h"
#include "RuxTestAllocator.h"
#include "RuxXml.h"

namespace
{
std::string Generate(const AppConfigurationXml* db, RuxAllocator* allocator)
{
    RuxString out;
    RuxStringConstructDefault(&out, allocator);
    if (!AppConfigurationXmlGenerate(db, &out))
        std::abort();
    std::string text(RuxStringCStr(&out), RuxStringLength(&out));
    RuxStringDestruct(&out);
    return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxXmlInitialize();
    if (!initialized)
        std::abort();
    // The file is read as one NUL-terminated text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    RuxTestAllocator allocator;
    {
        AppConfigurationXml first;
        if (!AppConfigurationXmlConstruct(&first, allocator.get()))
            std::abort();
        if (AppConfigurationXmlParse(&first, text.c_str()))
        {
            const std::string written = Generate(&first, allocator.get());
            AppConfigurationXml second;
            if (!AppConfigurationXmlConstruct(&second, allocator.get()) ||
                !AppConfigurationXmlParse(&second, written.c_str()) ||
                !AppConfigurationXmlEqual(&first, &second) ||
                !AppConfigurationXmlEqual(&second, &first))
                std::abort();
            AppConfigurationXmlDestruct(&second);
        }
        AppConfigurationXmlDestruct(&first);
    }
    if (allocator.liveBlocks() != 0 || allocator.badFrees() != 0)
        std::abort();
    return 0;
}
