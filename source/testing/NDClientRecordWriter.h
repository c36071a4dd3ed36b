#pragma once
// Builds client-library records field by field, as the field tables describe them, with natural C
// alignment (each field at a multiple of its own size, the record padded to its widest field).
// Written from the tables and not from the interface header, so a field out of place in the header
// shows as a difference against what this writer builds.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>

class NDClientRecordWriter
{
public:
    NDClientRecordWriter& U8(uint8_t value) { return Put(&value, 1, 1); }
    NDClientRecordWriter& U32(uint32_t value) { return Put(&value, 4, 4); }
    NDClientRecordWriter& I32(int32_t value) { return Put(&value, 4, 4); }
    NDClientRecordWriter& U64(uint64_t value) { return Put(&value, 8, 8); }
    NDClientRecordWriter& Pointer(const void* value) { return Put(&value, 8, 8); }
    // A text field of width bytes: the text's bytes, then NULs.
    NDClientRecordWriter& Text(const QByteArray& text, int width)
    {
        QByteArray field(width, '\0');
        std::memcpy(field.data(), text.constData(), std::min<size_t>(text.size(), width));
        return Put(field.constData(), width, 1);
    }
    // The record, padded to its widest field.
    QByteArray Bytes() const
    {
        QByteArray out = bytes;
        while (out.size() % widest != 0) out.append('\0');
        return out;
    }

private:
    NDClientRecordWriter& Put(const void* value, int size, int alignment)
    {
        while (bytes.size() % alignment != 0) bytes.append('\0');
        bytes.append(static_cast<const char*>(value), size);
        widest = std::max(widest, alignment);
        return *this;
    }

    QByteArray bytes;
    int widest = 1;
};
