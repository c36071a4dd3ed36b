/*
 * Shows the state of audio buffers as rows of read-only accessors over Qt widgets, with two clock
 * fields beside them. The widgets of row r sit at index r of eight parallel arrays, so a row is
 * complete only when each array has its entry. A timer member and the updateAudioData slot serve
 * the refresh, and fillRow and clearRow change one row.
 */
#pragma once
// The audio debug window's class, seen by the dialog and its tests.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include "RuxAudioDebugDialog.h"

class AudioDebugDialog : public QWidget
{
    Q_OBJECT
public:
    AudioDebugDialog(RuxAudioDebugDialog* host, QWidget* parent);
    ~AudioDebugDialog() override;

    // Writes one buffer's record into row r.
    void fillRow(int r, const RuxAudioBufferDebugInfo* record);
    // Empties row r, its bar at 0 of 1.
    void clearRow(int r);

    QLineEdit* speakerClock() const { return speakerClock_; }
    QLineEdit* microphoneClock() const { return microphoneClock_; }
    // No row accessor checks its index, so r must be a row that has been created.
    QLineEdit* bufferName(int r) const { return bufferNames_[r]; }
    QProgressBar* levelBar(int r) const { return levelBars_[r]; }
    QLineEdit* level(int r) const { return levels_[r]; }
    QLineEdit* overrun(int r) const { return overruns_[r]; }
    QLineEdit* underrun(int r) const { return underruns_[r]; }
    QLabel* lowThreshold(int r) const { return lows_[r]; }
    QLabel* highThreshold(int r) const { return highs_[r]; }
    QLabel* maximum(int r) const { return maxima_[r]; }
    QTimer* timer() const { return timer_; }

public Q_SLOTS:
    void updateAudioData();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createRow(int r);
    void FreeRows();
    // T cannot be deduced from the arguments, so a caller has to name the widget type.
    template <typename T>
    T** AllocateRow();

    RuxAudioDebugDialog* host_;
    QTimer* timer_;
    QLineEdit* speakerClock_;
    QLineEdit* microphoneClock_;
    // The arrays start null; reading a row before they are allocated would dereference a null
    // pointer.
    QLineEdit** bufferNames_ = nullptr;
    QProgressBar** levelBars_ = nullptr;
    QLineEdit** levels_ = nullptr;
    QLineEdit** overruns_ = nullptr;
    QLineEdit** underruns_ = nullptr;
    QLabel** lows_ = nullptr;
    QLabel** highs_ = nullptr;
    QLabel** maxima_ = nullptr;
};
