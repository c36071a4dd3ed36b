#pragma once
// Test support for forms built as a chain of frames, each frame holding the next one alone in a
// vertical layout of its own (the client area, its content, the window client, the bottom part).

#include <gtest/gtest.h>

#include <QMargins>
#include <QVBoxLayout>
#include <QWidget>
#include <span>

struct NDFormNest
{
    const char* widget;
    const char* parent;
    const char* layout;
    int spacing;
    QMargins margins;
    const char* holds;  // the one widget in the layout
};

// Each frame under its parent, with its named layout, spacing and margins, holding only the
// widget named. Fatal when a frame or its layout is missing: wrap in ASSERT_NO_FATAL_FAILURE.
inline void NDExpectFormNests(const QWidget& window, std::span<const NDFormNest> nests)
{
    for (const NDFormNest& n : nests)
    {
        auto* w = window.findChild<QWidget*>(QString::fromLatin1(n.widget));
        ASSERT_NE(nullptr, w) << n.widget;
        EXPECT_EQ(n.parent, w->parentWidget()->objectName().toStdString()) << n.widget;
        auto* layout = qobject_cast<QVBoxLayout*>(w->layout());
        ASSERT_NE(nullptr, layout) << n.widget;
        EXPECT_EQ(n.layout, layout->objectName().toStdString());
        EXPECT_EQ(n.spacing, layout->spacing()) << n.layout;
        EXPECT_EQ(n.margins, layout->contentsMargins()) << n.layout;
        ASSERT_EQ(1, layout->count()) << n.layout;
        EXPECT_EQ(n.holds, layout->itemAt(0)->widget()->objectName().toStdString());
    }
}
