#pragma once
// The line edit of the configuration form's text fields: a plain QLineEdit that draws no focus
// rectangle of the platform's own (the attribute only acts on macOS; set everywhere so the fields
// behave the same). GUI thread only.

#include <QLineEdit>

class NDLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit NDLineEdit(QWidget* parent = nullptr);
};
