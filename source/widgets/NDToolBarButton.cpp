/*
 * Draws and drives an image button whose look and click report come from an ordered list of
 * states. stateIndex picks the pictures at each paint and stateId goes out with ButtonClicked;
 * both name the same entry and must change together. A left press opens a hosted panel or goes on
 * to the base class, while the release advances the state and reports it, provided enter and leave
 * events have left the hover mark set. A panel is placed above the button in screen coordinates,
 * and its messages are relayed with this button's id.
 */
#include "NDToolBarButton.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <cmath>

#include "NDLog.h"

namespace
{
// Pixels the host adds under a panel's body for its arrow.
constexpr int kArrowArea = 20;
// Gap between a panel's bottom edge and the button's top edge.
constexpr int kPanelGap = 8;
constexpr int kTooltipRise = 35;
// The comparison is strict: at exactly 0.85 the badge is already left out, so it vanishes early
// when the button fades.
constexpr double kBadgeMinimumOpacity = 0.85;
}  // namespace

NDToolBarButtonState::NDToolBarButtonState(uint stateId, const QString& regularPath,
                                           const QString& pressedPath)
    : regular(regularPath), pressed(pressedPath), id(stateId)
{
}

NDToolBarButton::NDToolBarButton(uint buttonId, uint firstStateId, const QString& regularImage,
                                 const QString& pressedImage)
    : NDImageButton(nullptr), buttonId(buttonId), stateId(firstStateId)
{
    if (!regularImage.isEmpty() && !pressedImage.isEmpty())
        SetImages(regularImage, pressedImage);
    // Stored even when the paths are empty, as the divider passes them: states is never empty, and
    // index 0 is valid for the first paint.
    states.push_back(
        std::make_unique<NDToolBarButtonState>(firstStateId, regularImage, pressedImage));
    setMouseTracking(true);
}

// Members are destroyed before the base class part, and paintEvent has left the base holding
// addresses of pictures inside states.
NDToolBarButton::~NDToolBarButton()
{
    // The image button must not draw from state pictures that go first.
    SetImageObjects(nullptr, nullptr, nullptr);
}

void NDToolBarButton::AddState(uint id, const QString& regularImage, const QString& pressedImage)
{
    // The vector may move its elements when it grows, but each state is allocated on its own, so
    // picture addresses already handed to the base class stay valid.
    states.push_back(std::make_unique<NDToolBarButtonState>(id, regularImage, pressedImage));
}

// An unknown id changes nothing. Where ids repeat, say 5, 7, 5, asking for 5 gives index 0; index
// 2 can then be reached only by cycling.
bool NDToolBarButton::SetState(uint id)
{
    for (size_t i = 0; i < states.size(); ++i)
    {
        if (states[i]->id == id)
        {
            stateId = id;
            stateIndex = i;
            update();
            return true;
        }
    }
    return false;
}

// The flag matters only to the search for the next state on a click, so no repaint is needed. An
// unknown id is passed over without a log line.
void NDToolBarButton::EnableState(bool enable, uint id)
{
    for (const auto& state : states)
    {
        if (state->id != id)
            continue;
        state->enabled = enable;
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("%1 tool bar state %2")
                  .arg(enable ? QStringLiteral("Enabling") : QStringLiteral("Disabling"))
                  .arg(id));
        return;
    }
}

uint NDToolBarButton::GetId() const
{
    return buttonId;
}

uint NDToolBarButton::GetStateId() const
{
    return stateId;
}

void NDToolBarButton::SetCyclesOnClick(bool cycles)
{
    cyclesOnClick = cycles;
}

bool NDToolBarButton::IsControlEnabled() const
{
    return controlEnabled;
}

// Separate from QWidget's own enabled state: hovering, tooltips and painting go on, and an open
// panel is not hidden.
void NDToolBarButton::SetControlEnabled(bool enabled)
{
    controlEnabled = enabled;
}

void NDToolBarButton::AddDropDown(NDToolBarButtonDropDown* panel, bool withArrow)
{
    if (!panel)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR,
              QStringLiteral("Error: Null DropDown provided"));
        return;
    }
    // A replaced panel must no longer send its messages through this button. Adding the same panel
    // again keeps its connections, and UniqueConnection prevents doubled ones.
    if (dropDown && dropDown != panel)
        disconnect(dropDown, nullptr, this, nullptr);
    dropDown = panel;
    dropDown->hide();
    connect(dropDown, &NDToolBarButtonDropDown::SendMessage, this,
            &NDToolBarButton::OnDropDownMessage, Qt::UniqueConnection);
    connect(dropDown, &NDToolBarButtonDropDown::DropDownActive, this,
            &NDToolBarButton::DropDownActive, Qt::UniqueConnection);
    connect(dropDown, &NDToolBarButtonDropDown::DropDownInActive, this,
            &NDToolBarButton::DropDownInActive, Qt::UniqueConnection);
    // withArrow decides only about the pictures; a press in ArrowZone opens a hosted panel either
    // way.
    if (withArrow)
        SetHotSpotImages(QStringLiteral(":images/toolbar/tb_arrow_reg.png"),
                         QStringLiteral(":images/toolbar/tb_arrow_press.png"), ArrowZone());
}

NDToolBarButtonDropDown* NDToolBarButton::GetDropDown() const
{
    return dropDown;
}

// Centres the panel above the button and, where that leaves the screen, moves or shrinks it and
// shifts its arrow by the same amount the other way, so that the tip still points at the button.
void NDToolBarButton::ShowDropDown()
{
    if (!dropDown)
        return;
    dropDownShown = true;
    // Setup comes before the size is read, so a subclass can size its body there. It should set
    // the height afresh each time, because the arrow's 20 pixels are added to the current height
    // at every show.
    dropDown->Setup();
    dropDown->resize(dropDown->width(), dropDown->height() + kArrowArea);
    const QPoint g = mapToGlobal(QPoint(static_cast<int>(width() / 2.0), 0));
    const int w = dropDown->width();
    const int h = dropDown->height();
    // For a button 60 wide at (500, 700) and a panel of 200 by 120 with its arrow: g is (530,
    // 700), x = 530 - 100 + 1 = 431 and y = 700 - 120 - 8 = 572.
    QRect rect(static_cast<int>(g.x() - w / 2.0 + 1.0), g.y() - h - kPanelGap, w, h);
    // The screen under the cursor counts, else the primary one. With no screen at all the panel's
    // own rectangle is used, which contains itself, so the panel is shown unchanged.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : rect;
    dropDown->move(rect.topLeft());
    if (available.contains(rect))
    {
        // Clears an offset left from an earlier show near a screen edge.
        dropDown->SetArrowOffset(0);
        dropDown->show();
        return;
    }
    // Taken before the rectangle is changed, since it marks where the arrow must point. With x =
    // -31 and width 200 it is 69; moved to x = 0 the panel's middle is 100, and the offset becomes
    // 69 - 100 = -31.
    const int centre = static_cast<int>(rect.x() + rect.width() / 2.0);
    // Moving cannot help a panel wider than the screen: it is cut to the screen's width if it
    // allows that, else it keeps its place.
    if (rect.width() > available.width())
    {
        if (dropDown->CanShrinkToScreen())
        {
            rect.setLeft(available.left());
            rect.setRight(available.right());
        }
    }
    else if (rect.left() < available.left())
    {
        rect.translate(available.left() - rect.left(), 0);
    }
    else if (rect.right() > available.right())
    {
        rect.translate(-(rect.right() - available.right()), 0);
    }
    // setTop leaves the bottom edge where it is, so the gap to the button holds and only height is
    // lost. A panel that may not shrink reaches past the top of the screen.
    if (rect.top() < available.top() && dropDown->CanShrinkToScreen())
        rect.setTop(available.top());
    dropDown->SetArrowOffset(static_cast<int>(centre - (rect.left() + rect.width() / 2.0)));
    dropDown->setGeometry(rect);
    dropDown->show();
}

void NDToolBarButton::HideDropDown()
{
    if (dropDown && dropDown->isVisible())
        dropDown->hide();
    // Cleared even when the panel has already hidden itself, as nothing else resets this mark.
    dropDownShown = false;
}

bool NDToolBarButton::ToggleDropDown(bool)
{
    if (!dropDown)
        return true;
    if (IsDropDownShown())
        HideDropDown();
    else
        ShowDropDown();
    return true;
}

bool NDToolBarButton::IsDropDownShown() const
{
    return dropDown ? dropDownShown : false;
}

// Overrides an earlier SetNotificationShown: zero or a negative count hides the badge, though the
// number is kept. To show a badge reading 0, call SetNotificationShown(true) afterwards.
void NDToolBarButton::SetNotificationCount(int count)
{
    notificationCount = count;
    SetNotificationShown(count > 0);
    update();
}

int NDToolBarButton::GetNotificationCount() const
{
    return notificationCount;
}

void NDToolBarButton::SetNotificationShown(bool shown)
{
    notificationShown = shown;
    update();
}

void NDToolBarButton::SetNotificationPosition(QPoint position)
{
    notificationPosition = position;
}

void NDToolBarButton::SetText(const QString& value)
{
    // Without a label the value is not stored either, so GetText keeps its former result.
    if (!textLabel)
        return;
    text = value;
    QFont font;
    font.setPixelSize(19);
    font.setWeight(QFont::Light);
    font.setStyleStrategy(QFont::PreferAntialias);
    textLabel->setFont(font);
    textLabel->setStyleSheet(QStringLiteral("QLabel {color : #535353;}"));
    textLabel->setText(value);
    textLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    textLabel->setWordWrap(true);
    textLabel->setTextFormat(Qt::PlainText);
    // The label is never shown (the button paints its text itself), so a screen reader learns
    // the text only from the button's own accessible name.
    setAccessibleName(value);
    update();
}

QString NDToolBarButton::GetText() const
{
    return text;
}

QLabel* NDToolBarButton::GetTextLabel() const
{
    return textLabel;
}

QSize NDToolBarButton::getTextExtent(const QString& value) const
{
    QFont font;
    font.setPixelSize(15);
    font.setWeight(QFont::Thin);
    font.setStyleStrategy(QFont::PreferAntialias);
    const QFontMetrics metrics(font);
    return {metrics.horizontalAdvance(value), metrics.height()};
}

// The cursor decides only the horizontal place, so the tooltip keeps one height along the button.
// Cursor x 400, text width 90 and top 700 give (355, 665).
QPoint NDToolBarButton::TooltipPoint(QPoint cursor, int textWidth, int top)
{
    return {static_cast<int>(cursor.x() - textWidth / 2.0), top - kTooltipRise};
}

QRect NDToolBarButton::ArrowZone()
{
    return {18, 8, 20, 12};
}

void NDToolBarButton::OnDropDownMessage(NDToolBarButtonMessage message)
{
    // The message came by value, so the id is written into this copy, replacing whatever the panel
    // had put there.
    message.buttonId = static_cast<int>(buttonId);
    emit SendDropDownMessage(message);
}

bool NDToolBarButton::event(QEvent* event)
{
    // Handled here because QWidget would place the tooltip at the cursor.
    if (event->type() == QEvent::ToolTip)
    {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int textWidth =
            QFontMetrics(QToolTip::font()).size(Qt::TextSingleLine, toolTip()).width();
        QToolTip::showText(
            TooltipPoint(help->globalPos(), textWidth, mapToGlobal(QPoint(0, 0)).y()), toolTip(),
            this);
        return true;
    }
    return NDImageButton::event(event);
}

void NDToolBarButton::LogControlDisabled() const
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("control disabled - button id - %1").arg(buttonId));
}

void NDToolBarButton::mousePressEvent(QMouseEvent* event)
{
    if (!controlEnabled)
    {
        LogControlDisabled();
        return;
    }
    if (event->button() != Qt::LeftButton)
    {
        NDImageButton::mousePressEvent(event);
        return;
    }
    event->accept();
    // The base class does not see this press, and a release in the same zone is dropped too, so
    // using the arrow never counts as a click on the button.
    if (dropDown && ArrowZone().contains(event->position().toPoint()))
    {
        ShowDropDown();
        return;
    }
    NDImageButton::mousePressEvent(event);
    update();
}

void NDToolBarButton::mouseReleaseEvent(QMouseEvent* event)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("reached release event"));
    if (!controlEnabled)
    {
        LogControlDisabled();
        return;
    }
    if (event->button() != Qt::LeftButton)
    {
        NDImageButton::mouseReleaseEvent(event);
        return;
    }
    const QPointF at = event->position();
    // Qt sends the release to the widget that was pressed even when the cursor has left it.
    // Dragging off thus cancels the click: no state change, no report.
    if (at.x() < 0 || at.y() < 0 || at.x() > width() || at.y() > height())
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("not under mouse"));
        return;
    }
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("under mouse"));
    if (dropDown && ArrowZone().contains(at.toPoint()))
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("reached release event - left button"));
    event->accept();
    // Before the report, so listeners get the new state: with enabled states 1 and 2 and 1
    // current, a cycling button reports 2.
    AdvanceState();
    NDImageButton::mouseReleaseEvent(event);
    update();
    if (hovered)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("reached release event - left button - Hover, emitting!"));
        emit ButtonClicked(buttonId, stateId);
    }
}

void NDToolBarButton::AdvanceState()
{
    if (!cyclesOnClick || states.size() < 2)
        return;
    stateIndex = NextEnabledStateIndex(stateIndex);
    stateId = states[stateIndex]->id;
}

// With the second of three states disabled, index 0 leads to 2 and 2 back to 0. If all later ones
// are disabled, index 0 leads to itself and the click repeats the same state.
size_t NDToolBarButton::NextEnabledStateIndex(size_t index) const
{
    // The wrap takes the first state whether or not it is enabled.
    for (size_t j = index + 1; j < states.size(); ++j)
        if (states[j]->enabled)
            return j;
    return 0;
}

void NDToolBarButton::enterEvent(QEnterEvent* event)
{
    NDImageButton::enterEvent(event);
    hovered = true;
    update();
    emit MouseIn(this);
}

void NDToolBarButton::leaveEvent(QEvent* event)
{
    NDImageButton::leaveEvent(event);
    hovered = false;
    update();
    emit MouseOut(this);
}

void NDToolBarButton::paintEvent(QPaintEvent* event)
{
    const NDToolBarButtonState& state = *states[stateIndex];
    // Handed over at each paint, so a state change needs only the new index and an update().
    SetImageObjects(const_cast<NDImage*>(&state.regular), const_cast<NDImage*>(&state.pressed),
                    nullptr);
    // The base class paints first, as badge and text lie over its pictures, and Qt allows only one
    // active painter on a widget at a time.
    NDImageButton::paintEvent(event);

    const bool badge = notificationShown && GetOpacity() > kBadgeMinimumOpacity;
    if (!badge && !textLabel)
        return;
    QPainter painter(this);
    if (badge)
    {
        const QFont oldFont = painter.font();
        const QBrush oldBrush = painter.brush();
        const QPen oldPen = painter.pen();
        QFont font(QStringLiteral("Arial"));
        font.setWeight(QFont::Light);
        font.setPixelSize(10);
        painter.setFont(font);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::white, 2.0, Qt::SolidLine);
        painter.setPen(pen);
        painter.setBrush(QBrush(QColor(255, 0, 0, 255)));
        painter.drawEllipse(QRect(notificationPosition, QSize(15, 15)));
        painter.setBrush(oldBrush);
        // 9 is drawn as "9" and 10 as "9+". The wider label starts two pixels further left to stay
        // central in the circle: at the default position x is 8 instead of 10.
        const bool many = notificationCount > 9;
        const QString label = many ? QStringLiteral("9+") : QString::number(notificationCount);
        const int shift = many ? 2 : 0;
        painter.drawText(
            QRect(notificationPosition.x() + 5 - shift, notificationPosition.y() + 1, 10, 10),
            Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop, label);
        // The text line below uses the same painter and must not inherit the badge's small font
        // and white pen.
        painter.setFont(oldFont);
        painter.setPen(oldPen);
    }
    // The label only supplies the position; at x = 0 the text keeps 50 pixels free on either side
    // and wraps between them.
    if (textLabel)
        painter.drawText(QRect(textLabel->x() + 50, textLabel->y(), width() - 100, height()),
                         Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignVCenter, text);
}
