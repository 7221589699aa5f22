#pragma once
// The desktop application's fixed settings: its version, its window, and what it hands keystal.

#include "keystal/config/keystal_config.hpp"
#include "keystal/services/firebase_service.hpp"

#include <QString>

namespace sopora {

// Who makes the application and its own name: the preference store's place and the application's identity.
inline constexpr const char* kOrganizationName = "Sopora";
inline constexpr const char* kApplicationName = "sopora_desktop";

// The version of this build, from the project's version in CMake.
QString appVersion();

namespace window {
inline constexpr int kWidth = 935;
inline constexpr int kHeight = 515;
inline constexpr const char* kTitle = "Sopora Desktop";
inline constexpr const char* kStandaloneTitle = "Sopora Desktop - Standalone";
}  // namespace window

// Where the product lives outside the program. One place for each, so that the screens that show them agree.
namespace product {
inline constexpr const char* kWebsite = "https://sopora.app";
inline constexpr const char* kDownloadPage = "https://sopora.app/download";
// Shown under every error report: the fallback window, the failed-part placeholder and the translation notice.
inline constexpr const char* kSupportEmail = "support@sopora.app";
}  // namespace product

// The cloud project's options. They are deployment configuration of the product, not code: no key is built
// into the program, and the desktop links no cloud SDK that would use them.
class DesktopFirebaseOptionsProvider : public keystal::FirebaseOptionsProvider {
public:
    keystal::FirebaseOptions options() const override;
};

// Created on first use, then kept: the eleven interface languages, English as fallback, the translations folder.
const keystal::KeystalConfig& desktopAppConfig();

}  // namespace sopora
