/*
 * Installs a test translation for the lifetime of one object, and filters captured log records by
 * level.
 */
#include "NDContactTestSupport.h"

#include <QCoreApplication>

#include "NDTestPath.h"

NDTestContactCatalogue::NDTestContactCatalogue()
{
    loaded_ = translator_.load(NDTestPath(ND_TEST_CONTACT_QM)) &&
              QCoreApplication::installTranslator(&translator_);
}

NDTestContactCatalogue::~NDTestContactCatalogue()
{
    if (loaded_)
        QCoreApplication::removeTranslator(&translator_);
}

std::vector<std::string> NDTestLogMessages(const NDTestLogCapture& capture, uint32_t level)
{
    std::vector<std::string> messages;
    // The cut is at the last tab, so "a\tb\tmain" gives "a\tb"; without a tab rfind returns npos
    // and the message stays whole.
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        if (record.level == level)
            messages.push_back(record.message.substr(0, record.message.rfind('\t')));
    return messages;
}
