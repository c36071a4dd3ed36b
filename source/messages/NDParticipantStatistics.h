#pragma once
// One conference participant's statistics: its index, its address (URI) and display name, and the
// nine numbers of the client's participant record in its order (width, height, video and audio
// receive rates, FIRs, NACKs, received, decoded and rendered frame rates).

#include <QString>
#include <array>

class NDParticipantStatistics
{
public:
    static constexpr int kValueCount = 9;

    NDParticipantStatistics() = default;
    NDParticipantStatistics(unsigned index, const QString& address, const QString& name,
                            const std::array<int, kValueCount>& values)
        : index(index), address(address), name(name), values(values)
    {
    }

    unsigned GetIndex() const { return index; }
    QString GetAddress() const { return address; }
    QString GetName() const { return name; }
    // 0 for an index outside the nine.
    int GetValue(int i) const { return i >= 0 && i < kValueCount ? values[i] : 0; }

private:
    unsigned index = 0;
    QString address;
    QString name;
    std::array<int, kValueCount> values{};
};
