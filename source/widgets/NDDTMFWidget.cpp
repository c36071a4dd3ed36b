#include "NDDTMFWidget.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRegion>

#include "NDImage.h"

NDDTMFWidget::NDDTMFWidget(QWidget* parent) : QWidget(parent)
{
    // Through the image cache, which reads the resource on the first use.
    const NDImage picture(QStringLiteral(":/images/DTMF/DTMF_background.png"));
    const QImage* loaded = picture.GetPixmap();
    background = loaded ? new QImage(*loaded) : new QImage();

    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The rounded corners and the area beside the pointer show what lies behind.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without a compositing manager the transparent pixels of a translucent window show black:
    // the window's shape is the picture's opaque part, so what lies behind shows there.
    if (background->hasAlphaChannel())
        setMask(QRegion(QBitmap::fromImage(background->createAlphaMask(Qt::ThresholdAlphaDither))));

    button1 = MakeButton("DTMFButton_1", QPoint(10, 20), &NDDTMFWidget::OnButton1);
    button2 = MakeButton("DTMFButton_2", QPoint(50, 20), &NDDTMFWidget::OnButton2);
    button3 = MakeButton("DTMFButton_3", QPoint(90, 20), &NDDTMFWidget::OnButton3);
    button4 = MakeButton("DTMFButton_4", QPoint(10, 60), &NDDTMFWidget::OnButton4);
    button5 = MakeButton("DTMFButton_5", QPoint(50, 60), &NDDTMFWidget::OnButton5);
    button6 = MakeButton("DTMFButton_6", QPoint(90, 60), &NDDTMFWidget::OnButton6);
    button7 = MakeButton("DTMFButton_7", QPoint(10, 100), &NDDTMFWidget::OnButton7);
    button8 = MakeButton("DTMFButton_8", QPoint(50, 100), &NDDTMFWidget::OnButton8);
    button9 = MakeButton("DTMFButton_9", QPoint(90, 100), &NDDTMFWidget::OnButton9);
    buttonStar = MakeButton("DTMFButton_star", QPoint(10, 140), &NDDTMFWidget::OnButtonStar);
    button0 = MakeButton("DTMFButton_0", QPoint(50, 140), &NDDTMFWidget::OnButton0);
    buttonPound = MakeButton("DTMFButton_pound", QPoint(90, 140), &NDDTMFWidget::OnButtonPound);
}

NDDTMFWidget::~NDDTMFWidget()
{
    for (QPushButton* button : {button1, button2, button3, button4, button5, button6, button7,
                                button8, button9, button0, buttonStar, buttonPound})
        delete button;
    delete background;
}

QPushButton* NDDTMFWidget::MakeButton(const char* name, QPoint position,
                                      void (NDDTMFWidget::*slot)())
{
    auto* button = new QPushButton(this);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->show();
    button->setCursor(Qt::PointingHandCursor);
    button->setGeometry(QRect(position, QSize(40, 38)));
    connect(button, &QPushButton::clicked, this, slot);
    return button;
}

void NDDTMFWidget::OnButton0()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_0);
}

void NDDTMFWidget::OnButton1()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_1);
}

void NDDTMFWidget::OnButton2()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_2);
}

void NDDTMFWidget::OnButton3()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_3);
}

void NDDTMFWidget::OnButton4()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_4);
}

void NDDTMFWidget::OnButton5()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_5);
}

void NDDTMFWidget::OnButton6()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_6);
}

void NDDTMFWidget::OnButton7()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_7);
}

void NDDTMFWidget::OnButton8()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_8);
}

void NDDTMFWidget::OnButton9()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_9);
}

void NDDTMFWidget::OnButtonPound()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_POUND);
}

void NDDTMFWidget::OnButtonStar()
{
    emit DTMFButtonPressed(NDDTMFWidgets::DTMF_BUTTON_STAR);
}

void NDDTMFWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.save();
    if (!background->isNull())
        painter.drawImage(QPoint(0, 0), *background);
    painter.restore();
}

void NDDTMFWidget::closeEvent(QCloseEvent* event)
{
    emit OnClosed();
    QWidget::closeEvent(event);
}
