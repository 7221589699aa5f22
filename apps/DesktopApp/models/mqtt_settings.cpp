/*
 * Judges and normalises the broker settings without changing them; problem reports only the first
 * obstacle, in the order host, port, unencrypted line.
 */
#include "models/mqtt_settings.hpp"

#include <QStringList>

namespace sopora {

bool MqttSettings::isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (host == QStringLiteral("::1") || host == QStringLiteral("[::1]")) {
        return true;
    }
    // 127.0.0.0/8 in dotted decimal; a name that merely starts with "127." is not an address.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.first() != QStringLiteral("127")) {
        return false;
    }
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        // The length limit rejects padded parts such as "0001", which toInt reads as 1; an empty
        // part, as in "127.0..1", already fails toInt.
        if (!ok || value < 0 || value > 255 || part.size() > 3) {
            return false;
        }
    }
    return true;
}

QString MqttSettings::effectiveDiscoveryPrefix() const {
    QString prefix = discoveryPrefix.trimmed();
    while (prefix.startsWith(QLatin1Char('/'))) {
        prefix.remove(0, 1);
    }
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    // Tested after the slashes are gone, so "/" falls back to the default too, while "/home/ha/"
    // gives "home/ha".
    if (prefix.isEmpty() || prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#'))) {
        return QString::fromLatin1(kDefaultDiscoveryPrefix);
    }
    return prefix;
}

std::optional<QString> MqttSettings::problem() const {
    if (host.trimmed().isEmpty()) {
        return QStringLiteral("mqtt.problem_no_host");
    }
    if (port < 1 || port > 65535) {
        return QStringLiteral("mqtt.problem_port");
    }
    if (plainNeedsChoice() && !allowPlain) {
        return QStringLiteral("mqtt.problem_plain");
    }
    return std::nullopt;
}

}  // namespace sopora
