#pragma once
// The answer of an update check: the version published on the product's site and the one running here.

#include <QString>

namespace sopora {

// Dotted versions compared position by position: negative when `a` is older than `b`, 0 when equal, positive when
// newer. A part that is not a plain whole number ("beta", "1-beta", "") counts as 0, a missing position as 0, so
// "2.2" equals "2.2.0" and "3.0.0-beta" reads as 3.0.0.
int compareVersions(const QString& a, const QString& b);

struct UpdateInfo {
    QString latestVersion;
    QString currentVersion;

    bool hasUpdate() const { return compareVersions(latestVersion, currentVersion) > 0; }

    bool operator==(const UpdateInfo&) const = default;
};

}  // namespace sopora
