#pragma once
// Bramlet's port map: where its file is, and its words for what a port number opens. The rule
// (the variable COM<n>, the user's map, /dev/ttyS<n-1>) and the map's section of the file are the
// bench's (port_numbers.h); the devices present too (serial_device_list.h).
//
// The map is kept beside the settings store in ports.ini.

#include "port_numbers.h"
#include "serial_device_list.h"

#include <QList>
#include <QString>

// $XDG_CONFIG_HOME/<executable base name>/ports.ini, beside the settings store.
QString PortMapPath();

// "/dev/ttyUSB0: FT232R USB UART, FTDI, serial number A50285BI", leaving out what is unknown.
QString DeviceSummary(const SerialDeviceInfo& info);

// What port n opens, for a label beside a port list: text is the device ("ttyUSB0" for
// /dev/ttyUSB0, the device a stable name leads to) or "not present"; detail says where the
// choice comes from and what the device is.
struct PortDescription {
    QString text;
    QString detail;
    bool present = false;
};
PortDescription DescribePort(int n, const PortMap& map, const QList<SerialDeviceInfo>& devices);
