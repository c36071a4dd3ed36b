#pragma once
// The private chat window with one participant. So far only what a participant refers to: the
// window itself, made with its parent; the chat issue gives it its content.

#include "NDWindowWidget.h"

class NDPrivateChatWindow : public NDWindowWidget
{
    Q_OBJECT

public:
    explicit NDPrivateChatWindow(QWidget* parent);
    ~NDPrivateChatWindow() override;
};
