#pragma once
// The certificate authorities a TLS client of the app trusts by default: the system's. Defined once per OS
// (platform/linux/linux_tls_trust.cpp, platform/windows/windows_tls_trust.cpp), chosen by the build.

struct ssl_ctx_st;

namespace sopora::platform {

// Adds the system's CAs to the context's store; false when none could be added.
bool loadSystemCaCertificates(ssl_ctx_st* context);

}  // namespace sopora::platform
