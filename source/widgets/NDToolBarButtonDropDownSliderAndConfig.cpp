/*
 * Runs a level panel of fixed size and turns its slider, cog and timer into messages for the host.
 * It keeps two values: the level, held in step with the slider, and the energy, which sets the
 * height of the strip at the next paint. A slider move stores the level and hands it to the
 * subclass's SendLevel, while a level set from outside is stored before the slider moves, so the
 * slot finds nothing new. Showing and hiding start and stop the timer, whose ticks the subclasses
 * turn into speaker or microphone queries. Setup belongs before a show, as it clears the strip
 * left by the last opening.
 */
#include "NDToolBarButtonDropDownSliderAndConfig.h"

#include <QPainter>
#include <algorithm>

#include "NDLog.h"
#include "NDToolBarButton.h"

namespace
{
constexpr int kUpdateIntervalMs = 300;
constexpr int kArrowHeight = 20;
constexpr int kStripX = 26;
constexpr int kLevelStripWidth = 6;
constexpr int kStripBottom = 150;
constexpr int kLevelStripHeight = 120;
constexpr int kTicksPerVolumeQuery = 100;

// Connections are direct, so an answer can come back through SetEnergy or SetLevel before the emit
// returns.
void Send(NDToolBarButtonDropDown* panel, int type, int value = 0)
{
    NDToolBarButtonMessage message;
    message.type = type;
    message.value = value;
    emit panel->SendMessage(message);
}
}  // namespace

NDToolBarButtonDropDownSliderAndConfig::NDToolBarButtonDropDownSliderAndConfig(QWidget* parent)
    : NDToolBarButtonDropDown(parent)
{
    SetCanShrinkToScreen(false);
    backgroundImage.load(QStringLiteral(":images/toolbar/tb_dropdown_slider_config.png"));
    energyStripImage.load(QStringLiteral(":images/toolbar/tb_dropdown_slider_energy_strip.png"));
    // The size is known only once the picture is loaded; a body of 58 by 181 makes a panel of 58
    // by 201.
    const QSize body = backgroundImage.GetSize();
    setFixedWidth(body.width());
    setFixedHeight(body.height() + kArrowHeight);

    slider = new QSlider(Qt::Vertical, this);
    slider->setGeometry(16, 28, 26, 123);
    slider->setMinimum(0);
    slider->setMaximum(65535);
    slider->setObjectName(QStringLiteral("EnergySlider"));

    cogButton = new NDImageButton(this);
    cogButton->setObjectName(QStringLiteral("SliderDropDownConfCogButton"));
    // Needs the height fixed above: at 201 the cog covers rows 151 to 180 and ends where the arrow
    // area begins.
    cogButton->setGeometry(0, height() - 50, 58, 30);
    cogButton->SetImages(QStringLiteral(":images/toolbar/tb_dropdown_slider_config_cog_reg.png"),
                         QStringLiteral(":images/toolbar/tb_dropdown_slider_config_cog_press.png"));

    connect(cogButton, &QAbstractButton::clicked, this,
            &NDToolBarButtonDropDownSliderAndConfig::OnConfigBtnClicked);
    connect(slider, &QSlider::valueChanged, this,
            &NDToolBarButtonDropDownSliderAndConfig::OnSliderValueChange);

    updateTimer.setInterval(kUpdateIntervalMs);
    connect(&updateTimer, &QTimer::timeout, this,
            &NDToolBarButtonDropDownSliderAndConfig::OnUpdateTimerTick);
}

NDToolBarButtonDropDownSliderAndConfig::~NDToolBarButtonDropDownSliderAndConfig() = default;

void NDToolBarButtonDropDownSliderAndConfig::Setup()
{
    if (qobject_cast<NDToolBarButton*>(parentWidget()) == nullptr)
        return;
    slider->setEnabled(true);
    SetEnergy(100);
}

// Hides the knob alone; the strip depends on the slider being enabled, so it is still drawn.
void NDToolBarButtonDropDownSliderAndConfig::SetKnobVisible(bool visible)
{
    if (slider == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("NULL slider, Can't set visibility."));
        return;
    }
    slider->setVisible(visible);
}

void NDToolBarButtonDropDownSliderAndConfig::SetEnergy(int value)
{
    energy = value;
    update();
}

// Expects 0..65535: the slider clamps other values, and a clamped value no longer matches the
// stored level.
void NDToolBarButtonDropDownSliderAndConfig::SetLevel(int value)
{
    // Stored first, so the slider's change signal sees no new level and sends nothing back.
    level = value;
    slider->setValue(value);
    update();
}

int NDToolBarButtonDropDownSliderAndConfig::GetLevel() const
{
    return level;
}

int NDToolBarButtonDropDownSliderAndConfig::GetEnergy() const
{
    return energy;
}

void NDToolBarButtonDropDownSliderAndConfig::OnConfigBtnClicked()
{
    Send(this, ND_TB_MSG_OPEN_CONFIGURATION);
}

void NDToolBarButtonDropDownSliderAndConfig::OnSliderValueChange(int value)
{
    if (value == level)
        return;
    // Storing comes before sending, so an answer that arrives inside SendLevel is not overwritten
    // afterwards.
    SetLevel(value);
    SendLevel(value);
}

void NDToolBarButtonDropDownSliderAndConfig::setVisible(bool visible)
{
    if (visible)
        updateTimer.start();
    else
        updateTimer.stop();
    NDToolBarButtonDropDown::setVisible(visible);
}

void NDToolBarButtonDropDownSliderAndConfig::paintEvent(QPaintEvent* event)
{
    NDToolBarButtonDropDown::paintEvent(event);
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    QPainter painter(this);
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(255, 255, 255, 255), Qt::SolidPattern));
    // Stops 20 pixels above the bottom, so the triangle drawn by the base stays visible.
    painter.drawRect(0, 0, width(), height() - kArrowHeight);
    backgroundImage.DrawAt(&painter, QRect(QPoint(0, 0), backgroundImage.GetSize()), 1.0);
    if (!slider->isEnabled())
        return;
    // The client's range is not fixed; outside 0..100 the strip would get a negative or
    // oversized height.
    const int clamped = std::clamp(energy, 0, 100);
    // The strip grows upwards from row 150: energy 25 gives 120 - 30 = 90 rows starting at 60, and
    // 99 gives 120 - 118 = 2, the 118.8 being truncated.
    const int e = kLevelStripHeight - static_cast<int>(clamped * 1.2);
    if (e > 0)
        energyStripImage.DrawAt(&painter, QRect(kStripX, kStripBottom - e, kLevelStripWidth, e),
                                1.0);
}

int NDToolBarButtonDropDownVolume::tickCounter = kTicksPerVolumeQuery;

NDToolBarButtonDropDownVolume::NDToolBarButtonDropDownVolume(QWidget* parent)
    : NDToolBarButtonDropDownSliderAndConfig(parent)
{
    RequestLevel();
}

void NDToolBarButtonDropDownVolume::RequestLevel()
{
    Send(this, ND_TB_MSG_QUERY_SPEAKER_VOLUME);
}

void NDToolBarButtonDropDownVolume::SendLevel(int value)
{
    Send(this, ND_TB_MSG_SET_SPEAKER_VOLUME, value);
}

void NDToolBarButtonDropDownVolume::SetTickCounter(int value)
{
    tickCounter = value;
}

void NDToolBarButtonDropDownVolume::OnUpdateTimerTick()
{
    Send(this, ND_TB_MSG_QUERY_SPEAKER_ENERGY);
    // From 100 the first tick counts to 101, asks and resets to 0; the next query falls on tick
    // 101.
    if (++tickCounter >= kTicksPerVolumeQuery)
    {
        tickCounter = 0;
        RequestLevel();
    }
}

void NDToolBarButtonDropDownVolume::showEvent(QShowEvent* event)
{
    // Goes past the direct base, so DropDownActive is not emitted; hiding still uses the base's
    // handler and emits DropDownInActive.
    NDWidget::showEvent(event);
    RequestLevel();
}

NDToolBarButtonDropDownMic::NDToolBarButtonDropDownMic(QWidget* parent)
    : NDToolBarButtonDropDownSliderAndConfig(parent)
{
    RequestLevel();
    SetKnobVisible(true);
}

void NDToolBarButtonDropDownMic::Setup()
{
    NDToolBarButtonDropDownSliderAndConfig::Setup();
    // Asks at once instead of 300 ms after the show, and does so whatever the parent is.
    OnUpdateTimerTick();
}

void NDToolBarButtonDropDownMic::RequestLevel()
{
    Send(this, ND_TB_MSG_QUERY_MIC_VOLUME);
}

void NDToolBarButtonDropDownMic::SendLevel(int value)
{
    Send(this, ND_TB_MSG_SET_MIC_VOLUME, value);
}

void NDToolBarButtonDropDownMic::OnUpdateTimerTick()
{
    Send(this, ND_TB_MSG_QUERY_MIC_ENERGY);
    Send(this, ND_TB_MSG_QUERY_MIC_VOLUME);
}

void NDToolBarButtonDropDownMic::showEvent(QShowEvent* event)
{
    NDWidget::showEvent(event);
    RequestLevel();
}
