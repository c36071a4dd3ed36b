#pragma once
// Platform services: a certificate and signature service (the window watcher, which has nothing
// to watch on Linux, is NDWindowWatcher.h).
//
// The signature service checks a downloaded installer against the update-signing public keys
// built into the program: the detached signature "<file>.sig" must verify over the whole file
// (SHA-256 with RSA-PSS, or Ed25519) with one of the keys. It lists no client certificates.

#include <QByteArray>
#include <QList>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>

class NDCertificateService
{
public:
    virtual ~NDCertificateService();
    // 0 when the file is signed by a trusted key; any other value when it is not.
    virtual int VerifyFileSignature(const QString& file) = 0;
    virtual QList<QSslCertificate> GetCertificates() = 0;
};

// Verifies with the public keys of a PEM text (several "PUBLIC KEY" blocks).
class NDSignatureCertificateService : public NDCertificateService
{
public:
    explicit NDSignatureCertificateService(const QByteArray& publicKeysPem);
    ~NDSignatureCertificateService() override;

    // 0 when a key verifies "<file>.sig"; 1 for no signature file, no key, an unreadable file or
    // a bad signature.
    int VerifyFileSignature(const QString& file) override;
    // None on Linux.
    QList<QSslCertificate> GetCertificates() override;
    int KeyCount() const;

private:
    QList<QByteArray> keysPem;
};

// The service over the keys compiled in as ":/keys/update-signing-keys.pem" (no key when the
// resource is missing: then nothing verifies).
QSharedPointer<NDCertificateService> NDCreateCertificateService();
