#pragma once
// Which device a port number opens, in both programs. Port n opens the device named by the
// environment variable COM<n> when it is set (for scripts and tests); else the device the user
// mapped to n in the Serial Ports window; else /dev/ttyS<n-1>. A bare device name ("ttyUSB0")
// names a device in /dev; a port on the network is taken as it is.
//
// The map is the user's own, in section [Ports] of a program's ports.ini (each program says where
// its file is): key the port number, value the device, by its stable name where it has one, so
// that an adapter keeps its number whichever socket it is plugged into. A mapped device that is
// unplugged is still the one the number opens: opening it then fails and says so, rather than
// opening something else. Other sections of the file belong to others and are kept.

#include <QMap>
#include <QString>

// Lowest and highest port numbers (they keep 8 bits).
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 255;

// Port number to device.
using PortMap = QMap<int, QString>;

// Unusable: the map (or the variable) names something for the number that is no device and no
// port on the network (characters that are not printable, a network name that is refused); the
// number then opens nothing, never /dev/ttyS<n-1> in its place.
enum class PortSource { Environment, Map, Default, Unusable };

struct PortDevice {
    QString device;     // empty when Unusable
    PortSource source = PortSource::Default;
    QString problem;    // when Unusable: the entry and why, in words
};

// "COM3" for 3: the port's name in the settings, and the environment variable that sets it.
QString ComPortName(int n);
// /dev/ttyS<n-1>.
QString DefaultDevice(int n);
// "/dev/ttyUSB0" for "ttyUSB0"; a path or a port on the network stays as it is.
QString FullDevicePath(const QString& name);

// The rule above, with the given map.
PortDevice ResolvePort(int n, const PortMap& map);

// The map in the file at path; empty when there is no file. Entries that are not a port number
// of 1..255 with a device are passed over.
PortMap ReadPortMap(const QString& path);
// Replaces the map in the file at path (other sections stay), making its folder when needed.
// False with the reason in why when the file cannot be written.
bool WritePortMap(const QString& path, const PortMap& map, QString* why = nullptr);
