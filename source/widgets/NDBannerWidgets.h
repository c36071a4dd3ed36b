#pragma once
// The widgets of the login-banner dialog that the login controller assembles after a sign-in
// whose answer asks for a banner: the banner text on its background (NDDisaBannerMessageWidget),
// the table of the account's recent sign-in attempts (NDDISALastIPWidget) and the acknowledge
// button (NDDisaButton). They show what they are given and know nothing of requests.
//
// The banner text is the portal's and may be HTML: it is shown formatted, but its view follows
// no link and loads nothing from outside the program's resources. The table draws at most five
// rows with fixed rectangles on every paint. GUI thread only.

#include <QPushButton>
#include <QString>
#include <vector>

#include "NDWidget.h"

class QTextBrowser;

struct NDDISALastIPEntry
{
    QString result;
    QString sourceIPAddress;
    QString time;
};

class NDDisaBannerMessageWidget : public NDImageWidget
{
    Q_OBJECT

public:
    explicit NDDisaBannerMessageWidget(QWidget* parent);
    ~NDDisaBannerMessageWidget() override;

    // Shows the text: "<br />" and "<br>" become line breaks; a text that looks like rich text
    // is shown as HTML, any other as plain text.
    void SetMessage(const QString& message);
    // The text last given.
    QString GetMessage() const { return message; }
    QSize sizeHint() const override;

private:
    QTextBrowser* browser = nullptr;
    QString message;
};

class NDDISALastIPWidget : public NDImageWidget
{
    Q_OBJECT

public:
    using Entry = NDDISALastIPEntry;
    static constexpr int kShownRows = 5;

    explicit NDDISALastIPWidget(QWidget* parent);

    // One more entry, below the others; shown at the next repaint.
    void AddEntry(const QString& result, const QString& sourceIPAddress, const QString& time);
    // Removes every entry and repaints.
    void Clear();
    const std::vector<Entry>& GetEntries() const { return entries; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title;
    std::vector<Entry> entries;
};

class NDDisaButton : public QPushButton
{
    Q_OBJECT

public:
    explicit NDDisaButton(QWidget* parent);
    QSize sizeHint() const override;
};
