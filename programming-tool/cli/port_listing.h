#pragma once
// --list-ports: the serial devices present, each with the port numbers that open it (by the rule
// of port_map.h: the variable COM<n>, the user's map, /dev/ttyS<n-1>), and the devices that a
// number is set to open but that are not present.

#include "device_list.h"
#include "port_map.h"

#include <QList>
#include <QString>

struct PortRow {
    SerialDeviceInfo device;   // only the path (as the rule names it) when not present
    QList<int> ports;          // numbers that open it, lowest first; empty when none does
    bool present = true;
};

// One row per device present, in the list's order, then one per device named by a variable or
// the map that is not present.
QList<PortRow> ListPortRows(const QList<SerialDeviceInfo>& present, const PortMap& map);

// The rows as a table for a person: port numbers, device, description, maker, serial number,
// stable name.
QString PortTable(const QList<PortRow>& rows);
