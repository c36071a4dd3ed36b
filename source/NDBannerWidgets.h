#pragma once
// The widgets of the login-banner dialog: the banner text, the table of the user's earlier
// sign-in attempts and the acknowledge button. Each keeps what it is given so that its owner can
// read it back. GUI thread only.

#include <QPushButton>
#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class QTableWidget;

class NDDisaBannerMessageWidget : public QWidget
{
    Q_OBJECT

public:
    explicit NDDisaBannerMessageWidget(QWidget* parent);

    // Shown as plain text: the portal's banner is never read as markup.
    void SetMessage(const QString& message);
    QString GetMessage() const { return message; }

private:
    QLabel* label;
    QString message;
};

class NDDISALastIPWidget : public QWidget
{
    Q_OBJECT

public:
    struct Entry
    {
        QString result;
        QString sourceIPAddress;
        QString time;
    };

    explicit NDDISALastIPWidget(QWidget* parent);

    // One more row, below the others.
    void AddEntry(const QString& result, const QString& sourceIPAddress, const QString& time);
    const std::vector<Entry>& GetEntries() const { return entries; }

private:
    QTableWidget* table;
    std::vector<Entry> entries;
};

class NDDisaButton : public QPushButton
{
    Q_OBJECT

public:
    explicit NDDisaButton(QWidget* parent);
};
