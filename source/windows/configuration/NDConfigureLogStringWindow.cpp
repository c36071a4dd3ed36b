#include "NDConfigureLogStringWindow.h"

#include "NDLog.h"
#include "NDRequestResponseLogControl.h"
#include "ui_NDConfigureLogStringWindow.h"

namespace
{
constexpr int kLogControlSetFilter = 0;
}  // namespace

NDConfigureLogStringWindow::NDConfigureLogStringWindow(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui::NDConfigureLogStringWindow)
{
    ui->setupUi(this);
    connect(ui->ConfigLogStringApplyButton, &QPushButton::clicked, this,
            &NDConfigureLogStringWindow::SetLogString);
    connect(ui->ConfigLogStringCancelButton, &QPushButton::clicked, this, &QWidget::hide);
}

NDConfigureLogStringWindow::~NDConfigureLogStringWindow() = default;

void NDConfigureLogStringWindow::SetLogString()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Setting log filter"));
    auto* request = new NDRequestResponseLogControl(kLogControlSetFilter);
    // The library parses the expression; trimming here would change what an expert typed.
    request->SetLogFilter(ui->LogStringEdit->text());
    emit SendRequest(request);
    hide();
}
