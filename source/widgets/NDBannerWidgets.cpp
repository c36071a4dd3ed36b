/*
 * Lays out the login banner with fixed pixel geometry: a text view over a background picture, a
 * table painted by hand over another picture, and a button with a preferred size. The table's
 * title and headers come from one translation lookup, and fonts are sized in pixels to match the
 * rectangles. The first SetMessage creates the text view and later calls reuse it. Table entries
 * are only stored when added; paintEvent reads them back at each repaint.
 */
#include "NDBannerWidgets.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>

namespace
{
// The fifth row starts at 60 + 28 * 4 = 172 and ends at 198, so five rows just fit into the height
// of 200.
constexpr QSize kTableSize(537, 200);
constexpr QSize kMessageSize(537, 371);
constexpr QSize kButtonSize(120, 40);

QFont BannerFont(int pixelSize)
{
    QFont font(QStringLiteral("Avenir"));
    font.setPixelSize(pixelSize);
    // Weight 25 on the old 0-99 scale.
    font.setWeight(QFont::Light);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QString BannerText(const char* key)
{
    return QCoreApplication::translate("QTND", key);
}

// The portal's banner may name links and images: none is followed, and only the program's own
// resources are loaded, so a banner cannot make the client read a local file or reach out.
class NDBannerTextBrowser : public QTextBrowser
{
public:
    explicit NDBannerTextBrowser(QWidget* parent) : QTextBrowser(parent)
    {
        setOpenLinks(false);
        setOpenExternalLinks(false);
    }

    QVariant loadResource(int type, const QUrl& name) override
    {
        // The check ignores the type, so it holds for pictures, style sheets and pages alike.
        // "qrc:/a.png" and ":/a.png" pass; "/tmp/a.png" has no scheme either, but its path starts
        // with "/", so it yields an invalid QVariant.
        const bool ownResource = name.scheme() == QLatin1String("qrc") ||
                                 (name.scheme().isEmpty() && name.path().startsWith(":/"));
        return ownResource ? QTextBrowser::loadResource(type, name) : QVariant();
    }
};
}  // namespace

NDDisaBannerMessageWidget::NDDisaBannerMessageWidget(QWidget* parent) : NDImageWidget(parent)
{
    SetImage(QStringLiteral(":images/DISA/login_banner_bg.png"));
    setFixedSize(kMessageSize);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

NDDisaBannerMessageWidget::~NDDisaBannerMessageWidget()
{
    if (browser != nullptr)
        browser->deleteLater();
}

void NDDisaBannerMessageWidget::SetMessage(const QString& text)
{
    message = text;
    if (browser == nullptr)
    {
        browser = new NDBannerTextBrowser(this);
        // Leaves a margin of 5 pixels on each side: 5 + 527 + 5 = 537 and 5 + 361 + 5 = 371.
        browser->setGeometry(5, 5, 527, 361);
        browser->setFont(BannerFont(14));
        browser->setStyleSheet(QStringLiteral("QTextBrowser { color : #4a4a4a; }"));
    }
    browser->hide();
    browser->clear();
    browser->insertPlainText(text);
    // The tags are replaced in a copy while the browser keeps the text as plain characters.
    // "l1<br>l2" has no tag left and stays plain; "<b>x</b><br>y" still looks rich, so the text
    // with its "<br>" is read back from the browser. setText then makes the same guess to choose
    // between HTML and plain text.
    QString shown = browser->toPlainText();
    shown.replace(QStringLiteral("<br />"), QStringLiteral("\n"));
    shown.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    // In HTML a line feed is only a space: a banner that is still rich text keeps its "<br>"
    // tags, which break the lines there.
    if (Qt::mightBeRichText(shown))
        shown = browser->toPlainText();
    browser->setText(shown);
    browser->show();
}

QSize NDDisaBannerMessageWidget::sizeHint() const
{
    return kMessageSize;
}

// The title is looked up once, here, while the column headers are looked up at each paint; the
// catalogue must be installed before the table is created for the title to be translated.
NDDISALastIPWidget::NDDISALastIPWidget(QWidget* parent)
    : NDImageWidget(parent), title(BannerText("APP_STRINGS_UND_BANNER_LOGIN_HISTORY"))
{
    SetImage(QStringLiteral(":images/DISA/welcome_banner_table.png"));
    setFixedSize(kTableSize);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void NDDISALastIPWidget::AddEntry(const QString& result, const QString& sourceIPAddress,
                                  const QString& time)
{
    entries.push_back({result, sourceIPAddress, time});
}

void NDDISALastIPWidget::Clear()
{
    entries.clear();
    update();
}

QSize NDDISALastIPWidget::sizeHint() const
{
    return kTableSize;
}

void NDDISALastIPWidget::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so that the background picture lies under the texts.
    NDImageWidget::paintEvent(event);
    QPainter painter(this);
    painter.save();
    painter.setFont(BannerFont(14));
    painter.setPen(QColor(QStringLiteral("#4a4a4a")));
    const int single = Qt::TextSingleLine | Qt::AlignVCenter;
    painter.drawText(QRect(2, 2, 170, 26), single | Qt::AlignLeft, title);
    const int centred = Qt::TextSingleLine | Qt::AlignCenter;
    painter.drawText(QRect(2, 32, 170, 26), centred, BannerText("APP_STRINGS_UND_BANNER_RESULTS"));
    painter.drawText(QRect(172, 32, 170, 26), centred,
                     BannerText("APP_STRINGS_UND_BANNER_IP_ADDRESS"));
    painter.drawText(QRect(364, 32, 170, 26), centred, BannerText("APP_STRINGS_UND_BANNER_TIME"));
    painter.setFont(BannerFont(12));
    // Rows are taken from the front, so with seven entries the first five are drawn and the last
    // two only stay in the list.
    const int rows = std::min<int>(kShownRows, int(entries.size()));
    for (int row = 0; row < rows; ++row)
    {
        const Entry& entry = entries[size_t(row)];
        const int y = 60 + 28 * row;
        // A text wider than its cell is clipped, never wrapped into the next row.
        painter.drawText(QRect(5, y, 170, 26), single | Qt::AlignLeft, entry.result);
        painter.drawText(QRect(186, y, 170, 26), single | Qt::AlignLeft, entry.sourceIPAddress);
        painter.drawText(QRect(364, y, 170, 26), single | Qt::AlignLeft, entry.time);
    }
    painter.restore();
}

NDDisaButton::NDDisaButton(QWidget* parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("AbortOKActionButton"));
}

QSize NDDisaButton::sizeHint() const
{
    // Only a preference: unlike the other two widgets the button has no fixed size, so a layout
    // may stretch it unless its size policy is set to fixed.
    return kButtonSize;
}
