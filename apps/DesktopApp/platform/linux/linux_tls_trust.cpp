#include "platform/tls_trust.hpp"

#include <openssl/ssl.h>

namespace sopora::platform {

bool loadOpenSslDefaultCaCertificates(ssl_ctx_st* context) {
    return SSL_CTX_set_default_verify_paths(context) == 1;
}

}  // namespace sopora::platform
