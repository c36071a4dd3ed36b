#pragma once
// The participants whose camera the local user can control. Kind 0 is the bridge's notice that
// the client's list changed (it carries no list); kind 2 a list the bridge loads for its own use
// from the client's list record.

#include <QString>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "NDRequestResponse.h"

// One participant with a controllable camera.
class NDFeccListEntry
{
public:
    NDFeccListEntry(const QString& identifier, bool privacy)
        : identifier(identifier), privacy(privacy)
    {
    }

    QString GetIdentifier() const { return identifier; }
    // The client reports the participant's privacy mode as 1.
    bool IsPrivacy() const { return privacy; }

private:
    QString identifier;
    bool privacy;
};

class NDRequestResponseFecc : public NDRequestResponse
{
public:
    // The client's list record: 24 identifiers of 257 bytes, 24 display names of 128 bytes, 24
    // privacy bytes, then the count and the controlled index as 32-bit words in native order.
    static constexpr std::size_t kRecordSize = 9272;
    static constexpr std::size_t kMaxEntries = 24;
    static constexpr std::size_t kIdentifierSize = 257;
    static constexpr std::size_t kPrivacyOffset = 9240;
    static constexpr std::size_t kCountOffset = 9264;

    NDRequestResponseFecc();

    int GetKind() const { return kind; }
    void SetKind(int value) { kind = value; }
    const std::vector<std::shared_ptr<NDFeccListEntry>>& GetFeccList() const { return feccList; }
    // Kind 0: how many participants' cameras can be controlled, as the client reports it.
    int GetControllableCount() const { return controllableCount; }
    void SetControllableCount(int value) { controllableCount = value; }

    // Empties the list, then appends the record's entries: as many as its count says, never more
    // than 24. A record of any size other than the client's loads nothing.
    void LoadFeccList(std::span<const std::byte> record);

private:
    std::vector<std::shared_ptr<NDFeccListEntry>> feccList;
    int kind = 2;
    int controllableCount = 0;
};
