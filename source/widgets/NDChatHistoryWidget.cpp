#include "NDChatHistoryWidget.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLocale>
#include <QRegularExpression>

#include "NDLog.h"

namespace
{
// A scheme of three to nine letters and a colon, or "www." or a user part ending in "@"; then
// host characters and an optional path, query and fragment.
const QRegularExpression& LinkExpression()
{
    static const QRegularExpression expression(
        QStringLiteral(R"(((([A-Za-z]{3,9}:(?:\/\/)?)(?:[\-;:&=\+\$,\w]+@)?[A-Za-z0-9\.\-]+|)"
                       R"((?:www\.|[\-;:&=\+\$,\w]+@)[A-Za-z0-9\.\-]+)((?:\/[\+~%\/\.\w\-]*)?)"
                       R"(\??(?:[\-\+=&;%@\.\w]*)#?(?:[\.\!\/\\\w]*))?))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}
}  // namespace

NDChatHistoryWidget::NDChatHistoryWidget(QWidget* parent) : QTextBrowser(parent)
{
    connect(this, &QTextBrowser::anchorClicked, this, &NDChatHistoryWidget::OnLinkClicked);
}

NDChatHistoryWidget::~NDChatHistoryWidget() = default;

void NDChatHistoryWidget::SetChatHistoryTemplate(const QString&) {}

void NDChatHistoryWidget::ClearChatHistory()
{
    clear();
    setOpenLinks(false);
    setOpenExternalLinks(false);
    lastSender.clear();
    lastDay = QDate();
}

QString NDChatHistoryWidget::MessageToHtml(const QString& text)
{
    QString html = text;
    html.replace(QStringLiteral("<br>"), QStringLiteral("&lt;br&gt;"));
    html.replace(QStringLiteral("<br />"), QStringLiteral("&lt;br /&gt;"));
    html.replace(QStringLiteral("<"), QStringLiteral("&lt;"));
    html.replace(QStringLiteral("&lt;br&gt;"), QStringLiteral("<br>"));
    html.replace(QStringLiteral("&lt;br /&gt;"), QStringLiteral("<br />"));
    html.replace(LinkExpression(), QStringLiteral("<a href='\\1'>\\1</a>"));
    return html;
}

void NDChatHistoryWidget::AddChatHistoryItem(const QString& from, const QDateTime& time,
                                             const QString& text)
{
    if (from.isEmpty())
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("from field is empty. Can't add item to chat history"));
    if (text.isEmpty())
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("text field is empty. Can't add item to chat history"));
    if (from.isEmpty() || text.isEmpty())
        return;

    const QString body = MessageToHtml(text);
    const QDate today = QDate::currentDate();
    // The first stamp of a day carries the locale's short date; the time has one form throughout.
    const QString clock = time.toString(QStringLiteral("hh:mm AP"));
    const QString stamp =
        today != lastDay ? QStringLiteral("%1 %2").arg(
                               QLocale::system().toString(time.date(), QLocale::ShortFormat), clock)
                         : clock;
    lastDay = today;
    if (from != lastSender)
        append(QStringLiteral("<p style=\"font-size:75%; color:#cccccc;\"> <span "
                              "style=\"font-size: 100%; color:blue\">%2:</span> (%1)")
                   .arg(stamp, from.toHtmlEscaped()));
    append(QStringLiteral("<p style=\"font-size:75%; color:#444444;\">%1").arg(body));
    lastSender = from;
}

void NDChatHistoryWidget::AddChatHistoryItem(const QString& from, const QString& text)
{
    AddChatHistoryItem(from, QDateTime::currentDateTime(), text);
}

void NDChatHistoryWidget::AddNotice(const QString& text)
{
    if (text.isEmpty())
        return;
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    append(QStringLiteral("<p style=\"font-size:75%; color:#b00000; font-style:italic;\">%1")
               .arg(html));
    lastSender.clear();
}

void NDChatHistoryWidget::OnLinkClicked(const QUrl& url)
{
    QUrl target = url;
    if (target.scheme().isEmpty())
    {
        // Only a "www." address means the web; "user@host" without a scheme would become an http
        // address with user information.
        if (!url.toString().startsWith(QLatin1String("www.")))
            return;
        target = QUrl::fromUserInput(url.toString());
    }
    const QString scheme = target.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto"))
        QDesktopServices::openUrl(target);
}

void NDChatHistoryWidget::dragEnterEvent(QDragEnterEvent* event)
{
    event->ignore();
}

void NDChatHistoryWidget::dragMoveEvent(QDragMoveEvent* event)
{
    event->ignore();
}

void NDChatHistoryWidget::dropEvent(QDropEvent* event)
{
    event->ignore();
}

QVariant NDChatHistoryWidget::loadResource(int type, const QUrl& name)
{
    if (name.scheme() == QLatin1String("qrc"))
        return QTextBrowser::loadResource(type, name);
    return {};
}
