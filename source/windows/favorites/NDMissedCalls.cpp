/*
 * Shows the stored missed calls as plain text rows, read once in the constructor, and empties
 * store and list together when the clear button is clicked. The free function leaves building and
 * holding the window to the controller and only hands back its pointer.
 */
#include "NDMissedCalls.h"

#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>

#include "NDSettings.h"
#include "ui_NDMissedCalls.h"

namespace
{
const QString kGroup = QStringLiteral("NDMissedCalls");
const QString kKey = QStringLiteral("missedcalls");
}  // namespace

NDMissedCalls::NDMissedCalls(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui::NDMissedCalls)
{
    ui->setupUi(this);
    ui->listWidget->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(ui->clearButton, &QPushButton::clicked, this, &NDMissedCalls::clearMissedCallsList);
    LoadMissedCalls();
    ui->listWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    ui->listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The list takes ownership of the new bar and deletes the old one.
    ui->listWidget->setVerticalScrollBar(new QScrollBar);
}

NDMissedCalls::~NDMissedCalls() = default;

void NDMissedCalls::LoadMissedCalls()
{
    const QString stored = NDSettingsRead(kGroup, kKey).toString();
    if (stored.isEmpty())
        return;
    // Adds to the rows already present; empty parts count, so "a;;b" gives three rows, the middle
    // one blank.
    for (const QString& part : stored.split(QLatin1Char(';'), Qt::KeepEmptyParts))
        ui->listWidget->addItem(new QListWidgetItem(part));
}

void NDMissedCalls::clearMissedCallsList()
{
    NDSettingsWrite(kGroup, kKey, QString(QLatin1String("")));
    ui->listWidget->clear();
}

NDMissedCalls* NDShowMissedCallsWindow(NDWindowOwner* controller)
{
    if (controller == nullptr)
        return nullptr;
    controller->ShowMissedCallsWindow();
    return controller->GetMissedCallsWindow().data();
}
