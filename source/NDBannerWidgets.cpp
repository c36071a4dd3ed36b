/*
 * Builds the widgets' contents and fills them, storing each value beside the control that shows
 * it. Child controls are parented to their widget, which deletes them.
 */
#include "NDBannerWidgets.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

NDDisaBannerMessageWidget::NDDisaBannerMessageWidget(QWidget* parent)
    : QWidget(parent), label(new QLabel(this))
{
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
}

void NDDisaBannerMessageWidget::SetMessage(const QString& text)
{
    message = text;
    label->setText(text);
}

NDDISALastIPWidget::NDDISALastIPWidget(QWidget* parent)
    : QWidget(parent), table(new QTableWidget(0, 3, this))
{
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table);
}

void NDDISALastIPWidget::AddEntry(const QString& result, const QString& sourceIPAddress,
                                  const QString& time)
{
    entries.push_back({result, sourceIPAddress, time});
    // The old row count is the new row's position: with two rows present the entry goes to row 2.
    // Rows and entries grow together, so both use the same position for an attempt.
    const int row = table->rowCount();
    table->insertRow(row);
    int column = 0;
    // The column order must match the Entry fields. The table takes ownership of each item.
    for (const QString& text : {result, sourceIPAddress, time})
        table->setItem(row, column++, new QTableWidgetItem(text));
}

NDDisaButton::NDDisaButton(QWidget* parent) : QPushButton(parent) {}
