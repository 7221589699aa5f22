#pragma once
// What the MQTT link to Home Assistant is set to: the broker, how the line is protected, who the app logs in as and
// the name Home Assistant shows for this PC. The password is not here: it lives in the system's keychain alone.

#include <QString>

#include <optional>

namespace sopora {

struct MqttSettings {
    static constexpr int kTlsPort = 8883;
    static constexpr int kPlainPort = 1883;
    static constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";

    bool enabled = false;
    QString host{};
    int port = kTlsPort;
    // On by default: with the system's CAs, plus caFile when one is named.
    bool tls = true;
    QString caFile{};
    QString user{};
    // What Home Assistant calls the PC; empty means the PC's own name.
    QString deviceName{};
    // The user's explicit choice of an unencrypted line to a broker that is not on this PC.
    bool allowPlain = false;
    // Where Home Assistant's discovery listens; empty means the default.
    QString discoveryPrefix{};

    bool operator==(const MqttSettings&) const = default;

    // Whether `host` names this PC (localhost, 127.0.0.0/8, ::1): only there may a plain line go without a choice.
    static bool isLoopbackHost(const QString& host);
    // A plain line to another machine: the password and the commands would cross the network readable by anyone.
    bool plainNeedsChoice() const { return !tls && !isLoopbackHost(host.trimmed()); }
    // The prefix in use: the stored one without surrounding '/' and spaces, else the default. A prefix with MQTT's
    // wildcards ('+', '#') is not one Home Assistant could subscribe to, so it falls back to the default too.
    QString effectiveDiscoveryPrefix() const;
    // Why these settings cannot be used for a connection; nullopt when they can. Texts are translation keys.
    std::optional<QString> problem() const;
};

}  // namespace sopora
