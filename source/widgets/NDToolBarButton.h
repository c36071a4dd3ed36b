#pragma once
// The push button of the in-call toolbars: an image button with a numeric id and an ordered list
// of states, each with its own pictures and enabled flag. A left click reports (button id, state
// id) through ButtonClicked, a cycling button first moving to the next enabled state. A button
// may host a drop-down panel that opens above it (pressed in the arrow zone, or toggled by its
// owner), shows a red badge with a count, draws a text line (when a subclass gave it a label) and
// shows its tooltip above itself. GUI thread only.

#include <QLabel>
#include <QPoint>
#include <QString>
#include <memory>
#include <vector>

#include "NDImage.h"
#include "NDImageButton.h"
#include "NDToolBarButtonDropDown.h"

struct NDToolBarButtonState
{
    NDToolBarButtonState(uint id, const QString& regularPath, const QString& pressedPath);

    NDImage regular;
    NDImage pressed;
    uint id;
    bool enabled = true;
};

class NDToolBarButton : public NDImageButton
{
    Q_OBJECT

public:
    // Without a parent: the toolbar's layout adopts it. The first state is current.
    NDToolBarButton(uint buttonId, uint firstStateId, const QString& regularImage,
                    const QString& pressedImage);
    ~NDToolBarButton() override;

    // Appends an enabled state; the current state stays.
    void AddState(uint stateId, const QString& regularImage, const QString& pressedImage);
    // The first state with the id becomes current, enabled or not; false when none has it.
    bool SetState(uint stateId);
    // The first state with the id; the current state stays current even when disabled.
    void EnableState(bool enable, uint stateId);
    uint GetId() const;
    uint GetStateId() const;
    void SetCyclesOnClick(bool cycles);
    bool IsControlEnabled() const;
    // While false, presses and releases are only logged.
    void SetControlEnabled(bool enabled);
    // The panel stays the caller's (it goes with its Qt parent); null keeps the panel attached.
    void AddDropDown(NDToolBarButtonDropDown* dropDown, bool withArrow);
    NDToolBarButtonDropDown* GetDropDown() const;
    void ShowDropDown();
    void HideDropDown();
    // Hides when the mark is set, else shows; true in both cases. Does nothing without a panel.
    bool ToggleDropDown(bool unused = false);
    // The mark that ShowDropDown sets and HideDropDown clears, not the panel's visibility.
    bool IsDropDownShown() const;
    void SetNotificationCount(int count);
    int GetNotificationCount() const;
    void SetNotificationShown(bool shown);
    // The badge circle's top-left in button coordinates; no repaint.
    void SetNotificationPosition(QPoint position);
    // Only for buttons with a text label; nothing on others.
    void SetText(const QString& text);
    QString GetText() const;
    QLabel* GetTextLabel() const;
    // Width and line height in the toolbar's text font.
    QSize getTextExtent(const QString& text) const;

    // Where the tooltip goes: centred on the cursor, 35 pixels above the button's top.
    static QPoint TooltipPoint(QPoint cursor, int textWidth, int top);
    // The zone of a hosted panel's arrow, in button coordinates.
    static QRect ArrowZone();

Q_SIGNALS:
    void ButtonClicked(uint buttonId, uint stateId);
    void SendDropDownMessage(NDToolBarButtonMessage message);
    void MouseIn(NDToolBarButton* originator);
    void MouseOut(NDToolBarButton* originator);
    void DropDownActive(NDToolBarButtonDropDown* dropDown);
    void DropDownInActive(NDToolBarButtonDropDown* dropDown);

public Q_SLOTS:
    void OnDropDownMessage(NDToolBarButtonMessage message);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    void LogControlDisabled() const;

    // Created and owned by subclasses that draw a text line.
    QLabel* textLabel = nullptr;

private:
    void AdvanceState();
    size_t NextEnabledStateIndex(size_t index) const;

    NDToolBarButtonDropDown* dropDown = nullptr;
    bool cyclesOnClick = false;
    std::vector<std::unique_ptr<NDToolBarButtonState>> states;
    uint buttonId;
    uint stateId;
    size_t stateIndex = 0;
    bool hovered = false;
    bool notificationShown = false;
    int notificationCount = 0;
    QPoint notificationPosition{5, 5};
    bool dropDownShown = false;
    bool controlEnabled = true;
    QString text;
};
