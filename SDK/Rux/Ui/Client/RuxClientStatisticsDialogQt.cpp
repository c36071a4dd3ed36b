/*
 * Draws the statistics window and refreshes it from the local participant on a timer in the GUI
 * thread. Each refresh resets the row counters, writes the bandwidth fields, then walks the sent
 * and the received sources, turning each into a plain record that the write methods format into
 * table cells. Rows are reused by position and the surplus is trimmed after each half, so a half
 * must write its rows before it trims. The C functions at the end tie this widget to a dialog
 * record, whose scratch lists and window pointer the widget uses, so that record must stay valid
 * as long as the widget can refresh or close.
 */
#include "RuxClientStatisticsDialogQt.h"

#include <sys/types.h>

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QTreeView>
#include <QVBoxLayout>

#include "RuxMedia.h"
#include "RuxSource.h"
#include "RuxStdCLib.h"

namespace
{

// Size of the text buffer in each write method, and the limit handed to RuxSNPrintf. Sent source
// names are formatted into such a buffer; received participant and source names go to SetCell
// directly and do not pass through it.
constexpr size_t kCell = 80;

// Factory for the window class below. The void pointer must be the RuxClientStatisticsDialog that
// RuxClientStatisticsDialogShow_ passes along with the class, because the cast back is unchecked.
// With no parent the widget is a top-level window.
QWidget* MakeStatDialog(void* dialog)
{
    return new StatDialog(static_cast<RuxClientStatisticsDialog*>(dialog), nullptr);
}

const RuxDialogWindowClass kStatWindowClass = {
    MakeStatDialog, {100, 100, 600, 450}, true, {100, 100, 600, 450}};

// Serves both the sent video and the sent application table. The position of a header is the
// column number that writeSentRow uses as a literal, 0 to 7, so a header added or moved here needs
// the same change there. The macro only marks the text for translation; MakeTable translates it.
const char* const kSentVideoColumns[] = {QT_TRANSLATE_NOOP("StatDialog", "Source Name"),
                                         QT_TRANSLATE_NOOP("StatDialog", "Encoder"),
                                         QT_TRANSLATE_NOOP("StatDialog", "Resolution"),
                                         QT_TRANSLATE_NOOP("StatDialog", "Sampled/Encoded FPS"),
                                         QT_TRANSLATE_NOOP("StatDialog", "FIR/NACK"),
                                         QT_TRANSLATE_NOOP("StatDialog", "I-Frames"),
                                         QT_TRANSLATE_NOOP("StatDialog", "RTT"),
                                         QT_TRANSLATE_NOOP("StatDialog", "Bitrate")};
// Columns 0 to 3 of the audio branch in writeSentRow. Bitrate is column 3 here but 7 in the video
// list.
const char* const kSentAudioColumns[] = {
    QT_TRANSLATE_NOOP("StatDialog", "Source Name"), QT_TRANSLATE_NOOP("StatDialog", "Encoder"),
    QT_TRANSLATE_NOOP("StatDialog", "Clock/Chan"), QT_TRANSLATE_NOOP("StatDialog", "Bitrate")};
// Serves both the received video and the received application table; the positions are the
// literals 0 to 9 in writeReceivedRow.
const char* const kReceivedVideoColumns[] = {QT_TRANSLATE_NOOP("StatDialog", "Participant"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Source Name"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Decoder"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Resolution"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Rec/Dec/Disp"),
                                             QT_TRANSLATE_NOOP("StatDialog", "FIR/NACK"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Lost/Concealed"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Reordered"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Bitrate"),
                                             QT_TRANSLATE_NOOP("StatDialog", "FEC")};
// Columns 0 to 6 of the audio branch in writeReceivedRow. From column 3 on they differ from the
// video list: Lost/Concealed is 4 here and 6 there.
const char* const kReceivedAudioColumns[] = {QT_TRANSLATE_NOOP("StatDialog", "Participant"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Source Name"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Decoder"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Clock/Chan"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Lost/Concealed"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Reordered"),
                                             QT_TRANSLATE_NOOP("StatDialog", "Bitrate")};

// Makes an empty model whose column count comes from the array's own length, so the headers and
// the count cannot disagree. The owner becomes the model's parent and deletes it; the tree views
// that show it do not own it.
template <size_t N>
QStandardItemModel* MakeTable(QWidget* owner, const char* const (&columns)[N])
{
    auto* model = new QStandardItemModel(0, static_cast<int>(N), owner);
    for (size_t c = 0; c < N; ++c)
        model->setHeaderData(static_cast<int>(c), Qt::Horizontal, StatDialog::tr(columns[c]),
                             Qt::EditRole);
    return model;
}

// Reads three consecutive model pointers starting at models, in the order video, audio,
// application. The caller passes the address of the first one inside tables_, so the table numbers
// of one direction must stay adjacent and in that order, or a table appears under the wrong label.
QGroupBox* TableBox(const QString& title, QStandardItemModel* const* models)
{
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout();
    const char* const labels[] = {QT_TRANSLATE_NOOP("StatDialog", "Video"),
                                  QT_TRANSLATE_NOOP("StatDialog", "Audio"),
                                  QT_TRANSLATE_NOOP("StatDialog", "Application")};
    for (int k = 0; k < 3; ++k)
    {
        layout->addWidget(new QLabel(StatDialog::tr(labels[k])));
        auto* view = new QTreeView();
        // The rows are a flat list, so the space for expand arrows at the left is dropped.
        view->setRootIsDecorated(false);
        view->setModel(models[k]);
        layout->addWidget(view);
    }
    // The labels and views were created without a parent; setting the layout makes the box their
    // parent, and with it their owner.
    box->setLayout(layout);
    return box;
}

QLabel* Centred(const QString& text)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// The widths the formats expect: "%zi" takes a signed size, "%i" an int.
ssize_t Z(uint64_t value)
{
    return static_cast<ssize_t>(value);
}
// The value must fit an int, so callers scale large rates before the call: the full 32-bit
// bandwidth 4294967295 divided by 1000 is 4294967, which fits, while the undivided number would
// not.
int I(int64_t value)
{
    return static_cast<int>(value);
}

}  // namespace

// Creates the fields and the models first, because the grids and table boxes below take their
// pointers. The timer has no parent and is deleted by the destructor; the other widgets get their
// owner when the layouts are set.
StatDialog::StatDialog(RuxClientStatisticsDialog* host, QWidget* parent)
    : QWidget(parent), timer_(new QTimer()), host_(host)
{
    for (QLineEdit*& f : fields_)
    {
        f = new QLineEdit();
        f->setReadOnly(true);
    }
    tables_[SENT_VIDEO] = MakeTable(this, kSentVideoColumns);
    tables_[SENT_AUDIO] = MakeTable(this, kSentAudioColumns);
    tables_[SENT_APPLICATION] = MakeTable(this, kSentVideoColumns);
    tables_[RECEIVED_VIDEO] = MakeTable(this, kReceivedVideoColumns);
    tables_[RECEIVED_AUDIO] = MakeTable(this, kReceivedAudioColumns);
    tables_[RECEIVED_APPLICATION] = MakeTable(this, kReceivedVideoColumns);

    auto* sentBandwidth = new QGroupBox(tr("TX Bandwidth"));
    sentBandwidth->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    sentBandwidth->setFixedWidth(220);
    sentBandwidth->setFixedHeight(150);
    auto* sentGrid = new QGridLayout();
    sentGrid->addWidget(Centred(tr("Avail")), 0, 1);
    sentGrid->addWidget(Centred(tr("Actual")), 0, 2);
    sentGrid->addWidget(new QLabel(tr("Video")), 1, 0);
    sentGrid->addWidget(new QLabel(tr("Audio")), 2, 0);
    sentGrid->addWidget(new QLabel(tr("Application")), 3, 0);
    sentGrid->addWidget(new QLabel(tr("Total")), 4, 0);
    sentGrid->addWidget(fields_[SENT_VIDEO_RATE], 1, 2);
    sentGrid->addWidget(fields_[SENT_AUDIO_RATE], 2, 2);
    sentGrid->addWidget(fields_[SENT_APPLICATION_RATE], 3, 2);
    // Availability is one figure per direction, not one per media kind, so the Avail column is
    // filled only in the Total row.
    sentGrid->addWidget(fields_[SENT_AVAILABLE], 4, 1);
    sentGrid->addWidget(fields_[SENT_TOTAL], 4, 2);
    sentBandwidth->setLayout(sentGrid);

    auto* receivedBandwidth = new QGroupBox(tr("RX Bandwidth"));
    receivedBandwidth->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    receivedBandwidth->setFixedWidth(150);
    receivedBandwidth->setFixedHeight(150);
    // This grid has no row labels of its own. Its rows 1 to 4 follow the Video, Audio, Application
    // and Total rows of the TX grid beside it, and both boxes have the same fixed height, so a row
    // added to one must be added to the other.
    auto* receivedGrid = new QGridLayout();
    receivedGrid->addWidget(Centred(tr("Avail")), 0, 0);
    receivedGrid->addWidget(Centred(tr("Actual")), 0, 1);
    receivedGrid->addWidget(fields_[RECEIVED_VIDEO_RATE], 1, 1);
    receivedGrid->addWidget(fields_[RECEIVED_AUDIO_RATE], 2, 1);
    receivedGrid->addWidget(fields_[RECEIVED_APPLICATION_RATE], 3, 1);
    receivedGrid->addWidget(fields_[RECEIVED_AVAILABLE], 4, 0);
    receivedGrid->addWidget(fields_[RECEIVED_TOTAL], 4, 1);
    receivedBandwidth->setLayout(receivedGrid);

    auto* grid = new QGridLayout();
    grid->addWidget(sentBandwidth, 0, 0);
    grid->addWidget(receivedBandwidth, 0, 1);
    grid->addWidget(TableBox(tr("TX"), &tables_[SENT_VIDEO]), 1, 0);
    grid->addWidget(TableBox(tr("RX"), &tables_[RECEIVED_VIDEO]), 1, 1);
    // Qt 6's tree views ask for more height than six of them get in 450 pixels: the window keeps
    // its size and the tables share what there is, instead of the layout growing the window.
    grid->setSizeConstraint(QLayout::SetNoConstraint);
    setLayout(grid);

    // The first timeout comes one interval after construction, so the fields and tables stay empty
    // until then. Having this as the receiver ends the connection when the widget is destroyed.
    connect(timer_, &QTimer::timeout, this, &StatDialog::updateStat);
    timer_->start(1000);
}

StatDialog::~StatDialog()
{
    delete timer_;
}

// Reports the close to the window record through host_->window, so that pointer must still be set
// when a close event arrives. Stopping the timer then ends the refreshes; nothing in this class
// starts it again after the constructor.
void StatDialog::closeEvent(QCloseEvent* event)
{
    RuxDialogWindowClosed(host_->window, this);
    timer_->stop();
    QWidget::closeEvent(event);
}

// The row must already exist, which is what NextRow ensures: for a row outside the model the index
// is invalid and the text would be dropped. The text is read as UTF-8.
void StatDialog::SetCell(Table t, int row, int column, const char* text)
{
    QStandardItemModel* model = tables_[t];
    model->setData(model->index(row, column), QString::fromUtf8(text), Qt::EditRole);
}

// Gives the next row to fill and inserts one only when the rows of the last refresh are used up.
// With 3 rows left over and 4 sources, the calls return 0, 1 and 2 without inserting, then find 3
// rows and 3 written, insert row 3 and return it. Rewriting in place keeps model indexes valid
// across refreshes.
int StatDialog::NextRow(Table t)
{
    if (tables_[t]->rowCount() == written_[t])
        tables_[t]->insertRow(written_[t]);
    return written_[t]++;
}

// Removes what the current refresh did not write, from the bottom, so the rows just written keep
// their positions. With 4 rows and 3 written, row 3 goes; with none written the table is emptied.
void StatDialog::TrimRows(Table t)
{
    while (tables_[t]->rowCount() > written_[t]) tables_[t]->removeRow(tables_[t]->rowCount() - 1);
}

// Must run before the first NextRow of a refresh. Otherwise counting would go on from the last
// refresh, new rows would be appended below the old ones, and trimming would find nothing to
// remove.
void StatDialog::beginRows()
{
    for (int& n : written_) n = 0;
}

void StatDialog::trimSentRows()
{
    for (Table t : {SENT_VIDEO, SENT_AUDIO, SENT_APPLICATION}) TrimRows(t);
}

void StatDialog::trimReceivedRows()
{
    for (Table t : {RECEIVED_VIDEO, RECEIVED_AUDIO, RECEIVED_APPLICATION}) TrimRows(t);
}

// Shows bits per second as whole kilobits, rounded down, so 999 shows as 0. Each figure is rounded
// by itself, so the total may exceed the sum of the shown parts: 1900 and 1900 show as 1 and 1,
// their total 3800 as 3.
void StatDialog::writeBandwidth(const StatBandwidth& b)
{
    char text[kCell];
    // Index k of the rate arrays means video, audio, application in this order; updateBandwidth
    // fills them by the same index.
    const Field sent[] = {SENT_VIDEO_RATE, SENT_AUDIO_RATE, SENT_APPLICATION_RATE};
    const Field received[] = {RECEIVED_VIDEO_RATE, RECEIVED_AUDIO_RATE, RECEIVED_APPLICATION_RATE};
    for (int k = 0; k < 3; ++k)
    {
        RuxSNPrintf(text, kCell, "%i", I(b.send[k] / 1000));
        fields_[sent[k]]->setText(QString::fromUtf8(text));
    }
    RuxSNPrintf(text, kCell, "%i", I(b.sendTotal / 1000));
    fields_[SENT_TOTAL]->setText(QString::fromUtf8(text));
    RuxSNPrintf(text, kCell, "%i", I(b.sendAvailable / 1000));
    fields_[SENT_AVAILABLE]->setText(QString::fromUtf8(text));
    for (int k = 0; k < 3; ++k)
    {
        RuxSNPrintf(text, kCell, "%zi", Z(b.receive[k] / 1000));
        fields_[received[k]]->setText(QString::fromUtf8(text));
    }
    RuxSNPrintf(text, kCell, "%zi", Z(b.receiveTotal / 1000));
    fields_[RECEIVED_TOTAL]->setText(QString::fromUtf8(text));
    RuxSNPrintf(text, kCell, "%i", I(b.receiveAvailable / 1000));
    fields_[RECEIVED_AVAILABLE]->setText(QString::fromUtf8(text));
}

// Fills one row of the table that belongs to the type. The pointers in the record are only read
// during the call, since the cells get their own QString. The codec text is used only if hasCodec
// is set.
void StatDialog::writeSentRow(uint32_t type, const StatSentSource& s)
{
    const RuxClientSenderStatistics& st = s.statistics;
    char text[kCell];
    const char* codec = s.hasCodec ? s.codec : "";
    if (type == STAT_AUDIO)
    {
        const int row = NextRow(SENT_AUDIO);
        RuxSNPrintf(text, kCell, "%s", s.name);
        SetCell(SENT_AUDIO, row, 0, text);
        RuxSNPrintf(text, kCell, "%s", codec);
        SetCell(SENT_AUDIO, row, 1, text);
        // A mono codec at 8000 Hz gives 8000/1. Without a codec the cell is cleared instead of
        // showing figures that describe nothing.
        if (s.hasCodec)
            RuxSNPrintf(text, kCell, "%i/%i", I(s.clockRate), I(s.channels));
        else
            text[0] = '\0';
        SetCell(SENT_AUDIO, row, 2, text);
        RuxSNPrintf(text, kCell, "%i", I(st.sendBitRate / 1000));
        SetCell(SENT_AUDIO, row, 3, text);
        return;
    }
    // Checked before NextRow, so a source of another type takes no row; a row taken and not filled
    // would keep the texts of an earlier refresh or stay blank.
    if (type != STAT_VIDEO && type != STAT_APPLICATION)
        return;
    const Table t = type == STAT_VIDEO ? SENT_VIDEO : SENT_APPLICATION;
    const int row = NextRow(t);
    RuxSNPrintf(text, kCell, "%s", s.name);
    SetCell(t, row, 0, text);
    RuxSNPrintf(text, kCell, "%s", codec);
    SetCell(t, row, 1, text);
    RuxSNPrintf(text, kCell, "%zi x %zi", Z(st.width), Z(st.height));
    SetCell(t, row, 2, text);
    RuxSNPrintf(text, kCell, "%i/%i", I(st.sampledFrameRate), I(st.encodedFrameRate));
    SetCell(t, row, 3, text);
    RuxSNPrintf(text, kCell, "%i/%i", I(st.firCount), I(st.nackCount));
    SetCell(t, row, 4, text);
    RuxSNPrintf(text, kCell, "%i", I(st.intraFrames));
    SetCell(t, row, 5, text);
    // Until its first measurement a sender reports an infinite round-trip time, which would print
    // as an arbitrary large number of milliseconds: the cell stays empty until then.
    if (st.roundTripTime == RUX_TIME_INFINITE)
        text[0] = '\0';
    else
        RuxSNPrintf(text, kCell, "%i", I(st.roundTripTime / 1000000));
    // The cell is written in both cases, because a reused row may still hold the time of another
    // source.
    SetCell(t, row, 6, text);
    RuxSNPrintf(text, kCell, "%i", I(st.sendBitRate / 1000));
    SetCell(t, row, 7, text);
}

// The received counterpart of writeSentRow, with the same rules for the type, the codec and the
// row. The participant's name is repeated in each of its rows, as the tables have no grouping.
void StatDialog::writeReceivedRow(uint32_t type, const StatReceivedSource& s)
{
    const RuxClientReceiverStatistics& st = s.statistics;
    // The reordered count is derived from the statistics by a helper, once for both the audio and
    // the video layout.
    const uint64_t reordered = RuxClientReceiverStatisticsGetReorderedCount(&st);
    char text[kCell];
    const char* codec = s.hasCodec ? s.codec : "";
    if (type == STAT_AUDIO)
    {
        const int row = NextRow(RECEIVED_AUDIO);
        SetCell(RECEIVED_AUDIO, row, 0, s.participant);
        SetCell(RECEIVED_AUDIO, row, 1, s.source);
        RuxSNPrintf(text, kCell, "%s", codec);
        SetCell(RECEIVED_AUDIO, row, 2, text);
        if (s.hasCodec)
            RuxSNPrintf(text, kCell, "%i/%i", I(s.clockRate), I(s.channels));
        else
            text[0] = '\0';
        SetCell(RECEIVED_AUDIO, row, 3, text);
        RuxSNPrintf(text, kCell, "%zi/%zi", Z(st.lostPackets), Z(st.concealedFrames));
        SetCell(RECEIVED_AUDIO, row, 4, text);
        RuxSNPrintf(text, kCell, "%zi", Z(reordered));
        SetCell(RECEIVED_AUDIO, row, 5, text);
        RuxSNPrintf(text, kCell, "%zi", Z(st.bitRate / 1000));
        SetCell(RECEIVED_AUDIO, row, 6, text);
        return;
    }
    // As for sent rows, another type must leave before a row is taken.
    if (type != STAT_VIDEO && type != STAT_APPLICATION)
        return;
    const Table t = type == STAT_VIDEO ? RECEIVED_VIDEO : RECEIVED_APPLICATION;
    const int row = NextRow(t);
    SetCell(t, row, 0, s.participant);
    SetCell(t, row, 1, s.source);
    RuxSNPrintf(text, kCell, "%s", codec);
    SetCell(t, row, 2, text);
    RuxSNPrintf(text, kCell, "%zi x %zi", Z(st.width), Z(st.height));
    SetCell(t, row, 3, text);
    RuxSNPrintf(text, kCell, "%zi/%zi/%zi", Z(st.receivedFrameRate), Z(st.decodedFrameRate),
                Z(st.displayedFrameRate));
    SetCell(t, row, 4, text);
    RuxSNPrintf(text, kCell, "%zi/%zi", Z(st.firRequests), Z(st.nackRequests));
    SetCell(t, row, 5, text);
    RuxSNPrintf(text, kCell, "%zi/%zi", Z(st.lostPackets), Z(st.concealedFrames));
    SetCell(t, row, 6, text);
    RuxSNPrintf(text, kCell, "%zi", Z(reordered));
    SetCell(t, row, 7, text);
    RuxSNPrintf(text, kCell, "%zi", Z(st.bitRate / 1000));
    SetCell(t, row, 8, text);
    RuxSNPrintf(text, kCell, "%zi", Z(st.fecRecovered));
    SetCell(t, row, 9, text);
}

// Collects the figures first and formats them afterwards. The totals are asked for with STAT_ALL
// rather than added up from the three kinds, so they come from separate calls and need not match
// the sum exactly.
void StatDialog::updateBandwidth()
{
    RuxLocalParticipant* p = host_->participant;
    StatBandwidth b{};
    for (uint32_t k = 0; k < 3; ++k)
    {
        b.send[k] = RuxLocalParticipantGetSendBitRate(p, k);
        b.receive[k] = RuxLocalParticipantGetReceiveBitRate(p, k);
    }
    b.sendTotal = RuxLocalParticipantGetSendBitRate(p, STAT_ALL);
    b.receiveTotal = RuxLocalParticipantGetReceiveBitRate(p, STAT_ALL);
    b.sendAvailable = RuxLocalParticipantGetAvailableSendBandwidth(p);
    b.receiveAvailable = RuxLocalParticipantGetAvailableReceiveBandwidth(p);
    writeBandwidth(b);
}

// Refills the sent tables in the order of the participant's source list. When a source disappears,
// the later ones move up one row and the last row is trimmed.
void StatDialog::updateSent()
{
    RuxLocalParticipantGetLocalSources(host_->participant, &host_->localSources);
    for (size_t i = 0; i < RuxVectorSize(&host_->localSources); ++i)
    {
        const RuxLocalSource* source = RuxVectorAt(&host_->localSources, i);
        RuxMedia media;
        // The media object must exist before RuxLocalSourceGetMedia can fill it. If it cannot be
        // constructed the source is left out of this refresh, and the next timeout tries again.
        if (RuxMediaConstruct(&media, 0, "", host_->allocator) == nullptr)
            continue;
        StatSentSource row{};
        row.name = RuxLocalSourceGetName(source);
        // A source without a sender leaves the record as it is: all counters 0.
        (void)RuxLocalSourceGetStatistics(source, &row.statistics);
        row.hasCodec = RuxLocalSourceGetMedia(source, &media);
        row.codec = RuxMediaGetNameCStr(&media);
        row.clockRate = RuxMediaGetClockRate(&media);
        row.channels = RuxMediaGetChannels(&media);
        writeSentRow(RuxLocalSourceGetType(source), row);
        // Only after the row is written, because row.codec was obtained from this object.
        RuxMediaDestruct(&media);
    }
    trimSentRows();
    // Leaves the shared scratch list empty for the next refresh.
    RuxVectorClear(&host_->localSources);
}

// Writes the rows participant by participant, ordered by name, and each participant's sources in
// their list order. Outside a call there are no participants, so nothing is written and the trim
// empties the three tables.
void StatDialog::updateReceived()
{
    RuxVector_RuxRemoteParticipant* participants = &host_->remoteParticipants;
    RuxLocalParticipantGetRemoteParticipants(host_->participant, participants);
    const size_t count = RuxVectorSize(participants);
    // Sorting starts from the address of element 0, which exists only in a list that is not empty.
    if (count > 0)
        StatSortByName(RuxVectorAt(participants, 0), static_cast<long>(count),
                       [](const RuxRemoteParticipant& p)
                       { return RuxRemoteParticipantGetName(&p); });
    for (size_t i = 0; i < count; ++i)
    {
        RuxRemoteParticipant* participant = RuxVectorAt(participants, i);
        (void)RuxRemoteParticipantGetRemoteSources(participant, &host_->remoteSources);
        // The result of the fetch is ignored; the loop goes by what the list holds, so an empty
        // list simply gives no rows.
        for (size_t k = 0; k < RuxVectorSize(&host_->remoteSources); ++k)
            writeReceivedSource(RuxRemoteParticipantGetName(participant),
                                RuxVectorAt(&host_->remoteSources, k));
        // One list serves the participants in turn, so it is emptied before the next fetch.
        RuxVectorClear(&host_->remoteSources);
    }
    trimReceivedRows();
    RuxVectorClear(participants);
}

// Writes one received row, or none if the source's description cannot be copied or the media
// object cannot be constructed. In that case the following sources take the earlier positions.
void StatDialog::writeReceivedSource(const char* participant, const RuxRemoteSource* remote)
{
    // A copy of the description: the one the source holds may be replaced by the signaling
    // thread while the window reads it.
    RuxSource source;
    if (!RuxRemoteSourceCopySource(remote, &source))
        return;
    RuxMedia media;
    if (RuxMediaConstruct(&media, 0, "", host_->allocator) == nullptr)
    {
        // The copy already exists at this point and has to be released on this early way out too.
        RuxSourceDestruct(&source);
        return;
    }
    StatReceivedSource row{};
    row.participant = participant;
    row.source = RuxSourceGetNameCStr(&source);
    // A source without a receiver leaves the record as it is: all counters 0.
    (void)RuxRemoteSourceGetStatistics(remote, &row.statistics);
    row.hasCodec = RuxRemoteSourceGetMedia(remote, &media);
    row.codec = RuxMediaGetNameCStr(&media);
    row.clockRate = RuxMediaGetClockRate(&media);
    row.channels = RuxMediaGetChannels(&media);
    // The type comes from the same copy as the name. The write must precede both destructs, since
    // the record's source name and codec were obtained from these two local objects.
    writeReceivedRow(RuxSourceGetType(&source), row);
    RuxMediaDestruct(&media);
    RuxSourceDestruct(&source);
}

// One whole refresh. The counters are reset once for all six tables, and each half trims only its
// own three, so the sent and received halves do not disturb each other.
void StatDialog::updateStat()
{
    beginRows();
    updateBandwidth();
    updateSent();
    updateReceived();
}

// Initialises the caller's storage. The allocator is stored first because
// RuxClientStatisticsDialogConstruct_ reads it from the dialog. No widget is made here; that waits
// for Show.
RuxClientStatisticsDialog* RuxClientStatisticsDialogConstruct(RuxClientStatisticsDialog* dialog,
                                                              RuxLocalParticipant* participant,
                                                              RuxAllocator* allocator)
{
    dialog->participant = participant;
    dialog->allocator = allocator;
    RuxVectorConstructDefault(&dialog->localSources, allocator);
    RuxVectorConstructDefault(&dialog->remoteParticipants, allocator);
    RuxVectorConstructDefault(&dialog->remoteSources, allocator);
    dialog->window = RuxClientStatisticsDialogConstruct_(dialog);
    // Undoes the lists in reverse order. After a null return nothing is left to release, and
    // RuxClientStatisticsDialogDestruct must not be called on this storage.
    if (dialog->window == nullptr)
    {
        RuxVectorDestruct(&dialog->remoteSources);
        RuxVectorDestruct(&dialog->remoteParticipants);
        RuxVectorDestruct(&dialog->localSources);
        return nullptr;
    }
    return dialog;
}

void RuxClientStatisticsDialogShow(RuxClientStatisticsDialog* dialog)
{
    RuxClientStatisticsDialogShow_(dialog);
}

void RuxClientStatisticsDialogHide(RuxClientStatisticsDialog* dialog)
{
    RuxDialogWindowHide(dialog->window);
}

// The window goes first, because a refresh uses the three lists until the widget is gone; freeing
// them earlier would let a timeout work on destructed lists.
void RuxClientStatisticsDialogDestruct(RuxClientStatisticsDialog* dialog)
{
    RuxClientStatisticsDialogDestruct_(dialog);
    RuxVectorDestruct(&dialog->remoteSources);
    RuxVectorDestruct(&dialog->remoteParticipants);
    RuxVectorDestruct(&dialog->localSources);
}

RuxDialogWindow* RuxClientStatisticsDialogConstruct_(RuxClientStatisticsDialog* dialog)
{
    return RuxDialogWindowConstruct(dialog->allocator);
}

// Passes the dialog itself as the context for MakeStatDialog and hands over the thread entry for
// the case that the window runs on a thread of its own. The window class is a static constant, so
// its address stays valid after this call returns.
void RuxClientStatisticsDialogShow_(RuxClientStatisticsDialog* dialog)
{
    RuxDialogWindowShow(dialog->window, &kStatWindowClass, dialog,
                        RuxClientStatisticsDialogThread_);
}

// Closes before destructing the record, since closeEvent still reports to it through
// dialog->window. For the same reason the pointer is cleared last.
void RuxClientStatisticsDialogDestruct_(RuxClientStatisticsDialog* dialog)
{
    RuxDialogWindowClose(dialog->window);
    RuxDialogWindowDestruct(dialog->window, dialog->allocator);
    dialog->window = nullptr;
}

// Thread entry with the void pointer signature that thread functions need. It reads the window
// from the dialog when the thread runs, so both must still exist then.
void* RuxClientStatisticsDialogThread_(void* dialog)
{
    return RuxDialogWindowRunThread(static_cast<RuxClientStatisticsDialog*>(dialog)->window);
}
