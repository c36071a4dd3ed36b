#pragma once
// The nesting the forms of the small status-style windows share: each widget fills its parent
// through a vertical box layout of its own that holds exactly the next widget.

#include <QMargins>
#include <QVBoxLayout>
#include <QWidget>

// Gives the parent a vertical layout named layoutName with the spacing and margins, and puts a
// new plain widget named childName into it (stretch 0, no alignment); returns that widget.
inline QWidget* NDNestedFormWidget(QWidget* parent, const char* layoutName, const QMargins& margins,
                                   int spacing, const char* childName)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setObjectName(QString::fromLatin1(layoutName));
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    auto* child = new QWidget(parent);
    child->setObjectName(QString::fromLatin1(childName));
    layout->addWidget(child);
    return child;
}
