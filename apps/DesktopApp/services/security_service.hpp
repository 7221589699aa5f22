#pragma once
// Who may switch this PC off, and whether a power request is carried out at all: the switch that admits only
// trusted phones, the list of trusted phones, and the test mode that answers power requests without running
// them. All three live in the user's preferences. It also keeps the phones seen since start (from connections
// and subscriptions of the running server, in either mode), from which the user picks the phones to trust.

#include "models/trusted_phone.hpp"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace keystal {
class LoggerService;
class PreferenceStore;
}  // namespace keystal

namespace sopora {

class SecurityService : public QObject {
    Q_OBJECT

public:
    static const QString kTag;
    static const QString kRequireTrustedKey;
    static const QString kTestModeKey;
    static const QString kTrustedPhonesKey;

    using Clock = std::function<QDateTime()>;

    // `clock` stamps the phones seen; the system's UTC time unless a test injects one.
    SecurityService(keystal::LoggerService& logger, keystal::PreferenceStore& prefs, Clock clock = {});
    ~SecurityService() override;

    QCoro::Task<void> init();

    // "Only trusted phones may switch this PC off". Off on a fresh installation.
    bool requireTrusted() const;
    QCoro::Task<void> setRequireTrusted(bool on);

    // Power requests are answered as usual but not carried out. Off on a fresh installation.
    bool testMode() const;
    QCoro::Task<void> setTestMode(bool on);

    QList<TrustedPhone> trustedPhones() const;
    // Adds the phone (its MAC normalised), or, when one with the same key is listed, updates its address (and
    // its name when one is given). A phone with neither a MAC nor an IP is refused with std::invalid_argument.
    QCoro::Task<void> trust(TrustedPhone phone);
    // `key` is the MAC, or the IP where no MAC is known. An unknown key changes nothing.
    QCoro::Task<void> removeTrusted(const QString& key);

    // True for the local host, a listed MAC, or a listed IP when no MAC is known for the phone.
    bool isTrusted(const QString& mac, const QString& ip) const;
    // The same for a MAC and an IP already in normalised form (as the servers hold them per connection).
    bool isTrustedNormalized(std::string_view mac, std::string_view ip) const;

    // In the order first seen.
    QList<SeenPhone> seenPhones() const;
    // Records a connection or a subscription of a phone; `version` when it subscribed. An entry found by its MAC,
    // or by its IP while either side lacks a MAC, is updated rather than added.
    void notePhoneSeen(const QString& ip, const QString& mac = {}, const std::optional<QString>& version = {});

signals:
    // The switch, the test mode or the trusted list changed.
    void changed();
    void seenPhonesChanged();

private:
    void _storeTrusted(const QList<TrustedPhone>& phones);
    // Stores and logs a change of one of the two switches; nothing when it stays as it is.
    void _setSwitch(bool& value, const QString& key, bool on, const QString& onLine, const QString& offLine);

    keystal::LoggerService& _logger;
    keystal::PreferenceStore& _prefs;
    Clock _clock;
    // The stored settings, read once: the embedded server asks on every message. Only this service writes them.
    bool _requireTrusted;
    bool _testMode;
    QList<TrustedPhone> _trusted;
    std::vector<protocol::TrustedPeer> _trustedPeers;
    QList<SeenPhone> _seen;
};

}  // namespace sopora
