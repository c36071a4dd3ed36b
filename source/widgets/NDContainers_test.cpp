// The layout and effect containers offscreen: the layout against a QHBoxLayout laid out side by
// side, the overlay against a button beneath it and against a plain widget's picture.

#include "NDContainers.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "NDImageTestSupport.h"

namespace
{
// One set of layout settings, applied alike to both layout classes. Margins that are null, all
// four being zero, leave the style's margins in place.
struct LayoutCase
{
    const char* name;
    int spacing;  // -1: the style's
    QMargins margins;
    int stretch[3];
    QSize size;
};

// Builds the same three labels under either layout class and returns their geometries by value,
// because the host deletes the labels and the layout when it goes out of scope.
template <typename Layout>
std::vector<QRect> LaidOut(const LayoutCase& c)
{
    QWidget host;
    auto* layout = new Layout(&host);
    if (c.spacing >= 0)
        layout->setSpacing(c.spacing);
    if (!c.margins.isNull())
        layout->setContentsMargins(c.margins);
    std::vector<QWidget*> children;
    for (int i = 0; i < 3; ++i)
    {
        auto* child = new QLabel(QStringLiteral("child %1").arg(i), &host);
        // Minimum widths of 20, 30 and 40 differ, so children placed in the wrong order would show
        // in the rectangles.
        child->setMinimumWidth(20 + 10 * i);
        layout->addWidget(child, c.stretch[i]);
        children.push_back(child);
    }
    host.resize(c.size);
    host.show();
    // Computes the geometry now instead of waiting for the event loop to deliver the layout
    // request.
    layout->activate();
    std::vector<QRect> geometries;
    for (QWidget* child : children) geometries.push_back(child->geometry());
    // Constructing a layout with a parent must install it on that parent.
    EXPECT_EQ(layout, host.layout());
    return geometries;
}

TEST(NDContainers, HLayoutLaysOutAsAHorizontalBoxLayout)
{
    const LayoutCase cases[] = {
        {"defaults", -1, QMargins(), {0, 0, 0}, QSize(400, 60)},
        {"spacing and margins", 7, QMargins(3, 4, 5, 6), {0, 0, 0}, QSize(400, 60)},
        {"stretch", 2, QMargins(1, 1, 1, 1), {1, 2, 0}, QSize(500, 40)},
        {"narrow", 0, QMargins(0, 0, 0, 0), {3, 0, 1}, QSize(90, 30)},
    };
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<QRect> ours = LaidOut<NDHLayout>(c);
        const std::vector<QRect> reference = LaidOut<QHBoxLayout>(c);
        EXPECT_EQ(reference, ours);
        // The three stand side by side, so the comparison is not between empty layouts.
        EXPECT_LT(ours[0].right(), ours[1].left());
        EXPECT_LT(ours[1].right(), ours[2].left());
    }
    // The row button stays with the layout while the button lives.
    QWidget row;
    // Without a parent widget, since a layout on the stack must not also be owned by one.
    NDHLayout layout(nullptr);
    EXPECT_EQ(nullptr, layout.GetButton());
    auto* box = new QPushButton(&row);
    layout.SetButton(box);
    EXPECT_EQ(box, layout.GetButton());
    // The layout holds the button through a QPointer, which becomes null when the button is
    // destroyed, so no dangling pointer comes back.
    delete box;
    EXPECT_EQ(nullptr, layout.GetButton());
}

TEST(NDContainers, EffectWidgetTakesTheClicksOverTheCoveredWidget)
{
    QWidget window;
    window.resize(200, 100);
    auto* button = new QPushButton(QStringLiteral("Apply"), &window);
    button->setGeometry(20, 20, 120, 40);
    // Created after the button, and therefore stacked above it as the later sibling.
    auto* effect = new NDSpecialEffectParentWidget(&window, button);
    effect->setGeometry(button->geometry());
    EXPECT_EQ(&window, effect->parentWidget());
    EXPECT_FALSE(effect->isWindow());
    EXPECT_FALSE(effect->testAttribute(Qt::WA_TransparentForMouseEvents));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QSignalSpy clicked(button, &QPushButton::clicked);
    const QPoint middle = button->geometry().center();
    // childAt skips hidden children, hence the wait for the shown window above.
    EXPECT_EQ(effect, window.childAt(middle));
    // Sent to the native window and not to a widget, so Qt's own hit test picks the receiver; a
    // click sent straight to the button would bypass the overlay.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(0, clicked.count());
    // Outside the overlay's area the button is reached: the click itself was real.
    effect->setGeometry(20, 20, 60, 40);
    // The overlay now covers x from 20 to 79, while the button reaches 139, so x = 120 hits the
    // button alone.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(120, 40));
    EXPECT_EQ(1, clicked.count());
}

TEST(NDContainers, EffectWidgetPaintsWhatAPlainWidgetPaints)
{
    // Over a coloured window, with and without a palette of its own: the same picture as a plain
    // widget in the same place.
    for (const bool ownPalette : {false, true})
    {
        SCOPED_TRACE(ownPalette ? "own palette" : "window palette");
        QWidget window;
        window.resize(120, 80);
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(0x20, 0x80, 0x40));
        window.setPalette(palette);
        auto* covered = new QLabel(QStringLiteral("beneath"), &window);
        covered->setGeometry(10, 10, 100, 60);
        auto* effect = new NDSpecialEffectParentWidget(&window, covered);
        effect->setGeometry(covered->geometry());
        // The reference window repeats size, palette and label; the one difference is a plain
        // QWidget in the overlay's place.
        QWidget plainWindow;
        plainWindow.resize(120, 80);
        plainWindow.setAutoFillBackground(true);
        plainWindow.setPalette(palette);
        auto* plainCovered = new QLabel(QStringLiteral("beneath"), &plainWindow);
        plainCovered->setGeometry(10, 10, 100, 60);
        auto* plain = new QWidget(&plainWindow);
        plain->setGeometry(covered->geometry());
        if (ownPalette)
        {
            QPalette own = palette;
            own.setColor(QPalette::Window, QColor(0xc0, 0x20, 0x20));
            // Both widgets get the same red background, so this pass also compares a filled area,
            // where the first pass leaves the label visible beneath.
            for (QWidget* w : {static_cast<QWidget*>(effect), plain})
            {
                w->setPalette(own);
                w->setAutoFillBackground(true);
            }
        }
        window.show();
        plainWindow.show();
        effect->show();
        EXPECT_TRUE(effect->isVisible());
        // The whole windows are compared first, which covers blending with what lies beneath, then
        // the two widgets by themselves.
        EXPECT_EQ(NDTestGrab(plainWindow), NDTestGrab(window));
        EXPECT_EQ(NDTestGrab(*plain), NDTestGrab(*effect));
    }
}
}  // namespace
