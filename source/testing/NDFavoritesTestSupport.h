#pragma once
// Shared by the tests of the search bar, the popover button, the favourites row and the list
// contexts: the favourites pictures that the pictures fixture made (flat colours, so a grab tells
// which picture was drawn where) registered with a cache for one test, and English texts for the
// keys these widgets show.

#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QResource>
#include <QTranslator>
#include <memory>

#include "NDImageTestSupport.h"

class NDTestEnglishTexts : public QTranslator
{
public:
    NDTestEnglishTexts()
    {
        texts = {{"APP_STRINGS_UND_SEARCH_FOR_PARTICIPANTS", "Search Participants"},
                 {"APP_STRINGS_UND_SEARCH_FOR_CONTACTS", "Search Contacts"},
                 {"APP_STRINGS_UND_CONTACTS_TIP_ADD_X_TO_FAVS", "Click to Add %1 to My Contacts"},
                 {"APP_STRINGS_UND_STATUS_BUSY", "Busy"}};
        QCoreApplication::installTranslator(this);
    }
    ~NDTestEnglishTexts() override { QCoreApplication::removeTranslator(this); }
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (QByteArray(context) != "QTND")
            return QString();
        return texts.value(QByteArray(source));
    }

private:
    QHash<QByteArray, QString> texts;
};

// The favourites pictures and a cache for them while it lives.
class NDTestFavoritesPictures
{
public:
    NDTestFavoritesPictures()
    {
        registered = QResource::registerResource(NDTestPicture("favorites.rcc"));
    }
    ~NDTestFavoritesPictures()
    {
        if (registered)
            QResource::unregisterResource(NDTestPicture("favorites.rcc"));
    }
    NDTestFavoritesPictures(const NDTestFavoritesPictures&) = delete;
    NDTestFavoritesPictures& operator=(const NDTestFavoritesPictures&) = delete;
    bool Registered() const { return registered; }

private:
    bool registered = false;
    NDTestImageCache cache;
};
