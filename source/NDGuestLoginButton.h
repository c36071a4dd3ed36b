#pragma once
// The Connect button of the room-link window: the popover button under a class of its own.
// GUI thread only.

#include "NDPopoverButton.h"

class NDGuestLoginButton : public NDPopoverButton
{
    Q_OBJECT

public:
    explicit NDGuestLoginButton(QWidget* parent);
};
