#pragma once
// The phones that may switch this PC off when only trusted phones may, and the phones seen since start from
// which the user picks them. A phone is known by its MAC address; its IP stands in where no MAC is known.

#include "sopora/protocol/trust.hpp"

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace sopora {

struct TrustedPhone {
    QString name;
    QString mac;  // "3C:52:82:5A:1F:07", or empty when none was known
    QString ip;   // the last address it was trusted at

    bool operator==(const TrustedPhone&) const = default;

    // The MAC, or the IP where no MAC is known: what identifies the entry in the list.
    QString key() const;
};

struct SeenPhone {
    QString mac;  // empty when the neighbour table knew none
    QString ip;
    std::optional<QString> version;  // the app version it subscribed with
    QDateTime lastSeen;

    bool operator==(const SeenPhone&) const = default;

    QString key() const;
};

// The normalised MAC, or an empty text for anything that is not one (also the all-zero address).
QString normalizedMac(const QString& text);

// The address as log lines show it: trimmed, an IPv4 address mapped into IPv6 shown dotted.
QString normalizedIp(const QString& text);

// The list as stored in the preferences: [{"name","mac","ip"}, ...] (server_config.json gets the same members,
// written in this order by the settings service).
QJsonArray trustedPhonesToJson(const QList<TrustedPhone>& phones);
// Reads what trustedPhonesToJson wrote, tolerantly: an entry that is not an object, or that has neither a valid
// MAC nor an IP, is skipped; a member of the wrong type reads as empty; a MAC is normalised.
QList<TrustedPhone> trustedPhonesFromJson(const QJsonArray& array);

std::vector<protocol::TrustedPeer> toTrustedPeers(const QList<TrustedPhone>& phones);

}  // namespace sopora
