/*
 * Applies hover, enabling and repainting across a list of row widgets, and attaches models to the
 * controller that fills it. The view's loops fetch the widget of each item through a qobject_cast,
 * so an item without a row widget is skipped. A row's Hovering signal comes back to the view,
 * which takes the other rows out of hover. The controller leaves the filling itself to its
 * subclass's hooks.
 */
#include "NDControlsListView.h"

#include "NDControlsListViewRowWidget.h"
#include "RuxAssert.h"

NDControlsListView::NDControlsListView(QWidget* parent) : QListWidget(parent) {}

void NDControlsListView::AddRowWidget(QListWidgetItem* item, NDControlsListViewRowWidget* row)
{
    connect(row, &NDControlsListViewRowWidget::Hovering, this, &NDControlsListView::OnHovering);
    setItemWidget(item, row);
}

void NDControlsListView::OnHovering(NDControlsListViewRowWidget* rowWidget)
{
    for (int i = 0; i < count(); ++i)
    {
        auto* row = qobject_cast<NDControlsListViewRowWidget*>(itemWidget(item(i)));
        if (row != nullptr && row != rowWidget)
            row->SetHovering(false);
    }
}

void NDControlsListView::ClearRows()
{
    for (int i = 0; i < count(); ++i)
        if (auto* row = qobject_cast<NDControlsListViewRowWidget*>(itemWidget(item(i))))
            row->DisableHover();
    clear();
}

void NDControlsListView::SetRowsEnabled(bool enabled)
{
    rowsEnabled = enabled;
    for (int i = 0; i < count(); ++i)
        if (auto* row = qobject_cast<NDControlsListViewRowWidget*>(itemWidget(item(i))))
            row->SetRowEnabled(enabled);
}

void NDControlsListView::RefreshRows()
{
    for (int i = 0; i < count(); ++i)
        if (auto* row = qobject_cast<NDControlsListViewRowWidget*>(itemWidget(item(i))))
            row->update();
}

bool NDControlsListView::viewportEvent(QEvent* event)
{
    return QListWidget::viewportEvent(event);
}

NDControlsListViewContext::NDControlsListViewContext(NDControlsListView* view)
    : QObject(view), targetView(view)
{
    RUX_ASSERT(targetView);
}

NDControlsListViewContext::~NDControlsListViewContext() = default;

void NDControlsListViewContext::SetModel(NDModel* newModel)
{
    if (newModel == nullptr || newModel == model)
        return;
    // Runs while the old model is still attached, so GetModel still returns it here; the hook and
    // the full rebuild below already see the new one.
    ClearRowIndex();
    model = newModel;
    OnModelChanged();
    PopulateView(false);
}

void NDControlsListViewContext::RefreshView(bool keepRows)
{
    if (model != nullptr)
        PopulateView(keepRows);
}
