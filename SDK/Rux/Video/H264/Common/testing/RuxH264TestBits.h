#pragma once
// Test support for the H.264 syntax tests: a bit builder written from ITU-T H.264 clause 9.1 on
// '0'/'1' strings (independent of RuxBitstream, so it can check it), and a byte buffer whose last
// byte sits right before a page the process may not touch.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rux::h264test
{
class Bits
{
public:
    Bits& u(uint32_t n, uint64_t value)
    {
        for (int i = static_cast<int>(n) - 1; i >= 0; --i) bits_ += ((value >> i) & 1) ? '1' : '0';
        return *this;
    }
    Bits& flag(bool b) { return u(1, b ? 1 : 0); }
    Bits& ue(uint64_t codeNum)
    {
        uint32_t m = 0;
        while ((uint64_t{1} << (m + 1)) <= codeNum + 1) ++m;
        bits_ += std::string(m, '0');
        return u(m + 1, codeNum + 1);
    }
    Bits& se(int64_t v)
    {
        return ue(v > 0 ? 2 * static_cast<uint64_t>(v) - 1 : static_cast<uint64_t>(-2 * v));
    }
    // rbsp_trailing_bits
    Bits& trailing()
    {
        bits_ += '1';
        while (bits_.size() % 8) bits_ += '0';
        return *this;
    }
    Bits& bytes(const std::vector<uint8_t>& b)
    {
        for (uint8_t x : b) u(8, x);
        return *this;
    }
    size_t size() const { return bits_.size(); }
    const std::string& str() const { return bits_; }
    std::vector<uint8_t> pack() const
    {
        std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i] == '1')
                out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        return out;
    }

private:
    std::string bits_;
};

// n bytes ending at a PROT_NONE page: any read or write past the last byte faults.
class GuardedBytes
{
public:
    explicit GuardedBytes(const std::vector<uint8_t>& content) : size_(content.size())
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        pages_ = (size_ + page_ - 1) / page_ + 1;
        base_ = static_cast<uint8_t*>(mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE);
        data_ = base_ + (pages_ - 1) * page_ - size_;
        if (size_)
            std::memcpy(data_, content.data(), size_);
    }
    ~GuardedBytes() { munmap(base_, pages_ * page_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    size_t page_ = 0;
    size_t pages_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};
}  // namespace rux::h264test
