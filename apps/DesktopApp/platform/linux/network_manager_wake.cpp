/*
 * Reads and changes the wake-on-lan bits in the NetworkManager profile that an interface's device
 * is running. Both entry points register the settings type, open a private bus connection and go
 * through findDevice, which walks from interface name to device, active connection and stored
 * profile. read() hands back what that walk found, while setMagic() fetches the settings map
 * again, changes one value in it, stores the map and then has the device reapply it. D-Bus
 * failures come back as nullopt, an empty field or an error text.
 */
#include "platform/linux/network_manager_wake.hpp"

#include "platform/wake_system.hpp"

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QVariantMap>

#include <mutex>

namespace sopora::platform {

namespace {

using Settings = QMap<QString, QVariantMap>;

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kManagerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kActiveInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kWired = QStringLiteral("802-3-ethernet");
const QString kWakeOnLan = QStringLiteral("wake-on-lan");
// Update2's flag: store the profile on disk, not only in memory.
constexpr unsigned kToDisk = 0x1;
// Plain reads answer at once; a change may wait for the user at polkit's prompt.
constexpr int kReadTimeoutMs = 5000;
constexpr int kChangeTimeoutMs = 120000;

// QtDBus can marshal the nested settings map only once its type is registered, so this runs before
// a message carries one. The once flag lets several workers arrive here together.
void registerTypes() {
    static std::once_flag once;
    std::call_once(once, [] { qDBusRegisterMetaType<Settings>(); });
}

// One private connection per operation, closed when it ends.
class Bus {
public:
    // connectToBus hands back the existing connection when the name is already in use, so each Bus
    // takes a fresh number. With a shared name, the first operation to end would cut off the
    // other.
    explicit Bus(const QString& address)
        : _name(QStringLiteral("sopora-wake-%1").arg(nextId().fetchAndAddRelaxed(1))),
          _connection(QDBusConnection::connectToBus(address, _name)) {}
    ~Bus() { QDBusConnection::disconnectFromBus(_name); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    bool connected() const { return _connection.isConnected(); }

    // Blocks the calling thread until the answer or the timeout. A failure arrives as a message of
    // another type than ReplyMessage, not as an exception, so callers test type() before they
    // touch the arguments. `interactive` lets the service have polkit prompt the user.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QList<QVariant>& arguments = {}, bool interactive = false, int timeoutMs = kReadTimeoutMs) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(arguments);
        message.setInteractiveAuthorizationAllowed(interactive);
        return _connection.call(message, QDBus::Block, timeoutMs);
    }

    // A property's value; an invalid QVariant when it cannot be read.
    QVariant property(const QString& path, const QString& interface, const QString& name) {
        const QDBusMessage reply = call(path, kProperties, QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {};
        }
        // Get wraps the value in a D-Bus variant, so one layer comes off here.
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

private:
    static QAtomicInteger<int>& nextId() {
        static QAtomicInteger<int> id;
        return id;
    }

    // Must stay declared before _connection, whose initializer uses it.
    QString _name;
    QDBusConnection _connection;
};

// D-Bus has no null object path, and NetworkManager writes "/" for "none". That becomes an empty
// string here, as does a property that could not be read, so callers need only one isEmpty() test.
QString objectPath(const QVariant& value) {
    const QString path = value.value<QDBusObjectPath>().path();
    return path == QStringLiteral("/") ? QString() : path;
}

QString replyError(const QDBusMessage& reply) {
    const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return text.isEmpty() ? QStringLiteral("no answer") : text;
}

// Compares only the end of the error name, because the bus, polkit and NetworkManager each put
// their own prefix before it.
bool refused(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name.endsWith(QStringLiteral(".AccessDenied")) || name.endsWith(QStringLiteral(".NotAuthorized")) ||
           name.endsWith(QStringLiteral(".PermissionDenied")) ||
           name.endsWith(QStringLiteral(".InteractiveAuthorizationRequired"));
}

std::optional<Settings> settingsOf(Bus& bus, const QString& connectionPath) {
    const QDBusMessage reply = bus.call(connectionPath, kSettingsInterface, QStringLiteral("GetSettings"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    // The nested map arrives still marshalled, so it needs qdbus_cast rather than a plain value().
    return qdbus_cast<Settings>(reply.arguments().constFirst());
}

// A missing section or key yields an invalid QVariant and so nullopt. A stored 0 stays 0, which is
// a different answer from "nothing stored".
std::optional<unsigned> wakeBits(const Settings& settings) {
    const QVariant value = settings.value(kWired).value(kWakeOnLan);
    bool ok = false;
    const unsigned bits = value.toUInt(&ok);
    return value.isValid() && ok ? std::optional<unsigned>(bits) : std::nullopt;
}

// Only the exact values get a word: 0x10 reads "magic", but 0x12, magic plus another wake reason,
// reads "0x12".
QString describe(unsigned bits) {
    if (bits == NetworkManagerWake::kDefault) {
        return QStringLiteral("default");
    }
    if (bits == NetworkManagerWake::kMagic) {
        return QStringLiteral("magic");
    }
    return QStringLiteral("0x%1").arg(bits, 0, 16);
}

struct Device {
    QString path;
    NetworkManagerWake::Stored stored;
};

// Gives nullopt only when the bus or the device lookup fails. Once the device is known, a later
// failure just leaves its fields at their defaults: unmanaged, empty path or no bits.
std::optional<Device> findDevice(Bus& bus, const QString& interfaceName) {
    if (!bus.connected()) {
        return std::nullopt;
    }
    const QDBusMessage reply =
        bus.call(kManagerPath, kManagerInterface, QStringLiteral("GetDeviceByIpIface"), {interfaceName});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    Device device;
    device.path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    device.stored.managed = bus.property(device.path, kDeviceInterface, QStringLiteral("Managed")).toBool();
    const QString active = objectPath(bus.property(device.path, kDeviceInterface, QStringLiteral("ActiveConnection")));
    if (!active.isEmpty()) {
        device.stored.connectionPath = objectPath(bus.property(active, kActiveInterface, QStringLiteral("Connection")));
    }
    if (!device.stored.connectionPath.isEmpty()) {
        if (const std::optional<Settings> settings = settingsOf(bus, device.stored.connectionPath)) {
            device.stored.connectionName =
                settings->value(QStringLiteral("connection")).value(QStringLiteral("id")).toString();
            device.stored.wakeOnLan = wakeBits(*settings);
        }
    }
    return device;
}

}  // namespace

QString NetworkManagerWake::systemBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : address;
}

std::optional<NetworkManagerWake::Stored> NetworkManagerWake::read(const QString& busAddress,
                                                                   const QString& interfaceName) {
    registerTypes();
    Bus bus(busAddress);
    const std::optional<Device> device = findDevice(bus, interfaceName);
    if (!device) {
        return std::nullopt;
    }
    return device->stored;
}

// For example, 0x8042 with magic on loses 0x8000, keeps 0x42 and gains 0x10, giving 0x52; no
// stored value gives 0x10. Off ignores `current`, so the other wake reasons do not survive
// switching magic off.
unsigned NetworkManagerWake::nextValue(std::optional<unsigned> current, bool magic) {
    if (!magic) {
        return kDefault;
    }
    return (current.value_or(0) & ~(kDefault | kIgnore)) | kMagic;
}

WakeFixResult NetworkManagerWake::setMagic(const QString& busAddress, const QString& interfaceName, bool magic) {
    registerTypes();
    Bus bus(busAddress);
    const std::optional<Device> device = findDevice(bus, interfaceName);
    if (!device || !device->stored.managed) {
        return {.error = QStringLiteral("NetworkManager does not manage %1").arg(interfaceName)};
    }
    if (device->stored.connectionPath.isEmpty()) {
        return {.error = QStringLiteral("%1 has no active NetworkManager connection").arg(interfaceName)};
    }
    // Update2 replaces the whole profile, so the complete map is needed: sending the one key alone
    // would drop the other settings.
    std::optional<Settings> settings = settingsOf(bus, device->stored.connectionPath);
    if (!settings) {
        return {.error = QStringLiteral("NetworkManager did not give the settings of %1").arg(interfaceName)};
    }
    // The [] below creates the wired section when the profile has none. The value must be an
    // unsigned int, since QtDBus derives the D-Bus type from the QVariant's type.
    const unsigned value = nextValue(wakeBits(*settings), magic);
    (*settings)[kWired].insert(kWakeOnLan, QVariant::fromValue(static_cast<uint>(value)));
    // This call may sit at polkit's prompt, hence the interactive flag and the long timeout.
    const QDBusMessage updated =
        bus.call(device->stored.connectionPath, kSettingsInterface, QStringLiteral("Update2"),
                 {QVariant::fromValue(*settings), QVariant::fromValue(static_cast<uint>(kToDisk)),
                  QVariant::fromValue(QVariantMap())},
                 true, kChangeTimeoutMs);
    // Nothing has been reapplied yet at this point, so a failure can be reported as a plain error.
    if (updated.type() != QDBusMessage::ReplyMessage) {
        return {.error =
                    refused(updated)
                        ? QStringLiteral("NetworkManager refused the change: %1").arg(replyError(updated))
                        : QStringLiteral("NetworkManager could not store the change: %1").arg(replyError(updated))};
    }
    QString changed = QStringLiteral("NetworkManager connection \"%1\": wake-on-lan %2")
                          .arg(device->stored.connectionName, describe(value));
    // Applied to the running device now, not only at its next connection.
    const QDBusMessage reapplied =
        bus.call(device->path, kDeviceInterface, QStringLiteral("Reapply"),
                 {QVariant::fromValue(Settings()), QVariant::fromValue(static_cast<qulonglong>(0)),
                  QVariant::fromValue(static_cast<uint>(0))},
                 true, kChangeTimeoutMs);
    // The empty map sent above makes NetworkManager use the profile just stored, and version 0
    // skips its check for changes made in between. A failure here is no error, since the profile
    // is already on disk: the result stays done and the text tells when it takes effect.
    if (reapplied.type() != QDBusMessage::ReplyMessage) {
        changed += QStringLiteral(" (stored; it takes effect at the next connection: %1)").arg(replyError(reapplied));
    }
    return {.done = true, .changed = changed};
}

}  // namespace sopora::platform
