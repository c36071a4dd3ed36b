#pragma once
// The portal's banner texts of one sign-in: the login banner, the welcome banner with the
// password's expiry date, and the user's recent sign-in attempts. Never routed by itself: it
// travels inside a login answer, and is not changed once stored there.

#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <cstddef>
#include <span>

#include "NDLoginAttempt.h"
#include "NDRequestResponse.h"

class NDRequestResponseLoginWelcomeBanner : public NDRequestResponse
{
public:
    // The client's banner record: two UTF-8 texts of 2048 bytes, the 8-bit expiry date of 64
    // bytes, the attempt count and the result status as 32-bit words in native order, then five
    // attempts of three 8-bit texts of 64 bytes each (result, source address, time).
    static constexpr std::size_t kBannerTextSize = 2048;
    static constexpr std::size_t kShortTextSize = 64;
    static constexpr std::size_t kWelcomeBannerOffset = 2048;
    static constexpr std::size_t kExpiryDateOffset = 4096;
    static constexpr std::size_t kAttemptCountOffset = 4160;
    static constexpr std::size_t kStatusOffset = 4164;
    static constexpr std::size_t kAttemptsOffset = 4168;
    static constexpr std::size_t kMaxAttempts = 5;
    static constexpr std::size_t kRecordSize = kAttemptsOffset + kMaxAttempts * 3 * kShortTextSize;
    // The record's status when the portal sent no banner data.
    static constexpr quint32 kStatusNoBanner = 1001;

    NDRequestResponseLoginWelcomeBanner();
    // The texts and attempts of the client's record; a record of another size gives an empty
    // banner.
    explicit NDRequestResponseLoginWelcomeBanner(std::span<const std::byte> record);

    QString GetLoginBannerText() const { return loginBannerText; }
    void SetLoginBannerText(const QString& value) { loginBannerText = value; }
    QString GetWelcomeBannerText() const { return welcomeBannerText; }
    void SetWelcomeBannerText(const QString& value) { welcomeBannerText = value; }
    QString GetPasswordExpiryDate() const { return passwordExpiryDate; }
    void SetPasswordExpiryDate(const QString& value) { passwordExpiryDate = value; }
    const QVector<QSharedPointer<NDLoginAttempt>>& GetLoginAttempts() const
    {
        return loginAttempts;
    }
    // Empties the list, then appends the record's attempts in record order: as many as its count
    // says, never more than five.
    void SetLoginAttempts(std::span<const std::byte> record);

    // The record's result status (1001: no banner data); 0 for a record of another size.
    static quint32 RecordStatus(std::span<const std::byte> record);

private:
    QString loginBannerText;
    QString welcomeBannerText;
    QString passwordExpiryDate;
    QVector<QSharedPointer<NDLoginAttempt>> loginAttempts;
};
