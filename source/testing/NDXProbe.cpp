/*
 * Looks at and drives real windows through outside programs, so a test compares the toolkit with
 * what the X server holds. The programs run to their end while the calling thread blocks; the
 * polling waits then let the toolkit handle the events that resulted. Text reports are cut into
 * fields by pattern, and a picture is kept in the object until the next capture, which the pixel
 * checks read. Input calls set up an event counter before they send anything.
 */
#include "NDXProbe.h"

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

namespace
{
// The waits poll for the outcome; their deadlines only bound a fault, so they are long enough
// for a busy machine, where an outside program or the server's answer may take many seconds.
constexpr int kDeliveryTimeoutMs = 30000;
constexpr int kCaptureTimeoutMs = 60000;

// Counts the events of some types that the toolkit delivers anywhere while it lives.
class DeliveryCounter : public QObject
{
public:
    explicit DeliveryCounter(std::initializer_list<QEvent::Type> watched) : types(watched)
    {
        // On the application object the filter sees events for its objects whichever of them is
        // the receiver, so a test need not say which widget gets the input.
        qApp->installEventFilter(this);
    }
    ~DeliveryCounter() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        for (QEvent::Type type : types)
            if (event->type() == type)
                ++count;
        // The event is only counted and goes on to its receiver; returning true would swallow the
        // input under test.
        return false;
    }

    bool WaitFor(int wanted)
    {
        // Tests for at least the wanted number, because one input can pass the filter more than
        // once when it is handed from one object to another.
        return QTest::qWaitFor([&] { return count >= wanted; }, kDeliveryTimeoutMs);
    }

    int count = 0;

private:
    std::vector<QEvent::Type> types;
};

bool Xdo(const QStringList& arguments)
{
    // Relies on Run() telling a null string (failed) from an empty one: a command that prints
    // nothing still counts as a success.
    return !NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL), arguments).isNull();
}

QString Field(const QString& text, const QString& label)
{
    // From the line "  Width: 240" the label "Width" gives "240". The label must open its line, so
    // a longer label that merely ends in the same words does not match. An absent label gives a
    // null string, which toInt() turns into 0.
    const QRegularExpression pattern(
        QStringLiteral("^\\s*") + QRegularExpression::escape(label) + QStringLiteral(":\\s*(.*)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

QString Quoted(const QString& text, const QString& property)
{
    // From the line WM_NAME(STRING) = "Probe window" this takes the text between the quotes,
    // whatever type stands in the brackets. The anchor at the line's start keeps WM_NAME from
    // matching inside _NET_WM_NAME.
    const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(property) +
                                         QStringLiteral("\\([^)]*\\) = \"(.*)\"$"),
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}
}  // namespace

QString NDXProbe::Run(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    // One branch takes a program that did not start, ran out of time, crashed or returned a code
    // other than 0. Waiting after the kill lets the process end before its QProcess object goes.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
    {
        process.kill();
        process.waitForFinished(kCaptureTimeoutMs);
        return QString();
    }
    QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    // A program that prints nothing succeeded all the same.
    if (output.isNull())
        output = QString(QLatin1String(""));
    return output;
}

bool NDXProbe::Capture(QWidget* window)
{
    QWidget* top = window->window();
    QProcess process;
    process.start(
        QStringLiteral(ND_TEST_IMPORT),
        {QStringLiteral("-window"), QString::number(top->winId()), QStringLiteral("png:-")});
    // A failure here returns before the stored picture is touched, so the previous capture stays
    // readable.
    if (!process.waitForFinished(kCaptureTimeoutMs) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    {
        process.kill();
        process.waitForFinished(kCaptureTimeoutMs);
        return false;
    }
    // Output that is no PNG gives a null image, which does replace the previous capture and makes
    // the result false.
    captured = QImage::fromData(process.readAllStandardOutput(), "PNG")
                   .convertToFormat(QImage::Format_ARGB32);
    return !captured.isNull();
}

QColor NDXProbe::Pixel(int x, int y) const
{
    if (!captured.valid(x, y))
        return {};
    QColor colour = captured.pixelColor(x, y);
    // Opaque, so that it compares equal to a colour written without an alpha value.
    colour.setAlpha(255);
    return colour;
}

long NDXProbe::GrabDifference(QWidget* widget) const
{
    const QImage grabbed = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The capture shows the whole top-level window, the grab only the widget. For a widget at (10,
    // 50) in its window, grab pixel (3, 4) is compared with capture pixel (13, 54).
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    long differences = 0;
    for (int y = 0; y < grabbed.height(); ++y)
    {
        for (int x = 0; x < grabbed.width(); ++x)
        {
            const QRgb mine = grabbed.pixel(x, y);
            if (qAlpha(mine) != 255)
                continue;
            const QPoint p = at + QPoint(x, y);
            // A place outside the capture counts as a difference, so with no capture at all every
            // opaque pixel counts. The masks leave alpha out of the comparison.
            if (!captured.valid(p) || (captured.pixel(p) & 0xffffff) != (mine & 0xffffff))
                ++differences;
        }
    }
    return differences;
}

bool NDXProbe::SameAsGrab(QWidget* widget, int timeoutMs)
{
    // Each try captures first, so the comparison never uses an older picture. Between tries the
    // wait runs the event loop, which lets pending paints through. The last picture stays for
    // Pixel() and Captured().
    return QTest::qWaitFor([&] { return Capture(widget) && GrabDifference(widget) == 0; },
                           timeoutMs);
}

NDXWindowInfo NDXProbe::Window(QWidget* window)
{
    return Window(static_cast<unsigned long>(window->window()->winId()));
}

NDXWindowInfo NDXProbe::Window(unsigned long windowId)
{
    NDXWindowInfo info;
    const QString id = QString::number(windowId);
    const QString geometry = Run(QStringLiteral(ND_TEST_XWININFO), {QStringLiteral("-id"), id});
    const QString properties = Run(QStringLiteral(ND_TEST_XPROP), {QStringLiteral("-id"), id});
    // Both reports are needed; if either program fails, the result keeps its defaults with valid
    // false.
    if (geometry.isNull() || properties.isNull())
        return info;
    info.valid = true;
    info.position = {Field(geometry, QStringLiteral("Absolute upper-left X")).toInt(),
                     Field(geometry, QStringLiteral("Absolute upper-left Y")).toInt()};
    info.size = {Field(geometry, QStringLiteral("Width")).toInt(),
                 Field(geometry, QStringLiteral("Height")).toInt()};
    info.depth = Field(geometry, QStringLiteral("Depth")).toInt();
    info.overrideRedirect =
        Field(geometry, QStringLiteral("Override Redirect State")) == QStringLiteral("yes");
    info.wmName = Quoted(properties, QStringLiteral("WM_NAME"));
    info.netWmName = Quoted(properties, QStringLiteral("_NET_WM_NAME"));
    const QStringList lines = properties.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
    {
        if (lines[i].startsWith(QStringLiteral("WM_NORMAL_HINTS(")))
        {
            QStringList hints;
            // The hint lines are the tab-indented ones directly below the heading; the first line
            // without a tab ends them.
            for (int j = i + 1; j < lines.size() && lines[j].startsWith(QLatin1Char('\t')); ++j)
                hints << lines[j].trimmed();
            info.normalHints = hints.join(QLatin1Char('\n'));
        }
        else if (lines[i].startsWith(QStringLiteral("_NET_WM_STATE(")))
        {
            // "_NET_WM_STATE(ATOM) = A, B" gives the two entries "A" and "B"; a property with no
            // atoms gives none.
            const QString atoms = lines[i].section(QLatin1Char('='), 1).trimmed();
            for (const QString& atom : atoms.split(QLatin1Char(','), Qt::SkipEmptyParts))
                info.netWmState << atom.trimmed();
        }
    }
    return info;
}

bool NDXProbe::MouseMove(QWidget* widget, QPoint local)
{
    return MouseMoveGlobal(widget->mapToGlobal(local));
}

bool NDXProbe::MouseMoveGlobal(QPoint global)
{
    // xdotool's --sync waits for a motion that never comes when the pointer is there already.
    if (QCursor::pos() == global)
        return true;
    // xdotool's success only covers the server's side, so the wait below also checks the position
    // the toolkit reports.
    if (!Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
              QString::number(global.y())}))
        return false;
    // The toolkit learns the pointer's place from the server's events.
    return QTest::qWaitFor(
        [&]
        {
            QCoreApplication::processEvents();
            return QCursor::pos() == global;
        },
        kDeliveryTimeoutMs);
}

bool NDXProbe::MouseDown(int button)
{
    // The counter exists before the command runs, so an early press is not missed. The button
    // stays down until MouseUp().
    DeliveryCounter counter({QEvent::MouseButtonPress});
    return Xdo({QStringLiteral("mousedown"), QString::number(button)}) && counter.WaitFor(1);
}

bool NDXProbe::MouseUp(int button)
{
    DeliveryCounter counter({QEvent::MouseButtonRelease});
    return Xdo({QStringLiteral("mouseup"), QString::number(button)}) && counter.WaitFor(1);
}

bool NDXProbe::Click(int button)
{
    // A click that closes a pop-up may leave its release to no window of the toolkit.
    DeliveryCounter counter({QEvent::MouseButtonPress});
    return Xdo({QStringLiteral("click"), QString::number(button)}) && counter.WaitFor(1);
}

bool NDXProbe::Key(const QString& key)
{
    DeliveryCounter counter({QEvent::KeyPress});
    return Xdo({QStringLiteral("key"), key}) && counter.WaitFor(1);
}

bool NDXProbe::Type(const QString& text)
{
    DeliveryCounter counter({QEvent::KeyPress});
    // Wants at least one key press per character, so an empty text is satisfied at once. The pause
    // between keys is 20 milliseconds.
    return Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}) &&
           counter.WaitFor(static_cast<int>(text.size()));
}
