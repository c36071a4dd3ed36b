/*
 * Carries one STUN message from construction to wire bytes. A target starts it with one of the
 * constructing calls, which record in live_ whether there is a message to destroy, then adds
 * attributes, then the integrity, and encodes last. The other calls use the message without
 * looking at live_, so a target must stop using the object when its start answers false.
 */
#pragma once
// STUN messages a fuzz target makes itself with the SDK's builder, with MESSAGE-INTEGRITY and a
// FINGERPRINT that is right, wrong or missing, for targets that play a STUN peer.
#include <cstdint>
#include <cstring>
#include <string>

#include "RuxDataBuffer.h"
#include "RuxStunMessage.h"

// Bitwise CRC-32 with the reflected polynomial, as STUN's FINGERPRINT uses it; an empty input
// gives 0.
inline uint32_t RuxFuzzCrc32(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
    {
        crc ^= data[i];
        // The subtraction gives all ones when the low bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

enum class RuxFuzzFingerprint
{
    kNone,
    kRight,
    kWrong,
};

// Owns a message under construction.
class RuxFuzzStunMessage
{
public:
    RuxFuzzStunMessage() = default;
    ~RuxFuzzStunMessage()
    {
        if (live_)
            RuxStunMessageDestruct(&m_);
    }
    // live_ means sole ownership of what m_ holds; a copy would destroy it a second time.
    RuxFuzzStunMessage(const RuxFuzzStunMessage&) = delete;
    RuxFuzzStunMessage& operator=(const RuxFuzzStunMessage&) = delete;
    bool Make(uint16_t method, uint16_t messageClass)
    {
        live_ =
            RuxStunMessageConstruct(&m_, method, messageClass, RuxAllocatorGetDefault()) != nullptr;
        return live_;
    }
    bool Request() { return Make(RUX_STUN_METHOD_Binding, RUX_STUN_MESSAGE_CLASS_Request); }
    bool Response(uint16_t messageClass, const RuxStunMessage* request)
    {
        live_ = RuxStunMessageConstructResponse(&m_, messageClass, request,
                                                RuxAllocatorGetDefault()) != nullptr;
        return live_;
    }
    bool Parse(const std::string& bytes)
    {
        RuxDataBuffer buffer;
        // The extra byte keeps the requested capacity above zero for empty input.
        if (!RuxDataBufferConstruct(&buffer, bytes.size() + 1, RuxAllocatorGetDefault()))
            return false;
        std::memcpy(RuxDataBufferGetData(&buffer), bytes.data(), bytes.size());
        RuxDataBufferSetLength(&buffer, bytes.size());
        int32_t error = 0;
        live_ = RuxStunMessageConstructFromBuffer(&m_, &buffer, true, &error,
                                                  RuxAllocatorGetDefault()) != nullptr;
        RuxDataBufferDestruct(&buffer);
        // Construction can succeed and still report an error. Such a message counts as refused: it
        // is destroyed here, and live_ is cleared so that the destructor leaves it alone.
        if (live_ && error != 0)
        {
            RuxStunMessageDestruct(&m_);
            live_ = false;
        }
        return live_;
    }
    RuxStunMessage* get() { return &m_; }
    // The 16 bytes of the transaction id, cookie included.
    void SetId(const std::string& id)
    {
        std::memcpy(RuxDataBufferGetData(&m_.transactionId), id.data(), id.size());
    }
    // Adds and releases a constructed attribute (nothing when the construction failed).
    void Add(RuxStunAttribute* made)
    {
        if (!made)
            return;
        RuxStunMessageAddAttribute(&m_, made);
        RuxStunAttributeDestruct(made);
    }
    void Integrity(const std::string& key, bool fingerprintFollows)
    {
        RuxStunMessageAddMessageIntegrity(&m_, reinterpret_cast<const uint8_t*>(key.data()),
                                          key.size(), fingerprintFollows, RuxAllocatorGetDefault());
    }
    std::string Encode(RuxFuzzFingerprint fingerprint)
    {
        if (fingerprint != RuxFuzzFingerprint::kNone)
        {
            const uint8_t zero[4] = {};
            RuxStunAttribute a;
            // The placeholder goes in before encoding, so the header's length already counts the
            // attribute when the checksum is taken.
            Add(RuxStunAttributeConstructFingerprint(&a, zero, sizeof zero,
                                                     RuxAllocatorGetDefault()));
        }
        RuxDataBuffer out;
        std::string bytes;
        if (!RuxDataBufferConstruct(&out, 0, RuxAllocatorGetDefault()))
            return bytes;
        if (RuxStunMessageEncode(&m_, &out, RuxAllocatorGetDefault()))
            bytes.assign(reinterpret_cast<const char*>(RuxDataBufferGetData(&out)),
                         RuxDataBufferGetLength(&out));
        RuxDataBufferDestruct(&out);
        if (fingerprint == RuxFuzzFingerprint::kRight && bytes.size() >= 28)
        {
            // The checksum stops before the attribute's own 8 bytes (4 of header, 4 of value). In
            // a 28-byte message it covers bytes 0 to 19, and the value lands in 24 to 27,
            // big-endian.
            const uint32_t crc =
                RuxFuzzCrc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 8) ^
                0x5354554Eu;
            for (int i = 0; i < 4; ++i)
                bytes[bytes.size() - 4 + i] = static_cast<char>(crc >> (24 - 8 * i));
        }
        return bytes;
    }

private:
    RuxStunMessage m_;
    bool live_ = false;
};
