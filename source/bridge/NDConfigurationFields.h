#pragma once
// The plain conversions between the client's configuration record and the fields of a
// configuration request, one row per field: which section's read fills it, where it sits in the
// record, how its value reads and writes, and whether a save writes it back. The bridge reads and
// saves through this one table, and the tests walk it, so the two directions cannot drift apart.
// Fields built from several record fields (server and port, the certificate exception, the
// passwords, the video preference, the device lists) are the bridge's own code, not rows.
// Constant data, any thread.

#include <QVariant>
#include <cstddef>
#include <cstdint>
#include <span>

#include "NabroClientConfigurationRecord.h"

class NDRequestResponseGetOrUpdateConfiguration;

enum class NDConfigurationFieldKind
{
    Text,           // the record's text (UTF-8); the save cuts it to the field
    Number,         // a signed 32-bit word
    PortText,       // a decimal text read as a number; written as decimal text
    FlagIsOne,      // true when the word is 1; written 1 or 0
    FlagNotZero,    // true when the word is not 0; written 1 or 0
    ProxyBit,       // true when the bit of the proxy settings is set
    ProxyBitClear,  // true when the bit of the proxy settings is clear
};

struct NDConfigurationField
{
    int section;  // the request kind whose read fills it: 1 network, 2 devices, 4 options
    const char* name;
    NDConfigurationFieldKind kind;
    size_t offset;  // of the record field
    size_t width;   // bytes of the record field
    uint32_t bit;   // the proxy-settings bit of the two bit kinds
    bool saved;     // a save (kind 9) writes it back
    QVariant (*get)(const NDRequestResponseGetOrUpdateConfiguration& request);
    void (*set)(NDRequestResponseGetOrUpdateConfiguration& request, const QVariant& value);
};

std::span<const NDConfigurationField> NDConfigurationFieldTable();

// Reads the field from the record into the request.
void NDConfigurationFieldRead(const NDConfigurationField& field,
                              const NabroClientRequestConfiguration& record,
                              NDRequestResponseGetOrUpdateConfiguration& request);
// Writes the request's value into the record.
void NDConfigurationFieldWrite(const NDConfigurationField& field,
                               const NDRequestResponseGetOrUpdateConfiguration& request,
                               NabroClientRequestConfiguration& record);

// The account the client connects to without checking the server's certificate, in the form the
// client library stores and compares: "<portal>/services/;<user>".
QString NDCertificateExceptionText(const QString& portal, const QString& user);
