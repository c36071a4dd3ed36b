#include "NDClientRecord.h"

#include <QByteArray>
#include <cstring>

size_t NDUtf8CutLength(const char* bytes, size_t size, size_t limit)
{
    if (size <= limit)
        return size;
    size_t cut = limit;
    // A continuation byte (10xxxxxx) at the cut means the character started before it.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

QString NDGetText(const char* field, size_t width, NDTextEncoding encoding)
{
    const auto length = static_cast<qsizetype>(strnlen(field, width));
    return encoding == NDTextEncoding::Utf8 ? QString::fromUtf8(field, length)
                                            : QString::fromLatin1(field, length);
}

size_t NDPutText(char* field, size_t width, const QString& text, NDTextEncoding encoding)
{
    if (width == 0)
        return 0;
    const QByteArray bytes = encoding == NDTextEncoding::Utf8 ? text.toUtf8() : text.toLatin1();
    const size_t limit = width - 1;
    const size_t size = static_cast<size_t>(bytes.size());
    const size_t length = encoding == NDTextEncoding::Utf8
                              ? NDUtf8CutLength(bytes.constData(), size, limit)
                              : std::min(size, limit);
    std::memcpy(field, bytes.constData(), length);
    std::memset(field + length, 0, width - length);
    return length;
}
