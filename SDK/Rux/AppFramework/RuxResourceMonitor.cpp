/*
 * Rates the processor and derives pixel-rate budgets from that rating. Construction gathers the
 * processor facts, chooses a ratio that weighs cores times clock, and takes a first load sample.
 * The getters compute on demand: the rating feeds the adjusted score, and these feed the encode
 * and decode budgets, so a changed clock shows up in the next call. The monitor has to be
 * constructed before any getter that takes it, and destructed to release its load sample.
 */
#include "RuxResourceMonitor.h"

#include <algorithm>
#include <cstring>

#include "RuxAppFramework.h"
#include "RuxLog.h"
#include "RuxResourceMonitorInternal.h"

namespace
{
constexpr unsigned kGenerationCore2 = 16;
constexpr unsigned kGenerationCoreI = 19;

// Findings needed only during construction. The flags can overlap: a Core i processor with
// hyper-threading sets both core2 and coreIxHyperThreading.
struct CpuInfo
{
    unsigned speed;
    bool core2;
    bool coreIxHyperThreading;
    bool amd;
};

// Besides filling the result it stores numCores in the monitor, which the rating needs, so it must
// run before the first RuxResourceMonitorGetCpuRating.
CpuInfo GetCpuInfo(RuxResourceMonitor* monitor, const RuxResourceMonitorProcessorFacts* facts)
{
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "CPU = %s (%s)", facts->modelName,
            facts->vendorId);
    CpuInfo info = {};
    monitor->numCores = facts->numCores;
    // This reading serves only the log line about the base rating; the rating itself asks for the
    // clock again.
    info.speed = facts->maxFrequency(facts->maxFrequencyContext);
    // Model 15 of the Core 2 generation also covers processors sold under other names.
    if (facts->generation == kGenerationCore2 && facts->model == 15)
        info.core2 = facts->brand && std::strstr(facts->brand, "Core(TM)2") != nullptr;
    else
        info.core2 = facts->generation == kGenerationCore2 || facts->generation == kGenerationCoreI;
    info.coreIxHyperThreading = facts->generation == kGenerationCoreI && facts->hyperThreading;
    info.amd = facts->vendor == RUX_PROCESSOR_VENDOR_AMD;
    return info;
}

// The context is unused; the parameter is there to match RuxResourceMonitorFrequencyFunction.
unsigned RunningProcessorFrequency(const void*)
{
    return RuxProcessorGetMaxFrequency();
}

uint32_t Saturate(uint64_t value)
{
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// The product s × factor, or the cap when it would take more than p percent of it.
uint32_t Budget(uint64_t s, uint64_t factor, uint64_t capBase, uint32_t percent)
{
    // Percent must not be 0. At 1 percent the cap becomes a hundred times its base and exceeds 32
    // bits, hence the 64-bit arithmetic and the saturation at the end.
    const uint64_t cap = capBase / percent * 100;
    const uint64_t product = s * factor;
    return Saturate(product / percent * 100 <= cap ? product : cap);
}
}  // namespace

// Takes the facts as arguments, so a monitor can be built for a processor other than the running
// one. The frequency function and its context are kept and called by later getters, so they must
// stay valid as long as the monitor; the strings are used only during this call.
RuxResourceMonitor* RuxResourceMonitorConstructWithFacts_(
    RuxResourceMonitor* monitor, const RuxResourceMonitorProcessorFacts* facts)
{
    monitor->maxFrequency = facts->maxFrequency;
    monitor->maxFrequencyContext = facts->maxFrequencyContext;
    const CpuInfo info = GetCpuInfo(monitor, facts);
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "Base CPU rating = %u MHz. (processors = %u, processor speed = %u MHz)",
            monitor->numCores * info.speed, monitor->numCores, info.speed);
    // The order matters: core2 is tested before the vendor, and Core i processors also come
    // through here with a ratio of 1.
    if (info.core2)
    {
        monitor->ratingNumerator = 1;
        monitor->ratingDenominator = 1.0f;
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Core2 detected.");
    }
    else if (info.amd)
    {
        monitor->ratingNumerator = 81;
        monitor->ratingDenominator = 100.0f;
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                     "Not Core2, but AMD. CPU rating reduced by 19%.");
    }
    else
    {
        monitor->ratingNumerator = 3;
        monitor->ratingDenominator = 5.0f;
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                     "Not Core2, not AMD. CPU rating reduced by 40%.");
    }
    if (info.coreIxHyperThreading)
    {
        // Multiplies the ratio chosen above by 9/5. Four cores at 3000 MHz with a ratio of 1 go
        // from 12000 to 21600.
        monitor->ratingNumerator *= 9;
        monitor->ratingDenominator *= 5.0f;
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                     "Core Ix with hyper threading detected. CPU rating increased by 80%.");
    }
    // With a ratio of 1 the rating equals the base rating already logged.
    if (static_cast<float>(monitor->ratingNumerator) != monitor->ratingDenominator)
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "CPU rating = %u MHz.",
                RuxResourceMonitorGetCpuRating(monitor));
    monitor->encodeCpuPercent = 50;
    monitor->decodeCpuPercent = 50;
    // This sample is the starting point for the first RuxResourceMonitorGetCpuLoad.
    RuxProcessorLoadSampleConstruct(&monitor->loadSample);
    RuxProcessorLoadSampleRead(&monitor->loadSample);
    monitor->coreIxHyperThreading = info.coreIxHyperThreading;
    if (monitor->coreIxHyperThreading)
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                     "Intel Core iX CPU with Hyper-threading support Detected.");
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "CPU Score = %d & Adjusted CPU Score = %d",
            static_cast<int>(RuxResourceMonitorGetCpuRating(monitor)),
            static_cast<int>(RuxResourceMonitorGetAdjustedCpuScore(monitor)));
    return monitor;
}

RuxResourceMonitor* RuxResourceMonitorConstruct(RuxResourceMonitor* monitor)
{
    char brand[RUX_PROCESSOR_BRAND_STRING_SIZE] = "";
    // On failure the buffer is cut at its first character, so GetCpuInfo still searches a
    // terminated string.
    if (!RuxProcessorGetBrandString(brand))
        brand[0] = '\0';
    RuxResourceMonitorProcessorFacts facts = {};
    facts.generation = RuxProcessorGetMicroarchitecture();
    facts.vendor = RuxProcessorGetVendor();
    facts.model = RuxProcessorGetModel();
    // Points into this function's stack, which is enough because the brand is not kept in the
    // monitor.
    facts.brand = brand;
    facts.vendorId = RuxProcessorGetVendorId();
    facts.modelName = RuxProcessorGetModelName();
    facts.numCores = RuxProcessorGetNumCores();
    facts.hyperThreading = RuxProcessorHasHyperThreading();
    facts.maxFrequency = RunningProcessorFrequency;
    facts.maxFrequencyContext = nullptr;
    return RuxResourceMonitorConstructWithFacts_(monitor, &facts);
}

void RuxResourceMonitorDestruct(RuxResourceMonitor* monitor)
{
    RuxProcessorLoadSampleDestruct(&monitor->loadSample);
}

// Multiplies first and divides last, so the fraction is dropped only once. Four cores at 3000 MHz
// with the ratio 3/5 give 36000 / 5 = 7200.
uint32_t RuxResourceMonitorGetCpuRating(const RuxResourceMonitor* monitor)
{
    const uint32_t product = monitor->numCores *
                             monitor->maxFrequency(monitor->maxFrequencyContext) *
                             monitor->ratingNumerator;
    return static_cast<uint32_t>(static_cast<float>(product) / monitor->ratingDenominator);
}

// Weights the part of the rating above 7000 progressively. A rating of 12000 gives 7000 + 2 x 3000
// + 3 x 2000 = 19000, or 15200 with three cores or fewer. Ratings up to 7000 are returned as they
// are, whatever the number of cores.
uint32_t RuxResourceMonitorGetAdjustedCpuScore(const RuxResourceMonitor* monitor)
{
    const uint64_t rating = RuxResourceMonitorGetCpuRating(monitor);
    if (rating <= 7000)
        return static_cast<uint32_t>(rating);
    // Each further 3000 MHz counts once more than the one before; past 19000 six times.
    uint64_t score = 7000;
    uint64_t start = 7000;
    for (uint64_t weight = 2; weight <= 6; ++weight)
    {
        if (rating <= start)
            break;
        // The last band, which starts at 19000, has no upper end and takes all that remains.
        const uint64_t part =
            weight == 6 ? rating - start : std::min<uint64_t>(rating - start, 3000);
        score += weight * part;
        start += 3000;
    }
    if (monitor->numCores <= 3)
        score = score * 4 / 5;
    return Saturate(score);
}

// With three cores or fewer the plain rating is used instead of the score. Four cores with a score
// of 19000 get 19000 x 2970 = 56430000 pixels per second at the default share, well below the cap.
uint32_t RuxResourceMonitorGetMaxEncodePixelRate(const RuxResourceMonitor* monitor)
{
    const uint64_t s = monitor->numCores > 3 ? RuxResourceMonitorGetAdjustedCpuScore(monitor)
                                             : RuxResourceMonitorGetCpuRating(monitor);
    return Budget(s, 2970, RUX_RESOURCE_MONITOR_ENCODE_CAP, monitor->encodeCpuPercent);
}

// Uses the adjusted score for any number of cores, with a factor four times that of encoding.
uint32_t RuxResourceMonitorGetMaxDecodePixelRate(const RuxResourceMonitor* monitor)
{
    return Budget(RuxResourceMonitorGetAdjustedCpuScore(monitor), 11880,
                  RUX_RESOURCE_MONITOR_DECODE_CAP, monitor->decodeCpuPercent);
}

uint32_t RuxResourceMonitorGetNumCores(const RuxResourceMonitor* monitor)
{
    return monitor->numCores;
}

uint32_t RuxResourceMonitorGetEncodeCpuPercent(const RuxResourceMonitor* monitor)
{
    return monitor->encodeCpuPercent;
}

uint32_t RuxResourceMonitorGetDecodeCpuPercent(const RuxResourceMonitor* monitor)
{
    return monitor->decodeCpuPercent;
}

bool RuxResourceMonitorIsCoreIxHyperThreading(const RuxResourceMonitor* monitor)
{
    return monitor->coreIxHyperThreading;
}

void RuxResourceMonitorSetEncodeCpuPercent(RuxResourceMonitor* monitor, uint32_t percent)
{
    // The budgets divide by the share.
    if (percent >= 1 && percent <= 100)
        monitor->encodeCpuPercent = percent;
}

void RuxResourceMonitorSetDecodeCpuPercent(RuxResourceMonitor* monitor, uint32_t percent)
{
    if (percent >= 1 && percent <= 100)
        monitor->decodeCpuPercent = percent;
}

// Changes the monitor: callers sharing one monitor shorten each other's measuring interval.
uint32_t RuxResourceMonitorGetCpuLoad(RuxResourceMonitor* monitor)
{
    RuxProcessorLoadSample sample;
    RuxProcessorLoadSampleConstruct(&sample);
    RuxProcessorLoadSampleRead(&sample);
    // The load must be computed before the assignment below overwrites the older sample.
    const uint32_t load = RuxProcessorLoadSampleGetLoad(&monitor->loadSample, &sample);
    RuxProcessorLoadSampleAssign(&monitor->loadSample, &sample);
    RuxProcessorLoadSampleDestruct(&sample);
    return load;
}

// Asks the running processor directly, so the result can differ from the clock a monitor built
// with its own frequency function uses.
uint32_t RuxResourceMonitorGetProcessorSpeed(void)
{
    return RuxProcessorGetMaxFrequency();
}

// Neither argument may be null. An empty prefix matches any text; a text shorter than the prefix
// does not match, because the comparison stops at its terminator.
bool RuxTextHasPrefix(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
