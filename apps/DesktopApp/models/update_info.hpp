#pragma once
// The answer of an update check: the running version, the latest published one, and whether the latter is newer.

#include <QString>

namespace sopora {

// Dotted versions compared position by position: negative when `a` is older than `b`, 0 when equal, positive when
// newer. A part that is not a plain whole number ("beta", "1-beta", "") counts as 0, a missing position as 0, so
// "2.2" equals "2.2.0" and "3.0.0-beta" reads as 3.0.0.
int compareVersions(const QString& a, const QString& b);

struct UpdateInfo {
    QString latestVersion;
    QString currentVersion;
    // compareVersions(latestVersion, currentVersion) > 0; set by whoever builds the record.
    bool hasUpdate = false;

    bool operator==(const UpdateInfo&) const = default;
};

}  // namespace sopora
