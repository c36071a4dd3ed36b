#pragma once
// Test support: the reading end of a PulseAudio pipe sink. A thread reads the sink's FIFO at the
// real-time rate of 32 kHz mono (640 bytes every 10 ms), so the sink renders exactly as fast as the
// test reads, and keeps what it read while recording. The FIFO is cut to one page, so what is
// read lags what was rendered by at most 64 ms. Pause stops the reading, which stalls the sink.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RuxPipeSinkDrain
{
public:
    explicit RuxPipeSinkDrain(const std::string& fifo)
    {
        fd_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        for (int i = 0; i < 100 && fcntl(fd_, F_SETPIPE_SZ, 4096) < 0; ++i) Flush();
        thread_ = std::thread([this] { Run(); });
    }
    ~RuxPipeSinkDrain()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool Opened() const { return fd_ >= 0; }
    void Pause(bool paused) { paused_ = paused; }
    void Record()
    {
        std::lock_guard<std::mutex> guard(lock_);
        samples_.clear();
        recording_ = true;
    }
    // What was recorded so far, while the recording goes on.
    std::vector<int16_t> Recorded()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return samples_;
    }
    std::vector<int16_t> Take()
    {
        std::lock_guard<std::mutex> guard(lock_);
        recording_ = false;
        return std::move(samples_);
    }

private:
    void Flush()
    {
        char scrap[4096];
        while (read(fd_, scrap, sizeof scrap) > 0)
        {
        }
    }
    void Run()
    {
        auto next = std::chrono::steady_clock::now();
        int16_t block[320];
        while (!stop_.load())
        {
            if (!paused_.load())
            {
                const ssize_t n = read(fd_, block, sizeof block);
                std::lock_guard<std::mutex> guard(lock_);
                if (n > 0 && recording_)
                    samples_.insert(samples_.end(), block, block + n / 2);
            }
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::mutex lock_;
    bool recording_ = false;
    std::vector<int16_t> samples_;
};
