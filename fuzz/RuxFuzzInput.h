#pragma once
// A fuzz target's input read front to back as a script. Past its end every read answers zeros, so
// a cut input is still a whole script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

class RuxFuzzInput
{
public:
    RuxFuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Big-endian, as the fuzzer's comparison hints see them in the input.
    uint16_t U16()
    {
        const uint8_t high = U8();
        return static_cast<uint16_t>(high << 8 | U8());
    }
    uint32_t U32()
    {
        const uint16_t high = U16();
        return uint32_t{high} << 16 | U16();
    }
    // A short word of letters and digits (no markup), empty now and then.
    std::string Word()
    {
        const size_t length = U8() % 9;
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += "abcdefghijklmnopqrstuvwxyz0123456789"[U8() % 36];
        return text;
    }
    // The next n bytes, or as many as are left; *taken says how many.
    const uint8_t* Take(size_t n, size_t* taken)
    {
        const uint8_t* at = data_ + pos_;
        *taken = n < size_ - pos_ ? n : size_ - pos_;
        pos_ += *taken;
        return at;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Stops the run, so that the fuzzer keeps the input, when an invariant of the code under test
// breaks.
inline void RuxFuzzCheck(bool condition)
{
    if (!condition)
        std::abort();
}
