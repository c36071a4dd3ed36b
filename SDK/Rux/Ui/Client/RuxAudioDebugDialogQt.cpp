/*
 * Shows the two device clocks and a fixed number of buffer rows, refreshed by a one-second Qt
 * timer. The host struct holds the device pointers, the mutex and the scratch list; the widget
 * reads them through host_, so the host must outlive the window. A refresh asks the devices under
 * the mutex, then fills or clears the rows from the scratch list. Closing the window frees the row
 * tables, and a null table tells later refreshes to leave the rows alone. The plain functions at
 * the end build the host and pass showing and closing on to the dialog window record.
 */
#include "RuxAudioDebugDialogQt.h"

#include <QCloseEvent>

namespace
{

// Whole milliseconds of a nanosecond value, as the 32-bit integer the window prints.
QString Milliseconds(int64_t nanoseconds)
{
    // Divides in 64 bits before narrowing and cuts the fraction: 59,999,999 gives 59, and
    // 7,000,000,000 gives 7000.
    return QString::number(static_cast<int32_t>(nanoseconds / 1000000));
}

QWidget* MakeAudioDebugDialog(void* dialog)
{
    return new AudioDebugDialog(static_cast<RuxAudioDebugDialog*>(dialog), nullptr);
}

// On its own thread the window takes the size and place Qt chooses.
const RuxDialogWindowClass kAudioWindowClass = {
    MakeAudioDebugDialog, {100, 100, 580, 330}, false, {0, 0, 0, 0}};

QLabel* Label(QWidget* parent, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    return label;
}

// A width of 0 leaves the edit at the size Qt gives it.
QLineEdit* ReadOnlyEdit(QWidget* parent, int x, int y, int width = 0)
{
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->move(x, y);
    if (width > 0)
        edit->setFixedWidth(width);
    return edit;
}

}  // namespace

// A zeroed table of rowCount widget pointers, or null when the allocator fails. The table comes
// from the host's allocator; the widgets put in it are Qt children of the window.
template <typename T>
T** AudioDebugDialog::AllocateRow()
{
    void* block = RuxAllocatorAllocate(host_->allocator, sizeof(T*) * host_->rowCount);
    if (block != nullptr)
        memset(block, 0, sizeof(T*) * host_->rowCount);
    return static_cast<T**>(block);
}

AudioDebugDialog::AudioDebugDialog(RuxAudioDebugDialog* host, QWidget* parent)
    : QWidget(parent), host_(host), timer_(new QTimer())
{
    Label(this, tr("Playback Clock"), 5, 7);
    speakerClock_ = ReadOnlyEdit(this, 105, 5);
    Label(this, tr("Capturer Clock"), 235, 7);
    microphoneClock_ = ReadOnlyEdit(this, 335, 5);

    // All tables are tried before the check, so the rows exist completely or not at all, and
    // testing one table later is enough.
    bufferNames_ = AllocateRow<QLineEdit>();
    levelBars_ = AllocateRow<QProgressBar>();
    levels_ = AllocateRow<QLineEdit>();
    overruns_ = AllocateRow<QLineEdit>();
    underruns_ = AllocateRow<QLineEdit>();
    lows_ = AllocateRow<QLabel>();
    highs_ = AllocateRow<QLabel>();
    maxima_ = AllocateRow<QLabel>();
    if (!bufferNames_ || !levelBars_ || !levels_ || !overruns_ || !underruns_ || !lows_ ||
        !highs_ || !maxima_)
        FreeRows();  // a window without rows still shows the clocks
    else
        for (int r = 0; r < host_->rowCount; ++r) createRow(r);

    // No refresh happens here: the clocks stay blank until the first timeout, a second later.
    connect(timer_, &QTimer::timeout, this, &AudioDebugDialog::updateAudioData);
    timer_->start(1000);
}

AudioDebugDialog::~AudioDebugDialog()
{
    // The timer was made without a parent, so Qt does not delete it with the window.
    delete timer_;
    FreeRows();
}

void AudioDebugDialog::createRow(int r)
{
    // Rows repeat every 60 pixels: row 2 starts at 120, which puts its name at 165.
    const int y = 60 * r;
    bufferNames_[r] = ReadOnlyEdit(this, 5, y + 45);
    levelBars_[r] = new QProgressBar(this);
    levelBars_[r]->move(125, y + 45);
    levelBars_[r]->setFixedWidth(250);
    levelBars_[r]->setMinimum(0);
    levels_[r] = ReadOnlyEdit(this, 340, y + 45, 40);
    Label(this, tr("ms"), 385, y + 45);
    Label(this, tr("Overrun:"), 420, y + 30);
    Label(this, tr("Underrun:"), 420, y + 50);
    overruns_[r] = ReadOnlyEdit(this, 490, y + 25, 50);
    underruns_[r] = ReadOnlyEdit(this, 490, y + 50, 50);
    Label(this, tr("ms"), 545, y + 30);
    Label(this, tr("ms"), 545, y + 50);
    Label(this, tr("0"), 126, y + 70);
    // The blanks stand until the first fillRow or clearRow of this row.
    lows_[r] = Label(this, QStringLiteral("        "), 160, y + 70);
    highs_[r] = Label(this, QStringLiteral("        "), 270, y + 70);
    maxima_[r] = Label(this, QStringLiteral("        "), 320, y + 70);
}

// Takes the table by reference to leave it null. The size must match the allocation, so rowCount
// may not change while a window has tables.
template <typename T>
static void FreeTable(RuxAllocator* allocator, T**& table, int32_t rows)
{
    RuxAllocatorDeallocate(allocator, table, sizeof(T*) * rows);
    table = nullptr;
}

// Frees the pointer tables, not the widgets, which stay with the window until Qt deletes them.
void AudioDebugDialog::FreeRows()
{
    const int32_t rows = host_->rowCount;
    FreeTable(host_->allocator, bufferNames_, rows);
    FreeTable(host_->allocator, levelBars_, rows);
    FreeTable(host_->allocator, levels_, rows);
    FreeTable(host_->allocator, overruns_, rows);
    FreeTable(host_->allocator, underruns_, rows);
    FreeTable(host_->allocator, lows_, rows);
    FreeTable(host_->allocator, highs_, rows);
    FreeTable(host_->allocator, maxima_, rows);
}

// Needs the row tables, so callers check them first.
void AudioDebugDialog::fillRow(int r, const RuxAudioBufferDebugInfo* record)
{
    lows_[r]->setText(Milliseconds(record->low));
    highs_[r]->setText(Milliseconds(record->high));
    maxima_[r]->setText(Milliseconds(record->max));
    bufferNames_[r]->setText(QString::fromUtf8(RuxStringCStr(&record->name)));
    levels_[r]->setText(Milliseconds(record->buffered));
    underruns_[r]->setText(Milliseconds(record->under));
    overruns_[r]->setText(Milliseconds(record->over));
    // The maximum goes first because QProgressBar ignores a value outside its range: after
    // clearRow the range is 0 to 1, and 59 would be dropped.
    levelBars_[r]->setMaximum(static_cast<int32_t>(record->max / 1000000));
    levelBars_[r]->setValue(static_cast<int32_t>(record->buffered / 1000000));
}

void AudioDebugDialog::clearRow(int r)
{
    lows_[r]->clear();
    highs_[r]->clear();
    maxima_[r]->clear();
    bufferNames_[r]->clear();
    levels_[r]->clear();
    underruns_[r]->clear();
    overruns_[r]->clear();
    // A range of 0 to 0 would turn the bar into Qt's busy indicator; 1 keeps it an empty bar.
    levelBars_[r]->setMaximum(1);
    levelBars_[r]->setValue(0);
}

void AudioDebugDialog::updateAudioData()
{
    // Cleared ahead of the speaker check, so the early return leaves it blank.
    speakerClock_->clear();
    {
        // Held across the device calls: once a set operation has returned, no refresh is still
        // using the device it replaced.
        RuxMutexGuard guard(&host_->mutex);
        if (host_->microphone != nullptr)
            microphoneClock_->setText(QString::number(
                static_cast<int32_t>(RuxAudioCapturerGetClockSkew(host_->microphone))));
        else
            microphoneClock_->clear();
        // Leaves the rows as they were last filled; just the clock shows that the speaker is gone.
        if (host_->speaker == nullptr)
            return;
        speakerClock_->setText(QString::number(
            static_cast<int32_t>(RuxAudioPlaybackDeviceGetClockSkew(host_->speaker))));
        (void)RuxAudioPlaybackDeviceGetDebugInfo(host_->speaker, &host_->debugRecords);
    }
    // Without row tables (they could not be allocated, or the window closed) only the clocks show.
    const int rows = bufferNames_ != nullptr ? host_->rowCount : 0;
    const int records = static_cast<int>(RuxVectorSize(&host_->debugRecords));
    // Both loops share r. Two records fill rows 0 and 1 and clear 2 to 4; seven fill all five rows
    // and the last two are not shown.
    int r = 0;
    for (; r < records && r < rows; ++r) fillRow(r, RuxVectorAt(&host_->debugRecords, r));
    for (; r < rows; ++r) clearRow(r);
    RuxVectorClear(&host_->debugRecords);
}

void AudioDebugDialog::closeEvent(QCloseEvent* event)
{
    RuxDialogWindowClosed(host_->window, this);
    // Stopped before the tables go, so no timeout follows their release.
    timer_->stop();
    FreeRows();
    QWidget::closeEvent(event);
}

// On failure the parts already made are undone, and the caller must not destruct the dialog.
RuxAudioDebugDialog* RuxAudioDebugDialogConstruct(RuxAudioDebugDialog* dialog,
                                                  RuxAudioPlaybackDevice* speaker,
                                                  RuxAudioCapturer* microphone,
                                                  RuxAllocator* allocator)
{
    dialog->speaker = speaker;
    dialog->microphone = microphone;
    dialog->rowCount = RUX_AUDIO_DEBUG_DIALOG_ROWS;
    dialog->allocator = allocator;
    if (RuxMutexConstruct(&dialog->mutex) == nullptr)
        return nullptr;
    RuxVectorConstructDefault(&dialog->debugRecords, allocator);
    dialog->window = RuxAudioDebugDialogConstruct_(dialog);
    if (dialog->window == nullptr)
    {
        RuxVectorDestruct(&dialog->debugRecords);
        RuxMutexDestruct(&dialog->mutex);
        return nullptr;
    }
    return dialog;
}

void RuxAudioDebugDialogSetPlaybackDevice(RuxAudioDebugDialog* dialog,
                                          RuxAudioPlaybackDevice* speaker)
{
    // Waits for a refresh in progress, so the old speaker may be destroyed after this returns.
    RuxMutexGuard guard(&dialog->mutex);
    dialog->speaker = speaker;
}

void RuxAudioDebugDialogSetCapturer(RuxAudioDebugDialog* dialog, RuxAudioCapturer* microphone)
{
    RuxMutexGuard guard(&dialog->mutex);
    dialog->microphone = microphone;
}

void RuxAudioDebugDialogShow(RuxAudioDebugDialog* dialog)
{
    RuxAudioDebugDialogShow_(dialog);
}

void RuxAudioDebugDialogClose(RuxAudioDebugDialog* dialog)
{
    RuxAudioDebugDialogClose_(dialog);
}

void RuxAudioDebugDialogDestruct(RuxAudioDebugDialog* dialog)
{
    // The window goes first, because its refresh uses the mutex and the record list.
    RuxAudioDebugDialogDestruct_(dialog);
    RuxMutexDestruct(&dialog->mutex);
    RuxVectorDestruct(&dialog->debugRecords);
}

// Makes the record alone; the widget comes from MakeAudioDebugDialog once the dialog is shown.
RuxDialogWindow* RuxAudioDebugDialogConstruct_(RuxAudioDebugDialog* dialog)
{
    return RuxDialogWindowConstruct(dialog->allocator);
}

void RuxAudioDebugDialogShow_(RuxAudioDebugDialog* dialog)
{
    RuxDialogWindowShow(dialog->window, &kAudioWindowClass, dialog, RuxAudioDebugDialogThread_);
}

void RuxAudioDebugDialogClose_(RuxAudioDebugDialog* dialog)
{
    RuxDialogWindowClose(dialog->window);
}

void RuxAudioDebugDialogDestruct_(RuxAudioDebugDialog* dialog)
{
    RuxDialogWindowClose(dialog->window);
    RuxDialogWindowDestruct(dialog->window, dialog->allocator);
    dialog->window = nullptr;
}

// Thread entry for the case where the window runs on a thread of its own; the argument is the
// dialog given to RuxDialogWindowShow.
void* RuxAudioDebugDialogThread_(void* dialog)
{
    return RuxDialogWindowRunThread(static_cast<RuxAudioDebugDialog*>(dialog)->window);
}
