#pragma once
// The desktop application's fixed settings: its version, its window, and what it hands keystal.

#include "keystal/config/keystal_config.hpp"
#include "keystal/services/firebase_service.hpp"

#include <QString>
#include <QUrl>

#include <optional>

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

// Where the product lives outside the program: its web site (documentation, version file, download page), the
// phone app's two store pages and the support address. One block, so that the screens and services agree; every
// address is HTTPS, and the update check and the browser reach nothing else.
namespace product {
inline constexpr const char* kWebsite = "https://sopora.app";
inline constexpr const char* kDocsPath = "/docs";
inline constexpr const char* kVersionFilePath = "/latest_version.txt";
inline constexpr const char* kDownloadPage = "https://sopora.app/download";
inline constexpr const char* kPlayStorePage = "https://play.google.com/store/apps/details?id=app.sopora.mobile";
// The store's id is a placeholder until the phone app is published there.
inline constexpr const char* kAppStorePage = "https://apps.apple.com/app/sopora-mobile/id0000000000";
// Shown under every error report: the fallback window, the failed-part placeholder and the translation notice.
inline constexpr const char* kSupportEmail = "support@sopora.app";
}  // namespace product

// The same addresses as URLs.
struct ProductLinks {
    QUrl webSite;
    QString docsPath;
    QString versionFilePath;
    QUrl downloadPage;
    QUrl playStorePage;
    QUrl appStorePage;

    // The site's address with `path` appended ("/docs" on "https://host" gives "https://host/docs").
    QUrl onSite(const QString& path) const;
    QUrl versionFile() const { return onSite(versionFilePath); }
};

// The addresses as shipped.
ProductLinks shippedProductLinks();

// Lets tests serve the web site (documentation, version file, download page) themselves. Only a plain HTTP address
// on 127.0.0.1 or [::1] is taken, so the variable cannot send a user's update check or browser anywhere but to
// this PC; nullopt for anything else.
inline constexpr const char* kWebSiteVariable = "SOPORA_WEB_SITE";
std::optional<QUrl> loopbackWebSite(const QString& value);

// The shipped addresses, the web site replaced by SOPORA_WEB_SITE when that holds a loopback address (read once).
const ProductLinks& productLinks();

// The cloud project's options. They are deployment configuration of the product, not code: no key is built
// into the program, and the desktop links no cloud SDK that would use them.
class DesktopFirebaseOptionsProvider : public keystal::FirebaseOptionsProvider {
public:
    keystal::FirebaseOptions options() const override;
};

// Created on first use, then kept: the eleven interface languages, English as fallback, the translations folder.
const keystal::KeystalConfig& desktopAppConfig();

}  // namespace sopora
