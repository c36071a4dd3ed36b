// Log lines through the client library's file listener (four threads logging DEBUG records: the
// SDK log's lock, the line format, a flush per line) beside one thread writing the same formatted
// lines with fwrite and fflush. Both report lines per second (items_per_second).

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "AppFileLogListener.h"
#include "RuxOs.h"

namespace
{
// Each pass logs 4 x 100,000 = 400,000 lines, either through the SDK log into a file listener or
// straight to stdio. In the listener run the system layer comes up first, then a listener is
// constructed, given its levels and attached; the threads log and are joined before it is detached
// and destructed. Both runs take their counts from the same constants, so their rates compare
// directly.
constexpr int kThreads = 4;
constexpr int kRecordsPerThread = 100000;
constexpr int32_t kSizeLimit = 50000000;  // the library's default

std::string MakeDirectory()
{
    char pattern[] = "/tmp/applogbench_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? std::string(made) + "/" : std::string();
}

// The listener names its own log files, so the whole directory is removed instead of a list of
// names.
void RemoveDirectory(const std::string& dir)
{
    (void)!system(("rm -rf '" + dir + "'").c_str());
}

void BM_FileListenerFourThreads(benchmark::State& state)
{
    RuxOsInitialize();
    const RuxLogCategory category = RuxLogRegisterCategory("Bench", "benchmark");
    const std::string dir = MakeDirectory();
    AppFileLogListenerSetMaxLogFiles(100);
    for (auto _ : state)
    {
        AppFileLogListener fl;
        if (AppFileLogListenerConstruct(&fl, dir.c_str(), "Bench_", kSizeLimit,
                                        RuxAllocatorGetDefault()) == nullptr)
        {
            state.SkipWithError("no log file");
            break;
        }
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&fl.listener, "debug@Bench", false);
        RuxLogAddListener(&fl.listener);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [category, t]
                {
                    // Each thread formats into a buffer on its own stack, so the threads share no
                    // message memory.
                    char message[64];
                    for (int i = 0; i < kRecordsPerThread; ++i)
                    {
                        snprintf(message, sizeof(message), "thread %d record %d", t, i);
                        RuxLogDo_(RUX_LOG_DEBUG, category, "bench/AppFileLogListener_bench.cpp", 60,
                                  "Writer", message);
                    }
                });
        // Every writer must finish before the listener is detached and destructed, or a thread
        // could still be logging into it.
        for (std::thread& t : threads) t.join();
        RuxLogRemoveListener(&fl.listener);
        AppFileLogListenerDestruct(&fl);
    }
    // Three passes give 3 x 400,000 = 1,200,000 items.
    state.SetItemsProcessed(state.iterations() * kThreads * kRecordsPerThread);
    RemoveDirectory(dir);
    RuxOsUninitialize();
}
// The main thread mostly waits in join, so its CPU time would miss the writers' work; the rate is
// taken from wall-clock time.
BENCHMARK(BM_FileListenerFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainFwriteOneThread(benchmark::State& state)
{
    const std::string dir = MakeDirectory();
    const std::string path = dir + "plain.log";
    for (auto _ : state)
    {
        // Mode "w" empties the file, so each pass starts from zero length.
        FILE* file = fopen(path.c_str(), "w");
        if (file == nullptr)
        {
            state.SkipWithError("no file");
            break;
        }
        char message[64];
        char line[512];
        for (int t = 0; t < kThreads; ++t)
            for (int i = 0; i < kRecordsPerThread; ++i)
            {
                snprintf(message, sizeof(message), "thread %d record %d", t, i);
                // The message has at most 63 characters, so the line stays well below 512 and n is
                // the number of bytes really held in the buffer.
                const int n =
                    snprintf(line, sizeof(line), "%s %-5s %-13s %-56s [ %s, %s, %s:%d ]\n",
                             "12-28 11:31:01.123", "DEBUG", "Bench", message, "[System thread]",
                             "Writer", "bench/AppFileLogListener_bench.cpp", 60);
                fwrite(line, 1, static_cast<size_t>(n), file);
                // Flushing each line keeps stdio from gathering many lines into one write, which
                // would make this side look far cheaper.
                fflush(file);
            }
        fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kRecordsPerThread);
    RemoveDirectory(dir);
}
BENCHMARK(BM_PlainFwriteOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}  // namespace
