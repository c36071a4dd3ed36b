#pragma once
// The call toolbar's layout list: the automatic layout, no video feed and the participant limits
// of the layout table. The rows are built at the first opening and kept; the row of the layout
// in use is green.

#include "NDToolBarButtonDropDownItemList.h"

class NDCallWindowToolbarLayoutDropDown : public NDToolBarButtonDropDownItemList
{
    Q_OBJECT

public:
    // Row 1 (no video feed) in an audio-only run, whatever row is given.
    NDCallWindowToolbarLayoutDropDown(QWidget* parent, int currentRow);

    void SetupContent() override;
    // Records the chosen row; the marks of the first build stay where they are.
    void ItemChosen(QListWidgetItem* row) override;

    int GetCurrentRow() const { return currentRow; }

private:
    void AddRow(const QString& text, int row, bool centred);

    int currentRow = 0;
};
