/*
 * Builds the log settings window and carries its check boxes to and from one listener. The plain
 * functions at the end own the dialog's name and window record, and hand the window code a factory
 * that makes a LogFrame. The frame fills a source model with one row per category index and shows
 * it through a sorting proxy, so a row number from the view has to be mapped before it is used on
 * the model. Levels are read from the listener when the frame is built and written back by Apply
 * or OK, while the verbose box writes at once.
 */
#include "RuxLogDialogQt.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace
{

// Column 0 is the category name and column c stands for level c - 1, so nine levels give columns 1
// to 9.
constexpr int kColumns = 1 + RUX_LOG_NUM_LEVELS;

// The order must follow the level numbers, since the entry at k - 1 titles the column whose boxes
// are read and written as level k - 1. The macro just marks the texts; tr() looks them up in the
// constructor, and finds them by the same "LogFrame" context.
const char* const kLevelTexts[RUX_LOG_NUM_LEVELS] = {
    QT_TRANSLATE_NOOP("LogFrame", "Fatal"),    QT_TRANSLATE_NOOP("LogFrame", "Error"),
    QT_TRANSLATE_NOOP("LogFrame", "Warning"),  QT_TRANSLATE_NOOP("LogFrame", "Info"),
    QT_TRANSLATE_NOOP("LogFrame", "Debug"),    QT_TRANSLATE_NOOP("LogFrame", "Sent"),
    QT_TRANSLATE_NOOP("LogFrame", "Received"), QT_TRANSLATE_NOOP("LogFrame", "Enter"),
    QT_TRANSLATE_NOOP("LogFrame", "Leave"),
};

QWidget* MakeLogFrame(void* dialog)
{
    return new LogFrame(static_cast<RuxLogDialog*>(dialog), nullptr);
}

const RuxDialogWindowClass kLogWindowClass = {
    MakeLogFrame, {100, 100, 600, 450}, true, {100, 100, 600, 450}};

}  // namespace

Header::Header() : QHeaderView(Qt::Horizontal)
{
    // A header emits sectionClicked once its sections are clickable, which the LogFrame
    // constructor turns on near its end.
    connect(this, &QHeaderView::sectionClicked, this, &Header::headerClicked);
}

void Header::headerClicked(int section)
{
    Q_EMIT columnSelectAllRow(section);
}

LogFrame::LogFrame(RuxLogDialog* host, QWidget* parent)
    : QWidget(parent, Qt::WindowFlags()), proxy_(new QSortFilterProxyModel()), host_(host)
{
    view_ = new QTreeView();
    view_->setRootIsDecorated(false);
    model_ = new QStandardItemModel(0, kColumns, view_);
    header_ = new Header();
    view_->setHeader(header_);
    connect(header_, &Header::columnSelectAllRow, this, &LogFrame::HeaderClicked);

    // Sorting is set up while the model is still empty; the dynamic proxy then moves each row into
    // place as its name arrives.
    proxy_->setDynamicSortFilter(true);
    proxy_->setSourceModel(model_);
    view_->setModel(proxy_);
    // Column 0 has to be chosen first, because enabling sorting sorts by the header's current
    // indicator.
    view_->sortByColumn(0, Qt::AscendingOrder);
    view_->setSortingEnabled(true);

    // The count is taken once, so a category registered after this gets no row in this window.
    const int32_t n = RuxLogGetNumCategories();
    model_->setHeaderData(0, Qt::Horizontal, QString(), Qt::EditRole);
    for (int k = 1; k < kColumns; ++k)
        model_->setHeaderData(k, Qt::Horizontal, tr(kLevelTexts[k - 1]), Qt::EditRole);
    model_->setRowCount(n);
    for (int32_t j = 0; j < n; ++j)
    {
        for (int k = 0; k < kColumns; ++k)
        {
            // Every cell must be a LogItem, because Item() casts down without a check.
            auto* item = new LogItem();
            if (k == 0)
            {
                const RuxLogCategory id = RuxLogCategoryCheck(j);
                item->setText(QString::fromUtf8(RuxLogGetCategoryName(id)));
                item->setEditable(false);
                item->setSelectable(false);
                item->setToolTip(QString::fromUtf8(RuxLogGetCategoryDescription(id)));
            }
            else
            {
                item->setCheckState(Qt::Unchecked);
                item->setCheckable(true);
                item->setEditable(false);
                item->setSelectable(false);
                // Each box carries its own category index, so loading and storing do not have to
                // derive it from the row.
                item->categoryIndex = j;
            }
            model_->setItem(j, k, item);
        }
    }

    verbose_ = new QCheckBox(tr("Verbose"));
    ok_ = new QPushButton(tr("OK"));
    apply_ = new QPushButton(tr("Apply"));
    cancel_ = new QPushButton(tr("Cancel"));
    connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
    connect(apply_, &QPushButton::clicked, this, &LogFrame::pressApply);
    connect(ok_, &QPushButton::clicked, this, &LogFrame::pressOK);
    // clicked is emitted for the user's clicks but not by setChecked, so the initial value set
    // below is not written back to the listener.
    connect(verbose_, &QCheckBox::clicked, this, &LogFrame::pressVerbose);
    verbose_->setChecked(RuxLogListenerGetVerbose(host_->listener));

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(ok_);
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout();
    layout->addWidget(verbose_);
    layout->addWidget(view_);
    layout->addLayout(buttons);
    setLayout(layout);

    // The rows keep the name order sorted above; header clicks select columns, not the order.
    view_->setSortingEnabled(false);
    header_->setSectionsClickable(true);
    connect(view_, &QTreeView::clicked, this, &LogFrame::treeClicked);
    // Loading comes last because it needs every cell and its category index in place.
    LoadLevels();
}

LogFrame::~LogFrame()
{
    // The proxy has no parent and is deleted by hand, so the view lets go of it first. The source
    // model belongs to the view and is still alive here.
    view_->setModel(nullptr);
    delete proxy_;
}

// The row counts in the source model; a row from the view must go through the proxy first.
LogItem* LogFrame::Item(int row, int column) const
{
    return static_cast<LogItem*>(model_->item(row, column));
}

void LogFrame::LoadLevels()
{
    for (int row = 0; row < model_->rowCount(); ++row)
    {
        for (int c = 1; c < kColumns; ++c)
        {
            LogItem* item = Item(row, c);
            const RuxLogCategory id = RuxLogCategoryCheck(item->categoryIndex);
            const bool on = RuxLogListenerIsEnabled(host_->listener, c - 1, id);
            item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    }
}

// Writes every box, the unticked ones too, so a level changed in the listener since the boxes were
// loaded is overwritten by what the window shows.
void LogFrame::StoreLevels()
{
    for (int row = 0; row < model_->rowCount(); ++row)
    {
        for (int c = 1; c < model_->columnCount(); ++c)
        {
            LogItem* item = Item(row, c);
            const RuxLogCategory id = RuxLogCategoryCheck(item->categoryIndex);
            RuxLogListenerSetCategoryLevel(host_->listener, c - 1, id,
                                           item->checkState() == Qt::Checked);
        }
    }
}

void LogFrame::closeEvent(QCloseEvent* event)
{
    // OK and Cancel both end in close() and so pass through here, where the window record learns
    // that this frame is going.
    RuxDialogWindowClosed(host_->window, this);
    QWidget::closeEvent(event);
}

void LogFrame::pressOK()
{
    StoreLevels();
    close();
}

void LogFrame::pressApply()
{
    StoreLevels();
}

void LogFrame::pressVerbose(bool on)
{
    RuxLogListenerSetVerbose(host_->listener, on);
}

void LogFrame::treeClicked(const QModelIndex& index)
{
    if (index.column() != 0)
        return;
    // The click arrives in sorted order. If zulu is registered before Alpha, Alpha is shown above
    // it but has the higher model row.
    const int row = proxy_->mapToSource(index).row();
    LogItem* name = Item(row, 0);
    // The flag on the name item decides, not the boxes: a row ticked by hand is still ticked as a
    // whole when its flag is false.
    const bool selected = !name->rowSelected;
    for (int c = 1; c < model_->columnCount(); ++c)
        Item(row, c)->setCheckState(selected ? Qt::Checked : Qt::Unchecked);
    name->rowSelected = selected;
}

void LogFrame::HeaderClicked(int section)
{
    // Section 0 is the name column, and section - 1 below would fall outside the flags.
    if (section < 1 || section >= kColumns)
        return;
    // The flag is read before it is flipped, so a false flag clears the column and the next click
    // ticks it. Row clicks flip first and work the other way round.
    const Qt::CheckState state = columnSelected_[section - 1] ? Qt::Checked : Qt::Unchecked;
    for (int row = 0; row < model_->rowCount(); ++row) Item(row, section)->setCheckState(state);
    columnSelected_[section - 1] = !columnSelected_[section - 1];
}

RuxLogDialog* RuxLogDialogConstruct(RuxLogDialog* dialog, const char* name,
                                    RuxLogListener* listener, RuxAllocator* allocator)
{
    if (RuxStringConstructCStr(&dialog->name, name, allocator) == nullptr)
        return nullptr;
    dialog->listener = listener;
    dialog->allocator = allocator;
    // The allocator must be stored before this call, which reads it from the dialog.
    dialog->window = RuxLogDialogConstruct_(dialog);
    if (dialog->window == nullptr)
    {
        RuxStringDestruct(&dialog->name);
        return nullptr;
    }
    return dialog;
}

void RuxLogDialogShow(RuxLogDialog* dialog)
{
    RuxLogDialogShow_(dialog);
}

void RuxLogDialogDestruct(RuxLogDialog* dialog)
{
    RuxStringDestruct(&dialog->name);
    RuxLogDialogDestruct_(dialog);
}

RuxDialogWindow* RuxLogDialogConstruct_(RuxLogDialog* dialog)
{
    return RuxDialogWindowConstruct(dialog->allocator);
}

void RuxLogDialogShow_(RuxLogDialog* dialog)
{
    RuxDialogWindowShow(dialog->window, &kLogWindowClass, dialog, RuxLogDialogThread_);
}

void RuxLogDialogDestruct_(RuxLogDialog* dialog)
{
    // The window is ended before its record is freed, since a closing frame still reports to that
    // record.
    RuxDialogWindowClose(dialog->window);
    RuxDialogWindowDestruct(dialog->window, dialog->allocator);
    dialog->window = nullptr;
}

void* RuxLogDialogThread_(void* dialog)
{
    return RuxDialogWindowRunThread(static_cast<RuxLogDialog*>(dialog)->window);
}
