#pragma once
// The desktop application's fixed settings: its version, its window, and what it hands keystal.

#include "keystal/config/keystal_config.hpp"
#include "keystal/services/firebase_service.hpp"

#include <QString>
#include <QUrl>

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

// The product's addresses on the web: its site (version file, documentation, download page) and the phone app's
// two store pages. All HTTPS; the update check and the browser only ever reach these.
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
