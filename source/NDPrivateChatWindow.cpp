/*
 * Hands the parent to NDWindowWidget and adds no behaviour itself.
 */
#include "NDPrivateChatWindow.h"

NDPrivateChatWindow::NDPrivateChatWindow(QWidget* parent) : NDWindowWidget(parent) {}

NDPrivateChatWindow::~NDPrivateChatWindow() = default;
