/*
 * Reports what processor the program runs on and how busy it is, from text files under /proc and
 * /sys and from the CPUID instruction. RuxProcessorInitialize reads the files and stores counts,
 * clock and two texts in globals, which the plain getters return. The CPUID queries do not depend
 * on it: they share one set of facts, read on first use, and hand it to the decoding functions in
 * rux::processor, which work on their arguments alone. Maximum frequency and load samples open
 * their files at each call. Every file path is prefixed with a configurable root, which must be
 * set before initialisation to affect the stored values.
 */
#include "RuxProcessor.h"

#include <cpuid.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>

#include "RuxFile.h"
#include "RuxMemory.h"
#include "RuxProcessorInternal.h"
#include "RuxStdCLib.h"

namespace
{
constexpr size_t kLineSize = 1024;
// Also sizes the core id bitsets at 1024 bits. Ids are compared with this limit before they are
// stored, because std::bitset::set throws for a position beyond its size.
constexpr unsigned kMaxCoreId = 1023;
// Becomes the stored clock when /proc/cpuinfo has no "cpu MHz" line.
constexpr unsigned kDefaultClockMhz = 4096;
constexpr const char* kUnknown = "Unknown";

// ---- Facts from initialisation ----
char g_root[256] = "";
// Counts and clock are written together at the end of a successful initialisation. Uninitialising
// leaves them as they are and frees only the texts.
unsigned g_numProcessors = 0;
unsigned g_numCores = 0;
unsigned g_clockMhz = kDefaultClockMhz;
// Both texts are owned here and come from RuxMemoryAllocate. They are null before initialisation
// and after uninitialisation, when the getters answer kUnknown.
char* g_vendorId = nullptr;
char* g_modelName = nullptr;

// ---- Files under the configurable root ----
struct ScopedStream
{
    FILE* stream;
    // Opens root + path for reading. A failed open leaves the stream null, so users must test it
    // before reading.
    explicit ScopedStream(const char* path)
    {
        // Room for the longest root plus 128 characters of path, so a new path in this file has to
        // stay below that.
        char full[sizeof g_root + 128];
        RuxSNPrintf(full, sizeof full, "%s%s", g_root, path);
        stream = std::fopen(full, "r");
    }
    ~ScopedStream()
    {
        if (stream)
            std::fclose(stream);
    }
    // Not copyable, since two owners would close the same stream twice.
    ScopedStream(const ScopedStream&) = delete;
    ScopedStream& operator=(const ScopedStream&) = delete;
};

// A line without a newline, such as the last line of a file, stays as it is.
void CutAtNewline(char* line)
{
    if (char* newline = RuxStrChr(line, '\n'))
        *newline = '\0';
}

// The first line of a file, without its newline; false when the file cannot be opened or is empty.
bool ReadFirstLine(const char* path, char* line, size_t size)
{
    ScopedStream file(path);
    if (!file.stream || !std::fgets(line, static_cast<int>(size), file.stream))
        return false;
    CutAtNewline(line);
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A whole unsigned decimal number (digits only, at least one).
bool ParseWholeNumber(const char* text, unsigned long& value)
{
    // The digit test comes first because strtoul-style parsing would also accept leading blanks
    // and a sign: "-1" would become a huge number.
    if (!IsDigit(*text))
        return false;
    char* end = nullptr;
    value = RuxStrToUL(text, &end, 10);
    return *end == '\0';
}

// Leading decimal digits; false when there are none.
bool ParseLeadingNumber(const char*& text, unsigned long& value)
{
    if (!IsDigit(*text))
        return false;
    char* end = nullptr;
    value = RuxStrToUL(text, &end, 10);
    // Moves the caller's pointer behind the digits, so that the caller can look at the separator
    // next.
    text = end;
    return true;
}

// ---- /sys topology ----
struct CoreCount
{
    // Every listed processor counts in processors; withKnownCore counts those whose core id could
    // be read, and the bitset holds the distinct ids among them.
    unsigned processors = 0;
    unsigned withKnownCore = 0;
    std::bitset<kMaxCoreId + 1> coreIds;
};

void CountProcessor(unsigned long k, CoreCount& count)
{
    // Counted before the file is read, so a processor without a readable core id still adds to the
    // total.
    ++count.processors;
    char path[96];
    RuxSNPrintf(path, sizeof path, "/sys/devices/system/cpu/cpu%lu/topology/core_id", k);
    char line[kLineSize];
    unsigned long coreId = 0;
    if (!ReadFirstLine(path, line, sizeof line) || !ParseWholeNumber(line, coreId) ||
        coreId > kMaxCoreId)
        return;
    ++count.withKnownCore;
    count.coreIds.set(coreId);
}

// "0-3", "0,2-3": numbers and ranges separated by commas; anything else fails.
bool CountPresentProcessors(CoreCount& count)
{
    char line[kLineSize];
    if (!ReadFirstLine("/sys/devices/system/cpu/present", line, sizeof line))
        return false;
    const char* p = line;
    for (;;)
    {
        unsigned long first = 0;
        unsigned long last = 0;
        if (!ParseLeadingNumber(p, first))
            return false;
        last = first;
        // The increment steps over '-' before the second number is parsed; "2-" therefore fails.
        // Without a dash the range is the single number first.
        if (*p == '-' && !ParseLeadingNumber(++p, last))
            return false;
        // For "0,2-3" this visits 0, then 2 and 3. A range whose end is below its start adds
        // nothing.
        for (unsigned long k = first; k <= last; ++k) CountProcessor(k, count);
        if (*p == '\0')
            return true;
        if (*p++ != ',')
            return false;
    }
}

// Leaves both outputs untouched when it answers false, so the caller can fall back to
// /proc/cpuinfo. A list that fails halfway is discarded with its local count.
bool ReadSysTopology(unsigned& processors, unsigned& cores)
{
    CoreCount count;
    if (!CountPresentProcessors(count) || count.processors == 0)
        return false;
    // p is all processors, k those with a known core id and d the distinct ids. With p = 8, k = 6
    // and d = 3 there are 2 threads per known core, which gives 8 / 2 = 4 cores. If the divisions
    // leave a remainder, or every id is known, d is the answer.
    const unsigned p = count.processors;
    const unsigned k = count.withKnownCore;
    const unsigned d = static_cast<unsigned>(count.coreIds.count());
    processors = p;
    if (k == 0)
        cores = p;
    // Core ids known for only some processors: assume the others have as many threads per core.
    else if (k != p && k % d == 0 && p % (k / d) == 0)
        cores = p / (k / d);
    else
        cores = d;
    return true;
}

// ---- /proc/cpuinfo ----
// The value of a "key<tabs>: value" line, or null.
const char* ValueOf(const char* line, const char* key)
{
    // Only tabs may stand between key and colon, so a key does not match a longer one: "model
    // name" is not found in "model\t\t: 158", nor "processor" in "processors\t: 4".
    const size_t length = RuxStrLen(key);
    if (RuxStrNCmp(line, key, length) != 0)
        return nullptr;
    const char* p = line + length;
    while (*p == '\t') ++p;
    return p[0] == ':' && p[1] == ' ' ? p + 2 : nullptr;
}

// The caller owns the copy and frees it with RuxMemoryFree; null when the allocation fails.
char* CopyText(const char* text)
{
    const size_t size = RuxStrLen(text) + 1;
    auto* copy = static_cast<char*>(RuxMemoryAllocate(size));
    if (copy)
        RuxMemCpy(copy, text, size);
    return copy;
}

// MHz from the first line of a cpufreq file (kHz); the /proc/cpuinfo clock without one.
unsigned FrequencyFrom(FILE* stream)
{
    // A null stream is allowed and gives the stored clock, as an empty file does. A first line of
    // "3600000" gives 3600.
    char line[kLineSize];
    if (!stream || !std::fgets(line, sizeof line, stream))
        return g_clockMhz;
    return static_cast<unsigned>(RuxStrToUL(line, nullptr, 10) / 1000);
}

void FreeTexts()
{
    RuxMemoryFree(g_vendorId);
    RuxMemoryFree(g_modelName);
    // Cleared after freeing, so the getters fall back to kUnknown and a second call does not free
    // the same memory again.
    g_vendorId = nullptr;
    g_modelName = nullptr;
}

// Collects one pass over /proc/cpuinfo. The counts are used only when /sys gave none, while clock
// and texts always come from here.
struct CpuInfo
{
    unsigned processors = 0;
    std::bitset<kMaxCoreId + 1> coreIds;
    bool hasClock = false;
    unsigned clockMhz = 0;
    char vendorId[kLineSize] = "";
    char modelName[kLineSize] = "";
};

// Processors and core ids are gathered over all lines, whereas clock and texts keep the first
// value found, which is the one of the first processor listed.
void ParseCpuInfoLine(char* line, CpuInfo& info)
{
    CutAtNewline(line);
    unsigned long number = 0;
    const char* value = nullptr;
    if ((value = ValueOf(line, "processor")) && ParseWholeNumber(value, number))
        ++info.processors;
    else if ((value = ValueOf(line, "core id")) && ParseWholeNumber(value, number) &&
             number <= kMaxCoreId)
        info.coreIds.set(number);
    else if ((value = ValueOf(line, "cpu MHz")) && !info.hasClock)
    {
        info.hasClock = true;
        // Parsing stops at the decimal point, so "2893.202" is stored as 2893.
        info.clockMhz = static_cast<unsigned>(RuxStrToUL(value, nullptr, 10));
    }
    else if ((value = ValueOf(line, "vendor_id")) && info.vendorId[0] == '\0')
        RuxStrLCpy(info.vendorId, value, sizeof info.vendorId);
    else if ((value = ValueOf(line, "model name")) && info.modelName[0] == '\0')
        RuxStrLCpy(info.modelName, value, sizeof info.modelName);
}

// ---- CPUID ----
struct CpuidFacts
{
    unsigned maxLeaf = 0;
    unsigned maxExtendedLeaf = 0;
    unsigned vendor = RUX_PROCESSOR_VENDOR_OTHER;
    uint32_t signature = 0;  // leaf 1 EAX
    uint32_t ecx = 0;        // leaf 1 features
    uint32_t edx = 0;
    uint32_t leaf7Ebx = 0;  // leaf 7, subleaf 0
    uint64_t xcr0 = 0;      // read only when OSXSAVE says XGETBV exists
    bool hasBrand = false;
    char brand[48] = {};
};

// Fields whose leaf the processor does not offer keep their zeros, so the feature tests answer
// false for them.
CpuidFacts ReadCpuid()
{
    CpuidFacts facts;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return facts;
    facts.maxLeaf = a;
    // The registers go in as EBX, EDX, ECX, the order in which leaf 0 spells the vendor text.
    facts.vendor = rux::processor::VendorFromRegisters(b, d, c);
    if (facts.maxLeaf >= 1 && __get_cpuid(1, &a, &b, &c, &d))
    {
        facts.signature = a;
        facts.ecx = c;
        facts.edx = d;
    }
    if (facts.maxLeaf >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d))
        facts.leaf7Ebx = b;
    // Bit 27 of ECX is OSXSAVE. Without it XGETBV raises an invalid-opcode exception, so the test
    // must come first.
    if ((facts.ecx >> 27) & 1)
    {
        // Inline rather than the intrinsic, which needs -mxsave for the whole file.
        uint32_t low = 0, high = 0;
        // ECX = 0 selects XCR0, which comes back split over EDX (high half) and EAX (low half).
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        facts.xcr0 = (uint64_t{high} << 32) | low;
    }
    facts.maxExtendedLeaf = __get_cpuid_max(0x80000000, nullptr);
    // The brand text spans leaves 0x80000002 to 0x80000004, so the last one must exist.
    if (facts.maxExtendedLeaf >= 0x80000004)
    {
        facts.hasBrand = true;
        for (unsigned i = 0; i < 3; ++i)
        {
            uint32_t regs[4] = {};
            __get_cpuid(0x80000002 + i, &regs[0], &regs[1], &regs[2], &regs[3]);
            // Each leaf yields 16 characters in the order EAX, EBX, ECX, EDX; the three land at
            // offsets 0, 16 and 32 and fill all 48 bytes, so the array need not end in a zero.
            RuxMemCpy(facts.brand + 16 * i, regs, 16);
        }
    }
    return facts;
}

const CpuidFacts& Cpuid()
{
    // A function-local static is initialised once even when several threads arrive together;
    // afterwards the facts are only read.
    static const CpuidFacts facts = ReadCpuid();
    return facts;
}

// The member pointer selects which leaf 1 register to test, so one function serves both the ECX
// and the EDX flags.
bool Leaf1Bit(uint32_t CpuidFacts::*reg, unsigned bit)
{
    const CpuidFacts& facts = Cpuid();
    return facts.maxLeaf >= 1 && ((facts.*reg >> bit) & 1) != 0;
}

// ---- Generation table ----
struct GenerationKey
{
    unsigned code;
    unsigned family;
    unsigned model;  // extended model * 16 + model; the extended family is 0 for every key
};

// Searched by family and model; code is an index into kGenerationNames, so the order of the names
// must not change without the codes. Codes here run from 1 to 20, and several models may share
// one.
constexpr GenerationKey kGenerations[] = {
    {1, 4, 0x00},   {1, 4, 0x01},   {2, 4, 0x02},   {3, 4, 0x03},   {3, 4, 0x07},   {4, 4, 0x04},
    {5, 4, 0x05},   {6, 4, 0x08},   {7, 5, 0x01},   {7, 5, 0x02},   {7, 5, 0x03},   {8, 5, 0x04},
    {9, 6, 0x01},   {10, 6, 0x03},  {10, 6, 0x05},  {11, 6, 0x06},  {11, 6, 0x16},  {12, 6, 0x15},
    {13, 6, 0x07},  {13, 6, 0x08},  {13, 6, 0x0A},  {13, 6, 0x0B},  {14, 6, 0x09},  {14, 6, 0x0D},
    {15, 6, 0x0E},  {16, 6, 0x0F},  {16, 6, 0x17},  {17, 15, 0x00}, {17, 15, 0x01}, {17, 15, 0x02},
    {17, 15, 0x03}, {17, 15, 0x04}, {17, 15, 0x06}, {18, 6, 0x1C},  {18, 6, 0x26},  {19, 6, 0x1A},
    {19, 6, 0x1E},  {19, 6, 0x25},  {19, 6, 0x2A},  {19, 6, 0x2C},  {19, 6, 0x2D},  {19, 6, 0x3A},
    {19, 6, 0x3C},  {19, 6, 0x3D},  {19, 6, 0x3F},  {19, 6, 0x45},  {19, 6, 0x46},  {19, 6, 0x47},
    {19, 6, 0x4E},  {19, 6, 0x4F},  {19, 6, 0x5E},  {19, 6, 0x8E},  {19, 6, 0x9E},  {20, 6, 0x1D},
    {20, 6, 0x2E},  {20, 6, 0x2F},
};
// Catches an entry lost or added by accident; a deliberate change of the table has to change this
// number too.
static_assert(sizeof kGenerations / sizeof kGenerations[0] == 56);

constexpr const char* kGenerationNames[] = {
    "Unknown",
    "Intel 486DX",
    "Intel 486SX",
    "Intel DX2",
    "Intel 486SL",
    "Intel SX2",
    "Intel DX4",
    "Intel Pentium",
    "Intel Pentium MMX",
    "Intel PentiumPro",
    "Intel PentiumII",
    "Intel Celeron",
    "Intel EP80579",
    "Intel PentiumIII",
    "Intel PentiumM",
    "Intel Core",
    "Intel Core2",
    "Intel Pentium4",
    "Intel Atom",
    "Intel Core i3/i5/i7",
    "Intel Xeon MP",
    "ARM Cortex-A5",
    "ARM Cortex-A7",
    "ARM Cortex-A8",
    "ARM Cortex-A9",
    "ARM Cortex-A15",
    "ARM Cortex-A17",
    "ARM Cortex-A53",
    "ARM Cortex-A57",
    "ARM Cortex-A72",
    "Qualcomm Snapdragon S1",
    "Qualcomm Snapdragon S3",
    "Qualcomm Snapdragon S4 Plus",
    "Qualcomm Snapdragon S4 Pro",
    "Apple A6",
    "Apple A7",
    "Apple A8",
};
static_assert(sizeof kGenerationNames / sizeof kGenerationNames[0] == 37);

unsigned BaseFamily(uint32_t signature)
{
    return (signature >> 8) & 0xF;
}
unsigned BaseModel(uint32_t signature)
{
    return (signature >> 4) & 0xF;
}
unsigned ExtendedModel(uint32_t signature)
{
    return (signature >> 16) & 0xF;
}
unsigned ExtendedFamily(uint32_t signature)
{
    return (signature >> 20) & 0xFF;
}

// For AMD the extended fields count only when the base family is 15; both family and model follow
// this rule.
bool IgnoresExtendedFields(uint32_t signature, unsigned vendor)
{
    return vendor == RUX_PROCESSOR_VENDOR_AMD && BaseFamily(signature) <= 14;
}
}  // namespace

namespace rux::processor
{
unsigned VendorFromRegisters(uint32_t ebx, uint32_t edx, uint32_t ecx)
{
    // Holds exactly 12 characters without a terminator, which is why it is compared by length and
    // not as a string.
    char text[12];
    RuxMemCpy(text, &ebx, 4);
    RuxMemCpy(text + 4, &edx, 4);
    RuxMemCpy(text + 8, &ecx, 4);
    if (RuxMemCmp(text, "GenuineIntel", 12) == 0)
        return RUX_PROCESSOR_VENDOR_INTEL;
    if (RuxMemCmp(text, "AuthenticAMD", 12) == 0)
        return RUX_PROCESSOR_VENDOR_AMD;
    return RUX_PROCESSOR_VENDOR_OTHER;
}

unsigned FamilyFromSignature(uint32_t signature, unsigned vendor)
{
    const unsigned family = BaseFamily(signature);
    if (ExtendedFamily(signature) == 0 || IgnoresExtendedFields(signature, vendor))
        return family;
    // An AMD signature of 0x00800F12 has base family 15 and extended family 8, which gives family
    // 23.
    return family + ExtendedFamily(signature);
}

unsigned ModelFromSignature(uint32_t signature, unsigned vendor)
{
    const unsigned model = BaseModel(signature);
    if (ExtendedModel(signature) == 0 || IgnoresExtendedFields(signature, vendor))
        return model;
    // The extended model is the upper hex digit: in 0x000906EA it is 9 and the model 14, so 9 * 16
    // + 14 = 158 (0x9E).
    return ExtendedModel(signature) * 16 + model;
}

unsigned MicroarchitectureFromSignature(uint32_t signature, unsigned vendor)
{
    // Every key in the table assumes extended family 0, so any other value is refused rather than
    // matched to the wrong entry. The 0 answered here and after a failed search names "Unknown".
    if (vendor != RUX_PROCESSOR_VENDOR_INTEL || ExtendedFamily(signature) != 0)
        return 0;
    const unsigned family = BaseFamily(signature);
    const unsigned model = ExtendedModel(signature) * 16 + BaseModel(signature);
    for (const GenerationKey& key : kGenerations)
        if (key.family == family && key.model == model)
            return key.code;
    return 0;
}

bool Avx2Usable(unsigned maxLeaf, uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint64_t xcr0)
{
    // The register file must be saved by the system as well as offered by the processor: bits 1
    // and 2 of XCR0 stand for SSE and YMM state, and both must be set (mask 6).
    const bool osSavesYmm = ((leaf1Ecx >> 27) & 1) && (xcr0 & 6) == 6;
    return maxLeaf >= 7 && ((leaf7Ebx >> 5) & 1) && osSavesYmm;
}

// out needs 49 bytes, for a text without leading blanks plus the terminator. With 3 leading
// blanks, 45 characters are copied and out[45] ends the text; 48 blanks give an empty one.
void BrandFromRaw(const char* raw48, char* out)
{
    size_t start = 0;
    while (start < 48 && raw48[start] == ' ') ++start;
    RuxMemCpy(out, raw48 + start, 48 - start);
    out[48 - start] = '\0';
}
}  // namespace rux::processor

bool RuxProcessorInitialize(void)
{
    if (!RuxFileInitialize())
        return false;
    ScopedStream cpuinfo("/proc/cpuinfo");
    if (!cpuinfo.stream)
        return false;
    unsigned processors = 0;
    unsigned cores = 0;
    // A false result here is no error; it only means that the counts come from /proc/cpuinfo
    // below.
    const bool fromSys = ReadSysTopology(processors, cores);

    CpuInfo info;
    char line[kLineSize];
    while (std::fgets(line, sizeof line, cpuinfo.stream)) ParseCpuInfoLine(line, info);
    if (!fromSys)
    {
        // At least one processor is reported even if no "processor" line was understood. Without
        // core ids each processor counts as a core.
        processors = info.processors > 0 ? info.processors : 1;
        cores = static_cast<unsigned>(info.coreIds.count());
        if (cores == 0)
            cores = processors;
    }

    // Frees the texts of an earlier initialisation, so calling this twice does not leak them.
    // Pointers handed out by the getters before this point become invalid.
    FreeTexts();
    g_vendorId = CopyText(info.vendorId[0] ? info.vendorId : kUnknown);
    g_modelName = CopyText(info.modelName[0] ? info.modelName : kUnknown);
    // If either copy fails, both are released, and the counts and clock keep their former values.
    if (!g_vendorId || !g_modelName)
    {
        FreeTexts();
        return false;
    }
    g_numProcessors = processors;
    g_numCores = cores;
    g_clockMhz = info.hasClock ? info.clockMhz : kDefaultClockMhz;
    return true;
}

void RuxProcessorUninitialize(void)
{
    FreeTexts();
    RuxFileUninitialize();
}

unsigned RuxProcessorGetNumProcessors(void)
{
    return g_numProcessors;
}
unsigned RuxProcessorGetNumCores(void)
{
    return g_numCores;
}
// The text belongs to this module and stays valid until the next initialisation or
// uninitialisation.
const char* RuxProcessorGetVendorId(void)
{
    return g_vendorId ? g_vendorId : kUnknown;
}
const char* RuxProcessorGetModelName(void)
{
    return g_modelName ? g_modelName : kUnknown;
}

// The scaling limit is preferred, and the hardware limit is opened only if the first file cannot
// be. Without either, the answer is the clock stored at initialisation.
unsigned RuxProcessorGetMaxFrequency(void)
{
    ScopedStream scaling("/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq");
    if (scaling.stream)
        return FrequencyFrom(scaling.stream);
    ScopedStream limit("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    return FrequencyFrom(limit.stream);
}

unsigned RuxProcessorGetArchitecture(void)
{
    return RUX_PROCESSOR_ARCHITECTURE_X86_64;
}

unsigned RuxProcessorGetVendor(void)
{
    return Cpuid().vendor;
}

// Leaves the buffer untouched when it answers false. On success up to 49 bytes are written, so the
// buffer must be at least that large.
bool RuxProcessorGetBrandString(char* buffer)
{
    const CpuidFacts& facts = Cpuid();
    if (!facts.hasBrand)
        return false;
    rux::processor::BrandFromRaw(facts.brand, buffer);
    return true;
}

unsigned RuxProcessorGetFamily(void)
{
    return rux::processor::FamilyFromSignature(Cpuid().signature, Cpuid().vendor);
}

unsigned RuxProcessorGetModel(void)
{
    return rux::processor::ModelFromSignature(Cpuid().signature, Cpuid().vendor);
}

// The stepping is the lowest four bits of the signature and needs no vendor-specific rule.
unsigned RuxProcessorGetStepping(void)
{
    return Cpuid().signature & 0xF;
}

bool RuxProcessorHasSse(void)
{
    return Leaf1Bit(&CpuidFacts::edx, 25);
}
bool RuxProcessorHasSse2(void)
{
    return Leaf1Bit(&CpuidFacts::edx, 26);
}
bool RuxProcessorHasHyperThreading(void)
{
    return Leaf1Bit(&CpuidFacts::edx, 28);
}
bool RuxProcessorHasSse3(void)
{
    return Leaf1Bit(&CpuidFacts::ecx, 0);
}
bool RuxProcessorHasSsse3(void)
{
    return Leaf1Bit(&CpuidFacts::ecx, 9);
}
bool RuxProcessorHasSse41(void)
{
    return Leaf1Bit(&CpuidFacts::ecx, 19);
}
bool RuxProcessorHasSse42(void)
{
    return Leaf1Bit(&CpuidFacts::ecx, 20);
}
bool RuxProcessorHasAes(void)
{
    return Leaf1Bit(&CpuidFacts::ecx, 25);
}
// Unlike the flags above, this also depends on the operating system, so false does not have to
// mean that the processor lacks the instructions.
bool RuxProcessorHasAvx2(void)
{
    const CpuidFacts& facts = Cpuid();
    return rux::processor::Avx2Usable(facts.maxLeaf, facts.ecx, facts.leaf7Ebx, facts.xcr0);
}

unsigned RuxProcessorGetMicroarchitecture(void)
{
    const unsigned architecture = RuxProcessorGetArchitecture();
    if ((architecture != 1 && architecture != 2) || Cpuid().maxLeaf < 1)
        return 0;
    return rux::processor::MicroarchitectureFromSignature(Cpuid().signature, Cpuid().vendor);
}

// Accepts any number: codes beyond the table give "Unknown", just like code 0.
const char* RuxProcessorMicroarchitectureGetString(unsigned code)
{
    constexpr unsigned count = sizeof kGenerationNames / sizeof kGenerationNames[0];
    return code < count ? kGenerationNames[code] : kUnknown;
}

// Sets no field; the sample has no defined content until it is read or copied into.
RuxProcessorLoadSample* RuxProcessorLoadSampleConstruct(RuxProcessorLoadSample* sample)
{
    return sample;
}

RuxProcessorLoadSample* RuxProcessorLoadSampleConstructCopy(RuxProcessorLoadSample* sample,
                                                            const RuxProcessorLoadSample* other)
{
    *sample = *other;
    return sample;
}

RuxProcessorLoadSample* RuxProcessorLoadSampleAssign(RuxProcessorLoadSample* sample,
                                                     const RuxProcessorLoadSample* other)
{
    *sample = *other;
    return sample;
}

void RuxProcessorLoadSampleDestruct(RuxProcessorLoadSample*) {}

void RuxProcessorLoadSampleRead(RuxProcessorLoadSample* sample)
{
    sample->idle = 0;
    sample->total = 0;
    ScopedStream stat("/proc/stat");
    if (!stat.stream)
    {
        // Idle equal to total makes the load 0: two such samples have the same total, and (1 * 100
        // + 0) / 1 is an idle share of 100.
        sample->idle = 1;
        sample->total = 1;
        return;
    }
    char line[kLineSize];
    while (std::fgets(line, sizeof line, stat.stream))
    {
        // The blank after "cpu" picks the line that sums all processors and passes over "cpu0",
        // "cpu1" and so on.
        if (RuxStrNCmp(line, "cpu ", 4) != 0)
            continue;
        const char* p = line + 4;
        for (unsigned index = 0;; ++index)
        {
            while (*p == ' ') ++p;
            unsigned long long ticks = 0;
            // The newline at the end of the line is no digit, so it ends the loop, however many
            // columns the kernel writes.
            if (!IsDigit(*p))
                break;
            char* end = nullptr;
            ticks = RuxStrToULL(p, &end, 10);
            p = end;
            sample->total += ticks;
            // The columns begin user, nice, system, idle, so index 3 is the idle time; it is part
            // of the total as well.
            if (index == 3)
                sample->idle = ticks;
        }
        return;
    }
}

// Answers the busy share between two samples in percent. If the totals are equal, the later sample
// is judged by itself, which covers the whole time its counters ran; if its total is 0 as well,
// the load is 0.
unsigned RuxProcessorLoadSampleGetLoad(const RuxProcessorLoadSample* earlier,
                                       const RuxProcessorLoadSample* later)
{
    uint64_t idleShare = 0;
    if (later->total != earlier->total)
    {
        const uint64_t total = later->total - earlier->total;
        // Adding half the total rounds to the nearest percent: 3 idle ticks out of 8 give (300 +
        // 4) / 8 = 38, so the load is 62.
        idleShare = ((later->idle - earlier->idle) * 100 + total / 2) / total;
    }
    else if (later->total != 0)
        idleShare = (later->idle * 100 + later->total / 2) / later->total;
    else
        return 0;
    // Counters that ran backwards would otherwise wrap below 0 %.
    return idleShare >= 100 ? 0 : static_cast<unsigned>(100 - idleShare);
}

bool RuxProcessorSetRootPath_(const char* root)
{
    if (!root)
        root = "";
    // The terminator must fit too, so 255 characters is the longest root accepted. A longer one is
    // refused whole and the former root stays, because a shortened path would lead to other files.
    if (RuxStrLen(root) >= sizeof g_root)
        return false;
    RuxStrLCpy(g_root, root, sizeof g_root);
    return true;
}
