/*
 * Builds a fixed-size form in code and turns its loader with a repeating timer. The constructor
 * creates the child widgets, wires the button and the timer and starts the timer; later calls
 * change the texts or the angle. A click passes through the slot to ButtonClicked() and has no
 * other effect here.
 */
#include "NDWorkingIndicationAndCancelWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "NDTranslate.h"
#include "NDWidget.h"

namespace
{
QFont WorkingIndicationFont(int pixelSize)
{
    QFont font(QStringLiteral("Avenir"));
    // Pixels, not points, so the text keeps its proportion to the fixed geometry whatever the
    // screen's logical DPI is.
    font.setPixelSize(pixelSize);
    // The lightest weight (0 on the old 0-99 scale).
    font.setWeight(QFont::Thin);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}
}  // namespace

NDWorkingIndicationAndCancelWindow::NDWorkingIndicationAndCancelWindow(QWidget* parent)
    : NDWindowWidget(parent)
{
    SetSaveWindowBounds(false);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    setObjectName(QStringLiteral("NDWorkingIndicationAndCancelWindow"));
    setWindowTitle(QStringLiteral("Form"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(357, 397);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    // Without margins the content fills the window exactly, so the child coordinates below are
    // window coordinates too.
    layout->setContentsMargins(0, 0, 0, 0);
    content = new QWidget(this);
    content->setObjectName(QStringLiteral("NDWindowContent"));
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(content);

    logo = new QWidget(content);
    logo->setObjectName(QStringLiteral("NabroLoggingLogo"));
    logo->setGeometry(102, 32, 153, 137);
    logo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    logo->setFixedSize(153, 137);
    loaderImage = new NDImageWidget(content);
    loaderImage->setObjectName(QStringLiteral("loaderImage"));
    loaderImage->setGeometry(150, 200, 57, 57);
    message = new QLabel(NDTranslate("TextLabel"), content);
    message->setObjectName(QStringLiteral("Message"));
    message->setGeometry(16, 274, 323, 33);
    message->setAlignment(Qt::AlignCenter);
    actionButton = new QPushButton(NDTranslate("APP_STRINGS_PDB_CANCEL"), content);
    actionButton->setObjectName(QStringLiteral("AbortOKActionButton"));
    actionButton->setGeometry(122, 336, 120, 40);
    // Connected by hand. The slot's name also fits Qt's on_<object>_<signal> pattern, so adding a
    // connectSlotsByName() call would deliver each click twice.
    connect(actionButton, &QPushButton::clicked, this,
            &NDWorkingIndicationAndCancelWindow::on_AbortOKActionButton_clicked);

    message->setFont(WorkingIndicationFont(20));
    actionButton->setFont(WorkingIndicationFont(16));
    loaderImage->SetImage(QStringLiteral(":images/NDWindow/loader.png"));

    // A child of the window, so the timer ends with it and cannot tick into a destroyed loader.
    rotationTimer = new QTimer(this);
    rotationTimer->setObjectName(QStringLiteral("LoaderRotation"));
    rotationTimer->setInterval(kRotationIntervalMs);
    connect(rotationTimer, &QTimer::timeout, this,
            &NDWorkingIndicationAndCancelWindow::OnLoaderImageRotation);
    rotationTimer->start();
}

NDWorkingIndicationAndCancelWindow::~NDWorkingIndicationAndCancelWindow() = default;

void NDWorkingIndicationAndCancelWindow::SetMessage(QString text)
{
    message->setText(text);
}

void NDWorkingIndicationAndCancelWindow::SetButtonText(QString text)
{
    actionButton->setText(text);
}

QString NDWorkingIndicationAndCancelWindow::GetMessage() const
{
    return message->text();
}

void NDWorkingIndicationAndCancelWindow::on_AbortOKActionButton_clicked()
{
    emit ButtonClicked();
}

void NDWorkingIndicationAndCancelWindow::OnLoaderImageRotation()
{
    rotationAngle += kRotationStepDegrees;
    // Keeps the angle within 0 to 345: from 345 the sum is 360 and the turn restarts at 0. Setting
    // 0 instead of taking the remainder is exact as long as the step divides 360, as 15 does.
    if (rotationAngle >= 360)
        rotationAngle = 0;
    loaderImage->SetRotation(rotationAngle);
}
