#include "NDProgressWindow.h"

#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

#include "NDLog.h"
#include "NDNestedFormWidget.h"
#include "NDTranslate.h"

namespace
{
constexpr int kBarMaximum = 99;
}  // namespace

NDProgressWindow::NDProgressWindow(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDProgressWindow"));
    resize(500, 200);
    QWidget* inner = NDNestedForm(
        this, QSize(500, 200),
        {10, "Content_3", "StatusWindowClient", "BottomWidget_Progress", "ProgressWindowWidget"});
    cancelButton = new QPushButton(inner);
    cancelButton->setObjectName(QStringLiteral("ProgressWindowCancelButton"));
    cancelButton->setGeometry(200, 120, 100, 25);
    cancelButton->setCursor(Qt::PointingHandCursor);
    progressBar = new QProgressBar(inner);
    progressBar->setObjectName(QStringLiteral("progressBarInProgressWnd"));
    progressBar->setGeometry(40, 70, 431, 23);
    progressBar->setValue(24);
    setWindowTitle(NDTranslate("Form"));
    LocalizeUI();

    connect(cancelButton, &QPushButton::clicked, this, &NDProgressWindow::OnCancelPressed);
    connect(this, &NDProgressWindow::ProgressUpdate, progressBar, &QProgressBar::setValue);
    progressBar->setRange(0, kBarMaximum);
}

NDProgressWindow::~NDProgressWindow() = default;

void NDProgressWindow::LocalizeUI()
{
    cancelButton->setAccessibleName(NDTranslate("cancelBtn"));
    cancelButton->setText(NDTranslate("APP_STRINGS_CASWB_CANCEL"));
}

void NDProgressWindow::OnProgressUpdate(int progress)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Progress window - (%1)").arg(progress));
    progressBar->setRange(0, kBarMaximum);
    // QProgressBar ignores a value outside its range, so 100 keeps the last one.
    emit ProgressUpdate(progress);
}

void NDProgressWindow::OnHide(int)
{
    hide();
}

void NDProgressWindow::OnCancelPressed()
{
    cancelled = true;
    emit CancelPressed();
}

void NDProgressWindow::showEvent(QShowEvent* event)
{
    // Every download starts not cancelled.
    cancelled = false;
    if (!message.isEmpty())
        setWindowTitle(message);
    event->accept();
}
