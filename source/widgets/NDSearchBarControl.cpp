/*
 * Extends a line edit with delayed search signals, two icons that share one place at the right
 * edge, and a strip that sweeps across the field as a sign of activity. A user's edit restarts the
 * delay timer, and its timeout sends the text on; an edit that leaves the field blank reports
 * SearchCleared at once. The clear button takes the same way out but does the work itself, because
 * setting the text from code does not count as an edit. The sweep is independent of the timer:
 * AnimateSearchField starts and stops it, and in between OnAnimationEnded keeps turning it round.
 */
#include "NDSearchBarControl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QPropertyAnimation>

#include "NDImageButton.h"

namespace
{
// English stands in where no catalogue has the key.
QString Text(const char* key, const char* english)
{
    // translate() returns the key itself when it finds no translation, which is how a missing
    // entry is recognised.
    const QString translated = QCoreApplication::translate("QTND", key);
    return translated == QLatin1String(key) ? QString::fromUtf8(english) : translated;
}
const QString kRightBound = QStringLiteral(
    "border: none; background-image: "
    "url(:/images/FavoritesWindow/searching_rightbound.png);background-repeat: no-repeat;");
const QString kLeftBound = QStringLiteral(
    "border: none; background-image: "
    "url(:/images/FavoritesWindow/searching_leftbound.png);background-repeat: no-repeat;");
constexpr int kStripWidth = 206;
constexpr int kStripHeight = 3;
constexpr int kStripTop = 27;
constexpr int kSweepMs = 1500;
}  // namespace

NDSearchBarControl::NDSearchBarControl(QWidget* parent) : QLineEdit(parent)
{
    clearButton = new NDImageButton(this);
    clearButton->setObjectName(QStringLiteral("x"));
    clearButton->setCursor(Qt::ArrowCursor);
    clearButton->setFocusPolicy(Qt::NoFocus);
    clearButton->SetImages(QStringLiteral(":/images/FavoritesWindow-4-2014/searchicon_active.png"),
                           QStringLiteral(":/images/FavoritesWindow-4-2014/searchicon_active.png"));
    // Both icons start hidden; showEvent brings up the magnifying glass, and edits switch between
    // the two.
    clearButton->hide();

    setObjectName(QStringLiteral("SearchLineEdit"));

    magnifyingGlass = new NDImageButton(this);
    magnifyingGlass->setObjectName(QStringLiteral("magnifyingGlass"));
    magnifyingGlass->setCursor(Qt::ArrowCursor);
    magnifyingGlass->setFocusPolicy(Qt::NoFocus);
    magnifyingGlass->SetImages(
        QStringLiteral(":/images/FavoritesWindow-4-2014/searchicon_inactive.png"),
        QStringLiteral(":/images/FavoritesWindow-4-2014/searchicon_rollover.png"));
    magnifyingGlass->setStyleSheet(QStringLiteral("border: none;"));
    magnifyingGlass->hide();

    connect(clearButton, &NDImageButton::clicked, this, &NDSearchBarControl::OnButtonClicked);
    // textEdited comes only from the user's edits, not from setText(), so text set by code neither
    // starts a search nor switches the icons.
    connect(this, &QLineEdit::textEdited, this, &NDSearchBarControl::OnTextEdited);

    // Single shot, so a pause in typing gives one search and not a repeated one.
    searchDelayTimer.setInterval(800);
    searchDelayTimer.setSingleShot(true);
    connect(&searchDelayTimer, &QTimer::timeout, this, &NDSearchBarControl::OnTimeout);

    searchingStrip = new QWidget(this);
    searchingStrip->setStyleSheet(kRightBound);
    searchingStrip->hide();

    // The embedded UI face is registered by the program's start-up; until then the application
    // font's family stands in.
    QFont barFont(QApplication::font().family(), 14);
    setFont(barFont);
    QFont antialiased = font();
    antialiased.setStyleStrategy(QFont::PreferAntialias);
    setFont(antialiased);
}

NDSearchBarControl::~NDSearchBarControl()
{
    // The animation is created without a parent, so nothing else deletes it. It goes while its
    // target, the strip, still exists; the strip is left to the base class as a child widget.
    delete animation;
    delete clearButton;
    delete magnifyingGlass;
}

void NDSearchBarControl::SetSearchDelay(int milliseconds)
{
    // If a search is pending, the timer starts again and the new delay counts from this call.
    searchDelayTimer.setInterval(milliseconds);
}

void NDSearchBarControl::SetPlaceholderText(const QString& text)
{
    setPlaceholderText(text);
}

// With the delay of 800 ms, typing "a" at 0 ms and "b" at 500 ms gives a single TextChanged("ab")
// at about 1300 ms. A blank text skips the delay; a timer still running from an earlier edit is
// left to OnTimeout.
void NDSearchBarControl::OnTextEdited()
{
    const bool blank = IsBlank();
    ShowClearButton(!blank);
    if (blank)
    {
        emit SearchCleared();
        return;
    }
    // The delay counts from the last edit.
    if (searchDelayTimer.isActive())
        searchDelayTimer.stop();
    searchDelayTimer.start();
}

void NDSearchBarControl::OnTimeout()
{
    // Reads the text as it is now, not as it was when the timer started, and drops a search whose
    // text has been blanked meanwhile.
    if (!IsBlank())
        emit TextChanged(text());
}

void NDSearchBarControl::OnButtonClicked()
{
    // A pending delay then finds a blank text and stays silent.
    setText(QString());
    // setText() does not emit textEdited, so OnTextEdited does not run and its two steps for a
    // blank text are done here.
    ShowClearButton(false);
    emit SearchCleared();
}

void NDSearchBarControl::ShowClearButton(bool show)
{
    // The icons overlap, so exactly one of them may be shown at a time.
    clearButton->setVisible(show);
    magnifyingGlass->setVisible(!show);
}

void NDSearchBarControl::PositionButtons()
{
    // Measured from the right edge: a field 200 wide puts the icons at x = 175, which leaves 11
    // pixels free beyond their width of 14. Every resize needs this again.
    const int x = width() - 25;
    magnifyingGlass->setGeometry(x, 7, 14, 16);
    clearButton->setGeometry(x, 6, 14, 16);
}

bool NDSearchBarControl::event(QEvent* event)
{
    // The focus signals go out before the line edit handles the event itself.
    if (event->type() == QEvent::FocusIn)
        emit ReceivedFocus(this);
    else if (event->type() == QEvent::FocusOut)
        emit LostFocus(this);
    return QLineEdit::event(event);
}

void NDSearchBarControl::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
}

void NDSearchBarControl::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    PositionButtons();
    // The running sweep ends at the old width, so it is replaced by a new one, which starts over
    // from the left.
    if (animation != nullptr)
    {
        AnimateSearchField(false);
        AnimateSearchField(true);
    }
}

void NDSearchBarControl::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    // Set on each show, so the tooltip follows the current participantSearch and translation.
    setToolTip(participantSearch
                   ? Text("APP_STRINGS_UND_SEARCH_FOR_PARTICIPANTS", "Search Participants")
                   : Text("APP_STRINGS_UND_SEARCH_FOR_CONTACTS", "Search Contacts"));
    PositionButtons();
    if (!clearButton->isVisible())
        magnifyingGlass->show();
}

// A non-null animation means that a sweep is in progress. Stopping deletes it and clears the
// pointer, so a repeated stop is harmless, and starting while one runs begins anew.
void NDSearchBarControl::AnimateSearchField(bool animate)
{
    if (!animate)
    {
        if (searchingStrip->isVisible())
            searchingStrip->hide();
        if (animation != nullptr)
        {
            animation->stop();
            delete animation;
            animation = nullptr;
        }
        return;
    }
    if (animation != nullptr)
        AnimateSearchField(false);
    // Every sweep starts to the right, whatever picture the last one stopped with.
    searchingStrip->setStyleSheet(kRightBound);
    // The strip starts just outside the left edge and ends just outside the right one. In a field
    // 300 wide, x runs from -206 to 300, and the field clips what lies beyond it.
    const QRect start(-kStripWidth, kStripTop, kStripWidth, kStripHeight);
    searchingStrip->setGeometry(start);
    searchingStrip->show();
    const int w = width();
    animation = new QPropertyAnimation(searchingStrip, "geometry");
    animation->setDuration(kSweepMs);
    animation->setStartValue(start);
    animation->setEndValue(QRect(w, kStripTop, kStripWidth, kStripHeight));
    animation->setEasingCurve(QEasingCurve::InOutCirc);
    // The same object is started again after each sweep and deleted by AnimateSearchField, so it
    // must not delete itself on stopping.
    animation->start(QAbstractAnimation::KeepWhenStopped);
    connect(animation, &QPropertyAnimation::finished, this, &NDSearchBarControl::OnAnimationEnded);
}

void NDSearchBarControl::OnAnimationEnded()
{
    if (animation == nullptr)
        return;
    // Turns the strip round at each end and swaps its picture to match. A backward run starts from
    // the end value, so the strip returns from the right edge, and this goes on until
    // AnimateSearchField(false).
    if (animation->direction() == QAbstractAnimation::Forward)
    {
        animation->setDirection(QAbstractAnimation::Backward);
        searchingStrip->setStyleSheet(kLeftBound);
    }
    else
    {
        animation->setDirection(QAbstractAnimation::Forward);
        searchingStrip->setStyleSheet(kRightBound);
    }
    animation->start(QAbstractAnimation::KeepWhenStopped);
}
