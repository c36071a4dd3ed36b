/*
 * Turns the client's fixed-size binary record into a list of portal and user pairs.
 * ParseClientHistory checks the size, walks the used slots, cuts each text at its NUL and leaves
 * the splitting to ParseEntry. Entries keep the order of the slots, and the outcome is logged even
 * when the list is empty.
 */
#include "NDRequestResponsePortalHistory.h"

#include <QStringList>
#include <algorithm>
#include <cstring>

#include "NDLog.h"

NDRequestResponsePortalHistory::NDRequestResponsePortalHistory()
    : NDRequestResponse(ND_REQUEST_TYPE_PORTAL_HISTORY)
{
}

// Splits at "&", then at "=": "portal=p&un=ann" gives p and ann. Keys may come in either order,
// unknown keys are ignored, and a repeated key keeps its last value. The outputs are written only
// on success; a missing user gives an empty one.
bool NDRequestResponsePortalHistory::ParseEntry(const QString& entry, QString* portal,
                                                QString* user)
{
    const QStringList parts = entry.split('&', Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() == 1)
        return false;
    QString foundPortal;
    QString foundUser;
    for (const QString& part : parts)
    {
        const QStringList pieces = part.split('=', Qt::KeepEmptyParts, Qt::CaseSensitive);
        // Without "=" there is no pieces[1] to read.
        if (pieces.size() == 1)
            continue;
        if (pieces[0] == QLatin1String("portal"))
            foundPortal = pieces[1];
        else if (pieces[0] == QLatin1String("un"))
            foundUser = pieces[1];
    }
    if (foundPortal.isEmpty())
        return false;
    *portal = foundPortal;
    *user = foundUser;
    return true;
}

void NDRequestResponsePortalHistory::ParseClientHistory(std::span<const std::byte> record)
{
    // Cleared before the size check, so a record of the wrong size cannot leave the previous list
    // standing.
    history.clear();
    if (record.size() == kRecordSize)
    {
        quint32 used = 0;
        // Copied rather than read through a cast pointer, because a byte span promises no
        // alignment for a 32-bit read.
        std::memcpy(&used, record.data() + kCountOffset, sizeof used);
        // The count comes from the record itself: a value of 9 is cut to 5, or the loop would read
        // past the slots.
        const std::size_t count = std::min<std::size_t>(used, kSlotCount);
        for (std::size_t i = 0; i < count; ++i)
        {
            const char* start = reinterpret_cast<const char*>(record.data() + i * kSlotSize);
            // The search stops at the slot's end, so a text that fills all 392 bytes without a NUL
            // does not run into the next slot.
            const void* end = std::memchr(start, '\0', kSlotSize);
            const std::size_t length = end ? static_cast<const char*>(end) - start : kSlotSize;
            QString portal;
            QString user;
            if (ParseEntry(QString::fromUtf8(start, static_cast<qsizetype>(length)), &portal,
                           &user))
                history.append(QSharedPointer<NDLoginInfo>::create(portal, user));
        }
    }
    Print();
}

void NDRequestResponsePortalHistory::Print() const
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QString(" ******number of server = %1").arg(history.size()));
    for (const auto& entry : history)
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QString(" ........portal=(%1) user=(%2)")
                  .arg(entry->GetPortal(), entry->GetUserName()));
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QString(" ***************"));
}
