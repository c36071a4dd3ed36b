#pragma once
// One device the client offers: its display name and id, whether the client recommends it, and
// for microphones a second flag from the client's per-device data.

#include <QString>

class NDDeviceListEntry
{
public:
    NDDeviceListEntry() = default;
    NDDeviceListEntry(const QString& name, const QString& id) : name(name), id(id) {}

    QString GetName() const { return name; }
    void SetName(const QString& value) { name = value; }
    QString GetId() const { return id; }
    void SetId(const QString& value) { id = value; }
    bool IsRecommended() const { return recommended; }
    void SetRecommended(bool value) { recommended = value; }
    bool IsSecondFlag() const { return secondFlag; }
    void SetSecondFlag(bool value) { secondFlag = value; }

    bool operator==(const NDDeviceListEntry&) const = default;

private:
    QString name;
    QString id;
    bool recommended = false;
    bool secondFlag = false;
};
