#pragma once
// The answer of an update check: the running version, the latest published one, and whether the latter is newer.

#include <QString>

namespace sopora {

struct UpdateInfo {
    QString latestVersion;
    QString currentVersion;
    bool hasUpdate = false;

    bool operator==(const UpdateInfo&) const = default;
};

}  // namespace sopora
