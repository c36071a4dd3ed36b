#pragma once
// A modal message with a do-not-show-again check box. GUI thread only.

#include <QDialog>
#include <QString>

#include "NDController.h"

class NDCheckBoxMessage : public QDialog
{
    Q_OBJECT

public:
    NDCheckBoxMessage(NDCheckBoxMessageDefs::Operation operation, const QString& text,
                      const QString& checkBoxText);
    ~NDCheckBoxMessage() override;

    NDCheckBoxMessageDefs::Operation GetOperation() const { return operation; }

private:
    NDCheckBoxMessageDefs::Operation operation;
};
