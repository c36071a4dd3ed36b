#include "NDFancyPlaceHolderLineEdit.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QRawFont>
#include <QTimer>

namespace
{
constexpr char kTipStyle[] =
    "QLabel {color : #535353; background: #fafac2; border: 1px solid #474847; border-radius: 4px;}";
constexpr char kGuestActiveStyle[] =
    "QLineEdit {color : #000000;border-image: "
    "url(:/images/GuestLogin/login_guest_input_active.png) 5 5 5 5 stretch stretch;}";
constexpr char kGuestPlainStyle[] =
    "QLineEdit {color : #000000;border-image: url(:/images/GuestLogin/login_guest_input.png) 5 5 "
    "5 5 stretch stretch;}";
constexpr char kLightFontFile[] = ":/fonts/avenir_light.ttf";
constexpr int kTipPointSize = 14;
// Weight 25 on the toolkit's old scale, which the toolkit now names Light.
constexpr QFont::Weight kTipWeight = QFont::Light;
constexpr int kTipPadding = 8;
constexpr int kTipRightMargin = 10;

// The family of the light font that the application registers from its resources at start-up,
// read from the font file itself. Until the resources are there the application font stands in.
QString EmbeddedLightFamily()
{
    static QString family;
    if (family.isEmpty())
    {
        QFile file(QString::fromLatin1(kLightFontFile));
        if (file.open(QIODevice::ReadOnly))
        {
            const QRawFont font(file.readAll(), kTipPointSize);
            if (font.isValid())
                family = font.familyName();
        }
    }
    return family.isEmpty() ? QApplication::font().family() : family;
}
}  // namespace

NDFancyPlaceHolderLineEdit::NDFancyPlaceHolderLineEdit(QWidget* parent) : QLineEdit(parent)
{
    tipLabel = new QLabel(this);
    tipLabel->hide();
    QFont font(EmbeddedLightFamily(), kTipPointSize);
    font.setWeight(kTipWeight);
    font.setItalic(false);
    font.setStyleStrategy(QFont::PreferAntialias);
    tipLabel->setFont(font);
    tipLabel->setAlignment(Qt::AlignCenter);
    tipLabel->setStyleSheet(QLatin1String(kTipStyle));
    SetPlaceHolderText(QStringLiteral("(...)"));
    UpdateLabelGeometry();
    tipShown = false;
    connect(this, &QLineEdit::textEdited, this, &NDFancyPlaceHolderLineEdit::OnTextEdited);
    SetTipEnabled(true);
}

NDFancyPlaceHolderLineEdit::~NDFancyPlaceHolderLineEdit() = default;

void NDFancyPlaceHolderLineEdit::SetPlaceHolderText(const QString& text)
{
    setPlaceholderText(text);
    tipLabel->setText(text);
    UpdateLabelGeometry();
}

void NDFancyPlaceHolderLineEdit::SetTipEnabled(bool on)
{
    tipEnabled = on;
    if (on && !tipShown)
        QTimer::singleShot(kTipDelayMs, Qt::PreciseTimer, this,
                           &NDFancyPlaceHolderLineEdit::OnFocusInTimerTick);
    else if (!on && tipShown)
        OnFocusOutTimerTick();
}

void NDFancyPlaceHolderLineEdit::UpdateLabelGeometry()
{
    const QFontMetrics metrics(tipLabel->font());
    const QSize text = metrics.size(Qt::TextSingleLine, placeholderText());
    tipLabel->resize(text.width() + kTipPadding, text.height() + kTipPadding);
    tipLabel->setGeometry(GetLabelRect());
}

QRect NDFancyPlaceHolderLineEdit::GetLabelRect() const
{
    const int labelWidth = tipLabel->width();
    const int labelHeight = tipLabel->height();
    const int top = static_cast<int>(height() / 2.0 - labelHeight / 2.0);
    return QRect(width() - kTipRightMargin - labelWidth, top, labelWidth, labelHeight);
}

void NDFancyPlaceHolderLineEdit::OnFocusInTimerTick()
{
    if (!hasFocus() || !text().isEmpty() || !tipEnabled)
        return;
    tipLabel->show();
    tipShown = true;
}

void NDFancyPlaceHolderLineEdit::OnFocusOutTimerTick()
{
    tipLabel->hide();
    tipShown = false;
}

void NDFancyPlaceHolderLineEdit::OnTextEdited(const QString& text)
{
    if (text.isEmpty())
    {
        if (!tipShown)
            OnFocusInTimerTick();
    }
    else if (tipShown)
    {
        OnFocusOutTimerTick();
    }
}

void NDFancyPlaceHolderLineEdit::focusInEvent(QFocusEvent* event)
{
    if (tipEnabled)
    {
        UpdateLabelGeometry();
        tipLabel->setGeometry(GetLabelRect());
        QTimer::singleShot(kTipDelayMs, Qt::PreciseTimer, this,
                           &NDFancyPlaceHolderLineEdit::OnFocusInTimerTick);
    }
    else if (tipShown)
    {
        OnFocusOutTimerTick();
    }
    QLineEdit::focusInEvent(event);
}

void NDFancyPlaceHolderLineEdit::focusOutEvent(QFocusEvent* event)
{
    if (tipShown)
        OnFocusOutTimerTick();
    QTimer::singleShot(kHideAgainMs, Qt::PreciseTimer, this,
                       &NDFancyPlaceHolderLineEdit::OnFocusOutTimerTick);
    QLineEdit::focusOutEvent(event);
}

void NDFancyPlaceHolderLineEdit::resizeEvent(QResizeEvent* event)
{
    // The tip keeps its place until the next show or focus-in.
    QLineEdit::resizeEvent(event);
}

void NDFancyPlaceHolderLineEdit::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    UpdateLabelGeometry();
    tipLabel->setGeometry(GetLabelRect());
}

NDFancyGuestPlaceHolderLineEdit::NDFancyGuestPlaceHolderLineEdit(QWidget* parent)
    : NDFancyPlaceHolderLineEdit(parent)
{
}

NDFancyGuestPlaceHolderLineEdit::~NDFancyGuestPlaceHolderLineEdit() = default;

void NDFancyGuestPlaceHolderLineEdit::focusInEvent(QFocusEvent* event)
{
    setStyleSheet(QLatin1String(kGuestActiveStyle));
    NDFancyPlaceHolderLineEdit::focusInEvent(event);
}

void NDFancyGuestPlaceHolderLineEdit::focusOutEvent(QFocusEvent* event)
{
    setStyleSheet(QLatin1String(kGuestPlainStyle));
    NDFancyPlaceHolderLineEdit::focusOutEvent(event);
}
