/*
 * Settings are read from the preferences once, at construction, and answered from memory
 * afterwards. A setter that finds a real change writes the preference first, then the member, then
 * logs and emits changed(), so a listener already reads the new state. The trusted list is held in
 * two forms, one for display and one for matching, which _storeTrusted replaces together.
 * Sightings of phones follow a separate path: they stay in memory and have their own signal. The
 * coroutines here contain no co_await, so each has done its work by the time the call returns its
 * task.
 */
#include "services/security_service.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace sopora {

const QString SecurityService::kTag = QStringLiteral("SecurityService");
const QString SecurityService::kRequireTrustedKey = QStringLiteral("require_trusted");
const QString SecurityService::kTestModeKey = QStringLiteral("test_mode");
const QString SecurityService::kTrustedPhonesKey = QStringLiteral("trusted_phones");

namespace {

// A missing preference, malformed JSON or a document that isn't an array all become an empty array
// here, without an exception.
QList<TrustedPhone> readTrusted(const keystal::PreferenceStore& prefs) {
    const QString text = prefs.getString(SecurityService::kTrustedPhonesKey).value_or(QString());
    return trustedPhonesFromJson(QJsonDocument::fromJson(text.toUtf8()).array());
}

}  // namespace

// _trustedPeers is built from _trusted, so it must stay declared after it in the class. An empty
// clock is replaced because calling an empty std::function throws.
SecurityService::SecurityService(keystal::LoggerService& logger, keystal::PreferenceStore& prefs, Clock clock)
    : _logger(logger),
      _prefs(prefs),
      _clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      _requireTrusted(prefs.getBool(kRequireTrustedKey).value_or(false)),
      _testMode(prefs.getBool(kTestModeKey).value_or(false)),
      _trusted(readTrusted(prefs)),
      _trustedPeers(toTrustedPeers(_trusted)) {}

SecurityService::~SecurityService() = default;

QCoro::Task<void> SecurityService::init() {
    _logger.log(QStringLiteral("✅ SecurityService initialized (trusted only: %1, test mode: %2, trusted phones: %3)")
                    .arg(requireTrusted() ? QStringLiteral("on") : QStringLiteral("off"),
                         testMode() ? QStringLiteral("on") : QStringLiteral("off"))
                    .arg(_trusted.size()),
                kTag, keystal::LogLevel::success);
    co_return;
}

bool SecurityService::requireTrusted() const {
    return _requireTrusted;
}

QCoro::Task<void> SecurityService::setRequireTrusted(bool on) {
    _setSwitch(_requireTrusted, kRequireTrustedKey, on, QStringLiteral("🔒 Only trusted phones may switch this PC off"),
               QStringLiteral("🔓 Every phone may switch this PC off"));
    co_return;
}

bool SecurityService::testMode() const {
    return _testMode;
}

QCoro::Task<void> SecurityService::setTestMode(bool on) {
    _setSwitch(_testMode, kTestModeKey, on, QStringLiteral("🧪 Test mode on: power requests are not carried out"),
               QStringLiteral("🧪 Test mode off"));
    co_return;
}

// `value` refers to the member itself, so the assignment below is what the getters return next.
void SecurityService::_setSwitch(bool& value, const QString& key, bool on, const QString& onLine,
                                 const QString& offLine) {
    if (on == value) {
        return;
    }
    _prefs.setBool(key, on);
    value = on;
    _logger.log(on ? onLine : offLine, kTag, keystal::LogLevel::info);
    emit changed();
}

QList<TrustedPhone> SecurityService::trustedPhones() const {
    return _trusted;
}

// All work is done on a copy of the list, so _trusted stays intact until _storeTrusted. The
// exception for a phone without a key is held in the task and reaches the caller when it is
// awaited.
QCoro::Task<void> SecurityService::trust(TrustedPhone phone) {
    // Normalising has to come before key() is used, or another spelling of a listed MAC would be
    // added as a second entry.
    phone.mac = normalizedMac(phone.mac);
    phone.ip = normalizedIp(phone.ip);
    phone.name = phone.name.trimmed();
    if (phone.key().isEmpty()) {
        throw std::invalid_argument("A trusted phone needs a MAC or an IP address");
    }
    QList<TrustedPhone> phones = _trusted;
    auto listed = std::find_if(phones.begin(), phones.end(),
                               [&](const TrustedPhone& entry) { return entry.key() == phone.key(); });
    if (listed == phones.end()) {
        phones.append(phone);
    } else {
        listed->ip = phone.ip;
        // A blank name keeps the stored one: an entry named "Work", trusted again with a new IP
        // and no name, stays "Work" and takes the IP.
        if (!phone.name.isEmpty()) {
            listed->name = phone.name;
        }
    }
    if (phones == _trusted) {
        co_return;
    }
    _storeTrusted(phones);
    _logger.log(QStringLiteral("🔑 Trusted phone: ") +
                    (phone.name.isEmpty() ? phone.key() : phone.name + " (" + phone.key() + ")"),
                kTag, keystal::LogLevel::info);
    emit changed();
}

QCoro::Task<void> SecurityService::removeTrusted(const QString& key) {
    QList<TrustedPhone> phones = _trusted;
    // The key is compared as given and as a normalised MAC, so a MAC in another spelling still
    // finds its entry.
    const auto removed = phones.removeIf(
        [&](const TrustedPhone& entry) { return entry.key() == key || entry.key() == normalizedMac(key); });
    if (removed == 0) {
        co_return;
    }
    _storeTrusted(phones);
    _logger.log(QStringLiteral("🗑️ Phone no longer trusted: ") + key, kTag, keystal::LogLevel::info);
    emit changed();
}

bool SecurityService::isTrusted(const QString& mac, const QString& ip) const {
    return isTrustedNormalized(normalizedMac(mac).toStdString(), normalizedIp(ip).toStdString());
}

bool SecurityService::isTrustedNormalized(std::string_view mac, std::string_view ip) const {
    return protocol::isTrustedPeer(_trustedPeers, mac, ip);
}

QList<SeenPhone> SecurityService::seenPhones() const {
    return _seen;
}

void SecurityService::notePhoneSeen(const QString& ip, const QString& mac, const std::optional<QString>& version) {
    const QString address = normalizedIp(ip);
    const QString hardware = normalizedMac(mac);
    // An IP match counts only while one side lacks a MAC. Two different known MACs on one IP stay
    // two entries, as when an address passes to another phone.
    auto seen = std::find_if(_seen.begin(), _seen.end(), [&](const SeenPhone& entry) {
        if (!hardware.isEmpty() && entry.mac == hardware) {
            return true;
        }
        return entry.ip == address && (entry.mac.isEmpty() || hardware.isEmpty());
    });
    if (seen == _seen.end()) {
        _seen.append(SeenPhone{.mac = hardware, .ip = address, .version = version, .lastSeen = _clock()});
        emit seenPhonesChanged();
        return;
    }
    // A copy, since `seen` points into the list and is changed in place below.
    const SeenPhone before = *seen;
    seen->ip = address;
    // A sighting without a MAC must not erase one learned earlier; the same holds for the version.
    if (!hardware.isEmpty()) {
        seen->mac = hardware;
    }
    if (version) {
        seen->version = version;
    }
    seen->lastSeen = _clock();
    // A phone polling the status is seen every few seconds; the list is shown to the minute, so only a change
    // that shows is announced.
    const auto minute = [](const QDateTime& time) { return time.toSecsSinceEpoch() / 60; };
    // Calendar minutes are compared, not elapsed time: 119 s and 121 s fall into minutes 1 and 2
    // and are announced, 121 s and 179 s are both in minute 2 and are not.
    if (seen->ip != before.ip || seen->mac != before.mac || seen->version != before.version ||
        minute(seen->lastSeen) != minute(before.lastSeen)) {
        emit seenPhonesChanged();
    }
}

void SecurityService::_storeTrusted(const QList<TrustedPhone>& phones) {
    _prefs.setString(kTrustedPhonesKey,
                     QString::fromUtf8(QJsonDocument(trustedPhonesToJson(phones)).toJson(QJsonDocument::Compact)));
    _trusted = phones;
    _trustedPeers = toTrustedPeers(_trusted);
}

}  // namespace sopora
