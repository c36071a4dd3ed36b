// Construction of the configuration store beside parsing the same config.xml with the Settings
// binding alone, and construction without a file (one file write), in a temporary directory.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "AppConfiguration.h"
#include "RuxMallocAllocator.h"
#include "Settings.h"

namespace
{
// Compares building the configuration store in a directory that already has config.xml, building
// it where the file is deleted before each pass, and parsing the same XML alone. Each benchmark
// works in its own temporary directory, made before its loop and removed after it, even when
// construction fails. The stores and the parsed trees use one allocator, built on first use.
RuxAllocator* Allocator()
{
    static RuxAllocator allocator;
    static RuxAllocator* made = RuxMallocAllocatorConstruct(&allocator);
    return made;
}

std::string MakeDirectory()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/appconfbench_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? std::string(made) + "/" : std::string();
}

void RemoveDirectory(const std::string& dir)
{
    // rmdir removes only an empty directory, so a file name missing from this list would leave the
    // directory behind. A listed file that does not exist is simply passed over.
    for (const char* name : {"config.xml", "endpoint.id", "protected.key"})
        unlink((dir + name).c_str());
    rmdir(dir.c_str());
}

// A directory holding the config.xml of a first start.
std::string PreparedDirectory()
{
    const std::string dir = MakeDirectory();
    AppConfiguration c;
    if (AppConfigurationConstruct(&c, dir.c_str(), Allocator()))
        AppConfigurationDestruct(&c);
    return dir;
}

void BM_ConstructWithFile(benchmark::State& state)
{
    const std::string dir = PreparedDirectory();
    for (auto _ : state)
    {
        AppConfiguration c;
        if (!AppConfigurationConstruct(&c, dir.c_str(), Allocator()))
        {
            state.SkipWithError("construction failed");
            break;
        }
        AppConfigurationDestruct(&c);
    }
    RemoveDirectory(dir);
}
BENCHMARK(BM_ConstructWithFile)->Unit(benchmark::kMicrosecond);

void BM_ParseFileAlone(benchmark::State& state)
{
    const std::string dir = PreparedDirectory();
    // The file is read once, ahead of the loop, so the timing holds no disk access.
    std::ifstream in(dir + "config.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    for (auto _ : state)
    {
        SettingsSettingsType* root = SettingsSettingsTypeCreateFromXml(xml.c_str(), Allocator());
        benchmark::DoNotOptimize(root);
        SettingsSettingsTypeDelete(root);
    }
    RemoveDirectory(dir);
}
BENCHMARK(BM_ParseFileAlone)->Unit(benchmark::kMicrosecond);

void BM_ConstructWithoutFile(benchmark::State& state)
{
    const std::string dir = MakeDirectory();
    for (auto _ : state)
    {
        // The previous pass left a new config.xml; without this unlink, the second and later
        // passes would measure construction with a file.
        state.PauseTiming();
        unlink((dir + "config.xml").c_str());
        state.ResumeTiming();
        AppConfiguration c;
        if (!AppConfigurationConstruct(&c, dir.c_str(), Allocator()))
        {
            state.SkipWithError("construction failed");
            break;
        }
        AppConfigurationDestruct(&c);
    }
    RemoveDirectory(dir);
}
BENCHMARK(BM_ConstructWithoutFile)->Unit(benchmark::kMicrosecond);
}  // namespace
