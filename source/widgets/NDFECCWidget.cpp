#include "NDFECCWidget.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRegion>

#include "NDImage.h"

NDFECCWidget::NDFECCWidget(int kind) : QWidget(nullptr), kind(kind)
{
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The rounded corners and the area beside the pointer show what lies behind.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);

    // Through the image cache, which reads the resource on the first use.
    const NDImage picture(kind == 1 ? QStringLiteral(":/images/fecc_background_top_left.png")
                                    : QStringLiteral(":/images/fecc_background_bottom_left.png"));
    const QImage* loaded = picture.GetPixmap();
    background = loaded ? new QImage(*loaded) : new QImage();
    // Without a compositing manager the transparent pixels of a translucent window show black:
    // the window's shape is the picture's opaque part, so what lies behind shows there.
    if (background->hasAlphaChannel())
        setMask(QRegion(QBitmap::fromImage(background->createAlphaMask(Qt::ThresholdAlphaDither))));

    upButton = MakeButton("FECCButtonUp", QPoint(45, 35), &NDFECCWidget::OnButtonUp);
    downButton = MakeButton("FECCButtonDown", QPoint(45, 104), &NDFECCWidget::OnButtonDown);
    leftButton = MakeButton("FECCButtonLeft", QPoint(15, 70), &NDFECCWidget::OnButtonLeft);
    rightButton = MakeButton("FECCButtonRight", QPoint(75, 70), &NDFECCWidget::OnButtonRight);
    zoomInButton = MakeButton("FECCButtonZoomIn", QPoint(130, 50), &NDFECCWidget::OnButtonZoomIn);
    zoomOutButton =
        MakeButton("FECCButtonZoomOut", QPoint(130, 90), &NDFECCWidget::OnButtonZoomOut);
}

NDFECCWidget::~NDFECCWidget()
{
    delete upButton;
    delete downButton;
    delete leftButton;
    delete rightButton;
    delete zoomInButton;
    delete zoomOutButton;
    delete background;
}

QPushButton* NDFECCWidget::MakeButton(const char* name, QPoint position,
                                      void (NDFECCWidget::*slot)())
{
    auto* button = new QPushButton(this);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setGeometry(QRect(position, QSize(35, 35)));
    connect(button, &QPushButton::clicked, this, slot);
    // The first repeat waits for the toolkit's default delay.
    button->setAutoRepeat(true);
    button->setAutoRepeatInterval(100);
    button->show();
    return button;
}

void NDFECCWidget::OnButtonUp()
{
    emit FECCButtonPressed(NDFeccWidgets::FECC_BUTTON_UP);
}

void NDFECCWidget::OnButtonDown()
{
    emit FECCButtonPressed(NDFeccWidgets::FECC_BUTTON_DOWN);
}

void NDFECCWidget::OnButtonLeft()
{
    emit FECCButtonPressed(NDFeccWidgets::FECC_BUTTON_LEFT);
}

void NDFECCWidget::OnButtonRight()
{
    emit FECCButtonPressed(NDFeccWidgets::FECC_BUTTON_RIGHT);
}

void NDFECCWidget::OnButtonZoomIn()
{
    emit FECCButtonPressed(NDFeccWidgets::FECC_BUTTON_ZOOM_IN);
}

void NDFECCWidget::OnButtonZoomOut()
{
    emit FECCButtonPressed(NDFeccWidgets::FECC_BUTTON_ZOOM_OUT);
}

void NDFECCWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.save();
    if (!background->isNull())
        painter.drawImage(QPoint(0, 0), *background);
    painter.restore();
}

void NDFECCWidget::closeEvent(QCloseEvent* event)
{
    emit OnClosed();
    QWidget::closeEvent(event);
}
