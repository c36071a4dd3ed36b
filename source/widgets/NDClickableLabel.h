#pragma once
// A label that reports a mouse release as Clicked() and keeps presses to itself, so that the
// widget beneath it does not see them. GUI thread only.

#include <QLabel>

class NDClickableLabel : public QLabel
{
    Q_OBJECT

public:
    explicit NDClickableLabel(QWidget* parent);
    ~NDClickableLabel() override;

signals:
    void Clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
