/*
 * Passes the parent on to NDPopoverButton and adds no behaviour.
 */
#include "NDGuestLoginButton.h"

NDGuestLoginButton::NDGuestLoginButton(QWidget* parent) : NDPopoverButton(parent) {}

NDGuestLoginButton::~NDGuestLoginButton() = default;
