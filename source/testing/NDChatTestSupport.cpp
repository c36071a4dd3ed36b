#include "NDChatTestSupport.h"

#include <QCoreApplication>
#include <QDesktopServices>

#include "NDTestPath.h"

NDTestChatCatalogue::NDTestChatCatalogue(const char* language)
{
    const QString path = QByteArray(language) == "de" ? NDTestPath(ND_TEST_CHAT_DE_QM)
                                                      : NDTestPath(ND_TEST_CHAT_EN_QM);
    loaded_ = translator_.load(path) && QCoreApplication::installTranslator(&translator_);
}

NDTestChatCatalogue::~NDTestChatCatalogue()
{
    if (loaded_)
        QCoreApplication::removeTranslator(&translator_);
}

NDTestUrlRecorder::NDTestUrlRecorder(const QStringList& schemes) : schemes_(schemes)
{
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "Open");
}

NDTestUrlRecorder::~NDTestUrlRecorder()
{
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
}

void NDTestUrlRecorder::Open(const QUrl& url)
{
    opened_ << url.toString();
}
