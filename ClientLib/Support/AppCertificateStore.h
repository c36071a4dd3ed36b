#pragma once
// The certificate store: the file of trusted certificate authorities against which TLS peers are
// verified. Initialisation fixes its path (a directory followed by "ca-certificates.crt") and
// makes sure the file exists: a file already there is used as it is, otherwise a symbolic link to
// the operating system's CA bundle is made.
//
// Threads: initialised once by the library's start; the path may then be read from any thread
// (copied under a lock).

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define APP_CERTIFICATE_STORE_PATH_SIZE 4097

// The directory is firstCertificatePath when it has at least two characters, else dataDirectory;
// either is used unchanged (it is expected to end with "/"). secondCertificatePath is not used.
// True when a readable store file exists afterwards.
bool AppCertificateStoreInitialize(const char* dataDirectory, const char* firstCertificatePath,
                                   const char* secondCertificatePath);
// The same over a given list of system bundles, searched in order (the public form passes
// "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem").
bool AppCertificateStoreInitialize_(const char* dataDirectory, const char* firstCertificatePath,
                                    const char* const* bundles, size_t bundleCount);
// Makes sure the store file at the current path exists, linking it to the first bundle of the
// list that opens.
bool AppCertificateStoreGetBaseCertificateFile_(const char* const* bundles, size_t bundleCount);

// The store path ("" before initialisation), cut to fit the buffer.
void AppCertificateStoreGetPath(char* buffer, size_t size);

// Writes bytes as base64 (standard alphabet, "=" padding) in lines of lineLength characters, each
// ended by "\n" (0: no line breaks). False when the stream refuses a write.
bool AppCertificateStoreWriteBase64(FILE* stream, const uint8_t* bytes, size_t length,
                                    uint32_t lineLength);
