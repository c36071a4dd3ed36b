#pragma once
// The nesting the forms of the small status-style windows share: each widget fills its parent
// through a vertical box layout of its own that holds exactly the next widget.

#include <QByteArray>
#include <QFont>
#include <QMargins>
#include <QSize>
#include <QSizePolicy>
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

// The object names of one window's chain, outermost first. The four layouts are named
// "verticalLayout_<firstLayout>" up to "verticalLayout_<firstLayout + 3>", as the forms number
// them.
struct NDNestedFormNames
{
    int firstLayout;
    const char* content;
    const char* client;
    const char* bottom;
    const char* inner;
};

// Builds the whole chain into window: a "ClientArea" of the given size at the window's origin,
// the expanding content, the client, the bottom frame (margins of 5 but at the bottom) and the
// inner widget (spacing 3) whose 11-point normal font the form's controls inherit. Returns the
// inner widget, the parent of the form's controls.
inline QWidget* NDNestedForm(QWidget* window, const QSize& size, const NDNestedFormNames& names)
{
    auto* clientArea = new QWidget(window);
    clientArea->setObjectName(QStringLiteral("ClientArea"));
    clientArea->setGeometry(0, 0, size.width(), size.height());
    const auto layoutName = [&names](int step)
    { return "verticalLayout_" + QByteArray::number(names.firstLayout + step); };
    QWidget* content = NDNestedFormWidget(clientArea, layoutName(0).constData(),
                                          QMargins(0, 0, 0, 0), 0, names.content);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QWidget* client = NDNestedFormWidget(content, layoutName(1).constData(), QMargins(0, 0, 0, 0),
                                         0, names.client);
    client->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QWidget* bottom = NDNestedFormWidget(client, layoutName(2).constData(), QMargins(5, 5, 5, 0), 0,
                                         names.bottom);
    QWidget* inner =
        NDNestedFormWidget(bottom, layoutName(3).constData(), QMargins(0, 0, 0, 0), 3, names.inner);
    QFont innerFont = inner->font();
    innerFont.setPointSize(11);
    innerFont.setWeight(QFont::Normal);
    inner->setFont(innerFont);
    return inner;
}
