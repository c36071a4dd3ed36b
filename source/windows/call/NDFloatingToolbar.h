#pragma once
// A small top-level window with one row of toolbar buttons that floats over the call window's
// video. It fades in when shown and out when hidden, hides itself after a period without mouse
// activity over it unless one of its buttons' drop-downs is open, and forwards its buttons' clicks
// and drop-down messages through its own signals.
//
// Framed: an ordinary dialog window whose close button becomes a signal; it never hides itself.
// Bare: no background picture and no activity timer, so it never hides itself either. A toolbar
// that is not framed watches the whole application's events for mouse moves over itself.
// GUI thread only.

#include <QColor>
#include <QDateTime>
#include <QHBoxLayout>
#include <QRect>
#include <QSet>
#include <QTimer>

#include "NDConferenceTimeWidget.h"
#include "NDImage.h"
#include "NDToolBarButton.h"
#include "NDToolBarButtonDropDown.h"
#include "NDWidget.h"

class NDLectureStatusButton;
class NDToolBarButtonDivider;

class NDFloatingToolbar : public NDWidget
{
    Q_OBJECT
    Q_PROPERTY(QRect highlightRect READ GetHighlightRect WRITE SetHighlightRect)
    Q_PROPERTY(double opacity READ GetOpacity WRITE SetOpacity)

public:
    NDFloatingToolbar(QWidget* parent, int width, int height, bool framed, bool bare);
    ~NDFloatingToolbar() override;

    // The deadline becomes now + timeout whatever its sign; a positive timeout (re)starts the
    // activity timer with that period. A shown toolbar does nothing more.
    void ShowToolbar(bool animated, int timeout);
    // Refused with a warning once a hide has been accepted, until the next show.
    void HideToolbar(bool animated);
    bool IsShown() const;

    // Buttons stay hidden until the next animated show.
    NDToolBarButton* AddButton(uint buttonId, uint stateId, const QString& toolTip,
                               const QString& image, const QString& pressedImage);
    NDLectureStatusButton* AddLectureStatusButton(uint buttonId, uint stateId,
                                                  const QString& toolTip, const QString& image,
                                                  const QString& pressedImage);
    NDConferenceTimeWidget* AddConferenceTimeWidget();
    // Nothing before AddConferenceTimeWidget.
    void SetConferenceTimeWidgetMode(NDConferenceTimeWidgetMode mode);
    // Visible whenever the toolbar is; connected to nothing.
    NDToolBarButtonDivider* AddDivider(uint buttonId, int lineWidth, QColor colour, bool opaque);
    // Null when no button of the row has the id.
    NDToolBarButton* GetButton(uint buttonId) const;
    // Hides a button of the row for good: later shows leave it hidden (an audio-only run's video
    // buttons).
    void KeepButtonHidden(NDToolBarButton* button);
    void HideDropDowns();

    bool IsDropDownActive() const;
    // The time widget receives it only when it is added.
    void SetConferenceStartTime(const QDateTime& start);
    QDateTime GetConferenceStartTime() const;
    NDConferenceTimeWidget* GetConferenceTimeWidget() const;

    double GetOpacity() const;
    // Every button at 1.25 times the value (full from 0.8), then the toolbar.
    void SetOpacity(double value);
    QRect GetHighlightRect() const;
    void SetHighlightRect(const QRect& rect);
    int GetActivitySeconds() const;
    QDateTime GetHideDeadline() const;
    bool IsActivityTimerActive() const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void ButtonClicked(uint buttonId, uint buttonStateId);
    void SendDropDownMessage(NDToolBarButtonMessage message);
    void FloatingToolbarHidden();
    void ConferenceTimeWidgetChangd(NDConferenceTimeWidgetMode newMode);
    void FrameCloseButtonClicked();
    void FloatingToolbarShown();

public Q_SLOTS:
    void OnButtonClicked(uint buttonId, uint buttonStateId);
    void OnSendDropDownMessage(NDToolBarButtonMessage message);
    void OnShowToolbarbackgroundDone();
    void OnHideToolbarbackgroundDone();
    void OnMouseIn(NDToolBarButton* originator);
    void OnMouseOut(NDToolBarButton* originator);
    void OnDropDownActive(NDToolBarButtonDropDown* dropDown);
    void OnDropDownInActive(NDToolBarButtonDropDown* dropDown);
    void OnActivityTimeOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    template <typename F>
    void ForEachButton(F&& f) const;
    void Append(QWidget* widget);
    void Connect(NDToolBarButton* button);
    void ExtendDeadline();

    QRect highlightRect{0, 0, 0, 0};
    double opacity = 1.0;
    QHBoxLayout* rowLayout = nullptr;
    bool hiding = false;
    bool shown = false;
    QDateTime conferenceStartTime;
    NDConferenceTimeWidget* timeWidget = nullptr;
    bool dropDownOpen = false;
    QSet<const NDToolBarButton*> keptHidden;
    NDImage backgroundImage;
    QDateTime hideDeadline;
    QTimer* activityTimer = nullptr;
    int activitySeconds = 5;
    int toolbarWidth;
    int toolbarHeight;
    bool framed;
    bool bare;
};
