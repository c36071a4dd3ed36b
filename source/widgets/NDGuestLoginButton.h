#pragma once
// The connect button of the guest room-link window: the popover button under a class of its own,
// so that style sheets and tests can tell it apart. The window gives it its text, geometry and
// clickable state and connects its clicked() signal. GUI thread only.

#include "NDPopoverButton.h"

class NDGuestLoginButton : public NDPopoverButton
{
    Q_OBJECT

public:
    explicit NDGuestLoginButton(QWidget* parent);
    ~NDGuestLoginButton() override;
};
