#include "platform/tls_trust.hpp"

#include <openssl/ssl.h>

namespace sopora::platform {

bool loadSystemCaCertificates(ssl_ctx_st* context) {
    // OpenSSL finds the system's authorities in its own default locations.
    return SSL_CTX_set_default_verify_paths(context) == 1;
}

}  // namespace sopora::platform
