#pragma once
// The call window's record of a top-level window: its title, its native window id and a further
// number. Held through a shared pointer; the customization manager's hard-coded top window is one.

#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

struct NDTopScreenWindow
{
    QString title;
    quint64 windowId = 0;
    int extra = 0;
};

using NDTopScreenWindowPtr = QSharedPointer<NDTopScreenWindow>;
