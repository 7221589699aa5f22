/*
 * Moves phone records between their forms: raw text to normalised addresses, lists to JSON and
 * back, and lists to the peers the protocol code takes. Reading normalises both addresses again
 * and drops an entry left with neither, so a phone read here has a non-empty key. Writing and the
 * peer conversion copy the fields as they are.
 */
#include "models/trusted_phone.hpp"

#include "sopora/protocol/protocol.hpp"

#include <QJsonObject>
#include <QJsonValue>

namespace sopora {

QString TrustedPhone::key() const {
    return mac.isEmpty() ? ip : mac;
}

QString SeenPhone::key() const {
    return mac.isEmpty() ? ip : mac;
}

QString normalizedMac(const QString& text) {
    // No result becomes an empty text, which key() takes as "no MAC" and answers with the IP
    // instead.
    const auto mac = protocol::normalizeMac(text.trimmed().toStdString());
    return mac ? QString::fromStdString(*mac) : QString();
}

QString normalizedIp(const QString& text) {
    return QString::fromStdString(protocol::normalizeIp(text.trimmed().toStdString()));
}

QJsonArray trustedPhonesToJson(const QList<TrustedPhone>& phones) {
    QJsonArray array;
    for (const TrustedPhone& phone : phones) {
        array.append(QJsonObject{{QStringLiteral("name"), phone.name},
                                 {QStringLiteral("mac"), phone.mac},
                                 {QStringLiteral("ip"), phone.ip}});
    }
    return array;
}

QList<TrustedPhone> trustedPhonesFromJson(const QJsonArray& array) {
    QList<TrustedPhone> phones;
    for (const QJsonValue& value : array) {
        if (!value.isObject()) {
            continue;
        }
        const QJsonObject object = value.toObject();
        TrustedPhone phone{
            .name = object.value(QStringLiteral("name")).toString(),
            .mac = normalizedMac(object.value(QStringLiteral("mac")).toString()),
            .ip = normalizedIp(object.value(QStringLiteral("ip")).toString()),
        };
        // Checked after normalising: an entry with the MAC "xyz" and no IP is dropped, while the
        // same MAC beside an IP stays, known by that IP. Repeated entries are kept.
        if (phone.key().isEmpty()) {
            continue;
        }
        phones.append(phone);
    }
    return phones;
}

std::vector<protocol::TrustedPeer> toTrustedPeers(const QList<TrustedPhone>& phones) {
    std::vector<protocol::TrustedPeer> peers;
    peers.reserve(static_cast<std::size_t>(phones.size()));
    for (const TrustedPhone& phone : phones) {
        peers.push_back(
            {.name = phone.name.toStdString(), .mac = phone.mac.toStdString(), .ip = phone.ip.toStdString()});
    }
    return peers;
}

}  // namespace sopora
