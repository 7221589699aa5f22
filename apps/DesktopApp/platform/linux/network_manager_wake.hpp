#pragma once
// What NetworkManager stores about waking on LAN for a device, and changing it, over the system D-Bus: the device
// of an interface (GetDeviceByIpIface), whether NetworkManager manages it, the connection profile it runs
// (ActiveConnection -> Connection), and that profile's "802-3-ethernet" "wake-on-lan" bits. Every call blocks on
// the bus: callers run them on a worker (platform/worker.hpp). Each call opens a private connection to the bus at
// `busAddress` and closes it again, so a bus that appears or goes away later is seen as it is then.

#include <QString>

#include <optional>

namespace sopora::platform {

struct WakeFixResult;

class NetworkManagerWake {
public:
    // NetworkManager's wake-on-lan bits (NMSettingWiredWakeOnLan).
    static constexpr unsigned kMagic = 0x10;
    static constexpr unsigned kDefault = 0x1;
    static constexpr unsigned kIgnore = 0x8000;

    struct Stored {
        bool managed = false;
        // The settings connection the device runs; empty when none is active.
        QString connectionPath;
        QString connectionName;  // its "connection" "id", for the log
        // The stored bits; nullopt when the profile has none (NetworkManager then uses its global default).
        std::optional<unsigned> wakeOnLan;
    };

    // The system bus: $DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
    static QString systemBusAddress();

    // nullopt when there is no bus, no NetworkManager on it, or it knows no device of that name.
    static std::optional<Stored> read(const QString& busAddress, const QString& interfaceName);

    // Sets the wake-on-lan bits of the device's connection profile to `magic ? magic : default` (other wake
    // reasons kept when switching magic on; default and ignore dropped), stores it on disk, allowing polkit to ask,
    // and reapplies it to the device so it takes effect now.
    static WakeFixResult setMagic(const QString& busAddress, const QString& interfaceName, bool magic);

    // The new bits: magic on keeps the other wake reasons and drops "default" and "ignore"; off is "default".
    static unsigned nextValue(std::optional<unsigned> current, bool magic);
};

}  // namespace sopora::platform
