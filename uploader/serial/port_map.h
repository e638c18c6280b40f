#pragma once
// Which device a port number opens. Port n opens the device named by the environment variable
// COM<n> when it is set (for scripts and tests); else the device the user mapped to n in the
// Serial Ports window; else /dev/ttyS<n-1>.
//
// The map is the user's own: section [Ports] of $XDG_CONFIG_HOME/Quorra/ports.ini (~/.config
// when XDG_CONFIG_HOME is not set), key the port number, value the device, stored by its stable
// name where it has one. Other sections of the file belong to others and are kept.

#include <QString>

#include <cstdint>
#include <map>

enum class PortDeviceSource { Environment, Map, Default };

struct PortDevice {
    QString device;
    PortDeviceSource source = PortDeviceSource::Default;
};

using PortMap = std::map<int, QString>;  // port number -> device

// The name of port n as the settings show it ("COM4"), which is also the environment variable.
QString PortName(uint8_t portNumber);

// The device that port n opens, and where that came from.
PortDevice ResolvePort(uint8_t portNumber);
QString PortDevicePath(uint8_t portNumber);

// The file that holds the map.
QString PortMapPath();
// The map as stored; numbers outside 1..255 and empty values are left out.
PortMap ReadPortMap();
// Replaces the stored map; false when the file could not be written.
bool WritePortMap(const PortMap& map);
