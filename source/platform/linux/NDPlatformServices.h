#pragma once
// Platform services: a certificate and signature service (the window watcher, which has nothing
// to watch on Linux, is NDWindowWatcher.h).
//
// The signature service checks a downloaded installer against the update-signing public keys
// built into the program: the detached signature "<file>.sig" must verify over the whole file
// (SHA-256 with RSA-PSS, or Ed25519) with one of the keys. It lists no client certificates: this
// platform has no client-certificate service.

#include <QByteArray>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <functional>

class NDCertificateService
{
public:
    virtual ~NDCertificateService();
    // 0 when the file is signed by a trusted key; any other value when it is not.
    virtual int VerifyFileSignature(const QString& file) = 0;
    // The client certificates a certificate sign-in may use, in the order offered, each as its
    // name, a line feed and its serial number; the dialog sends the position in this order.
    virtual QStringList GetCertificates() = 0;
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
    QStringList GetCertificates() override;
    int KeyCount() const;

private:
    QList<QByteArray> keysPem;
};

// The service over the keys compiled in as ":/keys/update-signing-keys.pem" (no key when the
// resource is missing: then nothing verifies).
QSharedPointer<NDCertificateService> NDCreateCertificateService();

// Internal, for tests: while a factory is set, NDCreateCertificateService answers what it makes
// (a null factory restores the service over the compiled-in keys).
void NDSetCertificateServiceFactory(std::function<QSharedPointer<NDCertificateService>()> factory);
