/*
 * Chooses at build time between Qt's system certificates on Windows and OpenSSL's defaults
 * elsewhere.
 */
#include "platform/tls_trust.hpp"

#include <QtGlobal>

namespace sopora::platform {

bool loadSystemCaCertificates(ssl_ctx_st* context) {
#ifdef Q_OS_WIN
    return loadQtSystemCaCertificates(context);
#else
    return loadOpenSslDefaultCaCertificates(context);
#endif
}

}  // namespace sopora::platform
