#pragma once
// Quorra's port map: where its file is, and its words for the devices. The rule (the variable
// COM<n>, the user's map, /dev/ttyS<n-1>) and the map's section of the file are the bench's
// (port_numbers.h); the devices present too (serial_device_list.h).
//
// The map is section [Ports] of $XDG_CONFIG_HOME/Quorra/ports.ini (~/.config when
// XDG_CONFIG_HOME is not set).

#include "port_numbers.h"
#include "serial_device_list.h"

#include <QString>

#include <cstdint>

// The file that holds the map.
QString PortMapPath();

// The device that port n opens, by the rule with the stored map.
QString PortDevicePath(uint8_t portNumber);

// A device as the windows name it: a stable name by its link's own name (the folder says
// nothing), any other device by its path.
QString ShortName(const QString& device);

// One line for the device: the path, then description, maker and serial number where known.
QString DeviceSummary(const SerialDeviceInfo& device);
