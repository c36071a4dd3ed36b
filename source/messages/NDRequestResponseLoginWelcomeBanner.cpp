/*
 * Decodes the client's fixed-size banner record into texts and sign-in attempts. The record's size
 * is checked once at each public entry, and the two helpers then read at fixed offsets without
 * checks of their own. What is decoded is copied, so the record may go away afterwards.
 */
#include "NDRequestResponseLoginWelcomeBanner.h"

#include <algorithm>
#include <cstring>

namespace
{
// The text of a NUL-terminated field; the slot's last byte is the NUL's, so a field without one
// ends there.
QByteArray FieldBytes(std::span<const std::byte> record, std::size_t offset, std::size_t size)
{
    const char* start = reinterpret_cast<const char*>(record.data() + offset);
    // Searches size - 1 bytes, so size must be at least 1. A 64-byte slot without a NUL gives 63
    // characters.
    const void* end = std::memchr(start, '\0', size - 1);
    const std::size_t length = end ? static_cast<const char*>(end) - start : size - 1;
    return QByteArray(start, static_cast<qsizetype>(length));
}

quint32 Word(std::span<const std::byte> record, std::size_t offset)
{
    // Copied byte by byte, as the record's bytes need not be aligned for a quint32.
    quint32 value = 0;
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}
}  // namespace

NDRequestResponseLoginWelcomeBanner::NDRequestResponseLoginWelcomeBanner()
    : NDRequestResponse(ND_REQUEST_TYPE_LOGIN_WELCOME_BANNER)
{
}

NDRequestResponseLoginWelcomeBanner::NDRequestResponseLoginWelcomeBanner(
    std::span<const std::byte> record)
    : NDRequestResponseLoginWelcomeBanner()
{
    // The full size is 4168 + 5 * 3 * 64 = 5128 bytes, which covers every offset read below.
    if (record.size() != kRecordSize)
        return;
    loginBannerText = QString::fromUtf8(FieldBytes(record, 0, kBannerTextSize));
    welcomeBannerText =
        QString::fromUtf8(FieldBytes(record, kWelcomeBannerOffset, kBannerTextSize));
    passwordExpiryDate = QString::fromLatin1(FieldBytes(record, kExpiryDateOffset, kShortTextSize));
    SetLoginAttempts(record);
}

void NDRequestResponseLoginWelcomeBanner::SetLoginAttempts(std::span<const std::byte> record)
{
    // Cleared before the size check, so a record of another size does not leave the previous
    // attempts behind.
    loginAttempts.clear();
    if (record.size() != kRecordSize)
        return;
    // The count comes from the record and is capped before it drives any offset: 7 gives 5.
    const std::size_t count =
        std::min<std::size_t>(Word(record, kAttemptCountOffset), kMaxAttempts);
    for (std::size_t i = 0; i < count; ++i)
    {
        // An attempt takes 192 bytes: number 1 starts at 4168 + 192 = 4360, with its address at
        // 4424 and its time at 4488.
        const std::size_t base = kAttemptsOffset + i * 3 * kShortTextSize;
        loginAttempts.append(QSharedPointer<NDLoginAttempt>::create(
            QString::fromLatin1(FieldBytes(record, base, kShortTextSize)),
            QString::fromLatin1(FieldBytes(record, base + kShortTextSize, kShortTextSize)),
            QString::fromLatin1(FieldBytes(record, base + 2 * kShortTextSize, kShortTextSize))));
    }
}

quint32 NDRequestResponseLoginWelcomeBanner::RecordStatus(std::span<const std::byte> record)
{
    // The constructor does not look at the status, so a caller that cares about 1001 has to ask
    // here.
    return record.size() == kRecordSize ? Word(record, kStatusOffset) : 0;
}
