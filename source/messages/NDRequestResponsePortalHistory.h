#pragma once
// The portals and accounts used before, read from the client's portal-history record; the
// login window's cache is built from it. The list is printed to the log, never a password.

#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <cstddef>
#include <span>

#include "NDLoginInfo.h"
#include "NDRequestResponse.h"

class NDRequestResponsePortalHistory : public NDRequestResponse
{
public:
    // The client's record: five slots of 392 bytes, each a NUL-terminated UTF-8 text
    // "portal=<address>&un=<user>", then the number of slots in use as a 32-bit word in native
    // order.
    static constexpr std::size_t kSlotSize = 392;
    static constexpr std::size_t kSlotCount = 5;
    static constexpr std::size_t kCountOffset = kSlotSize * kSlotCount;
    static constexpr std::size_t kRecordSize = kCountOffset + 4;

    NDRequestResponsePortalHistory();

    const QVector<QSharedPointer<NDLoginInfo>>& GetHistory() const { return history; }

    // Rebuilds the list from the record's used slots (never more than five), then prints it. A
    // slot without a portal is skipped; a record of another size gives an empty list.
    void ParseClientHistory(std::span<const std::byte> record);
    // One slot's text; false when it names no portal.
    static bool ParseEntry(const QString& entry, QString* portal, QString* user);
    void Print() const;

private:
    QVector<QSharedPointer<NDLoginInfo>> history;
};
