#pragma once
// A list whose rows are widgets with controls of their own (participants, favourites, invitees),
// and the controller that fills it from a model. The view keeps at most one row in the hover
// state. GUI thread only.

#include <QListWidget>
#include <QObject>

class NDControlsListViewRowWidget;
class NDModel;

class NDControlsListView : public QListWidget
{
    Q_OBJECT

public:
    explicit NDControlsListView(QWidget* parent);

    // Connects the row's hover signal, then puts it on the item; the view owns it from then on.
    void AddRowWidget(QListWidgetItem* item, NDControlsListViewRowWidget* row);
    // Rows awaiting deletion must not react to the pointer any more, so hover goes off first.
    void ClearRows();
    // Reaches the rows now in the view, not rows added later.
    void SetRowsEnabled(bool enabled);
    bool AreRowsEnabled() const { return rowsEnabled; }
    // Repaints every row widget.
    void RefreshRows();

public slots:
    // Every other row leaves the hover state.
    void OnHovering(NDControlsListViewRowWidget* rowWidget);

protected:
    bool viewportEvent(QEvent* event) override;

private:
    bool rowsEnabled = true;
};

// Fills one view from one model; a subclass decides what a row is. A child of its view.
class NDControlsListViewContext : public QObject
{
    Q_OBJECT

public:
    // The view must not be null (asserted).
    explicit NDControlsListViewContext(NDControlsListView* targetView);
    ~NDControlsListViewContext() override;

    // A new model (not null, not the attached one): forgets the rows, attaches it, runs the
    // hook and rebuilds every row. Otherwise nothing.
    void SetModel(NDModel* model);
    // Repopulates when a model is attached.
    void RefreshView(bool keepRows);
    NDModel* GetModel() const { return model; }
    NDControlsListView* GetTargetView() const { return targetView; }

    // false: rebuild every row from the model; true: keep the rows shown and bring them up to
    // date.
    virtual void PopulateView(bool keepRows) = 0;
    // Forgets the rows indexed for the model about to be replaced.
    virtual void ClearRowIndex() = 0;
    // Runs right after a new model was attached, before the first PopulateView.
    virtual void OnModelChanged() = 0;

private:
    NDControlsListView* targetView;
    NDModel* model = nullptr;
};
