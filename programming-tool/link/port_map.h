#pragma once
// Which device a port number opens. Port number n opens the device named by the environment
// variable COM<n> when it is set (kept for scripts and tests); else the device the user mapped to
// n in the Serial Ports window; else /dev/ttyS<n-1>.
//
// The map is the user's own, kept beside the settings store in ports.ini (read and written with
// QSettings): section [Ports], key the port number, value the device, by its stable name under
// /dev/serial/by-id/ where it has one, so that the adapter keeps its number whichever socket it
// is plugged into. A mapped device that is unplugged is still the one the number opens: opening
// it then fails and says so, rather than opening something else.

#include "device_list.h"

#include <QMap>
#include <QString>

// Port number to device.
using PortMap = QMap<int, QString>;

enum class PortSource { Environment, Map, Default };

struct PortChoice {
    QString device;
    PortSource source = PortSource::Default;
};

// Lowest and highest port numbers a profile may name.
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 255;

// "COM3" for 3.
QString PortVariable(int n);
// /dev/ttyS<n-1>.
QString DefaultDevice(int n);

// The rule above, with the given map.
PortChoice ResolvePort(int n, const PortMap& map);

// What port n opens, for a label beside a port list: text is the device ("ttyUSB0" for
// /dev/ttyUSB0, the device a stable name leads to) or "not present"; detail says where the
// choice comes from and what the device is.
struct PortDescription {
    QString text;
    QString detail;
    bool present = false;
};
PortDescription DescribePort(int n, const PortMap& map, const QList<SerialDeviceInfo>& devices);

namespace PortMapFile {

// $XDG_CONFIG_HOME/<executable base name>/ports.ini, beside the settings store.
QString FilePath();
// The map as the file holds it; empty when there is no file. Entries that are not a port number
// with a device are passed over.
PortMap Read();
// Replaces the map in the file (other sections stay). False with the reason in why when the
// file cannot be written.
bool Write(const PortMap& map, QString* why = nullptr);

}  // namespace PortMapFile
