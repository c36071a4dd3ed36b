// Runs a fuzz target without libFuzzer: every file of the given corpus folders or files, then a
// fixed series of pseudo-random inputs. The test build links every target with this driver, so the
// targets compile with the test build's compiler and sanitizers and their seeds run as tests,
// without a second compile of the libraries they fuzz.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace
{

void RunOne(const std::vector<uint8_t>& input)
{
    // A copy of its own, so a read one past the end is a heap overflow the sanitizer sees, as
    // under libFuzzer.
    std::vector<uint8_t> copy(input);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

bool ReadFile(const std::filesystem::path& path, std::vector<uint8_t>* input)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    input->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// xorshift64*: the same inputs on every run, so a failure found here repeats.
uint64_t Next(uint64_t* state)
{
    *state ^= *state >> 12;
    *state ^= *state << 25;
    *state ^= *state >> 27;
    return *state * 2685821657736338717ull;
}

// Random bytes, and random cuts and byte flips of the seeds: a random stream alone rarely gets past
// a parser's first checks.
void RunGenerated(const std::vector<std::vector<uint8_t>>& seeds, int count)
{
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < count; ++i)
    {
        std::vector<uint8_t> input;
        if (!seeds.empty() && i % 2 == 1)
        {
            input = seeds[Next(&state) % seeds.size()];
            if (!input.empty())
            {
                input.resize(Next(&state) % (input.size() + 1));
                const size_t flips = Next(&state) % 4;
                for (size_t f = 0; f < flips && !input.empty(); ++f)
                    input[Next(&state) % input.size()] ^=
                        static_cast<uint8_t>(1u << (Next(&state) % 8));
            }
        }
        else
        {
            input.resize(Next(&state) % 600);
            for (uint8_t& byte : input) byte = static_cast<uint8_t>(Next(&state) >> 56);
        }
        RunOne(input);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int generated = 256;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "-runs=", 6) == 0)
        {
            generated = std::atoi(argv[i] + 6);
            continue;
        }
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path))
        {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        }
        else
        {
            files.push_back(path);
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& path : files)
    {
        std::vector<uint8_t> input;
        if (!ReadFile(path, &input))
            return 1;
        RunOne(input);
        seeds.push_back(std::move(input));
    }
    RunGenerated(seeds, generated);
    std::printf("%zu corpus inputs and %d generated inputs ran\n", files.size(), generated);
    return 0;
}
