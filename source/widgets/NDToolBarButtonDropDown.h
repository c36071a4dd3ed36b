#pragma once
// The panel that drops out of a toolbar button: a frameless translucent pop-up above its button
// with a white triangle under its body pointing down at the button. The base draws only the
// triangle (the bottom 20 pixels are the arrow area); subclasses paint the body over it and fill
// and size themselves in Setup, which the host calls before every show. The panel tells its host
// when it is shown and when it goes away, and reports what the user did with SendMessage.
// GUI thread only; every connection that carries a message is direct.

#include <QListWidgetItem>
#include <QMetaType>
#include <QVector>

#include "NDWidget.h"

enum NDToolBarButtonMessageType
{
    ND_TB_MSG_OPEN_CONFIGURATION = 0,
    ND_TB_MSG_SET_SPEAKER_VOLUME = 1,
    ND_TB_MSG_SET_SPEAKER_MUTE = 2,
    ND_TB_MSG_SET_MIC_VOLUME = 3,
    ND_TB_MSG_SET_MIC_MUTE = 4,
    ND_TB_MSG_QUERY_MIC_VOLUME = 5,
    ND_TB_MSG_QUERY_MIC_ENERGY = 6,
    ND_TB_MSG_QUERY_SPEAKER_VOLUME = 7,
    ND_TB_MSG_QUERY_SPEAKER_ENERGY = 8,
    ND_TB_MSG_LIST_SELECTION = 9,
};

// A value copied at every hop from the panel through its button and toolbar to the call window;
// a sender sets only the fields its type uses.
struct NDToolBarButtonMessage
{
    // Written by the hosting button when it relays the message; a panel leaves it 0.
    int buttonId = 0;
    // An NDToolBarButtonMessageType value.
    int type = 0;
    // A level 0..65535, a flag or a row number, by type.
    int value = 0;
    // User-role identifiers of the checked rows of an item list, in row order.
    QVector<int> checkedIds;
    // The row the user chose, owned by the list and valid while the list is unchanged.
    QListWidgetItem* item = nullptr;
    // True when the message reports the checked set of a list.
    bool fromList = false;
};
Q_DECLARE_METATYPE(NDToolBarButtonMessage)

class NDToolBarButtonDropDown : public NDWidget
{
    Q_OBJECT

public:
    // The hosting button as parent, or null.
    explicit NDToolBarButtonDropDown(QWidget* parent = nullptr);
    ~NDToolBarButtonDropDown() override;

    // Fills and sizes the panel; the host calls it immediately before every show.
    virtual void Setup();
    // Pixels from the panel's horizontal centre to the arrow tip, positive to the right; the host
    // sets it when it had to move the panel sideways. Takes effect at the next paint.
    void SetArrowOffset(int pixels);
    int GetArrowOffset() const;
    // Whether the host may cut the panel to the screen's width and top when it does not fit.
    bool CanShrinkToScreen() const;
    void SetCanShrinkToScreen(bool canShrink);

Q_SIGNALS:
    void SendMessage(NDToolBarButtonMessage message);
    void DropDownActive(NDToolBarButtonDropDown* dropDown);
    void DropDownInActive(NDToolBarButtonDropDown* dropDown);

protected:
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Subclasses call it first and paint their body over the arrow.
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Shapes the window to the body and the triangle: without a compositing manager the
    // transparent rest of the arrow area would show black instead of what lies behind.
    void UpdateShape();

    int arrowOffset = 0;
    bool canShrinkToScreen = true;
};
