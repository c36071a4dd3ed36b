#pragma once
// The statistics window's class and its cell routines, seen by the dialog and its tests.
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTimer>
#include <QWidget>
#include <cstring>

#include "RuxClientReceiver.h"
#include "RuxClientSender.h"
#include "RuxClientStatisticsDialog.h"

// Media kinds of the bit-rate getters and source types of the tables.
enum StatKind : uint32_t
{
    STAT_VIDEO = 0,
    STAT_AUDIO = 1,
    STAT_APPLICATION = 2,
    STAT_ALL = 5,
};

// One sent source as the refresh read it.
struct StatSentSource
{
    const char* name;
    bool hasCodec;
    const char* codec;
    uint32_t clockRate;
    uint32_t channels;
    RuxClientSenderStatistics statistics;
};

// One received source as the refresh read it.
struct StatReceivedSource
{
    const char* participant;
    const char* source;
    bool hasCodec;
    const char* codec;
    uint32_t clockRate;
    uint32_t channels;
    RuxClientReceiverStatistics statistics;
};

// The ten bandwidth values in bits per second.
struct StatBandwidth
{
    uint32_t sendAvailable;
    uint32_t send[3];  // video, audio, application
    uint32_t sendTotal;
    uint32_t receiveAvailable;
    uint64_t receive[3];
    uint64_t receiveTotal;
};

// Sorts handles in ascending byte order of their names: a quicksort with the middle element as
// pivot and a strict less-than (equal names keep no particular order).
template <typename Handle, typename Name>
void StatSortByName(Handle* items, long count, Name name)
{
    if (count < 2)
        return;
    long i = 0, j = count - 1;
    const char* pivot = name(items[count / 2]);
    while (i <= j)
    {
        while (strcmp(name(items[i]), pivot) < 0) ++i;
        while (strcmp(pivot, name(items[j])) < 0) --j;
        if (i <= j)
        {
            Handle t = items[i];
            items[i] = items[j];
            items[j] = t;
            ++i;
            --j;
        }
    }
    StatSortByName(items, j + 1, name);
    StatSortByName(items + i, count - i, name);
}

class StatDialog : public QWidget
{
    Q_OBJECT
public:
    enum Table
    {
        SENT_VIDEO,
        SENT_AUDIO,
        SENT_APPLICATION,
        RECEIVED_VIDEO,
        RECEIVED_AUDIO,
        RECEIVED_APPLICATION,
        TABLES
    };
    // The ten line edits, in field order.
    enum Field
    {
        SENT_AVAILABLE,
        SENT_VIDEO_RATE,
        SENT_AUDIO_RATE,
        SENT_APPLICATION_RATE,
        SENT_TOTAL,
        RECEIVED_AVAILABLE,
        RECEIVED_VIDEO_RATE,
        RECEIVED_AUDIO_RATE,
        RECEIVED_APPLICATION_RATE,
        RECEIVED_TOTAL,
        FIELDS
    };

    StatDialog(RuxClientStatisticsDialog* host, QWidget* parent);
    ~StatDialog() override;

    QStandardItemModel* table(Table t) const { return tables_[t]; }
    QLineEdit* field(Field f) const { return fields_[f]; }
    QTimer* timer() const { return timer_; }

    // The pieces of a refresh, on values already read.
    void writeBandwidth(const StatBandwidth& bandwidth);
    void beginRows();
    void writeSentRow(uint32_t type, const StatSentSource& source);
    void writeReceivedRow(uint32_t type, const StatReceivedSource& source);
    void trimSentRows();
    void trimReceivedRows();

public Q_SLOTS:
    void updateStat();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int NextRow(Table t);
    void TrimRows(Table t);
    void SetCell(Table t, int row, int column, const char* text);
    void updateBandwidth();
    void updateSent();
    void updateReceived();
    void writeReceivedSource(const char* participant, const RuxRemoteSource* source);

    QLineEdit* fields_[FIELDS];
    QTimer* timer_;
    QStandardItemModel* tables_[TABLES];
    RuxClientStatisticsDialog* host_;
    int written_[TABLES] = {};
};
