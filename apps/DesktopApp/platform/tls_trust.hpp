#pragma once
// The certificate authorities a TLS client of the app trusts by default: the system's. OpenSSL finds them by
// itself on Linux; on Windows it reads neither the system's store nor a safe folder, so the app hands it the CAs
// Qt lists from the system store. Both ways compile everywhere; loadSystemCaCertificates picks the running OS's.

struct ssl_ctx_st;

namespace sopora::platform {

// Adds the system's CAs to the context's store; false when none could be added.
bool loadSystemCaCertificates(ssl_ctx_st* context);

// OpenSSL's own default locations (Linux).
bool loadOpenSslDefaultCaCertificates(ssl_ctx_st* context);
// The CAs of QSslConfiguration::systemCaCertificates(), copied one by one (Windows).
bool loadQtSystemCaCertificates(ssl_ctx_st* context);

}  // namespace sopora::platform
