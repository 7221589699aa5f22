#include "platform/tls_trust.hpp"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace sopora::platform {

bool loadSystemCaCertificates(ssl_ctx_st* context) {
    // OpenSSL reads neither the system's store nor a safe folder here: the authorities Qt lists from the store are
    // copied into the context one by one.
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    int added = 0;
    for (const QSslCertificate& certificate : QSslConfiguration::systemCaCertificates()) {
        const QByteArray der = certificate.toDer();
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
        X509* x509 = d2i_X509(nullptr, &bytes, der.size());
        if (x509 == nullptr) {
            continue;
        }
        // A certificate the store holds already is not an error worth stopping for.
        if (X509_STORE_add_cert(store, x509) == 1) {
            ++added;
        }
        X509_free(x509);
    }
    ERR_clear_error();
    return added > 0;
}

}  // namespace sopora::platform
