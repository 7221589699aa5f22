'''A NetworkManager for the wake check's tests, a python-dbusmock template: one wired device, "enp3s0", running
one connection profile, with just the calls the wake check makes. Parameters (-p JSON):
  "wake_on_lan": the profile's stored bits (absent: the profile stores none),
  "managed": whether NetworkManager manages the device (default true),
  "refuse": Update2 answers as polkit's refusal does.
The device's "SoporaReapplied" property counts Reapply calls; the profile's "SoporaUpdateFlags" holds the flags
of the last Update2.'''

import dbus
from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.NetworkManager'
MAIN_OBJ = '/org/freedesktop/NetworkManager'
MAIN_IFACE = 'org.freedesktop.NetworkManager'
SYSTEM_BUS = True

DEVICE = '/org/freedesktop/NetworkManager/Devices/2'
DEVICE_IFACE = 'org.freedesktop.NetworkManager.Device'
ACTIVE = '/org/freedesktop/NetworkManager/ActiveConnection/1'
CONNECTION = '/org/freedesktop/NetworkManager/Settings/1'
CONNECTION_IFACE = 'org.freedesktop.NetworkManager.Settings.Connection'


def load(mock, parameters):
    wired = {'mac-address': dbus.ByteArray(b'\x3c\x52\x82\x5a\x1f\x07'), 'auto-negotiate': dbus.Boolean(False)}
    if 'wake_on_lan' in parameters:
        wired['wake-on-lan'] = dbus.UInt32(parameters['wake_on_lan'])
    settings = {
        'connection': {'id': 'Wired connection 1', 'type': '802-3-ethernet', 'interface-name': 'enp3s0',
                       'uuid': '5b3e0a62-3f7a-4d3e-9a38-6c1f2d7e8a01'},
        '802-3-ethernet': wired,
        'ipv4': {'method': 'manual',
                 'address-data': dbus.Array([dbus.Dictionary({'address': '192.168.1.20', 'prefix': dbus.UInt32(24)},
                                                             signature='sv')], signature='a{sv}'),
                 'dns': dbus.Array([dbus.UInt32(0x0101a8c0)], signature='u')},
    }
    refuse = parameters.get('refuse', False)

    def get_device(_self, interface):
        if interface != 'enp3s0':
            raise dbus.exceptions.DBusException('No device found for the requested iface.',
                                                name='org.freedesktop.NetworkManager.UnknownDevice')
        return dbus.ObjectPath(DEVICE)

    def get_settings(self):
        return self.stored

    def update2(self, new_settings, flags, _args):
        if refuse:
            raise dbus.exceptions.DBusException('Insufficient privileges',
                                                name='org.freedesktop.NetworkManager.Settings.PermissionDenied')
        self.stored = new_settings
        self.props[CONNECTION_IFACE]['SoporaUpdateFlags'] = dbus.UInt32(flags)
        return dbus.Dictionary({}, signature='sv')

    def reapply(self, _connection, _version, _flags):
        props = self.props[DEVICE_IFACE]
        props['SoporaReapplied'] = dbus.UInt32(props['SoporaReapplied'] + 1)

    mock.AddMethods(MAIN_IFACE, [('GetDeviceByIpIface', 's', 'o', get_device)])
    mock.AddObject(DEVICE, DEVICE_IFACE,
                   {'Interface': 'enp3s0', 'Managed': dbus.Boolean(parameters.get('managed', True)),
                    'ActiveConnection': dbus.ObjectPath(ACTIVE), 'SoporaReapplied': dbus.UInt32(0)},
                   [('Reapply', 'a{sa{sv}}tu', '', reapply)])
    mock.AddObject(ACTIVE, 'org.freedesktop.NetworkManager.Connection.Active',
                   {'Connection': dbus.ObjectPath(CONNECTION)}, [])
    mock.AddObject(CONNECTION, CONNECTION_IFACE, {'SoporaUpdateFlags': dbus.UInt32(0)},
                   [('GetSettings', '', 'a{sa{sv}}', get_settings),
                    ('Update2', 'a{sa{sv}}ua{sv}', 'a{sv}', update2)])
    mockobject.objects[CONNECTION].stored = settings
