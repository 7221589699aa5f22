#include "models/update_info.hpp"

#include <QList>
#include <QStringView>

#include <algorithm>
#include <limits>

namespace sopora {

namespace {

long long versionPart(const QList<QStringView>& parts, qsizetype index) {
    if (index >= parts.size()) {
        return 0;
    }
    const QStringView part = parts.at(index);
    // Digits only: toLongLong alone would also take "+1" or " 1".
    for (const QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return 0;
        }
    }
    bool ok = false;
    const long long value = part.toLongLong(&ok);
    return ok ? value : 0;
}

}  // namespace

int compareVersions(const QString& a, const QString& b) {
    const QList<QStringView> left = QStringView(a).split(QLatin1Char('.'));
    const QList<QStringView> right = QStringView(b).split(QLatin1Char('.'));
    const qsizetype positions = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < positions; ++i) {
        const long long l = versionPart(left, i);
        const long long r = versionPart(right, i);
        if (l != r) {
            // Both parts are non-negative, so the difference cannot overflow; the clamp keeps it in an int.
            constexpr long long kLimit = std::numeric_limits<int>::max();
            return static_cast<int>(std::clamp(l - r, -kLimit, kLimit));
        }
    }
    return 0;
}

}  // namespace sopora
