#pragma once
// The drop-down panel that offers a short list of rows (the call toolbar's layout, share and
// share on/off lists, the alarms list derive from it and fill it). Rows may carry an icon, a
// separator mark at the end of their text ("---" a line below, "===" a line above) and, in
// multiple-share mode, a check box in a row widget laid out by an NDHLayout. The panel sizes
// itself to its longest row each time it opens and reports the choice as a list-selection
// message; in multiple-share mode, while shares are in progress, it reports the checked set at
// each change. GUI thread only; all connections are direct.

#include <QColor>
#include <QListWidget>
#include <QSharedPointer>
#include <QSignalMapper>
#include <QStyledItemDelegate>
#include <QVector>
#include <functional>

#include "NDToolBarButtonDropDown.h"

class NDScreenAppShareManagerBase;

// Answers whether the list runs in the desktop program and, when it does, gives the controller's
// list of the shares in progress (null while none). The default answers false; the program
// installs the answer of its application object and controller.
using NDSharesInProgressLookup =
    std::function<bool(QSharedPointer<NDScreenAppShareManagerBase>& sharesInProgress)>;
void NDSetSharesInProgressLookup(NDSharesInProgressLookup lookup);
// The background of the current row in the call toolbar's lists (the layout in use, the share
// on view).
inline const QColor kNDDropDownCurrentRowColour(173, 221, 80, 255);

// The installed answer: false outside the desktop program; the list may be null.
bool NDGetSharesInProgress(QSharedPointer<NDScreenAppShareManagerBase>& sharesInProgress);

class NDToolBarButtonDropDownItemListMenu : public QListWidget
{
    Q_OBJECT

public:
    // The item-list panel as owner and parent.
    explicit NDToolBarButtonDropDownItemListMenu(QWidget* owner);
    ~NDToolBarButtonDropDownItemListMenu() override;

    // A row with the text and (when not null) the icon, identifier 0, no button.
    void AddTextItem(const QString& text, const QIcon& icon);
    // With a button: shown or hidden by buttonVisible, its clicks reported to clickedButton with
    // the id. A row already in the list stays where it is.
    void AddItem(QListWidgetItem* row, QWidget* button, int id, bool buttonVisible);
    // The identifiers of the rows whose check box is checked, in row order.
    void GetCheckedIds(QVector<int>& out) const;
    // The row's check box; null for a row out of range, without row widget, layout or button.
    QWidget* GetButtonAt(int row) const;
    // Flips the row's check box; false when the row has none.
    bool ToggleButtonAt(int row);
    // The start-sharing row (identifier -2, always last) active or dimmed; nothing without it.
    void HighlightStartSharingRow();
    void DimStartSharingRow();
    void SetIconColumn(bool on) { iconColumn = on; }
    bool HasIconColumn() const { return iconColumn; }
    void SetAnyChecked(bool on) { anyChecked = on; }
    bool IsAnyChecked() const { return anyChecked; }

public Q_SLOTS:
    // A check box was clicked (index: the id it was mapped to) or ToggleButtonAt flipped one
    // (index: the row number).
    void clickedButton(int index);

Q_SIGNALS:
    void selectionMade(QListWidgetItem* item);

protected:
    // A row counts as clicked only when pressed and released over it; rows never become
    // selected or current by the mouse.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void HandleItemClick(QListWidgetItem* row);
    bool AnyButtonChecked() const;

    QSharedPointer<QSignalMapper> signalMapper;
    QListWidgetItem* clickedRow = nullptr;
    QListWidgetItem* pressedRow = nullptr;
    bool iconColumn = false;
    QWidget* owner = nullptr;
    bool anyChecked = false;
    // While ToggleButtonAt reports its flip: the row click reports the checked set itself.
    bool togglingForRowClick = false;
};

class NDToolBarButtonDropDownItemListMenuDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The list widget as parent: rows are read from it.
    explicit NDToolBarButtonDropDownItemListMenuDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Events neither edit rows nor change check states.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    QSize iconSize{16, 16};
};

class NDToolBarButtonDropDownItemList : public NDToolBarButtonDropDown
{
    Q_OBJECT

public:
    explicit NDToolBarButtonDropDownItemList(QWidget* parent = nullptr);
    ~NDToolBarButtonDropDownItemList() override;

    // Fills the list and sizes list and panel to the longest row; the host adds the arrow area.
    void Setup() override;
    // Fills the list; subclasses override it.
    virtual void SetupContent();
    // Told the chosen row.
    virtual void ItemChosen(QListWidgetItem* row);

    // Reports the checked set while shares are in progress; the panel stays as it is.
    void SendMessageFromList();
    void GetCheckedIds(QVector<int>& out) const;
    NDToolBarButtonDropDownItemListMenu* GetListWidget() const { return listWidget; }

public Q_SLOTS:
    void OnSelectionMade(QListWidgetItem* item);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    NDToolBarButtonDropDownItemListMenu* listWidget = nullptr;
};
