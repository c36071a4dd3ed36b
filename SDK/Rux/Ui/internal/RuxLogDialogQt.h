#pragma once
// The log settings window's classes, seen by the dialog and its tests.
#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>
#include <QWidget>
#include <array>

#include "RuxLogDialog.h"

// One cell of the grid: a level cell knows its category, a name cell its row toggle.
class LogItem : public QStandardItem
{
public:
    ~LogItem() override = default;
    int32_t categoryIndex = 0;
    bool rowSelected = false;
};

// The grid's horizontal header: a click on a section becomes columnSelectAllRow.
class Header : public QHeaderView
{
    Q_OBJECT
public:
    Header();
Q_SIGNALS:
    void columnSelectAllRow(int section);
public Q_SLOTS:
    void headerClicked(int section);
};

class LogFrame : public QWidget
{
    Q_OBJECT
public:
    LogFrame(RuxLogDialog* host, QWidget* parent);
    ~LogFrame() override;

    QTreeView* view() const { return view_; }
    Header* header() const { return header_; }
    QStandardItemModel* model() const { return model_; }
    QSortFilterProxyModel* proxy() const { return proxy_; }
    QCheckBox* verbose() const { return verbose_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void closeEvent(QCloseEvent* event) override;

public Q_SLOTS:
    void pressOK();
    void pressApply();
    void pressVerbose(bool on);
    void treeClicked(const QModelIndex& index);
    void HeaderClicked(int section);

private:
    void LoadLevels();
    void StoreLevels();
    LogItem* Item(int row, int column) const;

    QSortFilterProxyModel* proxy_;
    RuxLogDialog* host_;
    QTreeView* view_;
    Header* header_;
    QStandardItemModel* model_;
    std::array<bool, RUX_LOG_NUM_LEVELS> columnSelected_{};  // the column select-all toggles
    QCheckBox* verbose_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
